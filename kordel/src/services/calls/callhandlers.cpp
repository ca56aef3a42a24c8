// The manager's handlers of session and call signalling: they queue the call
// services, after cleaning up the services and agents of the session
// concerned where the session is left, and refuse while the offline-message
// security set-up runs.
#include <memory>

#include "kordel/callrecords.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionmanager.h"
#include "kordel/siprecords.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "services/calls/clientinvite.h"
#include "services/calls/hangups.h"
#include "services/calls/incall.h"
#include "services/calls/participants.h"
#include "services/calls/securing.h"
#include "services/calls/serverinvite.h"

namespace {

// Goes with the refusal that OnClientHangUpL sends for a call still offered.
constexpr TUint32 KDeclineValue = 1;

// A service that SessionIdOf gives no session for matches nothing, so the clean-up loops below
// leave it in place. A null aSession is compared like any other id.
TBool SameSession(CMngService& aService, const TGuid& aSession)
{
    const TGuid* session = SessionIdOf(aService);
    return session != nullptr && *session == aSession;
}

// OnOwnLeaveL asks this of the active service, to drop a leave request that names no session while
// an invite is under way.
TBool IsInviteService(TUint32 aId) noexcept
{
    return aId == NServiceId::FromNumber(69) || aId == NServiceId::KInviteNewCall ||
           aId == NServiceId::KInviteJoinCall || aId == NServiceId::KInviteToCall;
}

} // namespace

// Takes over aAgent, runs its first step at once and keeps it in iAgents only if that step does
// not finish it. An agent that is done after one step is gone again before this returns, so
// callers must not use aAgent afterwards.
void CPttManager::AddAndStartAgentL(CMngService* aAgent, TQelEnvelope& aEnvelope)
{
    std::unique_ptr<CSMService> record(CSMService::NewL(aAgent));
    iAgents.AppendL(record.get());
    // The list holds the record from here on. Were the unique_ptr still in charge, a leave from
    // Step would delete a record that iAgents still points to.
    CSMService* started = record.release();
    started->Step(aEnvelope);
    if (started->IsFinished()) {
        // Removal goes by position, so it relies on the new record still being the last one after
        // Step. Remove only takes the pointer out, hence the separate delete.
        iAgents.Remove(iAgents.Count() - 1);
        delete started;
    }
}

// The set-up can run either as the active service of the queue or as an agent beside it, so both
// places are checked. Client and server invites are refused while this is true.
TBool CPttManager::IsSecuritySetUpRunning() const noexcept
{
    const CMngService* active = ActiveService();
    return (active != nullptr && active->ComId() == NServiceId::KInitOffMsgSecurity) ||
           IsAgentRunning(NServiceId::KInitOffMsgSecurity);
}

// Returns the dispatcher's new state. This is aState unless a leave handler ended the service
// being waited for, in which case it is EDispatchFree. Cases that return at once leave the work to
// a handler; the ones that break only create a service, which is queued after the switch. An
// envelope whose payload lookup gives null queues nothing.
TInt CPttManager::OnCallSignallingL(TQelEnvelope& aEnvelope, TInt aState)
{
    CMngService* service = nullptr;
    switch (aEnvelope.Id()) {
    case EAppExClientInviteReq:
        if (const auto* request = aEnvelope.Payload<CAppExClientInviteReq>())
            OnClientInviteL(*request);
        return aState;
    case EAppExCallHangUpC2SReq:
        if (const auto* request = aEnvelope.Payload<CAppExCallHangUpC2SReq>())
            OnClientHangUpL(*request);
        return aState;
    case EAppExUserLeftSessionReq:
        if (const auto* request = aEnvelope.Payload<CAppExUserLeftSessionReq>())
            return OnOwnLeaveL(*request, aState);
        return aState;
    case EUserLeavedInd:
        if (const auto* left = aEnvelope.Payload<CSipUserLeavedInd>())
            return OnUserLeftL(*left, aState);
        return aState;
    case EUserJoinedInd:
        if (const auto* joined = aEnvelope.Payload<CSipUserJoinedInd>()) {
            // Recorded on arrival and not when the queued service gets its turn.
            SetRecentValueCL(joined->iSession, joined->iValue);
            service = CUserJoinedIndService::NewL(*this, NServiceTimeout::KNone, joined->iItem,
                                                  joined->iSession, joined->iValue);
        }
        break;
    case EServerInitInd:
        if (const auto* invite = aEnvelope.Payload<CPttServerInviteReq>())
            OnServerInviteL(*invite);
        return aState;
    case ESipHangUpS2CInd:
        if (const auto* hangup = aEnvelope.Payload<CSipHangUpS2CInd>()) {
            CMngService* active = ActiveService();
            // While the client's own hang-up of this session is the active service, the server's
            // hang-up for it is dropped: no second service is queued and the recent flag stays as
            // it is. A hang-up for another session goes on as usual.
            if (active != nullptr && active->ComId() == NServiceId::KHangupC2S &&
                SameSession(*active, hangup->iSession))
                return aState;
            ClearRecentFlagBL(hangup->iSession, hangup->iCauseBits);
            service = CHangupServiceS2C::NewL(*this, NServiceTimeout::KNone, *hangup->iAddress,
                                              hangup->iSession, hangup->iCauseBits);
        }
        break;
    case ESipPttRingingInd:
        if (const auto* ringing = aEnvelope.Payload<CSipPttRingingInd>())
            service = CPttRingingService::NewL(*this, NServiceTimeout::KNone, ringing->iSession,
                                               *ringing->iAddress);
        break;
    case ESipPttSecuringReq:
        if (const auto* securing = aEnvelope.Payload<CSipPttSecuringReq>())
            service = CPttSecuringReqService::NewL(*this, NServiceTimeout::KSecuring,
                                                   TContactItemBase(*securing->iPeer, TPtrC16()),
                                                   *securing);
        break;
    case ESipInCallS2CInd:
        if (const auto* inCall = aEnvelope.Payload<CSipInCallS2CInd>())
            service = CSipInCallS2CService::NewL(*this, NServiceTimeout::KNone, *inCall);
        break;
    case ERtpConnectionLostInd:
        // The message id alone is enough here; no payload is read.
        service = CRtpConnectionLostService::NewL(*this, NServiceTimeout::KRtpConnectionLost,
                                                  CRtpConnectionLostService::EVoiceLost);
        break;
    case EAppExSendDataMtSInd:
        if (const auto* data = aEnvelope.Payload<CAppExSendDataMtSInd>())
            service = CSendDataIndMtSService::NewL(*this, NServiceTimeout::KNone, *data);
        break;
    default:
        return aState;
    }
    // Still null when the payload lookup in the chosen case gave nothing.
    if (service != nullptr)
        AddServiceL(service);
    return aState;
}

// Maps the invite kind to one of three services and queues it. During the security set-up nothing
// is queued and the client gets its refusal straight away, carrying the session and the invite
// kind of its own request. A kind outside the three queues nothing.
void CPttManager::OnClientInviteL(const CAppExClientInviteReq& aRequest)
{
    if (IsSecuritySetUpRunning()) {
        Observer().PostMsgL(EAppExClientInviteCnf, this, 0, true,
                            CAppExClientInviteCnf::NewL(
                                2, CClientInviteReqService::KCauseRefused, aRequest.iSession,
                                TPtrC16(), 0, TPtrC16(), 0, TPtrC16(), aRequest.iInviteKind,
                                nullptr));
        return;
    }
    CMngService* service = nullptr;
    switch (aRequest.iInviteKind) {
    case CAppExClientInviteReq::ENewCall:
        service = CClientInviteNewCallReqService::NewL(*this, NServiceTimeout::KNone,
                                                       aRequest.iSession, aRequest.iAddresses,
                                                       *aRequest.iText);
        break;
    case CAppExClientInviteReq::EJoinCall:
        service = CClientInviteJoinToCallService::NewL(*this, NServiceTimeout::KNone,
                                                       aRequest.iSession, aRequest.iAddresses,
                                                       *aRequest.iText);
        break;
    case CAppExClientInviteReq::EInviteToCall:
        service = CClientInviteToCallReqService::NewL(*this, NServiceTimeout::KNone,
                                                      aRequest.iSession, aRequest.iAddresses,
                                                      *aRequest.iText);
        break;
    default:
        return;
    }
    AddServiceL(service);
}

// Either answers an offer or queues a hang-up service, never both: the return after the refusal
// keeps the request from also reaching the queue.
void CPttManager::OnClientHangUpL(const CAppExCallHangUpC2SReq& aRequest)
{
    // Hanging up a call still offered declines it; only the offer of this
    // session takes the request, so that a call in progress is still hung up
    // while another is offered.
    for (TInt i = 0; i < iAgents.Count(); ++i) {
        CMngService* agent = iAgents[i]->Agent();
        if (agent != nullptr && agent->ComId() == NServiceId::KServerInit &&
            SameSession(*agent, aRequest.iSession)) {
            PttManagerInterface().ServerInviteRspL(this, &aRequest.iSession, false,
                                                   KDeclineValue);
            return;
        }
    }
    CMngService* service = CHangupC2SService::NewL(*this, NServiceTimeout::KNone,
                                                   aRequest.iSession, aRequest.iValue);
    AddServiceL(service);
}

// Clears away what belongs to the session, first agents, then services, then the SIP side, and
// only then queues the leave service. It does nothing unless the user is online and no automatic
// login is active.
TInt CPttManager::OnOwnLeaveL(const CAppExUserLeftSessionReq& aRequest, TInt aState)
{
    if (iUser->State() != CZebUser::EOnline || IsAutoLoginActive(*this))
        return aState;
    CMngService* active = ActiveService();
    // A request without a session would otherwise go on to leave the new call session, so it is
    // ignored while an invite is the active service.
    if (active != nullptr && IsInviteService(active->ComId()) && aRequest.iSession.IsNull(0))
        return aState;
    // Runs from the end because Remove shifts the later records down. Going forward with matches
    // at 1 and 2, removing 1 would move the other match to 1 and the loop would step over it.
    for (TInt i = iAgents.Count() - 1; i >= 0; --i) {
        CMngService* agent = iAgents[i]->Agent();
        if (agent != nullptr && SameSession(*agent, aRequest.iSession)) {
            // Takes ownership before the record leaves the list. It is deleted at the end of this
            // pass, after EndL, and also if EndL leaves.
            const std::unique_ptr<CSMService> record(iAgents[i]);
            iAgents.Remove(i);
            // A started agent is still ended: it gives its wakelock back,
            // and a deferred invite runs the login's postponed steps.
            if (record->State() == EDispositionWaiting) {
                TQelEnvelope empty;
                agent->EndL(empty, EDispositionFinished);
            }
        }
    }
    TInt state = aState;
    for (TInt i = iServices.Count() - 1; i >= 0; --i) {
        if (!SameSession(*iServices[i], aRequest.iSession))
            continue;
        TQelEnvelope empty;
        iServices[i]->EndL(empty, EDispositionFinished);
        RemoveServiceAt(i);
        // The service at the front is the one the dispatcher waits for, so its timer goes with it
        // and the dispatcher is set free. With services for sessions A, B, A and a leave of A,
        // index 2 is removed first, then index 0; B moves to the front and EDispatchFree is
        // returned. Removing entries further back leaves timer and state alone.
        if (i == 0 && aState == EDispatchWaiting) {
            CancelServiceTimer();
            state = EDispatchFree;
        }
    }
    if (iSip != nullptr)
        iSip->ReleaseSessionL(this, aRequest.iSession, -1);
    // The release above got the session as requested; the new call session stands in only from
    // here. If that is null as well, there is nothing to leave and no service is queued.
    const TGuid& session =
        aRequest.iSession.IsNull(0) ? iSessionManager->NewCallSession() : aRequest.iSession;
    if (!session.IsNull(0)) {
        CMngService* leave = CUserLeaveIndService::NewL(*this, NServiceTimeout::KNone, session,
                                                        aRequest.iFlag, aRequest.iValue);
        // Queued after the loop, which could otherwise remove it as a service of the same session.
        AddServiceL(leave);
    }
    return state;
}

// Handles anyone leaving a session. If the address is the user's own, the session's services are
// removed and its SIP side released; for another participant only the notice is queued. Agents are
// not touched here, unlike in OnOwnLeaveL.
TInt CPttManager::OnUserLeftL(const CSipUserLeavedInd& aLeft, TInt aState)
{
    SetRecentValueCL(aLeft.iSession, aLeft.iReason);
    if (auto* invite = dynamic_cast<CServerInitService*>(ActiveService())) {
        // An active server invite may claim this notice as its own leave. It is then used up: no
        // clean-up, no queued service.
        if (invite->IsOwnLeaveInd(aLeft.iSession, aLeft.iContact.Address()))
            return aState;
    }
    TInt state = aState;
    if (SameAddress(aLeft.iContact.Address(), iUser->Address())) {
        for (TInt i = iServices.Count() - 1; i >= 0; --i) {
            if (!SameSession(*iServices[i], aLeft.iSession))
                continue;
            // Only the front service that is being waited for is ended with EndL; the other
            // matches are just taken out of the queue.
            if (i == 0 && aState == EDispatchWaiting) {
                TQelEnvelope empty;
                iServices[0]->EndL(empty, EDispositionFinished);
                RemoveServiceAt(0);
                CancelServiceTimer();
                state = EDispatchFree;
            } else {
                RemoveServiceAt(i);
            }
        }
        if (iSip != nullptr)
            iSip->ReleaseSessionL(this, aLeft.iSession, -1);
    }
    CMngService* service = CUserLeavedIndService::NewL(*this, NServiceTimeout::KNone,
                                                       aLeft.iContact, aLeft.iSession,
                                                       aLeft.iReason);
    // Must follow the clean-up, since the new service carries the session whose services the loop
    // removes.
    AddServiceL(service);
    return state;
}

// Reports the invite as received, then refuses it or queues it. While an automatic login is active
// its holder keeps the invite instead, and no service is queued here.
void CPttManager::OnServerInviteL(const CPttServerInviteReq& aInvite)
{
    if (iSip == nullptr)
        return;
    const TPtrC16 own = iUser->Address();
    if (MServerInviteHolder* holder = AutoLoginHolder(*this)) {
        iSip->ServerInviteReceivedL(this, -1, own, aInvite.iSession, aInvite.iContact.Address());
        holder->SetServerInitIndL(aInvite);
        return;
    }
    // An invite with a non-zero iReserved skips this report, but not the one on the login path
    // above.
    if (aInvite.iReserved == 0)
        iSip->ServerInviteReceivedL(this, -1, own, aInvite.iSession, aInvite.iContact.Address());
    if (IsSecuritySetUpRunning()) {
        // The refusal follows the receipt and echoes the invite's session, contact and iValueD.
        iSip->ServerInviteRspL(this, 2, NInviteCause::KSecuritySetUp, own, aInvite.iSession,
                               aInvite.iContact.Address(), TPtrC8(), TPtrC8(), aInvite.iValueD);
        return;
    }
    CMngService* service = CServerInitService::NewL(*this, NServiceTimeout::KNone, aInvite);
    AddServiceL(service);
}
