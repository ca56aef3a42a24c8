// Joining a call 'PT71' and inviting into the running call 'PT72'.
#include "cryptoapi/sessioncrypto.h"
#include "kordel/callrecords.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "services/calls/clientinvite.h"

namespace {

constexpr TUint32 KSessionFields =
    TContactItem::EUpdateUserSessionStatus | TContactItem::EUpdateSourceId;

} // namespace

// ---- joining ----

CClientInviteJoinToCallService::CClientInviteJoinToCallService(CPttManager& aManager,
                                                               TInt /*aTimeout*/) noexcept
    : CClientInviteReqService(aManager, NServiceId::KInviteJoinCall,
                              CAppExClientInviteReq::EJoinCall)
{
}

CClientInviteJoinToCallService* CClientInviteJoinToCallService::NewL(
    CPttManager& aManager, TInt aTimeout, const TGuid& aSession,
    const RPointerArray<HBufC16>& aInvitees, const TDesC16& aText)
{
    std::unique_ptr<CClientInviteJoinToCallService> self(
        new CClientInviteJoinToCallService(aManager, aTimeout));
    self->InitL(aSession, aInvitees, aText);
    return self.release();
}

// The user's own address is skipped, so it need not be among the contacts. An empty list gives
// true; StartL turns it away later, when it checks the count.
TBool CClientInviteJoinToCallService::OtherInviteesKnown() const noexcept
{
    const TPtrC16 own = Manager().GetUser().Address();
    const CPttItemList& contacts = Manager().ItemList();
    for (TInt i = 0; i < iInvitees.Count(); ++i) {
        if (!SameAddress(*iInvitees[i], own) && contacts.FindByAddress(*iInvitees[i]) == nullptr)
            return false;
    }
    return true;
}

TInt CClientInviteJoinToCallService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsOnline(manager) || iSession.IsNull(0))
        return RefuseAndDisconnectL(KCauseRefused);
    // This check mainly decides the cause that is reported. A list with an unknown address ends
    // here with KCauseNoCrypto, while one with another, known contact passes and is refused below
    // with KCauseRefused.
    if (!OtherInviteesKnown())
        return RefuseAndDisconnectL(KCauseNoCrypto);
    CPttSessionManager& sessions = manager.SessionManager();
    // A join starts a call of its own, so no other may be active. CClientInviteToCallReqService
    // requires the opposite.
    if (sessions.FindActiveSession() != nullptr)
        return RefuseL(KCauseRefused);
    TakeSessionTextL();
    RemoveDuplicateInvitees();
    const TPtrC16 own = manager.GetUser().Address();
    // Joining is sent as an invite of the user's own address and nobody else. The count is taken
    // after the duplicates are removed, so the own address given twice still passes, while the own
    // address plus a colleague makes 2 and is refused.
    if (iInvitees.Count() != 1 || !SameAddress(*iInvitees[0], own))
        return RefuseL(KCauseRefused);

    DropCrypto();
    CSessionCtrlObject* session = sessions.FindSession(iSession);
    if (session != nullptr) {
        session->SetValue(CAppExClientInviteReq::EJoinCall);
        // Borrows the session's crypto object. A session without one is of no use for the join, so
        // it is removed and the code below makes a new object, just as when no session was found.
        iCrypto = session->SessionCrypto();
        if (iCrypto == nullptr)
            sessions.RemoveSessionL(manager, iSession);
    }
    if (iCrypto == nullptr) {
        CPttManager::CreateRtpTokenForListL(manager.CryptoFramework(), own, iInvitees, iCrypto);
        // Marks the object made here as owned by the service. The one borrowed from the session
        // above belongs to the session and must not be marked.
        iOwnsCrypto = iCrypto != nullptr;
    }
    if (iCrypto == nullptr)
        return RefuseL(KCauseRefused);

    TInt error = KErrNone;
    // Failure can show in the error code or in a null key, so both are tested. A key that comes
    // with an error is released here, since this path ends before SendInviteL gets it.
    CKVString* key = iCrypto->JoinKeyL(&error);
    if (error != KErrNone || key == nullptr) {
        if (key != nullptr)
            key->Release();
        DropCrypto();
        return RefuseL(KCauseNoCrypto);
    }
    SendInviteL(key);
    return SetStateWithTimeout(&iWaitCnf, EDispositionWaiting, KAnswerTimeoutMs);
}

TInt CClientInviteJoinToCallService::XWaitCmdClientInviteCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                      TInt aDisposition)
{
    const CSipClientInviteCnf* answer = iService.AnswerFor(aEnvelope);
    if (answer == nullptr)
        return aDisposition;
    // Only 1 counts as accepted. Another result is passed on to the client and the session is left
    // as it is.
    if (answer->iResult != 1) {
        iService.PostAnswerL(*answer);
        return iService.EndDoneL();
    }
    CPttManager& manager = iService.Manager();
    CSessionCtrlObject* session = iService.UpdateSessionL(*answer, NServiceId::KInviteJoinCall);
    if (session == nullptr)
        return iService.EndDoneL();
    // Who takes part and is no contact yet becomes one; the contacts keep
    // their own fields.
    const CPttItemList& participants = *session->Participants();
    CPttItemList& contacts = manager.ItemList();
    for (TInt i = 0; i < participants.Count(); ++i) {
        const TContactItem& participant = *participants[i];
        // The lookup has to come before AddOrUpdateL, which would make a new participant findable.
        // A known contact gets just its session status and source id updated; a new one gets its
        // name and the reset flag as well.
        const TUint32 mask = contacts.FindByAddress(participant.Address()) != nullptr
                                 ? KSessionFields
                                 : KSessionFields | TContactItem::EUpdateReset |
                                       TContactItem::EUpdateName;
        contacts.AddOrUpdateL(participant, mask);
    }
    iService.PostSessionAnswerL(*answer, *session);
    // From this state the later indications carry on: CPttRingingService starts the ring-back tone
    // in it, and CSipInCallS2CService accepts it for making the voice leg.
    session->SetCallStateExL(CSessionCtrlObject::ECallOutgoing, true);
    return iService.EndDoneL();
}

// ---- inviting into the running call ----

CClientInviteToCallReqService::CClientInviteToCallReqService(CPttManager& aManager,
                                                             TInt /*aTimeout*/) noexcept
    : CClientInviteReqService(aManager, NServiceId::KInviteToCall,
                              CAppExClientInviteReq::EInviteToCall)
{
}

CClientInviteToCallReqService* CClientInviteToCallReqService::NewL(
    CPttManager& aManager, TInt aTimeout, const TGuid& aSession,
    const RPointerArray<HBufC16>& aInvitees, const TDesC16& aText)
{
    std::unique_ptr<CClientInviteToCallReqService> self(
        new CClientInviteToCallReqService(aManager, aTimeout));
    self->InitL(aSession, aInvitees, aText);
    return self.release();
}

TInt CClientInviteToCallReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsOnline(manager))
        return RefuseAndDisconnectL(KCauseRefused);
    if (!AllInviteesKnown())
        return RefuseAndDisconnectL(KCauseNoCrypto);
    CPttSessionManager& sessions = manager.SessionManager();
    // Two conditions must hold: some call is active, and the session named in the request exists
    // with a crypto object to which members can be added.
    if (sessions.FindActiveSession() == nullptr)
        return RefuseL(KCauseRefused);
    CSessionCtrlObject* session = sessions.FindSession(iSession);
    if (session == nullptr || session->SessionCrypto() == nullptr)
        return RefuseL(KCauseRefused);
    TakeSessionTextL();
    RemoveDuplicateInvitees();
    DropCrypto();
    // Borrowed from the session, not copied: the member changes below act directly on the running
    // call's object. The answer handler clears the pointer before anything else can end the
    // service there.
    iCrypto = session->SessionCrypto();
    for (TInt i = 0; i < iInvitees.Count(); ++i) {
        // As the client wrote it: not lower-cased.
        std::unique_ptr<HBufC8> address(Utf16ToUtf8L(*iInvitees[i]));
        // Someone invited a second time is already a member. That entry is reset first and then
        // goes through the same AddMemberL as a new one.
        if (iCrypto->HasMemberL(address->Ptr(), address->Length()))
            iCrypto->ResetMemberL(address->Ptr(), address->Length());
        iCrypto->AddMemberL(address->Ptr(), address->Length(), 0);
    }
    // With an empty list the loop above changed nothing, so the refusal leaves the crypto object
    // as it was.
    if (iInvitees.Count() == 0)
        return RefuseL(KCauseRefused);
    // A null key is the one sign of failure here; unlike JoinKeyL, this call reports no error
    // code.
    CKVString* key = iCrypto->InviteToCallKeyL(0);
    if (key == nullptr)
        return RefuseL(KCauseNoCrypto);
    SendInviteL(key);
    return SetStateWithTimeout(&iWaitCnf, EDispositionWaiting, KAnswerTimeoutMs);
}

TInt CClientInviteToCallReqService::XWaitCmdClientInviteCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                     TInt aDisposition)
{
    const CSipClientInviteCnf* answer = iService.AnswerFor(aEnvelope);
    if (answer == nullptr)
        return aDisposition;
    // The session's object answered for the invite; the service holds it no
    // longer.
    iService.iCrypto = nullptr;
    CPttManager& manager = iService.Manager();
    // Looked up anew by the answer's id, because the call may have ended while the answer was
    // awaited.
    CSessionCtrlObject* session = manager.SessionManager().FindSession(answer->iSession);
    if (session == nullptr)
        return iService.EndDoneL();
    // The contacts can change during the wait, so they are checked again. This runs ahead of the
    // result test: with an unknown invitee the client gets KCauseNoCrypto even if the result is 1.
    if (!iService.AllInviteesKnown())
        return iService.RefuseL(KCauseNoCrypto);
    if (answer->iResult != 1) {
        iService.PostAnswerL(*answer);
        return iService.EndDoneL();
    }
    // The order matters: the answer's items are merged first, so that the update from the contact
    // list also reaches participants who have just been added. The call state is not touched,
    // since the call is already running.
    session->Participants()->MergeL(*answer->iItems, TContactItem::EUpdateAll);
    session->Participants()->UpdateL(manager.ItemList(), 0x1dc);
    iService.PostSessionAnswerL(*answer, *session);
    return iService.EndDoneL();
}
