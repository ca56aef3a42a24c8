/*
 * Ends calls from three sides: the client's hang-up, the server's hang-up and a lost connection.
 * Where a tone is due, the session is first put into KEnded and the service then waits for
 * ERtpPlayCompleteInd or a timeout. The session stays findable by its GUID during that wait, and
 * removal comes afterwards: in EndL for the client, by a flag for the server, and in CleanUpL for
 * a lost server connection. Removal comes before the check for remaining sessions, so that the
 * ended one no longer counts.
 */
#include "services/calls/hangups.h"

#include "kordel/callrecords.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

// An ended call goes back to the created state. A session found in it has no call left to end,
// which the server's hang-up uses to leave out a second tone.
constexpr TInt KEnded = CSessionCtrlObject::ECallCreated;
// The causes that end the session with a tone.
constexpr TUint32 KToneCauses = 0x01 | 0x02 | 0x08 | 0x20 | 0x40 | 0x80;
// This bit lies outside KToneCauses, whose bits add up to 0xEB. When the session ends, causes 0x05
// therefore take the tone branch because of 0x01, and 0x04 reaches this one only without a tone
// cause.
constexpr TUint32 KParticipantHungUp = 0x04;
// A participant that hung up is joined no more, only listed.
constexpr TInt32 KListedOnly = 0x01;

} // namespace

// ---- the client's hang-up ----

CHangupC2SService::CHangupC2SService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KHangupC2S, aTimeout)
{
}

CHangupC2SService* CHangupC2SService::NewL(CPttManager& aManager, TInt aTimeout,
                                           const TGuid& aSession, TUint32 aCauseBits)
{
    auto* self = new CHangupC2SService(aManager, aTimeout);
    self->iSession = aSession;
    self->iCauseBits = aCauseBits;
    return self;
}

TBool CHangupC2SService::MayRun()
{
    // The outcome is kept for EndL, which must finish a refused service as done whatever
    // disposition it gets.
    iRefused = !MayRunWhenOnline();
    return !iRefused;
}

TInt CHangupC2SService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    CPttSessionManager& sessions = manager.SessionManager();
    // Looked up before the online check, because the offline branch has to end the session too.
    CSessionCtrlObject* session = sessions.FindSession(iSession);
    if (!NCallSteps::IsOnline(manager)) {
        NCallSteps::DisconnectIfNoSessionL(manager);
        // Without a registration nothing is sent to the server; the call is ended on this side
        // alone.
        if (session != nullptr)
            session->SetCallStateL(KEnded, NHangupCause::KUnasked, false);
        return EndDoneL();
    }
    if (session == nullptr)
        return EndDoneL();
    // The server gets the cause bits unchanged, while the steps below look only at the KUnasked
    // bit.
    manager.SipStack()->HangUpL(&manager, -1, manager.GetUser().Address(), iSession, iCauseBits);
    sessions.StopTone();
    sessions.StopVoiceL();
    NCallSteps::DisconnectVoiceL(manager);
    if ((iCauseBits & NHangupCause::KUnasked) != 0) {
        session->SetCallStateL(KEnded, NHangupCause::KUnasked, false);
        sessions.PlayToneL(manager, EToneTerminated);
        // The session is kept while the tone plays, since XWaitNextProcessing looks it up when the
        // server's hang-up arrives. EndL removes it afterwards.
        return SetStateWithTimeout(&iWaitNext, EDispositionWaiting, KNextTimeoutMs);
    }
    // Without the KUnasked bit there is no tone to wait for, so the service ends at once.
    session->SetCallStateL(KEnded, NHangupCause::KSessionEnds, false);
    return EndDoneL();
}

TInt CHangupC2SService::XWaitNextProcessing::HandleL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() == ERtpPlayCompleteInd)
        return iService.EndDoneL();
    // The server's hang-up can come before the tone is over. The service then moves to iWaitPlay
    // with a new KToneTimeoutMs, where only the end of the tone still counts.
    if (aEnvelope.Id() == ESipHangUpS2CInd &&
        iService.Manager().SessionManager().FindSession(iService.iSession) != nullptr)
        return iService.SetStateWithTimeout(&iService.iWaitPlay, EDispositionWaiting,
                                            KToneTimeoutMs);
    return aDisposition;
}

TInt CHangupC2SService::XWaitPlayCompleteInd::HandleL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ERtpPlayCompleteInd)
        return aDisposition;
    iService.Manager().SessionManager().StopTone();
    iService.Manager().CancelServiceTimer();
    return iService.EndDoneL();
}

TInt CHangupC2SService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    CPttManager& manager = Manager();
    manager.ReleaseWakelockL(ComId());
    // This has to come before DisconnectIfNoSessionL: if this was the only session, the count
    // falls from 1 to 0 and a failed end then drops the voice leg. The other way round, the ended
    // session would keep the leg up.
    manager.SessionManager().RemoveSessionL(manager, iSession);
    if (iRefused)
        return EndDoneL();
    if (aDisposition == EDispositionFailed)
        NCallSteps::DisconnectIfNoSessionL(manager);
    return EndWithL(aDisposition);
}

TInt CHangupC2SService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}

// ---- the server's hang-up ----

CHangupServiceS2C::CHangupServiceS2C(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KHangupS2C, aTimeout)
{
}

CHangupServiceS2C* CHangupServiceS2C::NewL(CPttManager& aManager, TInt aTimeout,
                                           const TDesC16& aAddress, const TGuid& aSession,
                                           TUint32 aCauseBits)
{
    std::unique_ptr<CHangupServiceS2C> self(new CHangupServiceS2C(aManager, aTimeout));
    self->iParticipant = TContactItemBase(aAddress, TPtrC16());
    self->iSession = aSession;
    self->iCauseBits = aCauseBits;
    return self.release();
}

TBool CHangupServiceS2C::MayRun()
{
    iRefused = !MayRunWhenOnline();
    return !iRefused;
}

void CHangupServiceS2C::ReportParticipantL(CSessionCtrlObject& aSession)
{
    TContactItem* participant = NCallSteps::Participant(aSession, iParticipant.Address());
    // An address that is not in the session's list is not reported to the client.
    if (participant == nullptr)
        return;
    // The pointer leads into the session's own list, so the new status stays there for later
    // readers as well as going into the message.
    participant->SetUserSessionStatus(KListedOnly);
    // The contact list is asked for the client type; without a contact the participant keeps the
    // type it had.
    if (const TContactItem* contact = Manager().ItemList().FindByAddress(iParticipant.Address()))
        participant->SetClientType(contact->ClientType());
    Manager().Observer().PostMsgL(EAppExHangupS2CInd, &Manager(), 0, true,
                                  CAppExHangupS2CInd::NewL(iSession, *participant));
}

// The callers stop the earlier tone and the voice leg first, so that the new tone is the only
// sound left. The whole of iCauseBits goes into the state change, and the result is a wait that
// the callers return as their own.
TInt CHangupServiceS2C::EndCallL(CSessionCtrlObject& aSession, EToneType aTone)
{
    CPttManager& manager = Manager();
    manager.SessionManager().PlayToneL(manager, aTone);
    aSession.SetCallStateL(KEnded, iCauseBits, false);
    return SetStateWithTimeout(&iWaitPlay, EDispositionWaiting, KToneTimeoutMs);
}

TInt CHangupServiceS2C::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsOnline(manager)) {
        // The leg is dropped without counting sessions, unlike in the client's hang-up.
        NCallSteps::DisconnectVoiceL(manager);
        return EndDoneL();
    }
    CPttSessionManager& sessions = manager.SessionManager();
    CSessionCtrlObject* session = sessions.FindSession(iSession);
    if (session == nullptr)
        return EndDoneL();
    // Without KSessionEnds only one participant has left: the client is told and the call goes on,
    // with its voice leg and session untouched.
    if ((iCauseBits & NHangupCause::KSessionEnds) == 0) {
        ReportParticipantL(*session);
        return EndDoneL();
    }
    // From here on the session is removed however the service ends: by EndL, by a cancel or by a
    // timeout.
    iRemoveSession = true;
    if ((iCauseBits & KToneCauses) != 0) {
        sessions.StopTone();
        NCallSteps::DisconnectVoiceL(manager);
        // Reported before the call ends, while the participant is still in the session's list.
        ReportParticipantL(*session);
        // Another participant's address means the call was turned down or ended on the far side,
        // which gets the rejected tone whatever the call state. The user's own address gets the
        // terminated tone, and only if the call has not ended yet.
        if (!SameAddress(iParticipant.Address(), manager.GetUser().Address()))
            return EndCallL(*session, EToneRejected);
        // The client's hang-up has already put the session into KEnded and played its tone, so the
        // server's message about it adds none.
        if (session->CallState() == KEnded)
            return EndDoneL();
        return EndCallL(*session, EToneTerminated);
    }
    if ((iCauseBits & KParticipantHungUp) != 0) {
        ReportParticipantL(*session);
        sessions.StopTone();
        NCallSteps::DisconnectVoiceL(manager);
        if (session->CallState() == KEnded)
            return EndDoneL();
        return EndCallL(*session, EToneTerminated);
    }
    // A session that ends for any other cause gets no tone, but the flag still has it removed.
    return EndDoneL();
}

TInt CHangupServiceS2C::XWaitPlayCompleteInd::HandleL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ERtpPlayCompleteInd)
        return aDisposition;
    iService.Manager().SessionManager().StopTone();
    return iService.EndDoneL();
}

// The flag is still false when the service was refused, the user was offline, the session was
// unknown or only a participant left, and then no session is touched.
void CHangupServiceS2C::RemoveSessionIfFlaggedL()
{
    if (iRemoveSession)
        Manager().SessionManager().RemoveSessionL(Manager(), iSession);
}

TInt CHangupServiceS2C::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    CPttManager& manager = Manager();
    manager.ReleaseWakelockL(ComId());
    // Removed before the sessions are counted below, so that the ended one does not keep the voice
    // leg up.
    RemoveSessionIfFlaggedL();
    if (iRefused)
        return EndDoneL();
    if (aDisposition == EDispositionFailed)
        NCallSteps::DisconnectIfNoSessionL(manager);
    return EndWithL(aDisposition);
}

TInt CHangupServiceS2C::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    RemoveSessionIfFlaggedL();
    return EndFailedL();
}

TInt CHangupServiceS2C::OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    RemoveSessionIfFlaggedL();
    return CMngService::OnTimeoutL(aEnvelope, aDisposition);
}

// ---- the lost connection ----

CRtpConnectionLostService::CRtpConnectionLostService(CPttManager& aManager, TInt aTimeout,
                                                     TUint32 aCause) noexcept
    : CMngService(aManager, NServiceId::KRtpConnectionLost, aTimeout), iCause(aCause)
{
}

CRtpConnectionLostService* CRtpConnectionLostService::NewL(CPttManager& aManager, TInt aTimeout,
                                                           TUint32 aCause)
{
    return new CRtpConnectionLostService(aManager, aTimeout, aCause);
}

TInt CRtpConnectionLostService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // Other causes end here, so CleanUpL later has only these two to tell apart.
    if (iCause != EServerLost && iCause != EVoiceLost)
        return EndDoneL();
    CPttSessionManager& sessions = manager.SessionManager();
    if (CSessionCtrlObject* active = sessions.FindActiveSession()) {
        // The GUID is noted because CleanUpL runs only after the tone and removes the session by
        // it. Without an active session iEndedCall stays false and there is nothing to remove.
        iEnded = active->SessionId();
        iEndedCall = true;
        active->SetCallStateL(KEnded, NHangupCause::KUnasked, false);
    }
    sessions.StopVoiceL();
    // The tone plays even when no call was active. The voice leg itself is dropped in CleanUpL,
    // after the tone has ended or its time has run out.
    sessions.PlayToneL(manager, EToneTerminated);
    return SetStateWithTimeout(&iWaitPlay, EDispositionWaiting, KToneTimeoutMs);
}

// Runs once per lost connection, from the end of the tone or from its timeout, whichever comes
// first.
void CRtpConnectionLostService::CleanUpL()
{
    CPttManager& manager = Manager();
    CPttSessionManager& sessions = manager.SessionManager();
    sessions.StopTone();
    NCallSteps::DisconnectVoiceL(manager);
    if (iCause == EServerLost) {
        // The server took the user out of the call with the connection, so
        // nothing will end the session later: left in place, it would count
        // as a session and keep later failures from dropping the voice leg.
        if (iEndedCall)
            sessions.RemoveSessionL(manager, iEnded);
        manager.PostResetIndL(CPttResetInd::EResetConnection, true);
        return;
    }
    // Only EVoiceLost gets this far. The connection to the server is not reset, and a session that
    // is still active is disconnected through the session manager.
    if (CSessionCtrlObject* active = sessions.FindActiveSession()) {
        sessions.DisconnectL(manager, ComId());
        active->SetCallStateL(KEnded, NHangupCause::KSessionEnds, false);
    }
}

TInt CRtpConnectionLostService::XWaitPlayCompleteInd::HandleL(TQelEnvelope& aEnvelope,
                                                              TInt aDisposition)
{
    if (aEnvelope.Id() != ERtpPlayCompleteInd)
        return aDisposition;
    // The timer is stopped before the clean-up, so that it cannot run out afterwards and have
    // OnTimeoutL clean up a second time.
    iService.Manager().CancelServiceTimer();
    iService.CleanUpL();
    return iService.EndDoneL();
}

TInt CRtpConnectionLostService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CRtpConnectionLostService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

TInt CRtpConnectionLostService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // Only the wait for the tone leaves something to clean up. The tone's end never came, so the
    // clean-up is done here and the service ends as failed.
    if (State() == &iWaitPlay)
        CleanUpL();
    return EndFailedL();
}
