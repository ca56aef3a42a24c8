// The keep-alive run: its operations, the first state, the ping and the
// disconnection states every road ends in.
#include "services/keepalive/getsessionsservice.h"

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/siprecords.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "services/preferences/preferenceservices.h"
#include "services/common/sipanswer.h"

namespace {

// The key under which SettingsL looks up the settings handler.
constexpr TUint32 KSettingsComId = FourCC("KD00");
constexpr TInt KSecurityProtocolTimeout = 10000;
// Bounds the wait for the ping's answer as well as the one for the disconnection.
constexpr TInt KDisconnectTimeout = 60000;
constexpr TInt KPingArgument = 5000;

} // namespace

// Builds the state table: each state pairs the envelope it waits for with a handler and a reaction
// to a lost connection. The states ending in AR serve the full login. The disconnection states
// ignore a loss, because it is what they wait for and reacting would ask for another
// disconnection. Id 0 in the protocol processing state lets it take envelopes of different kinds.
CGetSessionsService::CGetSessionsService(CPttManager& aManager, TInt aTimeout,
                                         TBool aAutomaticLogin) noexcept
    : CMngService(aManager, NServiceId::KGetSessions, aTimeout),
      iAutomaticLogin(aAutomaticLogin),
      iWaitSipGetSecurityProtocolCnf(*this, ESipGetSecurityProtocolCnf,
                                     &CGetSessionsService::OnSecurityProtocolL, ELossMarked),
      iWaitSipSendPingToServerRsp(*this, ESipSendPingToServerRsp, &CGetSessionsService::OnPingL,
                                  ELossMarked),
      iWaitSipDisconnectRsp(*this, ESipDisconnectRsp, &CGetSessionsService::OnDisconnectedL,
                            ELossIgnored),
      iWaitSipDisconnectRspCauseOffline(*this, ESipDisconnectRsp,
                                        &CGetSessionsService::OnDisconnectedOfflineL,
                                        ELossIgnored),
      iWaitSocketEngineNotification(*this, ESipSocketEngineNotification,
                                    &CGetSessionsService::OnSocketReconnectedL, ELossBothValues),
      iWaitSynchroSendDataIndStMCnf(*this, ESipSendDataStMInd,
                                    &CGetSessionsService::OnConnectionEstablishedL,
                                    ELossBothValues),
      iWaitSendDataIndMtSCnf(*this, ESipSendDataMtSCnf, &CGetSessionsService::OnVersionAnswerL,
                             ELossBothValues),
      iWaitSendReconnectCnf(*this, ESipSendReconnectCnf,
                            &CGetSessionsService::OnReconnectAnswerL, ELossBothValues),
      iWaitSecuritySynchronisationCnf(*this, ESipSecuritySynchronisationCnf,
                                      &CGetSessionsService::OnSecuritySynchronisedL,
                                      ELossBothValues),
      iWaitGetContactsCnf(*this, ESipGetContactsCnf, &CGetSessionsService::OnContactsL,
                          ELossBothValues),
      iWaitSipDisconnectRspAR(*this, ESipDisconnectRsp,
                              &CGetSessionsService::OnDisconnectedBeforeLoginL, ELossIgnored),
      iWaitTimerExpiredIndAR(*this, ETimerExpiredInd, &CGetSessionsService::OnReloginTimerL,
                             ELossIgnored),
      iWaitSocketEngineNotificationAR(*this, ESipConnectEngineCnf,
                                      &CGetSessionsService::OnEngineConnectedL, ELossIgnored),
      iWaitSynchroSendDataIndStMCnfAR(*this, ESipSendDataStMInd,
                                      &CGetSessionsService::OnLoginConnectionEstablishedL,
                                      ELossAny),
      iWaitSendDataIndMtSCnfAR(*this, ESipSendDataMtSCnf,
                               &CGetSessionsService::OnLoginVersionAnswerL, ELossAny),
      iGetSessionsServiceProtocolProcessingAR(*this, 0, &CGetSessionsService::OnLoginExchangeL,
                                              ELossAny),
      iWaitSetSecurityProtocolCnfAR(*this, ESipSetSecurityProtocolCnf,
                                    &CGetSessionsService::OnSecurityProtocolSetL, ELossIgnored),
      iWaitSetPttAddressCnfAR(*this, ESipSetPttAddressCnf, &CGetSessionsService::OnAddressSetL,
                              ELossAny),
      iWaitPttCryptReadyIndStMAR(*this, EPttCryptReadyIndStM,
                                 &CGetSessionsService::OnCryptoReadyL, ELossAny),
      iWaitSendDataStMIndAR(*this, ESipSendDataStMInd, &CGetSessionsService::OnServerSettingsL,
                            ELossAny),
      iWaitCPermissionsIndAR(*this, ESipPermissionsInd, &CGetSessionsService::OnPermissionsL,
                             ELossAny),
      iWaitPttManagerStatusChangedIndId(*this, ESipPttManagerStatusChangedInd,
                                        &CGetSessionsService::OnStatusChangedL, ELossAny)
{
}

CGetSessionsService* CGetSessionsService::NewL(CPttManager& aManager, TInt aTimeout,
                                               TBool aAutomaticLogin)
{
    return new CGetSessionsService(aManager, aTimeout, aAutomaticLogin);
}

// The timer has to be cancelled here because it could otherwise expire after the run is gone. The
// timer task may be absent, hence the test.
CGetSessionsService::~CGetSessionsService()
{
    if (MHorlo* timers = Manager().TimerTask())
        timers->CancelTimer(iReloginTimer);
    if (iLoginCallback != nullptr)
        iLoginCallback->Release();
}

// The cast gives null both when no service is active and when the active one is of another class,
// so either case answers false.
TBool CGetSessionsService::IsAutomaticLoginActive(const CPttManager& aManager)
{
    const auto* active = dynamic_cast<const CGetSessionsService*>(aManager.ActiveService());
    return active != nullptr && active->IsAutomaticLogin();
}

// Keeps a copy, so the caller's invite need not outlive the call. A later invite replaces the one
// held, and OnStatusChangedL posts whichever is there at the end.
void CGetSessionsService::SetServerInitIndL(const CPttServerInviteReq& aInvite)
{
    iHeldInvite.reset(CPttServerInviteReq::NewL(aInvite));
}

// The cast to MServerInviteHolder before the conversion to void* matters: the caller can only cast
// back to that same type, and a plain this could point to a different part of the object. Null
// tells that no automatic login is running or that another accessor kind was asked for.
void* CGetSessionsService::GetIdAccessor(TInt aKind)
{
    if (aKind != KAutoLoginAccessor || !iAutomaticLogin)
        return nullptr;
    return static_cast<MServerInviteHolder*>(this);
}

// A current state that is not one of this class's XState objects, or no state at all, counts as
// ignoring a loss.
CGetSessionsService::TLossReaction CGetSessionsService::CurrentLossReaction() const noexcept
{
    const auto* state = dynamic_cast<const XState*>(State());
    return state != nullptr ? state->Loss() : ELossIgnored;
}

// Common entry of the states. The loss notice is tested before the id, since its id differs from
// the one awaited and it would otherwise be passed over; in the state with id 0 it would reach the
// exchange handler instead of LossL.
TInt CGetSessionsService::XState::HandleL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() == ESipConnectionStateInd && iLoss != ELossIgnored)
        return iService.LossL(aEnvelope, aDisposition, iLoss);
    if (iId != 0 && aEnvelope.Id() != iId)
        return aDisposition;
    return (iService.*iHandler)(aEnvelope, aDisposition);
}

// Leaves with KErrNotFound when the handler is missing or of another class, so callers can use the
// reference without a test.
CIniData& CGetSessionsService::SettingsL() const
{
    auto* settings = dynamic_cast<CIniData*>(Utility()->GetHandlerL(KSettingsComId));
    if (settings == nullptr)
        User::Leave(KErrNotFound);
    return *settings;
}

void CGetSessionsService::ReportL(TUint32 aState, TUint32 aMethod, const TDesC16& aAddress,
                                  TUint16 aPort, const TDesC16& aName)
{
    Manager().Observer().PostMsgL(
        EAppExConnectionStateChangedInd, &Manager(), 0, true,
        CAppExConnectionStateChangedInd::NewL(aState, aMethod, aAddress, aPort, aName));
}

// Takes the address and name from the user as they stand now, so a caller that changes them must
// do so before reporting.
void CGetSessionsService::ReportL(TUint32 aState)
{
    const CZebUser& user = Manager().GetUser();
    ReportL(aState, iLoginMethod, user.Address(), SettingsL().iPort, *user.Name());
}

// The orderly ending: the run stays alive until the stack answers, and OnDisconnectedL then
// reports and resets.
TInt CGetSessionsService::DisconnectL()
{
    Manager().SipStack()->DisconnectL(&Manager());
    return SetStateWithTimeout(&iWaitSipDisconnectRsp, EDispositionWaiting, KDisconnectTimeout);
}

// Unlike DisconnectL, this does not wait for the stack's answer: it reports the refusal, asks for
// the disconnection, posts a full reset and ends at once.
TInt CGetSessionsService::RefuseL()
{
    ReportL(EStateRefused);
    Manager().SipStack()->DisconnectL(&Manager());
    Manager().PostResetIndL(CPttResetInd::EResetAll, false);
    return EndDoneL();
}

// Applies the loss reaction of the current state. ELossMarked also sets iConnectionLost, which
// makes OnDisconnectedL ask for a new run. ELossBothValues needs both values to be nonzero: 1 and
// 1 disconnect, while 1 and 0 leave the state waiting.
TInt CGetSessionsService::LossL(TQelEnvelope& aEnvelope, TInt aDisposition,
                                TLossReaction aReaction)
{
    switch (aReaction) {
    case ELossMarked:
        iConnectionLost = true;
        return DisconnectL();
    case ELossBothValues:
        // The reporter's code comes first, then the two values.
        if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1) == 0 || NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 2) == 0)
            return aDisposition;
        return DisconnectL();
    case ELossAny:
        return DisconnectL();
    case ELossIgnored:
        break;
    }
    return aDisposition;
}

// Takes the wakelock that EndL gives back, then asks for the current security protocol, whose
// answer decides between automatic login, ping and resumption.
TInt CGetSessionsService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    // After any reconnection the subscription is made again.
    SettingsL().iConfirmedSubscription = CIniData::KNoSubscription;
    Manager().SipStack()->GetSecurityProtocolL(&Manager(), -1);
    return SetStateWithTimeout(&iWaitSipGetSecurityProtocolCnf, EDispositionWaiting,
                               KSecurityProtocolTimeout);
}

// Gives the wakelock back, then sends a preferences request that was pending during the run. That
// happens only if this run was allowed and the user is online; a run refused by MayRun has
// iAllowed cleared and skips it.
TInt CGetSessionsService::EndL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.ReleaseWakelockL(ComId());
    const auto* pending = dynamic_cast<const CUserPreferencesMtSReqService*>(
        manager.PendingObject());
    if (iAllowed && manager.GetUser().State() == CZebUser::EOnline && pending != nullptr) {
        const CAppExUserPreferencesMtSReq& request = pending->Request();
        manager.PttManagerInterface().UserPreferencesMtSL(&manager, request.iKind,
                                                          *request.iText1, *request.iText2);
    }
    return EndDoneL();
}

TInt CGetSessionsService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().PostResetIndL(CPttResetInd::EResetAll, false);
    return EndFailedL();
}

// Shared by all waits. It does not set iConnectionLost, so a wait that expires with the flag clear
// ends in a reported disconnection without a new run.
TInt CGetSessionsService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return DisconnectL();
}

// Besides answering, it records the decision in iAllowed, which EndL reads later. A second run is
// recognised by the service id of the active service.
TBool CGetSessionsService::MayRun()
{
    iAllowed = CMngService::MayRun();
    if (!iAllowed)
        return false;
    const CMngService* active = Manager().ActiveService();
    if (active == nullptr || active->ComId() != NServiceId::KGetSessions)
        return true;
    // Two runs never overlap; the refusal's EndL gives this reference back.
    iAllowed = false;
    Manager().AcquireWakelockL(ComId());
    return false;
}

// Chooses the road of the run. No security protocol (0) or a user without an address means there
// is nothing to resume, so the run becomes an automatic login; setting the flag also steers the
// later handlers. Otherwise a message box is required: an online user is only pinged, and others
// go on to the resumption.
TInt CGetSessionsService::OnSecurityProtocolL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    const CZebUser& user = manager.GetUser();
    if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0) == 0 || user.Address().Length() == 0)
        iAutomaticLogin = true;
    if (iAutomaticLogin)
        return StartAutomaticLoginL();
    iLoginMethod = TUint32(user.LoginMethod());
    const CZebMemMsgBox* holder = manager.MemMsgBox();
    if (holder == nullptr || holder->Box() == nullptr)
        return DisconnectL();
    if (user.State() == CZebUser::EOnline) {
        manager.SipStack()->SendPingToServerL(&manager, KPingArgument);
        return SetStateWithTimeout(&iWaitSipSendPingToServerRsp, EDispositionWaiting,
                                   KDisconnectTimeout);
    }
    return StartResumptionL();
}

// The answer's content is not read: its arrival alone shows the connection works and ends the run.
// If none comes, the timeout disconnects.
TInt CGetSessionsService::OnPingL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

// Last step of DisconnectL. A plain disconnection is reported to the client and resets the
// connection; after a marked loss no disconnected state is reported here, as a new run is to
// follow. The flag is cleared so that it counts for one loss only.
TInt CGetSessionsService::OnDisconnectedL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    if (MHorlo* timers = Manager().TimerTask())
        timers->CancelTimer(iReloginTimer);
    if (!iConnectionLost) {
        ReportL(EStateDisconnected);
        Manager().PostResetIndL(CPttResetInd::EResetConnection, false);
    } else {
        // The manager resets the sessions and starts a new run.
        iConnectionLost = false;
        Manager().PostResetIndL(CPttResetInd::EResetConnection, true);
    }
    return EndDoneL();
}

// Same ending as a plain disconnection, but with no state report to the client and no new run
// asked for.
TInt CGetSessionsService::OnDisconnectedOfflineL(TQelEnvelope& /*aEnvelope*/,
                                                 TInt /*aDisposition*/)
{
    if (MHorlo* timers = Manager().TimerTask())
        timers->CancelTimer(iReloginTimer);
    Manager().PostResetIndL(CPttResetInd::EResetConnection, false);
    return EndDoneL();
}

// The automatic login has no choice to offer, so the selection is accepted and its arguments stay
// unused.
TInt CGetSessionsServiceCom::MethodSelectedL(TInt /*aMethod*/, CBaseCertificate* /*aCertificate*/,
                                             const CKVString* /*aText*/)
{
    return KErrNone;
}
