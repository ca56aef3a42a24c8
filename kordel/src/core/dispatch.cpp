// The manager's dispatch: the id switch, the agents, the service queue, the
// timers it routes and the wakelock reports.
#include <memory>

#include "kordel/callrecords.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/mngservice.h"
#include "envoq/errors.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/siprecords.h"
#include "kordel/zebuser.h"
#include "kordel/memmsgbox.h"
#include "kordel/zebmemmsgbox.h"
#include "core/mngtimers.h"
#include "offmsg/services/offmsghandlers.h"
#include "services/session/sessionhandlers.h"

namespace {

// The services that keep the manager busy while they are active.
constexpr TUint32 KBusyServiceIds[] = {
    NServiceId::KChangePassword,     NServiceId::KLogin,
    NServiceId::KChangePin,          NServiceId::KSendOffMsg,
    NServiceId::KSendUnsendOffMsg,   NServiceId::KUploadAttachment,
    NServiceId::KDownloadAttachment, NServiceId::KDeleteAttachment,
    NServiceId::KDeleteUnsendOffMsg, NServiceId::FromNumber(69),
    NServiceId::KInviteNewCall,      NServiceId::KInviteJoinCall,
    NServiceId::KInviteToCall,
};

TBool IsEnded(TInt aState) noexcept
{
    return aState == EDispositionFinished || aState == EDispositionFailed;
}

} // namespace

TInt CPttManager::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    // A network peer hands the server's call signalling over as wire
    // records; the services read the manager's records. One that does not
    // read is dropped.
    if (TrapLeave([&] { TranslateCallRecordL(aEnvelope); }) != KErrNone)
        return 0;
    RunServiceQueueL(aEnvelope);
    return 0;
}

// Runs one envelope through the switch and then the service queue, with iDispatchState carrying
// the result between the steps. Only the first queued service is active. For example, a request
// that arrives on an empty, free queue gets its service queued by the switch; the loop at the end
// starts it, and once StartL answers waiting, later envelopes go to that service's state.
void CPttManager::RunServiceQueueL(TQelEnvelope& aEnvelope)
{
    if (iDispatchState == EDispatchStopped)
        return;
    iDispatchState = DispatchEnvelopeL(aEnvelope, iDispatchState);

    if (iDispatchState == EDispatchDone) {
        iDispatchState = ActiveService() != nullptr ? FinishActiveL(aEnvelope, iDispatchState)
                                                    : EDispatchFree;
    } else if (iDispatchState == EDispatchWaiting && ActiveService() != nullptr) {
        // Looked up only after the switch, because a handler such as the reset can have removed
        // the service that was active when the envelope came.
        CMngService* active = ActiveService();
        if (active->State() != nullptr)
            iDispatchState = active->State()->HandleL(aEnvelope, iDispatchState);
        // A stop must not run on into FinishActiveL, which would set the state back to free.
        if (iDispatchState == EDispatchStopped)
            return;
        if (IsEnded(iDispatchState))
            iDispatchState = FinishActiveL(aEnvelope, iDispatchState);
    }

    // A null state marks a service that has not started. Services that end inside StartL are
    // removed by FinishActiveL, which leaves the state free, so the loop goes on to the next; it
    // stops at the first one that waits.
    while (iDispatchState == EDispatchFree && ActiveService() != nullptr &&
           ActiveService()->State() == nullptr) {
        CMngService* next = ActiveService();
        iDispatchState = next->StartL(aEnvelope, iDispatchState);
        // The timeout is read after StartL, as SetStateWithTimeout may have changed it there. If
        // the service has already ended, FinishActiveL cancels this timer again.
        StartServiceTimer(next->Timeout());
        if (IsEnded(iDispatchState))
            iDispatchState = FinishActiveL(aEnvelope, iDispatchState);
    }
}

// Ends the active service and frees the queue for the next one. The queue must not be empty here:
// the service is used unchecked.
TInt CPttManager::FinishActiveL(TQelEnvelope& aEnvelope, TInt aState)
{
    // The service goes even when its EndL leaves.
    const TInt error = TrapHandler([&] { ActiveService()->EndL(aEnvelope, aState); });
    // Left running, the timer of the removed service could expire against the next one.
    CancelServiceTimer();
    RemoveActiveService();
    // The queue goes on as free even when EndL left: a state left at "done"
    // would end the next service without starting it.
    iDispatchState = EDispatchFree;
    // The error goes on to the caller only now that the queue is consistent; it skips the idle
    // check below.
    User::LeaveIfError(error);
    NotifyIdleL();
    return EDispatchFree;
}

// Picks the handler by id, then steps the agents and checks for idle. Handlers that can change the
// dispatch state take it and return the new one; the others leave aState as it came. A handler
// that leaves keeps the envelope from the agents.
TInt CPttManager::DispatchEnvelopeL(TQelEnvelope& aEnvelope, TInt aState)
{
    switch (aEnvelope.Id()) {
    case EBootKordelInd:
        aState = OnBootL(aState);
        break;
    case EPttCancelServiceInd:
        aState = OnCancelServiceL(aEnvelope, aState);
        break;
    case EPttResetInd:
        aState = OnResetL(aEnvelope, aState);
        break;
    case EAppExGotBckgModeInd:
        aState = OnBackgroundModeL(aEnvelope, aState);
        break;
    case ETimerExpiredInd:
        aState = OnTimerExpiredL(aEnvelope, aState);
        break;
    case EAppExSetVolumeInd:
        OnSetVolumeL(aEnvelope);
        break;
    case EAppExGetVolumeReq:
        OnGetVolumeL();
        break;
    case EAppExMuteAudioInd:
        OnMuteAudioL(aEnvelope);
        break;
    case EAppExSetAudioDirectionInd:
        OnSetAudioDirectionL(aEnvelope);
        break;
    case EAppExMakeGsmCallReq:
        OnMakeGsmCallL(aEnvelope);
        break;
    case EAppExInitializePttInd:
        OnInitializePttL(aEnvelope);
        break;
    case ESetAnsweringTimeoutReq:
        OnSetAnsweringTimeoutL(aEnvelope);
        break;
    case EAppExOffMsgsGuiReq:
        PttManagerInterface().GetContactsL(this, iUser->Address());
        break;
    case EPttCardStateInd:
        OnCardStateL(aEnvelope);
        break;
    case EAppExOffMsgsNextInd:
        OnOffMsgsNextL(aEnvelope);
        break;
    case EAppExGetKordelStatusReq:
        Observer().PostMsgL(EAppExGetKordelStatusCnf, this, 0, true,
                            CAppExGetKordelStatusCnf::NewL(TUint32(iUser->State())));
        break;
    case EAppExGetRecentListInd:
        Observer().PostMsgL(EAppExGetRecentListCnf, this, 0, true,
                            CSipRecentListReq::NewL(TGuid(), iRecentList));
        break;
    case ESipRelayInd4075:
        Observer().PostMsgL(EAppExManagerInd2180, this, 0, false, static_cast<CBase*>(nullptr));
        break;
    case ECreateAttachmentEnvelopeCnf:
        OnEnvelopeCreatedL(aEnvelope);
        break;
    case EAppExUploadAttachmentReq:
    case EAppExDownloadAttachmentReq:
    case EDownloadAttachmentReq:
    case EAppExDeleteAttachmentReq:
    case ESipSendDataMtSCnf:
    case ESipAttachmentTransferInd1:
    case ESipAttachmentTransferInd2:
        OnAttachmentRowL(aEnvelope);
        break;
    case EGetBlockCipherStreamCnf:
        OnCipherStreamL(aEnvelope);
        break;
    case EAppExSendTextMsgInd:
        OnSendTextMsgL(aEnvelope);
        break;
    case ESipSendDataStMInd:
        OnSessionDataL(aEnvelope);
        break;
    case ESipSendDataStMCnf:
        OnSessionDataSecondRouteL(aEnvelope);
        break;
    case EAppExOffMsgsGuiInd:
        OnPositionReportL(aEnvelope);
        break;
    case EInitOffMsgSecurityInd:
        OnInitOffMsgSecurityIndL(aEnvelope);
        break;
    case EAppExImportTokenInd:
        OnImportTokenL(aEnvelope);
        break;
    case EAppExExportTokenInd:
        OnExportTokenL(aEnvelope);
        break;
    case EAppExDeleteTokenInd:
        OnDeleteTokenL();
        break;
    case ESipCmd4041:
        OnPhoneCallStateL(aEnvelope.Param2Int());
        break;
    case ESipKeeperOffInd:
        OnKeeperOff(aEnvelope.Param2Int());
        break;
    case EIgnoredInd2166:
    case EIgnoredInd2183:
    case EAppExDetachSessionInd:
        break;
    case ERtpNotifyConnect:
    case ERtpNotifyCanSpeak:
    case ERtpPlayStartedInd:
    case ERtpPlayCompleteInd:
    case ERtpSendStoppedInd:
    case ERtpInd5509:
        aState = OnVoiceReportL(aEnvelope, aState);
        break;
    case EPttInStreamInd:
        aState = OnPttInStreamIndL(aEnvelope, aState);
        break;
    case EPttGetSessionsReq:
    case EAppExChangePasswordReq:
    case EAppExSetPresenceStatusInd:
    case EAppExChangePinReq:
    case EChangeSharedKeyInd:
    case EAppExUserPreferencesMtSReq:
    case EAppExRegisterPushIdReq:
    case ESipPttManagerStatusChangedInd:
    case ESipSessionStatusChangedInd:
    case EMissedEventStMInd:
    case EAppExGetMissedEventsReq:
    case EAppExSetReadMissedEventsInd:
    case EAppExClearMissedEventsInd:
    case EAppExRecentListReadInd:
    case EAppExDeleteRecentItemReq:
    case ESipRecentListReq:
    case ESipConnectionStateInd:
    case EAppExSendPingToServerInd:
    case ESipSendPingToServerRsp:
        aState = OnConnectionRowL(aEnvelope, aState);
        break;
    case EAppExClientInviteReq:
    case EAppExCallHangUpC2SReq:
    case EAppExUserLeftSessionReq:
    case EUserLeavedInd:
    case EUserJoinedInd:
    case EServerInitInd:
    case ESipHangUpS2CInd:
    case ESipPttRingingInd:
    case ESipPttSecuringReq:
    case ESipInCallS2CInd:
    case ERtpConnectionLostInd:
    case EAppExSendDataMtSInd:
        aState = OnCallSignallingL(aEnvelope, aState);
        break;
    // The offline-message services.
    case EPttStatusReportOffMsgStMInd:
    case EGetOffMsgReq:
    case EAppExSendOffMsgReq:
    case EAppExDeleteOffMsgReq:
    case EAppExSetOffMsgReadReq:
    case ESendUnsendOffMsgInd:
    case EAppExVerifyOffMsgSignatureReq:
    case EPttUpdateCrlInd:
    case EAppExGetCertificateReq:
    case ESendUnsendSetAsReadInd:
    case ESipDeliverOffMsgStMInd:
    case EAppExDeleteUnsendOffMsgReq:
        aState = QueueOffMsgServiceL(*this, aEnvelope, aState);
        break;
    // The session services.
    case EAppExStopPttReq:
    case EAppExDeregisterReq:
    case EAppExGetContactsServiceReq:
    case EAppExLoginProtocolServiceReq:
    case EAppExGetAddressReq:
    case EAppExCheckConnectionReq:
    case EAppExSubscribeToNotificationsInd:
    case ESipDeregisterByServerInd:
        aState = QueueSessionServiceL(*this, aEnvelope, aState);
        break;
    default:
        // Ids without a handler reach only the agents and the active service.
        break;
    }
    // Agents run after the handlers, so one that a handler has just added can start on the same
    // envelope.
    aState = RunAgentsL(aEnvelope, aState);
    NotifyIdleL();
    return aState;
}

// Shows the envelope to the agents and hands aState back unchanged: agents run beside the queue
// and do not hold it up. The count is read anew each round, so an agent added during a step gets
// its turn too.
TInt CPttManager::RunAgentsL(TQelEnvelope& aEnvelope, TInt aState)
{
    for (TInt i = 0; i < iAgents.Count(); ++i)
        iAgents[i]->Step(aEnvelope);
    // Removal runs from the end because Remove shifts later records down. If records 1 and 2 are
    // both finished, a forward loop would remove 1 and then pass over the other, now at 1.
    for (TInt i = iAgents.Count() - 1; i >= 0; --i) {
        if (iAgents[i]->IsFinished()) {
            delete iAgents[i];
            iAgents.Remove(i);
        }
    }
    return aState;
}

// Starts added agents without waiting for the next RunAgentsL. Agents that are already running are
// left out, since this envelope is not meant as a step for them.
void CPttManager::StartNewAgentsL(TQelEnvelope& aEnvelope)
{
    for (TInt i = 0; i < iAgents.Count(); ++i) {
        if (iAgents[i]->State() == EDispositionNew)
            iAgents[i]->Step(aEnvelope);
    }
    for (TInt i = iAgents.Count() - 1; i >= 0; --i) {
        if (iAgents[i]->IsFinished()) {
            delete iAgents[i];
            iAgents.Remove(i);
        }
    }
}

// A reset without its payload, or one that comes while KGetSessions is active, changes nothing and
// gets no answer. Otherwise the state returned is free, so RunServiceQueueL can start the next
// service.
TInt CPttManager::OnResetL(const TQelEnvelope& aEnvelope, TInt aState)
{
    const auto* reset = aEnvelope.Payload<CPttResetInd>();
    const CMngService* active = ActiveService();
    if (reset == nullptr || (active != nullptr && active->ComId() == NServiceId::KGetSessions))
        return aState;
    // The count is cleared for an unknown kind too. A reference given back while the count is 0
    // has no effect in ReleaseWakelockL.
    ResetWakelock();
    switch (reset->iKind) {
    case CPttResetInd::EResetConnection:
    case CPttResetInd::EResetConnectionToo:
        ResetConnectionL();
        if (reset->iRestartKeeper)
            PostMsgL(EPttGetSessionsReq, this, 0, true, CPttGetSessionsReq::NewL(false));
        break;
    case CPttResetInd::EResetAll:
        ResetAllL();
        break;
    default:
        break;
    }
    if (MEnvelopeHandler* sender = aEnvelope.Sender())
        sender->PostMsgL(EPttResetRsp, this, 0, true, CPttResetRsp::NewL());
    return EDispatchFree;
}

// Takes the service over and clears the caller's pointer at once. After queueing, the pointer is
// set again but only borrowed, as iServices owns the service; after a refusal or a leave it stays
// null. The service is started later, by RunServiceQueueL.
void CPttManager::AddServiceL(CMngService*& aService)
{
    std::unique_ptr<CMngService> service(aService);
    aService = nullptr;
    if (!service)
        User::Leave(KErrArgument);
    // A refusing MayRun has taken a wakelock reference that EndL gives back, so EndL must run
    // although the service never started.
    if (!service->MayRun()) {
        TQelEnvelope empty;
        service->EndL(empty, EDispositionFinished);
        return;
    }
    // The local owner lets go only once AppendL has succeeded; if it leaves, the service is
    // deleted.
    iServices.AppendL(service.get());
    aService = service.release();
}

// Ownership passes at once: the record deletes the agent, also when AppendL leaves. The agent
// starts in the next RunAgentsL or StartNewAgentsL.
void CPttManager::AddAgentL(CMngService* aAgent)
{
    std::unique_ptr<CSMService> record(CSMService::NewL(aAgent));
    iAgents.AppendL(record.get());
    record.release();
}

CMngService* CPttManager::ActiveService() const noexcept
{
    return iServices.Count() > 0 ? iServices[0] : nullptr;
}

void CPttManager::RemoveActiveService() noexcept
{
    RemoveServiceAt(0);
}

// Deletes without calling EndL; FinishActiveL does that beforehand. An index outside the queue is
// ignored, so removing from an empty queue does nothing.
void CPttManager::RemoveServiceAt(TInt aIndex) noexcept
{
    if (aIndex < 0 || aIndex >= iServices.Count())
        return;
    delete iServices[aIndex];
    iServices.Remove(aIndex);
}

// No EndL runs for the services dropped here, so their wakelock references have to be cleared
// apart, as OnResetL does.
void CPttManager::DeleteAllServices() noexcept
{
    iServices.ResetAndDestroy();
}

void CPttManager::DeleteAllAgents() noexcept
{
    iAgents.ResetAndDestroy();
}

TBool CPttManager::IsServiceQueued(TUint32 aId) const noexcept
{
    for (TInt i = 0; i < iServices.Count(); ++i) {
        if (iServices[i]->ComId() == aId)
            return true;
    }
    return false;
}

TBool CPttManager::IsAgentRunning(TUint32 aId) const noexcept
{
    for (TInt i = 0; i < iAgents.Count(); ++i) {
        // A record whose agent has ended keeps a null agent until the cleanup pass removes it.
        const CMngService* agent = iAgents[i]->Agent();
        if (agent != nullptr && agent->ComId() == aId)
            return true;
    }
    return false;
}

// Counts references and reports only the step from 0 to 1. If two services acquire in turn, the
// first causes a report with count 1 and the second raises the count to 2 in silence.
void CPttManager::AcquireWakelockL(TUint32 aServiceId)
{
    TBool report = false;
    TUint32 count = 0;
    TUint32 sequence = 0;
    Lock();
    count = TUint32(++iWakelockCount);
    if (count == 1) {
        report = true;
        // Drawn under the same lock as the count, so the numbers follow the order of the changes
        // even if two threads post their reports the other way round.
        sequence = ++iSequenceNumber;
    }
    Unlock();
    if (report)
        PostWakelockL(EAppExAcquireWakelockInd, NServiceId::Number(aServiceId), count, sequence);
}

void CPttManager::ReleaseWakelockL(TUint32 aServiceId)
{
    TBool report = false;
    TUint32 sequence = 0;
    Lock();
    // A release at 0 neither makes the count negative nor sends a report.
    if (iWakelockCount > 0 && --iWakelockCount == 0) {
        report = true;
        sequence = ++iSequenceNumber;
    }
    Unlock();
    if (report)
        PostWakelockL(EAppExReleaseWakelockInd, NServiceId::Number(aServiceId), 0, sequence);
}

// Drops all references in one step and reports under the manager's own id, as no single service
// caused it. Nothing is reported if the count was already 0.
void CPttManager::ResetWakelock()
{
    TBool report = false;
    TUint32 sequence = 0;
    Lock();
    if (iWakelockCount > 0) {
        iWakelockCount = 0;
        report = true;
        sequence = ++iSequenceNumber;
    }
    Unlock();
    // The pings' references went with the count: an answer after this one
    // must not give back another holder's.
    iPendingPings = 0;
    // Services dropped by a reset never give their references back: the
    // client must still hear that none is held.
    if (report)
        PostWakelockL(EAppExReleaseWakelockInd, NServiceId::Number(ComId()), 0, sequence);
}

void CPttManager::PostWakelockL(TInt aId, TUint32 aServiceNumber, TUint32 aCount,
                                TUint32 aSequence)
{
    // Both reports carry the same record type; the envelope id tells an acquire from a release.
    Observer().PostMsgL(aId, this, 0, true,
                        CAppExAcquireWakelockInd::NewL(aServiceNumber, aCount, aSequence));
}

TInt CPttManager::WakelockCount() const
{
    auto& self = const_cast<CPttManager&>(*this);
    self.Lock();
    const TInt count = iWakelockCount;
    self.Unlock();
    return count;
}

TUint32 CPttManager::NextSequenceNumber()
{
    Lock();
    const TUint32 sequence = ++iSequenceNumber;
    Unlock();
    return sequence;
}

TUint32 CPttManager::SequenceNumber() const
{
    auto& self = const_cast<CPttManager&>(*this);
    self.Lock();
    const TUint32 sequence = iSequenceNumber;
    self.Unlock();
    return sequence;
}

// Tells what keeps the manager busy as bits: 1 for queued downloads, 2 for queued uploads, 4 for a
// stored message to send, 8 for a listed service or the security agent. Queued downloads during a
// login give 1 + 8 = 9; 0 means idle.
TUint32 CPttManager::GetBusyMask() const noexcept
{
    TUint32 mask = 0;
    if (iAttachmentTransfers != nullptr) {
        CDATMObserver* downloader = iAttachmentTransfers->Downloader();
        if (downloader != nullptr && downloader->HasQueued())
            mask |= 1;
        CUATMObserver* uploader = iAttachmentTransfers->Uploader();
        if (uploader != nullptr && uploader->HasQueued())
            mask |= 2;
    }
    TInt next = 0;
    if (iMemMsgBox != nullptr && iMemMsgBox->Box() != nullptr &&
        iMemMsgBox->Box()->FindNextToSend(next) == 0)
        mask |= 4;
    if (const CMngService* active = ActiveService()) {
        for (TUint32 id : KBusyServiceIds) {
            if (active->ComId() == id)
                mask |= 8;
        }
    }
    if (IsAgentRunning(NServiceId::KInitOffMsgSecurity))
        mask |= 8;
    return mask;
}

// Reports idle before the idle timer runs out, as soon as the busy mask is 0. An unarmed timer
// means that no report is awaited. Cancelling it keeps the following envelopes from reporting
// again.
void CPttManager::NotifyIdleL()
{
    if (!iTimers->IsIdleTimerArmed() || GetBusyMask() != 0)
        return;
    iTimers->CancelIdleTimer();
    SuspendTransfers();
    Observer().PostMsgL(EAppExBckgModeNtfInd, this, 0, true, CAppExBckgModeNtfInd::NewL(1, 0));
}

// The time is up even if work is left: code 2 carries the mask of what is still busy, where the
// early report has code 1 and mask 0. The mask is read before SuspendTransfers can change it.
void CPttManager::OnIdleTimerL()
{
    Observer().PostMsgL(EAppExBckgModeNtfInd, this, 0, true,
                        CAppExBckgModeNtfInd::NewL(2, GetBusyMask()));
    SuspendTransfers();
}

// Goes through the manager's queue, so a service can ask for a reset from its own handler and
// return before OnResetL acts.
void CPttManager::PostResetIndL(TUint32 aKind, TBool aRestartKeeper)
{
    PostMsgL(EPttResetInd, this, 0, true, CPttResetInd::NewL(aKind, aRestartKeeper));
}

void CPttManager::PostInitOffMsgSecurityIndL(TUint32 aValueA, TUint32 aValueB,
                                             const TDesC16& aText)
{
    PostMsgL(EInitOffMsgSecurityInd, this, 0, true,
             CInitOffMsgSecurityInd::NewL(aValueA, aValueB, aText));
}
