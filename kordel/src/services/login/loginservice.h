// The login service 'PT27': connects, agrees the protocol version, relays
// the login object's "sec/lm" exchange with the server's certificate and the
// user's password or PIN, then sets the security protocol, takes the
// server's settings and permissions, registers and answers the client.
#pragma once

#include <memory>
#include <string>

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/common/servicestate.h"
#include "tardel/arrays.h"

// A forward declaration is enough, as the class keeps only a pointer to the callback.
class CLoginServiceCom;

// One object carries one login. Each waiting state is a member that routes envelopes to one
// handler, and the handler picks the next state. The first phase runs from StartL over the engine,
// the established connection and the version to the login exchange; the last runs from the
// security protocol over crypto, settings, permissions and status to the registration.
class CLoginServiceProtocol final : public CMngService
{
public:
    // Only stores the arguments. The address is parsed in StartL, so a malformed one shows up as
    // an answer to the client and not as a failure here.
    static CLoginServiceProtocol* NewL(CPttManager& aManager, TInt aTimeout,
                                       const TDesC16& aLoginAddress, TBool aFlag,
                                       const TDesC16& aPushIds);
    ~CLoginServiceProtocol() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    // For the login callback.
    TBool RequestFlag() const noexcept { return iRequestFlag; }
    // Has to be set before the permissions arrive, because OnPermissionsL reports the kind to the
    // client with the connection state.
    void SetLoginKind(TUint32 aKind) noexcept { iLoginKind = aKind; }
    TUint32 LoginKind() const noexcept { return iLoginKind; }

    // The waiting states, in their handling order of the login.
    TInt OnConnectEngineL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnConnectionEstablishedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnVersionAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnNewVersionAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnLoginProcessingL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnPasswordAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnPinAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnPttAddressSetL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnSecurityProtocolSetL(TQelEnvelope& aEnvelope, TInt aDisposition);
    // Besides the crypto report this state also accepts the server's deregistration, which ends
    // the login.
    TInt OnCryptReadyL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnUserSettingsL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnPermissionsL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnStatusChangedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    // The last state: only result 1 leads to FinishLoginL, any other is refused.
    TInt OnRegisterAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);

    using XLoginServiceProtocolProcessing =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnLoginProcessingL>;
    using XWaitConnectEngineCnf =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnConnectEngineL>;
    using XWaitUserNamePasswordAccept =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnPasswordAnswerL>;
    using XLoginWaitPIN = TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnPinAnswerL>;
    using XWaitSendDataIndMtSCnf =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnVersionAnswerL>;
    using XWaitSetSecurityProtocolCnf =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnSecurityProtocolSetL>;
    using XWaitPttCryptReadyIndStM =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnCryptReadyL>;
    using XWaitCPermissionsInd =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnPermissionsL>;
    using XWaitSetPttAddressCnf =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnPttAddressSetL>;
    using XWaitSendDataStMInd =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnUserSettingsL>;
    using XWaitSynchroSendDataIndStMCnf =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnConnectionEstablishedL>;
    using XWaitAppExNewAppVersionAvailableRsp =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnNewVersionAnswerL>;
    using XWaitPttManagerStatusChangedIndId =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnStatusChangedL>;
    using XWaitePttManagerRegisterCnf =
        TServiceState<CLoginServiceProtocol, &CLoginServiceProtocol::OnRegisterAnswerL>;

private:
    // Private, so that objects come from NewL, which also runs ConstructL.
    CLoginServiceProtocol(CPttManager& aManager, TInt aTimeout) noexcept;
    void ConstructL(const TDesC16& aLoginAddress, TBool aFlag, const TDesC16& aPushIds);

    // Clears what an earlier login left before this one starts.
    void ResetForLoginL();
    // Disconnects and has the manager reset everything.
    void AbortL();
    void AnswerL(TUint32 aKind, TUint32 aCause);
    // Answers, aborts and ends: failed when aFailed, else finished.
    TInt RefuseL(TUint32 aKind, TUint32 aCause, TBool aFailed);
    TUint32 AccessPoint() const;
    // Creates the callback and starts the login object: true when started.
    TBool StartLoginProtocolL();
    // Shows the server's certificate with its chain and fingerprint.
    void AskForPasswordL();
    void BuildCertificateChainL();
    // Runs once the server has confirmed the registration, and posts the success answer as its
    // last act.
    void FinishLoginL();

    // The states live inside the service because SetStateWithTimeout is given their addresses,
    // which must stay valid while a state is current.
    XLoginServiceProtocolProcessing iLoginServiceProtocolProcessing{*this};
    XWaitConnectEngineCnf iWaitConnectEngineCnf{*this};
    XWaitUserNamePasswordAccept iWaitUserNamePasswordAccept{*this};
    XLoginWaitPIN iLoginWaitPin{*this};
    XWaitSendDataIndMtSCnf iWaitSendDataIndMtSCnf{*this};
    XWaitSetSecurityProtocolCnf iWaitSetSecurityProtocolCnf{*this};
    XWaitPttCryptReadyIndStM iWaitPttCryptReadyIndStM{*this};
    XWaitCPermissionsInd iWaitCPermissionsInd{*this};
    XWaitSetPttAddressCnf iWaitSetPttAddressCnf{*this};
    XWaitSendDataStMInd iWaitSendDataStMInd{*this};
    XWaitSynchroSendDataIndStMCnf iWaitSynchroSendDataIndStMCnf{*this};
    XWaitAppExNewAppVersionAvailableRsp iWaitAppExNewAppVersionAvailableRsp{*this};
    XWaitPttManagerStatusChangedIndId iWaitPttManagerStatusChangedIndId{*this};
    XWaitePttManagerRegisterCnf iWaitePttManagerRegisterCnf{*this};

    // Null until StartLoginProtocolL first runs; released in the destructor.
    CLoginServiceCom* iLoginCom = nullptr;
    TOwnedBytes iServerCertificate;
    // Taken from the crypto report; when it is empty, the user object gets the address as its
    // name.
    TOwnedText iUserName;
    TOwnedText iPttAddress;
    // Wiped before it is freed, as the PIN.
    TOwnedText iPassword;
    // 1 is the password and 2 the PIN. The user object gets 1 for any value other than 2.
    TUint32 iLoginMethod = 0;
    // Reaches the user object only in FinishLoginL, for method 2 with offline messages permitted
    // and a message box present.
    TOwnedText iPin;
    // Held from the crypto report until OnPermissionsL writes it to the user object.
    TUint32 iCryptoReadyValue = 0;
    TBool iRequestFlag = false;
    // The address as passed in; StartL splits it into iPttAddress, iServerHost and iServerPort.
    TOwnedText iLoginAddress;
    TOwnedText iServerHost;
    TUint16 iServerPort = 0;
    TUint32 iLoginKind = 0;
    TOwnedText iDisplayName;
    // True when the permissions give a login method other than 0; it selects the branch in
    // FinishLoginL.
    TBool iOffMsgPermitted = false;
    // 0 for the server's ActualCRL setting, 1 for ConfirmedCRL.
    TUint32 iCrlMode = 0;
    // Ties the version confirmation to the request that was sent.
    TUint32 iVersionRequestNumber = 0;
    ROwnedArray<HBufC8> iCertificateChain;
    // The client's whole list until the version answer, then the id selected from it.
    TOwnedText iPushIds;
};
