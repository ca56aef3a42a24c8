// The keep-alive's automatic login: a full login with the login the security
// context stored (or the settings' server after a refused resumption),
// without asking the user anything, held server invites re-posted at the end.
#include "services/keepalive/getsessionsservice.h"

#include <memory>

#include "cryptoapi/securityerrors.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/kvcalculate.h"
#include "kordel/memmsgbox.h"
#include "kordel/permissions.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/siprecords.h"
#include "kordel/sipuri.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "offmsg/cryptoobjects.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"

namespace {

// The login's handlers form a chain of wait states, and these texts mark its stages:
// connectionEstablished opens the version exchange, sec/lm labels the login object's data in both
// directions, and user/settings brings one of the two CRL names once the crypto is ready.
const TText16 KConnectionEstablished[] = u"app/connectionEstablished";
const TText16 KLoginContentType[] = u"sec/lm";
const TText16 KServerSettings[] = u"user/settings";
const TText16 KActualCrl[] = u"PathVerifyAlgorithm/ActualCRL";
const TText16 KConfirmedCrl[] = u"PathVerifyAlgorithm/ConfirmedCRL";
const TText16 KPermissionSeparator[] = u";";
constexpr TInt32 KLoginObjectId = 98;
constexpr TInt32 KSecuritySessionId = 101;
constexpr TInt32 KSecurityContextId = 113;
constexpr TInt KConnectTimeout = 60000;
constexpr TInt KStepTimeout = 30000;
constexpr TInt KFirstExchangeTimeout = 20000;
constexpr TInt KExchangeStepTimeout = 120000;
constexpr TInt KShortStepTimeout = 10000;
constexpr TInt KStatusTimeout = 60000;
// KAccepted is compared with the version and crypto-ready answers, KLoggedIn with the login
// object's finish code. They share the value 1 but belong to different answers, so one must not
// stand in for the other.
constexpr TUint32 KAccepted = 1;
constexpr TUint32 KLoggedIn = 1;
constexpr TUint32 KSecuritySetUpAfterLogin = 2;

} // namespace

// Finish codes that end the run through RefuseL. Codes with a deregistration cause, such as 17,
// are deliberately absent: listing one here would make OnLoginFinishL refuse before it clears the
// stored login and tells the client the cause.
TBool CGetSessionsService::IsRefusedFinish(TUint32 aCode) noexcept
{
    switch (aCode) {
    case 8:
    case 11:
    case 12:
    case 13:
    case 14:
    case 18:
    case 20:
    case 21:
        return true;
    default:
        return false;
    }
}

// Translates a finish code into the cause sent to the client, so 23 becomes 3. Zero means the code
// has no cause, and OnLoginFinishL then only disconnects.
TUint32 CGetSessionsService::DeregistrationCause(TUint32 aCode) noexcept
{
    switch (aCode) {
    case 17:
        return 2;
    case 22:
        return 9;
    case 23:
        return 3;
    case 24:
        return 5;
    default:
        return 0;
    }
}

CGetSessionsServiceCom::CGetSessionsServiceCom(CGetSessionsService& aService) noexcept
    : CManagerLoginCom(aService.Manager()), iService(aService)
{
}

// The service keeps the result in iLoginCallback and gives it back with Release in its destructor,
// not with delete.
CGetSessionsServiceCom* CGetSessionsServiceCom::NewL(CGetSessionsService& aService)
{
    return new CGetSessionsServiceCom(aService);
}

// Undoes InitL's registration only where the login object was not registered beforehand; one that
// already was stays with the host. Unregister precedes Release because a registered object counts
// as the host's.
CGetSessionsServiceCom::~CGetSessionsServiceCom()
{
    // The login object must not outlive the callback it was given.
    if (iLogin != nullptr && iOwnsLogin) {
        iLogin->Unregister();
        iLogin->Release();
    }
}

// Gets the security session, the security context and the login object, attaches this callback to
// the login object and starts the automatic login with the context. A missing object gives
// KErrSecurityObjectMissing and a failed step gives its own error; the caller ends the run on
// anything but KErrNone.
TInt CGetSessionsServiceCom::InitL()
{
    CPttManager& manager = iService.Manager();
    MCryptoHost* host = manager.CryptoFramework();
    const NServiceSupport::TRegistered<MSessionObject> session(manager, KSecuritySessionId,
                                                               ECryptoTypeSecuritySession);
    if (!session)
        return KErrSecurityObjectMissing;
    const NServiceSupport::TRegistered<MSecurityContext> context(manager, KSecurityContextId,
                                                                 ECryptoTypeSecurityContext);
    const THeldPtr<CBufData> text(manager.GetUser().ClientText4Utf8L());
    // PrepareL runs only when the session is not ready yet. Its failure does not stop the login:
    // the object is then attached without a session, through AttachL.
    const TBool ready = session->IsReady() || session->PrepareL() == KErrNone;
    CBaseCryptoObject* login = host->CreateObjectL(KLoginObjectId, ECryptoTypeLogin);
    // The cast gives null both for no object and for one of another kind. In the second case the
    // object still has to be released, unless it is registered and so belongs to the host.
    iLogin = dynamic_cast<MLoginObject*>(login);
    if (iLogin == nullptr) {
        if (login != nullptr && !login->IsRegistered())
            login->Release();
        return KErrSecurityObjectMissing;
    }
    // Must be read before Register below. Afterwards IsRegistered would be true for an object made
    // here as well, and the destructor would never release it.
    iOwnsLogin = !iLogin->IsRegistered();
    TInt result = iLogin->Register();
    if (result == KErrNone)
        result = ready ? iLogin->AttachSessionL(this, session.Get(), 0, 0) : iLogin->AttachL(this, 0);
    if (result == KErrNone)
        result = iLogin->StartAutoLoginL(context.Get(), text.get());
    return result;
}

// For the endings where no server address could be worked out: it sends zeros and empty texts,
// while the one-argument ReportL would fill in the user's address and name and the settings' port.
void CGetSessionsService::ReportNoLoginL()
{
    ReportL(EStateNoConnection, 0, TPtrC16(), 0, TPtrC16());
}

// Rebuilds the server address from the login kept in the security context and connects to it.
// Without a context, a stored address or a parsable URI, the client is told there is no connection
// and the run ends before the stack is asked for anything.
TInt CGetSessionsService::StartAutomaticLoginL()
{
    CPttManager& manager = Manager();
    const NServiceSupport::TRegistered<MSecurityContext> context(manager, KSecurityContextId,
                                                                 ECryptoTypeSecurityContext);
    CZebUser& user = manager.GetUser();
    // Cleared ahead of the checks, so these values and the confirmed subscription are reset even
    // when the run ends for want of a stored login.
    user.iValueB = 0;
    user.iValueC = 0;
    SettingsL().iConfirmedSubscription = CIniData::KNoSubscription;
    if (!context) {
        ReportNoLoginL();
        return EndDoneL();
    }
    // Only 1 and 2 are taken over; with another value iLoginMethod stays as it was.
    const TInt method = context->LoginMethod();
    if (method == 1 || method == 2)
        iLoginMethod = TUint32(method);
    // A port below 1 counts as no stored login, and the address is then not even asked for.
    const TInt port = context->LoginPort();
    const NOffMsgCrypto::TReleasedPtr<CKVString> stored(port >= 1 ? context->LoginAddressL() : nullptr);
    if (!stored) {
        ReportNoLoginL();
        return EndDoneL();
    }
    const std::u16string text = Utf8ToWide(std::string(
        reinterpret_cast<const char*>(stored->Ptr()), std::size_t(stored->Length())));
    // The port is joined to the text so that one parse yields address, host and port together:
    // "user@host" with port 5061 is parsed as "user@host:5061".
    const std::u16string withPort = text + u":" + Utf8ToWide(std::to_string(port));
    HBufC16* address = nullptr;
    HBufC16* host = nullptr;
    TUint16 serverPort = 0;
    if (!ParseSipUriL(TPtrC16(withPort.data(), TInt(withPort.size())), address, host, serverPort)) {
        ReportNoLoginL();
        return EndDoneL();
    }
    // The members take ownership of the parser's two buffers. They are needed long after this
    // step, in OnSecurityProtocolSetL and OnPermissionsL.
    iAddress.reset(address);
    iServerHost.reset(host);
    iServerPort = serverPort;
    // The address is passed explicitly because the user receives it only in OnPermissionsL, near
    // the end of the login.
    ReportL(EStateConnecting, iLoginMethod, *iAddress, iServerPort, TPtrC16());
    manager.SipStack()->ConnectEngineL(&manager, *iServerHost, TPtrC16(), iServerPort);
    return SetStateWithTimeout(&iWaitSocketEngineNotificationAR, EDispositionWaiting,
                               KConnectTimeout);
}

// Starts the full login when the relogin timer expires, using the host and port of the settings
// instead of the security context's login. Other expiries are passed over with the disposition
// unchanged. From the engine's answer on, this road shares its states with the automatic login.
TInt CGetSessionsService::OnReloginTimerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* expiry = aEnvelope.Payload<CTimerExpiredInd>();
    if (expiry == nullptr || expiry->iTimerId != KReloginTimerId)
        return aDisposition;
    CPttManager& manager = Manager();
    if (MHorlo* timers = manager.TimerTask())
        timers->CancelTimer(iReloginTimer);
    const CIniData& settings = SettingsL();
    manager.SipStack()->ConnectEngineL(
        &manager, settings.Host() != nullptr ? TPtrC16(*settings.Host()) : TPtrC16(), TPtrC16(),
        settings.iPort);
    return SetStateWithTimeout(&iWaitSocketEngineNotificationAR, EDispositionWaiting,
                               KConnectTimeout);
}

// A zero in the first field means the engine did not connect. Otherwise the next move is the
// server's, whose connectionEstablished data must arrive before the version is sent.
TInt CGetSessionsService::OnEngineConnectedL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0) == 0)
        return DisconnectL();
    return SetStateWithTimeout(&iWaitSynchroSendDataIndStMCnfAR, EDispositionWaiting,
                               KStepTimeout);
}

// Data with another name is left alone and the state goes on waiting; only the expected text
// triggers the version request.
TInt CGetSessionsService::OnLoginConnectionEstablishedL(TQelEnvelope& aEnvelope,
                                                        TInt aDisposition)
{
    if (!NSipAnswer::IsText(NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 0), KConnectionEstablished))
        return aDisposition;
    SendVersionL(2);
    return SetStateWithTimeout(&iWaitSendDataIndMtSCnfAR, EDispositionWaiting, KStepTimeout);
}

// The answer must be accepted and must also carry the number of this run's request in field 6. An
// answer with another number is treated as a refusal, not skipped. Both early endings deregister
// through the manager interface, and neither waits for an answer to that.
TInt CGetSessionsService::OnLoginVersionAnswerL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    if (TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0)) != KAccepted ||
        TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 6)) != iRequestNumber) {
        ReportL(EStateRefused);
        manager.PttManagerInterface().DeregisterL(&manager);
        return EndDoneL();
    }
    if (iLoginCallback == nullptr)
        iLoginCallback = CGetSessionsServiceCom::NewL(*this);
    if (iLoginCallback->InitL() != KErrNone) {
        ReportL(EStateNoConnection);
        manager.PttManagerInterface().DeregisterL(&manager);
        return EndDoneL();
    }
    // The automatic login does not wait for the user's answer to a newer
    // client version.
    if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1) == 1)
        manager.Observer().PostMsgL(EAppExNewAppVersionAvailableInd, &manager, 0, true,
                                    CAppExNewAppVersionAvailableInd::NewL(
                                        NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 2)));
    // Only the first message of the exchange has this shorter limit of 20000; OnLoginExchangeL
    // sets 120000 again after each data step.
    return SetStateWithTimeout(&iGetSessionsServiceProtocolProcessingAR, EDispositionWaiting,
                               KFirstExchangeTimeout);
}

// Relays between server and login object until the object reports its finish. The state is built
// with envelope id 0, so envelopes of other kinds arrive here too and must be sorted out by the
// switch; unknown ones keep their disposition.
TInt CGetSessionsService::OnLoginExchangeL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    CPttManager& manager = Manager();
    switch (aEnvelope.Id()) {
    case ESipSendDataStMInd:
        // Data of another content type is dropped, yet it still restarts the wait with the full
        // step timeout, since the return stands outside this test.
        if (NSipAnswer::IsText(NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 0), KLoginContentType)) {
            const TPtrC8 data = NSipAnswer::Bytes(NSipAnswer::Of(aEnvelope), 2);
            iLoginCallback->LoginObject()->ProcessDataL(data.Ptr(), data.Length());
        }
        return SetStateWithTimeout(&iGetSessionsServiceProtocolProcessingAR, EDispositionWaiting,
                                   KExchangeStepTimeout);
    case ELoginProcessSendDataInd: {
        const auto* send = aEnvelope.Payload<CLoginProcessSendDataInd>();
        const RSipTextList noRecipients;
        manager.SipStack()->SendDataMtSL(
            &manager, -1, TGuid(), TPtrC16(), noRecipients, TPtrC16(KLoginContentType), 0,
            TPtrC16(), 0, TPtrC16(),
            send != nullptr && send->iData ? TPtrC8(*send->iData) : TPtrC8(), 0);
        return SetStateWithTimeout(&iGetSessionsServiceProtocolProcessingAR, EDispositionWaiting,
                                   KExchangeStepTimeout);
    }
    case ELoginFinishInd: {
        const auto* finish = aEnvelope.Payload<CLoginFinishInd>();
        return finish != nullptr ? OnLoginFinishL(finish->iValueA, finish->iValueB)
                                 : aDisposition;
    }
    // A crypto-ready notice before the login object has finished ends the login: the client hears
    // of the lost connection and of a deregistration with cause 0, and a full reset is posted.
    case EPttCryptReadyIndStM: {
        const CZebUser& user = manager.GetUser();
        ReportL(EStateNoConnection, TUint32(user.LoginMethod()), user.Address(), SettingsL().iPort,
                *user.Name());
        manager.Observer().PostMsgL(EAppExDeregisterByServerInd, &manager, 0, true,
                                    CAppExDeregisterByServerInd::NewL(0, TPtrC16()));
        manager.PostResetIndL(CPttResetInd::EResetAll, false);
        return EndDoneL();
    }
    default:
        return aDisposition;
    }
}

// Sorts the finish code into four roads: 1 passes aValue to the stack as the security protocol, a
// refused code goes to RefuseL, a code with a cause deregisters, and the rest disconnect. The
// refusal test has to precede the cause lookup: code 8 has cause 0 and would otherwise merely
// disconnect.
TInt CGetSessionsService::OnLoginFinishL(TUint32 aCode, TUint32 aValue)
{
    CPttManager& manager = Manager();
    if (aCode == KLoggedIn) {
        manager.SipStack()->SetSecurityProtocolL(&manager, -1, aValue);
        return SetStateWithTimeout(&iWaitSetSecurityProtocolCnfAR, EDispositionWaiting,
                                   KShortStepTimeout);
    }
    if (IsRefusedFinish(aCode))
        return RefuseL();
    const TUint32 cause = DeregistrationCause(aCode);
    if (cause == 0)
        return DisconnectL();
    // StartAutomaticLoginL reads its login from this same context, so it is cleared here before
    // the client is told of the deregistration.
    const NServiceSupport::TRegistered<MSecurityContext> context(manager, KSecurityContextId,
                                                                 ECryptoTypeSecurityContext);
    if (context)
        context->ClearLoginL();
    manager.Observer().PostMsgL(EAppExDeregisterByServerInd, &manager, 0, true,
                                CAppExDeregisterByServerInd::NewL(cause, TPtrC16()));
    manager.SipStack()->DisconnectL(&manager);
    manager.PostResetIndL(CPttResetInd::EResetAll, false);
    return EndDoneL();
}

TInt CGetSessionsService::OnSecurityProtocolSetL(TQelEnvelope& /*aEnvelope*/,
                                                 TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    // After the relogin timer the connection was made with the settings' own host and port, so
    // there is nothing to store and the crypto starts at once. The automatic login must first save
    // the parsed server and give the stack its address.
    if (!iAutomaticLogin) {
        manager.SipStack()->StartCryptoL(&manager, -1, 0);
        return SetStateWithTimeout(&iWaitPttCryptReadyIndStMAR, EDispositionWaiting,
                                   KStepTimeout);
    }
    CIniData& settings = SettingsL();
    settings.SetTextL(*iServerHost);
    settings.iPort = iServerPort;
    manager.SipStack()->SetPttAddressL(&manager, -1, *iAddress);
    return SetStateWithTimeout(&iWaitSetPttAddressCnfAR, EDispositionWaiting, KShortStepTimeout);
}

TInt CGetSessionsService::OnAddressSetL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0) == 0)
        return RefuseL();
    Manager().SipStack()->StartCryptoL(&Manager(), -1, 0);
    return SetStateWithTimeout(&iWaitPttCryptReadyIndStMAR, EDispositionWaiting, KStepTimeout);
}

// Name, display name and value wait in members until OnPermissionsL copies them to the user, so a
// login that fails in between has not written them there.
TInt CGetSessionsService::OnCryptoReadyL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    const TUint32 result = TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0));
    if (result == KAccepted) {
        iName = NPayload::TextL(NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 3));
        iDisplayName = NPayload::TextL(NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 4));
        iCryptoReadyValue = TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 2));
        return SetStateWithTimeout(&iWaitSendDataStMIndAR, EDispositionWaiting, KStepTimeout);
    }
    // The client gets the result together with the second field before RefuseL reports the refused
    // state and resets.
    Manager().Observer().PostMsgL(
        EAppExLoginProtocolServiceCnf, &Manager(), 0, true,
        CAppExLoginProtocolServiceCnf::NewL(result, TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1)),
                                            TPtrC16(), TPtrC16()));
    return RefuseL();
}

// Turns the server's CRL setting into iCrlMode: ActualCRL gives 0, ConfirmedCRL gives 1, and an
// unknown value refuses the login. Data under another name leaves the state waiting.
TInt CGetSessionsService::OnServerSettingsL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (!NSipAnswer::IsText(NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 0), KServerSettings))
        return aDisposition;
    const TPtrC16 value = NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 1);
    if (NSipAnswer::IsText(value, KActualCrl))
        iCrlMode = 0;
    else if (NSipAnswer::IsText(value, KConfirmedCrl))
        iCrlMode = 1;
    else
        return RefuseL();
    return SetStateWithTimeout(&iWaitCPermissionsIndAR, EDispositionWaiting, KStepTimeout);
}

// Completes the login: once the permissions are accepted, all that earlier steps gathered is
// written to the user, who goes online. Permissions() is dereferenced only after SetPermissionsL
// has returned 0.
TInt CGetSessionsService::OnPermissionsL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    if (manager.SetPermissionsL(NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 0),
                                TPtrC16(KPermissionSeparator)) != 0)
        return EndDoneL();
    manager.ProcessPermissionsL(*manager.Permissions());
    iOffMsg = manager.Permissions()->GetLoginMethod() != 0;
    CZebUser& user = manager.GetUser();
    // Only the automatic login brings its own address and server; the relogin keeps those already
    // in place. This must precede SetNameL, which falls back to the user's address when the server
    // sent no name.
    if (iAutomaticLogin) {
        user.SetAddressL(*iAddress);
        CIniData& settings = SettingsL();
        settings.SetTextL(*iServerHost);
        settings.iPort = iServerPort;
    }
    user.SetNameL(iName && iName->Length() > 0 ? TPtrC16(*iName) : user.Address());
    user.SetLoginMethod(TInt(iLoginMethod));
    user.SetState(CZebUser::EOnline);
    user.iCryptoReadyValue = iCryptoReadyValue;
    user.SetDisplayNameL(iDisplayName ? TPtrC16(*iDisplayName) : TPtrC16());
    user.iCrlMode = iCrlMode;
    // This report reads address, name and port back from the user and the settings, so it has to
    // follow the writes above.
    ReportL(EStateAuthenticated);
    if (iOffMsg) {
        if (CZebMemMsgBox* holder = manager.MemMsgBox()) {
            holder->ResetL(manager, true);
            // A box that belongs to a different address is reset to the one now logged in; a box
            // already on this address is not reset to it.
            if (CMemMsgBox* box = holder->Box(); box != nullptr && !box->IsOwnAddress(user.Address()))
                box->Reset(user.Address());
        }
        if (MCryptoWorker* worker = NServiceSupport::CryptoWorker(manager))
            worker->CancelNextProcessingL(false);
    }
    return SetStateWithTimeout(&iWaitPttManagerStatusChangedIndId, EDispositionWaiting,
                               KStatusTimeout);
}

// With no invite held, the run itself reports the registration, fetches the contacts and, if the
// permissions gave a login method, starts the message security. With one held, a copy is posted
// and those steps are left out here; the message takes the copy, while the service keeps its own.
TInt CGetSessionsService::OnStatusChangedL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    if (iHeldInvite == nullptr) {
        ReportL(EStateRegistered);
        manager.PttManagerInterface().GetContactsL(&manager, manager.GetUser().Address());
        if (iOffMsg)
            manager.PostInitOffMsgSecurityIndL(ComId(), KSecuritySetUpAfterLogin, TPtrC16());
        return EndDoneL();
    }
    // The invite agent makes the postponed steps at its end.
    std::unique_ptr<CPttServerInviteReq> invite(CPttServerInviteReq::NewL(*iHeldInvite));
    invite->iReserved = 1;
    manager.PostMsgL(EServerInitInd, &manager, 0, true, invite.release());
    return EndDoneL();
}
