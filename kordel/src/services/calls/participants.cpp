/*
 * Keeps a session's participant list and call state in step with who rings, joins or leaves, and
 * tells the client through the manager's observer. The services find their session by its id when
 * they start and end as done if the user is offline or logged out. Ringing, joining and a
 * participant's leaving are finished within StartL. The user's own leave is different: it sends a
 * request and removes the session when the matching confirmation arrives.
 */
#include "services/calls/participants.h"

#include "kordel/callrecords.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

constexpr TInt32 KJoinedBit = 0x01;
constexpr TInt32 KUserContactType = 1;
constexpr TInt KCallStateRinging = 2;

} // namespace

// ---- ringing ----

CPttRingingService::CPttRingingService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KRinging, aTimeout)
{
}

CPttRingingService* CPttRingingService::NewL(CPttManager& aManager, TInt aTimeout,
                                             const TGuid& aSession, const TDesC16& aAddress)
{
    std::unique_ptr<CPttRingingService> self(new CPttRingingService(aManager, aTimeout));
    self->iSession = aSession;
    self->iAddress = NPayload::TextL(aAddress);
    return self.release();
}

// Besides answering, this stores the refusal in iRefused, which EndL reads to end a refused
// service as done, whatever disposition it is given.
TBool CPttRingingService::MayRun()
{
    iRefused = !MayRunWhenOnline();
    return !iRefused;
}

TInt CPttRingingService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsOnline(manager)) {
        NCallSteps::DisconnectIfNoSessionL(manager);
        return EndDoneL();
    }
    CSessionCtrlObject* session = manager.SessionManager().FindSession(iSession);
    if (session == nullptr)
        return EndDoneL();
    // Moving the state on to 2 keeps the tone from being started again when a second participant
    // rings. The participant's own status below is updated in any call state.
    if (session->CallState() == CSessionCtrlObject::ECallOutgoing) {
        manager.SessionManager().PlayToneL(manager, EToneRingBack);
        session->SetCallStateExL(KCallStateRinging, false);
    }
    if (TContactItem* participant = NCallSteps::Participant(*session, *iAddress)) {
        participant->SetUserSessionStatus(participant->UserSessionStatus() | KRingingBit);
        manager.Observer().PostMsgL(EAppExRingingHangupInd, &manager, 0, true,
                                    CAppExHangupS2CInd::NewL(iSession, *participant));
    }
    return EndDoneL();
}

TInt CPttRingingService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    Manager().ReleaseWakelockL(ComId());
    if (iRefused)
        return EndDoneL();
    // A failure can leave the client connected without a session, so the connection is dropped in
    // that case.
    if (aDisposition == EDispositionFailed)
        NCallSteps::DisconnectIfNoSessionL(Manager());
    return EndWithL(aDisposition);
}

// Ends as failed whatever disposition comes in, unlike the in-call service, which passes it on.
TInt CPttRingingService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}

// ---- a participant joined ----

CUserJoinedIndService::CUserJoinedIndService(CPttManager& aManager, TInt aTimeout) noexcept
    : CInstantCallService(aManager, NServiceId::KUserJoined, aTimeout)
{
}

CUserJoinedIndService* CUserJoinedIndService::NewL(CPttManager& aManager, TInt aTimeout,
                                                   const TContactItem& aItem,
                                                   const TGuid& aSession, TUint32 aValue)
{
    auto* self = new CUserJoinedIndService(aManager, aTimeout);
    self->iItem = aItem;
    self->iSession = aSession;
    self->iValue = aValue;
    return self;
}

TBool CUserJoinedIndService::MayRun()
{
    // The auto-login check has its turn only if the first check passes.
    return MayRunWhenOnline() && !RefusedDuringAutoLoginL(*this);
}

void CUserJoinedIndService::UpdateParticipantL(CPttItemList& aParticipants,
                                               const TContactItem* aContact)
{
    TContactItem* participant = aParticipants.FindByAddress(iItem.Address());
    if (participant == nullptr) {
        // A newcomer is built from the indication alone, even if a contact exists: its name,
        // address and source id, the joined bit 0x01 and contact type 1.
        const TContactItem joined(iItem.Address(), iItem.Name(), 0, 0, KJoinedBit,
                                  KUserContactType, 0, 0, STimeData(), 0, iItem.SourceId());
        aParticipants.AddOrUpdateL(joined, TContactItem::EUpdateAll);
        return;
    }
    if (aContact == nullptr)
        return;
    // Saved before Update, which overwrites all fields, the status included, with the contact's.
    // With a status of 0x10, bits is 0x10 | 0x01 = 0x11 and is written back afterwards. The source
    // id is likewise set again, from the indication.
    const TInt32 bits = participant->UserSessionStatus() | KJoinedBit;
    participant->Update(aContact, TContactItem::EUpdateAll);
    participant->SetUserSessionStatus(bits);
    participant->SetSourceId(iItem.SourceId());
}

TInt CUserJoinedIndService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsLoggedIn(manager))
        return EndDoneL();
    CSessionCtrlObject* session = manager.SessionManager().FindSession(iSession);
    if (session == nullptr || session->Participants() == nullptr)
        return EndDoneL();
    const TContactItem* contact = manager.ItemList().FindByAddress(iItem.Address());
    // An entry of another contact type must not supply the participant's fields, so it is treated
    // as if there were no contact.
    if (contact != nullptr && contact->ContactType() != KUserContactType)
        contact = nullptr;
    UpdateParticipantL(*session->Participants(), contact);
    // Carries the item as it was received, not the participant entry merged with the contact.
    manager.Observer().PostMsgL(EAppExUserJoinedInd, &manager, 0, true,
                                CAppExUserJoinedInd::NewL(iItem, iSession));
    return EndDoneL();
}


// ---- a participant left ----

CUserLeavedIndService::CUserLeavedIndService(CPttManager& aManager, TInt aTimeout) noexcept
    : CInstantCallService(aManager, NServiceId::KUserLeaved, aTimeout)
{
}

CUserLeavedIndService* CUserLeavedIndService::NewL(CPttManager& aManager, TInt aTimeout,
                                                   const TContactItemBase& aContact,
                                                   const TGuid& aSession, TUint32 aReason)
{
    auto* self = new CUserLeavedIndService(aManager, aTimeout);
    self->iContact = aContact;
    self->iSession = aSession;
    self->iReason = aReason;
    return self;
}

TInt CUserLeavedIndService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsLoggedIn(manager))
        return EndDoneL();
    CPttSessionManager& sessions = manager.SessionManager();
    CSessionCtrlObject* session = sessions.FindSession(iSession);
    if (session == nullptr)
        return EndDoneL();
    // This reason ends the whole session; with other reasons one participant goes and the session
    // stays. The last argument of the posted message tells the client which case it is: true for
    // the first, false for the second.
    if (iReason == CSipUserLeavedInd::KSessionEnded) {
        // Skipped if the session is back in this state already, so the end is not set a second
        // time.
        if (session->CallState() != CSessionCtrlObject::ECallCreated)
            session->SetCallStateL(CSessionCtrlObject::ECallCreated, 0x10, true);
        manager.Observer().PostMsgL(
            EAppExUserLeavedInd, &manager, 0, true,
            CAppExUserLeavedInd::NewL(iContact.Address(), iSession, iReason, true));
        // Comes last, because the state change above still needs the session. Do not use the
        // session pointer after this call.
        sessions.RemoveSessionL(manager, iSession);
        return EndDoneL();
    }
    manager.Observer().PostMsgL(
        EAppExUserLeavedInd, &manager, 0, true,
        CAppExUserLeavedInd::NewL(iContact.Address(), iSession, iReason, false));
    // The list can be null. The client has been told by then, since the message takes the address
    // from iContact and not from the list.
    if (CPttItemList* participants = session->Participants())
        participants->RemoveByAddressL(iContact.Address());
    return EndDoneL();
}


// ---- the own leave ----

CUserLeaveIndService::CUserLeaveIndService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KUserLeave, aTimeout)
{
}

CUserLeaveIndService* CUserLeaveIndService::NewL(CPttManager& aManager, TInt aTimeout,
                                                 const TGuid& aSession, TBool aFlag,
                                                 TUint32 aReason)
{
    auto* self = new CUserLeaveIndService(aManager, aTimeout);
    self->iSession = aSession;
    self->iFlag = aFlag;
    self->iReason = aReason;
    return self;
}

TInt CUserLeaveIndService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsLoggedIn(manager))
        return EndDoneL();
    CPttSessionManager& sessions = manager.SessionManager();
    CSessionCtrlObject* session = sessions.FindSession(iSession);
    // Leaving a session in the background must not cut the voice of the active one. The null test
    // is needed as well: with the session unknown and no call active, both lookups would give null
    // and compare equal.
    if (session != nullptr && session == sessions.FindActiveSession()) {
        sessions.DisconnectL(manager, ComId());
        sessions.StopTone();
    }
    // Sent even if the session is not known here, so the server still learns that the user has
    // left.
    manager.SipStack()->LeaveSessionL(&manager, -1, manager.GetUser().Address(), iSession,
                                      iReason);
    return SetStateWithTimeout(&iWaitLeft, EDispositionWaiting, KLeaveTimeoutMs);
}

TInt CUserLeaveIndService::XWaitSipUserLeftCnf::HandleL(TQelEnvelope& aEnvelope,
                                                        TInt aDisposition)
{
    const auto* left = aEnvelope.Id() == ESipUserLeftCnf ? aEnvelope.Payload<CSipUserLeftCnf>()
                                                         : nullptr;
    // Comparing the session id keeps the confirmation for another session from ending this wait.
    // The envelope's id is tested first, as it decides whether the payload may be read as
    // CSipUserLeftCnf.
    if (left == nullptr || !(left->iSession == iService.iSession))
        return aDisposition;
    CPttManager& manager = iService.Manager();
    manager.SessionManager().RemoveSessionL(manager, iService.iSession);
    return iService.EndDoneL();
}

TInt CUserLeaveIndService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

// Hands the disposition back without ending the service, so the wait goes on until the
// confirmation or the timeout.
TInt CUserLeaveIndService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    // A cancel does not stop a leave.
    return aDisposition;
}

// Limits the wait when no confirmation comes, which matters because a cancel does not end it.
TInt CUserLeaveIndService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}
