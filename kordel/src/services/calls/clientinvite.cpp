/*
 * Checks an outgoing new call, sends its invite through the SIP stack and follows it until a
 * device rings, the call is ended or a timer runs out. StartL settles the invitees and the crypto
 * object, iWaitCnf turns the server's answer into a session, and iWaitRinging waits for the first
 * ringing. The base class holds the request's copies and the crypto object, whose ownership flag
 * decides whether the service releases it or hands it to a new session. A refusal is an answer to
 * the client, after which the service ends as done.
 */
#include "services/calls/clientinvite.h"

#include "cryptoapi/sessioncrypto.h"
#include "kordel/callrecords.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/itemlist.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

const TText16 KConferencePermission[] = u"application/conference";
// Contacts of any other type, groups among them, are not one user.
constexpr TInt32 KUserContactType = 1;
// The client's cancel leaves the session for this reason.
constexpr TUint32 KCancelLeaveReason = 1;

} // namespace

// The base gets no timeout here; each wait brings its own limit through SetStateWithTimeout.
CClientInviteReqService::CClientInviteReqService(CPttManager& aManager, TUint32 aId,
                                                 TUint32 aKind) noexcept
    : CMngService(aManager, aId, NServiceTimeout::KNone), iKind(aKind)
{
}

CClientInviteReqService::~CClientInviteReqService()
{
    // This covers an end before a session took the crypto object. After a handover in
    // UpdateSessionL the pointer is null and nothing is released.
    DropCrypto();
}

void CClientInviteReqService::InitL(const TGuid& aSession,
                                    const RPointerArray<HBufC16>& aInvitees,
                                    const TDesC16& aText)
{
    iSession = aSession;
    NPayload::CopyTextListL(iInvitees, aInvitees);
    iText = NPayload::TextL(aText);
}

TInt CClientInviteReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return aDisposition;
}

TBool CClientInviteReqService::MayRun()
{
    // The flag makes EndL finish a refused service as done, without looking at the disposition or
    // the voice leg.
    if (!CMngService::MayRun()) {
        iRefused = true;
        return false;
    }
    if (NCallSteps::IsOnline(Manager()))
        return true;
    iRefused = true;
    // EndL gives back a wakelock reference in every case, and StartL, which would take it, does
    // not run after a refusal. Without this line the release would have no matching acquire.
    Manager().AcquireWakelockL(ComId());
    // Called for its message to the client; the manager gets its verdict from the false below.
    RefuseL(KCauseNotRegistered);
    return false;
}

TInt CClientInviteReqService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    Manager().ReleaseWakelockL(ComId());
    if (iRefused)
        return EndDoneL();
    // A failed invite must not leave a voice leg behind, but another session may still be using
    // it, so the leg goes only when no session is held.
    if (aDisposition == EDispositionFailed)
        NCallSteps::DisconnectIfNoSessionL(Manager());
    return EndWithL(aDisposition);
}

TInt CClientInviteReqService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().PttManagerInterface().UserLeftSessionL(&Manager(), &iSession, true,
                                                     KCancelLeaveReason);
    return EndFailedL();
}

void* CClientInviteReqService::GetIdAccessor(TInt aKind)
{
    return iGetSessionId.For(aKind);
}

// An empty list counts as known, and one missing contact is enough for false.
TBool CClientInviteReqService::AllInviteesKnown() const noexcept
{
    const CPttItemList& contacts = Manager().ItemList();
    for (TInt i = 0; i < iInvitees.Count(); ++i) {
        if (contacts.FindByAddress(*iInvitees[i]) == nullptr)
            return false;
    }
    return true;
}

void CClientInviteReqService::TakeSessionTextL()
{
    // A null GUID names no session, so the request's own text stays. The text also stays when the
    // GUID is not found; otherwise the session's name replaces it.
    if (iSession.IsNull(0))
        return;
    if (const CSessionCtrlObject* session = Manager().SessionManager().FindSession(iSession))
        iText = NPayload::TextL(session->Name());
}

void CClientInviteReqService::RemoveDuplicateInvitees() noexcept
{
    // The first of several equal addresses stays, in its place. The inner loop runs from the back
    // so that a removal shifts only entries already compared: with A, B, A, A the entries 3 and 2
    // go, B is kept, and A, B remain. The text is deleted by hand because removing a pointer from
    // the array does not free it.
    for (TInt i = 0; i < iInvitees.Count(); ++i) {
        for (TInt j = iInvitees.Count() - 1; j > i; --j) {
            if (SameAddress(*iInvitees[i], *iInvitees[j])) {
                delete iInvitees[j];
                iInvitees.Remove(j);
            }
        }
    }
}

TInt CClientInviteReqService::RefuseL(TUint32 aCause)
{
    // The session and kind still go out, so the client can tell which request was refused; media
    // address, port, texts and participants stay empty.
    Manager().Observer().PostMsgL(
        EAppExClientInviteCnf, &Manager(), 0, true,
        CAppExClientInviteCnf::NewL(2, aCause, iSession, TPtrC16(), 0, TPtrC16(), 0, TPtrC16(),
                                    iKind, nullptr));
    return EndDoneL();
}

TInt CClientInviteReqService::RefuseAndDisconnectL(TUint32 aCause)
{
    NCallSteps::DisconnectIfNoSessionL(Manager());
    return RefuseL(aCause);
}

void CClientInviteReqService::PostAnswerL(const CSipClientInviteCnf& aAnswer)
{
    Manager().Observer().PostMsgL(
        EAppExClientInviteCnf, &Manager(), 0, true,
        CAppExClientInviteCnf::NewL(aAnswer.iResult, aAnswer.iCause, aAnswer.iSession,
                                    *aAnswer.iMediaAddress, aAnswer.iMediaPort,
                                    *aAnswer.iSessionText, aAnswer.iExtraValue,
                                    *aAnswer.iExtraText, iKind, aAnswer.iItems.get()));
}

// Media address, port, name, value and participants come from the session, so the client sees them
// as UpdateSessionL left them, with the merged list instead of the server's bare one.
void CClientInviteReqService::PostSessionAnswerL(const CSipClientInviteCnf& aAnswer,
                                                 const CSessionCtrlObject& aSession)
{
    Manager().Observer().PostMsgL(
        EAppExClientInviteCnf, &Manager(), 0, true,
        CAppExClientInviteCnf::NewL(aAnswer.iResult, aAnswer.iCause, aSession.SessionId(),
                                    aSession.MediaHost(), aSession.MediaPort(), aSession.Name(),
                                    aAnswer.iExtraValue, *aAnswer.iExtraText,
                                    TUint32(aSession.Value()), aSession.Participants()));
}

CSessionCtrlObject* CClientInviteReqService::UpdateSessionL(const CSipClientInviteCnf& aAnswer,
                                                            TUint32 aServiceId)
{
    CPttSessionManager& sessions = Manager().SessionManager();
    const CPttItemList& contacts = Manager().ItemList();
    CSessionCtrlObject* session = sessions.FindSession(aAnswer.iSession);
    if (session != nullptr) {
        // A session that is already there takes only the status and source id of the listed
        // participants; its media address, port and crypto object stay as they are. A crypto
        // object the service owns is not handed over on this path and is released with the
        // service.
        session->Participants()->MergeL(*aAnswer.iItems, TContactItem::EUpdateUserSessionStatus |
                                                             TContactItem::EUpdateSourceId);
        session->Participants()->UpdateL(contacts, 0x1dc);
        return session;
    }
    // The new session belongs to the smart pointer until the session manager has accepted it, so a
    // failure in any step between deletes it.
    std::unique_ptr<CSessionCtrlObject> created(CSessionCtrlObject::NewL(
        Manager(), aAnswer.iSession, *aAnswer.iSessionText, Manager().GetUser().Address(),
        TInt(iKind), aAnswer.iItems->Count(), aServiceId));
    // An empty media address in the answer is replaced by the settings' host before the session
    // stores it.
    created->SetMediaHostL(NCallSteps::MediaAddressOr(Manager(), *aAnswer.iMediaAddress));
    created->SetMediaPort(aAnswer.iMediaPort);
    // A borrowed object went with the session it came from.
    if (iOwnsCrypto) {
        // Ownership moves with the pointer. Both fields are cleared so that the destructor's
        // DropCrypto does not release an object the session now holds.
        created->SessionCryptoSlot() = iCrypto;
        iCrypto = nullptr;
        iOwnsCrypto = false;
    }
    created->Participants()->MergeL(*aAnswer.iItems, TContactItem::EUpdateAll);
    created->Participants()->UpdateL(contacts, 0x1dc);
    // The pointer is given up only after a successful add; if the add is refused, the session is
    // deleted on return and the caller gets null.
    if (sessions.AddSessionL(created.get()))
        session = created.release();
    sessions.SetNewCallSession(aAnswer.iSession);
    return session;
}

void CClientInviteReqService::SendInviteL(CKVString* aKeyBlock)
{
    // The key block is wrapped before SessionKeyL runs, so it is released even if that call fails.
    // BlockOf only views the bytes, which is why both wrappers must live until InviteL returns.
    // iCrypto must be set here; StartL has checked it.
    TKvStringPtr key(aKeyBlock);
    TKvStringPtr sessionKey(iCrypto->SessionKeyL());
    Manager().SipStack()->InviteL(&Manager(), -1, Manager().GetUser().Address(), iSession,
                                  iInvitees, *iText, iKind, BlockOf(key.get()),
                                  BlockOf(sessionKey.get()));
}

// Calling this again does no harm, because the pointer is null after the first time. A borrowed
// object is merely forgotten.
void CClientInviteReqService::DropCrypto() noexcept
{
    if (iOwnsCrypto && iCrypto != nullptr)
        iCrypto->Release();
    iCrypto = nullptr;
    iOwnsCrypto = false;
}

const CSipClientInviteCnf* CClientInviteReqService::AnswerFor(
    const TQelEnvelope& aEnvelope) const noexcept
{
    // The id is tested before the payload is read as the answer's type. An answer for another
    // session gives null, so the handler leaves that envelope alone.
    if (aEnvelope.Id() != ESipClientInviteCnf)
        return nullptr;
    const auto* answer = aEnvelope.Payload<CSipClientInviteCnf>();
    return answer != nullptr && answer->iSession == iSession ? answer : nullptr;
}

// ---- the new call ----

CClientInviteNewCallReqService::CClientInviteNewCallReqService(CPttManager& aManager,
                                                               TInt /*aTimeout*/) noexcept
    : CClientInviteReqService(aManager, NServiceId::KInviteNewCall,
                              CAppExClientInviteReq::ENewCall)
{
}

CClientInviteNewCallReqService* CClientInviteNewCallReqService::NewL(
    CPttManager& aManager, TInt aTimeout, const TGuid& aSession,
    const RPointerArray<HBufC16>& aInvitees, const TDesC16& aText)
{
    std::unique_ptr<CClientInviteNewCallReqService> self(
        new CClientInviteNewCallReqService(aManager, aTimeout));
    self->InitL(aSession, aInvitees, aText);
    return self.release();
}

TInt CClientInviteNewCallReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    // Taken ahead of the checks, because EndL releases it for refusals as well.
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsOnline(manager) || !AllInviteesKnown())
        return RefuseAndDisconnectL(KCauseRefused);
    TakeSessionTextL();
    // This must come before the count below: the same address given twice leaves one invitee,
    // which passes without the conference permission, while two different addresses need it.
    RemoveDuplicateInvitees();
    CPttSessionManager& sessions = manager.SessionManager();
    // Only one call can be active, so a new one is refused and the voice leg is left to the call
    // that has it.
    if (sessions.FindActiveSession() != nullptr)
        return RefuseL(KCauseRefused);

    // The search answers -1 when the permission is missing.
    const TBool conference = manager.FindInPermissionsL(TPtrC16(KConferencePermission)) != -1;
    if (CSessionCtrlObject* session = sessions.FindSession(iSession)) {
        if (!conference)
            return RefuseL(KCauseRefused);
        // The running session's members are invited already.
        iInvitees.ResetAndDestroy();
        DropCrypto();
        // Borrowed from the session: DropCrypto has just cleared iOwnsCrypto, so the service will
        // not release it.
        iCrypto = session->SessionCrypto();
    } else {
        if (!conference && iInvitees.Count() > 1)
            return RefuseL(KCauseRefused);
        DropCrypto();
        CPttManager::CreateRtpTokenForListL(manager.CryptoFramework(), manager.GetUser().Address(),
                                            iInvitees, iCrypto);
        // The creation call fills iCrypto itself, so ownership follows from whether it made
        // anything.
        iOwnsCrypto = iCrypto != nullptr;
    }
    // Both branches meet here: the existing session may have no crypto object, or none could be
    // made for the invitees.
    if (iCrypto == nullptr)
        return RefuseL(KCauseNoCrypto);

    TInt error = KErrNone;
    CKVString* key = iCrypto->NewCallKeyL(&error);
    // A key block may come together with an error, so it is released by hand here. On the good
    // path SendInviteL takes it over.
    if (error != KErrNone || key == nullptr) {
        if (key != nullptr)
            key->Release();
        DropCrypto();
        // The client's request gets its answer even so.
        return RefuseL(KCauseNoCrypto);
    }
    SendInviteL(key);
    // The answer has 60 seconds; after that OnTimeoutL finds iWaitCnf as the state.
    return SetStateWithTimeout(&iWaitCnf, EDispositionWaiting, KAnswerTimeoutMs);
}

TInt CClientInviteNewCallReqService::XWaitCmdClientInviteCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                      TInt aDisposition)
{
    CPttManager& manager = iService.Manager();
    if (const CSipClientInviteCnf* answer = iService.AnswerFor(aEnvelope)) {
        // Any result but 1 is the server's refusal. Its own result and cause go on to the client
        // and no session is made.
        if (answer->iResult != 1) {
            iService.PostAnswerL(*answer);
            return iService.EndDoneL();
        }
        iService.UpdateSessionL(*answer, NServiceId::KInviteNewCall);
        CSessionCtrlObject* session = manager.SessionManager().FindSession(answer->iSession);
        if (session == nullptr)
            return aDisposition;
        // This needs the session's crypto object, which UpdateSessionL has only just handed over
        // when the session is new.
        iService.AdmitGroupMembersL(*answer, *session);
        manager.SessionManager().PlayToneL(manager, EToneDialing);
        iService.PostSessionAnswerL(*answer, *session);
        session->SetCallStateExL(CSessionCtrlObject::ECallOutgoing, true);
        // The 40 seconds for ringing replace what is left of the 60 for the answer.
        return iService.SetStateWithTimeout(&iService.iWaitRinging, EDispositionWaiting,
                                            KRingingTimeoutMs);
    }
    // The pointer leads into the envelope's payload, so it is good only while this envelope is
    // handled. It stays null for other envelopes and for ones without a payload.
    const TGuid* hungUp = nullptr;
    if (aEnvelope.Id() == EAppExCallHangUpC2SReq) {
        if (const auto* request = aEnvelope.Payload<CAppExCallHangUpC2SReq>())
            hungUp = &request->iSession;
    } else if (aEnvelope.Id() == ESipHangUpS2CInd) {
        if (const auto* indication = aEnvelope.Payload<CSipHangUpS2CInd>())
            hungUp = &indication->iSession;
    }
    if (hungUp == nullptr || !(*hungUp == iService.iSession))
        return aDisposition;
    // The hang-up services, queued for the same envelope, end the call.
    manager.SessionManager().StopTone();
    return iService.EndDoneL();
}

// Four kinds of envelope end this wait, each only when it names the service's own session;
// anything else is passed on with its disposition unchanged, and the timer keeps running.
TInt CClientInviteNewCallReqService::XWaitPttRingingInd::HandleL(TQelEnvelope& aEnvelope,
                                                                 TInt aDisposition)
{
    CPttManager& manager = iService.Manager();
    const TGuid& own = iService.iSession;
    switch (aEnvelope.Id()) {
    case ESipHangUpS2CInd: {
        const auto* indication = aEnvelope.Payload<CSipHangUpS2CInd>();
        if (indication == nullptr || !(indication->iSession == own))
            return aDisposition;
        // The client's own hang-up has no such line below, because CHangupC2SService stops the
        // tone itself once it finds the session.
        manager.SessionManager().StopTone();
        return iService.EndDoneL();
    }
    case ESipPttRingingInd: {
        const auto* ringing = aEnvelope.Payload<CSipPttRingingInd>();
        if (ringing == nullptr || !(ringing->iSession == own))
            return aDisposition;
        if (CSessionCtrlObject* session = manager.SessionManager().FindSession(own)) {
            // The session's timer starts afresh from the first ringing. The tone is not stopped
            // here.
            session->CancelTimer();
            session->StartTimer();
        }
        return iService.EndDoneL();
    }
    case EUserLeavedInd: {
        const auto* left = aEnvelope.Payload<CSipUserLeavedInd>();
        return left != nullptr && left->iSession == own ? iService.EndDoneL() : aDisposition;
    }
    case EAppExCallHangUpC2SReq: {
        const auto* request = aEnvelope.Payload<CAppExCallHangUpC2SReq>();
        return request != nullptr && request->iSession == own ? iService.EndDoneL()
                                                               : aDisposition;
    }
    default:
        return aDisposition;
    }
}

// Plain users were already named to CreateRtpTokenForListL in StartL, so this has work only when
// an invitee is a group. For a session that existed before, StartL emptied the invitees, so no
// group is found and nothing is added.
void CClientInviteNewCallReqService::AdmitGroupMembersL(const CSipClientInviteCnf& aAnswer,
                                                        CSessionCtrlObject& aSession)
{
    MSessionCrypto* crypto = aSession.SessionCrypto();
    const CPttItemList& contacts = Manager().ItemList();
    TBool group = false;
    for (TInt i = 0; i < iInvitees.Count() && !group; ++i) {
        const TContactItem* contact = contacts.FindByAddress(*iInvitees[i]);
        // An address missing from the contacts does not count as a group.
        group = contact != nullptr && contact->ContactType() != KUserContactType;
    }
    if (crypto == nullptr || !group)
        return;
    const TPtrC16 own = Manager().GetUser().Address();
    for (TInt i = 0; i < aAnswer.iItems->Count(); ++i) {
        const TDesC16& address = (*aAnswer.iItems)[i]->Address();
        // The user needs no admission to the user's own call, so an own entry in the server's list
        // is passed over.
        if (SameAddress(address, own))
            continue;
        // The crypto object takes addresses as UTF-8 bytes; this buffer lives only until the end
        // of the round.
        const std::unique_ptr<HBufC8> member(ConvertToUtf8L(address));
        crypto->AddMemberL(member->Ptr(), member->Length(), 0);
    }
}

TInt CClientInviteNewCallReqService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/,
                                                TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    // The state tells which wait ran out. With iWaitRinging the server has accepted the call, so
    // it must be hung up with a cause; with iWaitCnf there was no answer and the client is still
    // owed one.
    if (State() == &iWaitRinging) {
        manager.SessionManager().StopTone();
        manager.PttManagerInterface().CallHangUpC2SL(&manager, &iSession, KNoRingingCause);
        return EndFailedL();
    }
    // Only the message to the client matters here; the service ends as failed through the return
    // below, not as done.
    RefuseL(KCauseNoAnswer);
    manager.PostResetIndL(CPttResetInd::EResetConnection, true);
    return EndFailedL();
}
