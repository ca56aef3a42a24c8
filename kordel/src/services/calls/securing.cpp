/*
 * Takes a peer's key blocks into a session's crypto object and sends back blocks drawn from that
 * object, and passes the client's session data on to the SIP stack. Both services copy their
 * request in NewL, so StartL works on data of its own. StartL takes the wakelock, gives up quietly
 * when nobody is logged in, and finishes through EndDoneL on each path. For a securing request the
 * order matters: the sender's key goes in first, then the second block, and after that the session
 * key is read for the reply.
 */
#include "services/calls/securing.h"

#include "cryptoapi/sessioncrypto.h"
#include "kordel/callrecords.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

constexpr TInt KCallStateRinging = 2;
// Compared with the session's Value(): a first-kind request may put a KNewCall session in call, a
// second-kind request a KJoinCall one.
constexpr TUint32 KNewCall = 2;
constexpr TUint32 KJoinCall = 3;
// Without a session, the client's pictures and texts go nowhere.
const TText16 KImageType[] = u"image/jpeg";
const TText16 KTextType[] = u"text/text";

} // namespace

CPttSecuringReqService::CPttSecuringReqService(CPttManager& aManager, TInt aTimeout) noexcept
    : CInstantCallService(aManager, NServiceId::KSecuring, aTimeout)
{
}

CPttSecuringReqService* CPttSecuringReqService::NewL(CPttManager& aManager, TInt aTimeout,
                                                     const TContactItemBase& aPeer,
                                                     const CSipPttSecuringReq& aRequest)
{
    // Held by the smart pointer while the blocks and texts are copied, so a throw from one of the
    // copies frees the half-filled service. The caller owns it after release().
    std::unique_ptr<CPttSecuringReqService> self(new CPttSecuringReqService(aManager, aTimeout));
    self->iPeer = aPeer;
    self->iSession = aRequest.iSession;
    self->iKind = aRequest.iKind;
    self->iFirst = NPayload::BytesL(*aRequest.iFirst);
    self->iSecond = NPayload::BytesL(*aRequest.iSecond);
    self->iText = NPayload::TextL(*aRequest.iText);
    self->iTrailing = aRequest.iTrailing;
    return self.release();
}

TBool CPttSecuringReqService::MayRun()
{
    // The auto-login question is put only when the online check has passed.
    return MayRunWhenOnline() && !RefusedDuringAutoLoginL(*this);
}

TInt CPttSecuringReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    if (!NCallSteps::IsLoggedIn(Manager()))
        return EndDoneL();
    // Kind 1 goes to the first method and kind 2 to the second; another value, say 3, changes
    // nothing and sends no reply.
    if (iKind == EMemberBlock)
        SecureFirstKindL();
    else if (iKind == ESecondBlock)
        SecureSecondKindL();
    return EndDoneL();
}

TBool CPttSecuringReqService::TakePeerBlockL(MSessionCrypto& aCrypto)
{
    // The block goes in without an address, so whether the peer is a member is asked separately,
    // afterwards. A false return on that second check does not take the key out again.
    if (aCrypto.SetMemberKeyL(iFirst->Ptr(), iFirst->Length()) != KErrNone)
        return false;
    // HasMemberL wants bytes, while addresses are held as 16-bit text.
    const std::unique_ptr<HBufC8> peer(ConvertToUtf8L(iPeer.Address()));
    return aCrypto.HasMemberL(peer->Ptr(), peer->Length());
}

// A missing session, crypto object or participant ends the work without a reply. The participant's
// status and the client's notice come before the test of the second block, so they happen even
// when no answer is due.
void CPttSecuringReqService::SecureFirstKindL()
{
    CPttManager& manager = Manager();
    CSessionCtrlObject* session = manager.SessionManager().FindSession(iSession);
    MSessionCrypto* crypto = session != nullptr ? session->SessionCrypto() : nullptr;
    if (crypto == nullptr)
        return;
    if (iFirst->Length() > 0 && !TakePeerBlockL(*crypto))
        return;
    TContactItem* participant = NCallSteps::Participant(*session, iPeer.Address());
    if (participant == nullptr)
        return;
    // Swaps ringing for secured and leaves the other bits alone: 0x05 & ~0x04 gives 0x01, and |
    // 0x08 gives 0x09.
    participant->SetUserSessionStatus((participant->UserSessionStatus() & ~KRingingBit) |
                                      KSecuredBit);
    // Posted after the status change, because the record is built from the participant as it now
    // stands.
    manager.Observer().PostMsgL(EAppExSecuringHangupInd, &manager, 0, true,
                                CAppExHangupS2CInd::NewL(iSession, *participant));
    // With no second block there is nothing to answer, so the peer gets no reply and the call
    // state stays as it is.
    if (iSecond->Length() == 0)
        return;
    TInt error = KErrNone;
    TKvStringPtr answer(crypto->AnswerBlockL(iSecond->Ptr(), iSecond->Length(), &error));
    // Both tests must hold: a KJoinCall session is moved by the second kind instead, and a call
    // that is no longer ringing gets no tone here.
    if (TUint32(session->Value()) == KNewCall && session->CallState() == KCallStateRinging) {
        manager.SessionManager().PlayToneL(manager, EToneSecuring);
        session->SetCallStateExL(CSessionCtrlObject::ECallInCall, false);
    }
    TKvStringPtr sessionKey(crypto->SessionKeyL());
    // iText and iTrailing go back as they came with the request. The two key strings stay owned by
    // local variables until the call returns.
    manager.SipStack()->SecuringRspL(&manager, -1, manager.GetUser().Address(), iPeer.Address(),
                                     iSession, *iText, EMemberBlock, BlockOf(sessionKey.get()),
                                     BlockOf(answer.get()), iTrailing);
}

void CPttSecuringReqService::SecureSecondKindL()
{
    CPttManager& manager = Manager();
    CSessionCtrlObject* session = manager.SessionManager().FindSession(iSession);
    MSessionCrypto* crypto = session != nullptr ? session->SessionCrypto() : nullptr;
    if (crypto == nullptr)
        return;
    if (iFirst->Length() > 0 && !TakePeerBlockL(*crypto))
        return;
    // The second block carries the call key, with or without the sender's
    // own block beside it: a call whose key was not taken is not secured.
    if ((iFirst->Length() > 0 || iSecond->Length() > 0) &&
        crypto->AcceptSecondBlockL(iSecond->Ptr(), iSecond->Length()) != KErrNone)
        return;
    // Here the participant decides only whether a reply goes out. The reply names no recipient and
    // has an empty answer block, unlike that of the first kind, which is addressed to the peer.
    if (NCallSteps::Participant(*session, iPeer.Address()) != nullptr) {
        TKvStringPtr sessionKey(crypto->SessionKeyL());
        manager.SipStack()->SecuringRspL(&manager, -1, manager.GetUser().Address(), TPtrC16(),
                                         iSession, *iText, ESecondBlock,
                                         BlockOf(sessionKey.get()), TPtrC8(), iTrailing);
    }
    // Stands outside the participant test, so an outgoing KJoinCall session goes in call once the
    // blocks above were accepted.
    if (TUint32(session->Value()) == KJoinCall &&
        session->CallState() == CSessionCtrlObject::ECallOutgoing) {
        manager.SessionManager().PlayToneL(manager, EToneSecuring);
        session->SetCallStateExL(CSessionCtrlObject::ECallInCall, false);
    }
}


// ---- session data ----

CSendDataIndMtSService::CSendDataIndMtSService(CPttManager& aManager, TInt aTimeout) noexcept
    : CInstantCallService(aManager, NServiceId::KSendDataMtS, aTimeout)
{
}

CSendDataIndMtSService::~CSendDataIndMtSService()
{
    // Null until NewL has filled it, so this also holds for a service dropped halfway through.
    delete iRequest;
}

CSendDataIndMtSService* CSendDataIndMtSService::NewL(CPttManager& aManager, TInt aTimeout,
                                                     const CAppExSendDataMtSInd& aRequest)
{
    std::unique_ptr<CSendDataIndMtSService> self(new CSendDataIndMtSService(aManager, aTimeout));
    // Kept beside the copied request because iGetSessionId is bound to this field.
    self->iSession = aRequest.iSession;
    self->iRequest = CAppExSendDataMtSInd::NewL(
        aRequest.iSession, *aRequest.iSender, aRequest.iRecipients, *aRequest.iContentType,
        aRequest.iValueA, *aRequest.iText, aRequest.iValueB, *aRequest.iSecondText,
        *aRequest.iData);
    return self.release();
}

TInt CSendDataIndMtSService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsLoggedIn(manager))
        return EndDoneL();
    const CAppExSendDataMtSInd& data = *iRequest;
    const TPtrC16 type(*data.iContentType);
    // Counts the sessions of the whole manager, not the one named in the request: a text for
    // session A is still sent while just session B exists. Other content types are sent even with
    // no session at all.
    if (manager.SessionManager().Count() == 0 &&
        (type.Compare(TPtrC16(KImageType)) == 0 || type.Compare(TPtrC16(KTextType)) == 0))
        return EndDoneL();
    manager.SipStack()->SendDataMtSL(&manager, -1, data.iSession, *data.iSender, data.iRecipients,
                                     type, data.iValueA, *data.iText, data.iValueB,
                                     *data.iSecondText, *data.iData, 1);
    return EndDoneL();
}

