// The keep-alive service 'PT09': checks the connection to the server and
// restores it by one of three roads, chosen by the stack's first answer: a
// ping while the user is registered, a resumption of the old session while
// the stack still holds its security protocol, or an automatic login with
// the login the security context stored.
#pragma once

#include <memory>

#include "cryptoapi/loginobject.h"
#include "services/common/managerlogincom.h"
#include "horlo/horlo.h"
#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/calls/callutil.h"

class CGetSessionsService;
class CIniData;
class CPttServerInviteReq;

// The automatic login's callback: what the login object sends goes to the
// manager as 2059, its end as 2061. It never reports a method, so the user
// is never asked for anything.
class CGetSessionsServiceCom final : public CManagerLoginCom
{
public:
    static CGetSessionsServiceCom* NewL(CGetSessionsService& aService);
    ~CGetSessionsServiceCom() override;

    // Sets up the login object and starts the automatic login: 0, or why
    // not (KErrSecurityObjectMissing without a session or login object).
    TInt InitL();
    MLoginObject* LoginObject() const noexcept { return iLogin; }

    TInt MethodSelectedL(TInt aMethod, CBaseCertificate* aCertificate,
                         const CKVString* aText) override;

private:
    explicit CGetSessionsServiceCom(CGetSessionsService& aService) noexcept;

    CGetSessionsService& iService;
    MLoginObject* iLogin = nullptr;
    // The login object is ours to unregister and release.
    TBool iOwnsLogin = false;
};

class CGetSessionsService final : public CMngService, private MServerInviteHolder
{
public:
    // Connection states reported to the client (2045).
    enum TConnectionState : TUint32
    {
        EStateNoConnection = 1,
        EStateRegistered = 2,
        EStateResuming = 3,
        EStateConnecting = 4,
        EStateDisconnected = 5,
        EStateAuthenticated = 6,
        EStateLost = 7,
        EStateRefused = 8,
    };
    // How a waiting state takes a connection-state indication (4031).
    enum TLossReaction
    {
        // Any: marks the loss, disconnects.
        ELossMarked,
        // Only with both values non-zero: disconnects.
        ELossBothValues,
        // Any: disconnects.
        ELossAny,
        ELossIgnored,
    };
    static constexpr TUint32 KReloginTimerId = 0x1002;
    static constexpr TInt KReloginPause = 2000;

    static CGetSessionsService* NewL(CPttManager& aManager, TInt aTimeout, TBool aAutomaticLogin);
    ~CGetSessionsService() override;

    TBool IsAutomaticLogin() const noexcept { return iAutomaticLogin; }
    // True while the active service is a keep-alive run that logs in again.
    static TBool IsAutomaticLoginActive(const CPttManager& aManager);
    // Keeps a copy of a server invite that came during the automatic login;
    // only the last is kept.
    void SetServerInitIndL(const CPttServerInviteReq& aInvite) override;
    // The reaction of the current state to 4031.
    TLossReaction CurrentLossReaction() const noexcept;
    // The automatic login's finish codes: those that end with a refusal
    // report, and those that forget the stored login, with the cause the
    // client hears (0 for any other code).
    static TBool IsRefusedFinish(TUint32 aCode) noexcept;
    static TUint32 DeregistrationCause(TUint32 aCode) noexcept;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TBool MayRun() override;
    // KAutoLoginAccessor: the holder of the server's invites while the run
    // logs in by itself; null otherwise.
    void* GetIdAccessor(TInt aKind) override;

private:
    friend class CGetSessionsServiceCom;
    using THandler = TInt (CGetSessionsService::*)(TQelEnvelope& aEnvelope, TInt aDisposition);

    // A waiting state: the envelope it waits for, its handler and how it
    // takes a connection loss.
    class XState final : public CMngServiceMethod
    {
    public:
        XState(CGetSessionsService& aService, TInt aId, THandler aHandler,
               TLossReaction aLoss) noexcept
            : iService(aService), iId(aId), iHandler(aHandler), iLoss(aLoss)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
        TLossReaction Loss() const noexcept { return iLoss; }

    private:
        CGetSessionsService& iService;
        TInt iId;
        THandler iHandler;
        TLossReaction iLoss;
    };

    CGetSessionsService(CPttManager& aManager, TInt aTimeout, TBool aAutomaticLogin) noexcept;
    CIniData& SettingsL() const;
    void ReportL(TUint32 aState);
    void ReportL(TUint32 aState, TUint32 aMethod, const TDesC16& aAddress, TUint16 aPort,
                 const TDesC16& aName);
    void ReportNoLoginL();
    TInt DisconnectL();
    // Refused: state 8, disconnect, full reset, end.
    TInt RefuseL();
    TInt LossL(TQelEnvelope& aEnvelope, TInt aDisposition, TLossReaction aReaction);
    TInt SendVersionL(TInt aKind);

    // Start, ping, disconnection.
    TInt OnSecurityProtocolL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnPingL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnDisconnectedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnDisconnectedOfflineL(TQelEnvelope& aEnvelope, TInt aDisposition);
    // Resumption.
    TInt StartResumptionL();
    TInt OnSocketReconnectedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnConnectionEstablishedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnVersionAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnReconnectAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnSecuritySynchronisedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnContactsL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnDisconnectedBeforeLoginL(TQelEnvelope& aEnvelope, TInt aDisposition);
    // Automatic login.
    TInt StartAutomaticLoginL();
    TInt OnReloginTimerL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnEngineConnectedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnLoginConnectionEstablishedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnLoginVersionAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnLoginExchangeL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnLoginFinishL(TUint32 aCode, TUint32 aValue);
    TInt OnSecurityProtocolSetL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnAddressSetL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnCryptoReadyL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnServerSettingsL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnPermissionsL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnStatusChangedL(TQelEnvelope& aEnvelope, TInt aDisposition);

    CGetSessionsServiceCom* iLoginCallback = nullptr;
    TOwnedText iName;
    TOwnedText iDisplayName;
    TUint32 iCryptoReadyValue = 0;
    TUint32 iLoginMethod = 0;
    TUserTimer iReloginTimer;
    TUint32 iCrlMode = 0;
    TUint32 iRequestNumber = 0;
    TBool iOffMsg = false;
    TBool iAutomaticLogin;
    TOwnedText iAddress;
    TOwnedText iServerHost;
    TUint16 iServerPort = 0;
    std::unique_ptr<CPttServerInviteReq> iHeldInvite;
    TBool iConnectionLost = false;
    TBool iAllowed = false;

    XState iWaitSipGetSecurityProtocolCnf;
    XState iWaitSipSendPingToServerRsp;
    XState iWaitSipDisconnectRsp;
    XState iWaitSipDisconnectRspCauseOffline;
    XState iWaitSocketEngineNotification;
    XState iWaitSynchroSendDataIndStMCnf;
    XState iWaitSendDataIndMtSCnf;
    XState iWaitSendReconnectCnf;
    XState iWaitSecuritySynchronisationCnf;
    XState iWaitGetContactsCnf;
    XState iWaitSipDisconnectRspAR;
    XState iWaitTimerExpiredIndAR;
    XState iWaitSocketEngineNotificationAR;
    XState iWaitSynchroSendDataIndStMCnfAR;
    XState iWaitSendDataIndMtSCnfAR;
    XState iGetSessionsServiceProtocolProcessingAR;
    XState iWaitSetSecurityProtocolCnfAR;
    XState iWaitSetPttAddressCnfAR;
    XState iWaitPttCryptReadyIndStMAR;
    XState iWaitSendDataStMIndAR;
    XState iWaitCPermissionsIndAR;
    XState iWaitPttManagerStatusChangedIndId;
};
