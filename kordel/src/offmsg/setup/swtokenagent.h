// The software-token set-up agent 'PT38': finds and opens the user's
// offline-message token, or has a new key pair certified by the server and
// builds a token from it, tells the server the token is in place and takes
// its change of the shared key.
#pragma once

#include <memory>

#include "cryptoapi/offmsgkeygen.h"
#include "cryptoapi/offmsgtoken.h"
#include "horlo/horlo.h"
#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "offmsg/setup/setupcommon.h"

class CRsaKeyGen;
class CSMInitOffMsgSecurityService;

class CZebTokenCallBack final : public COffMsgCallBack
{
public:
    static CZebTokenCallBack* NewL(CSMInitOffMsgSecurityService& aAgent);
    void Release() override { delete this; }
    // Takes aKey over; records it, tries to open the token and posts the
    // result (2092) to the manager.
    TInt CallBackL(MKeyObject* aKey, TInt aStatus) override;

private:
    explicit CZebTokenCallBack(CSMInitOffMsgSecurityService& aAgent) noexcept : iAgent(aAgent) {}
    CSMInitOffMsgSecurityService& iAgent;
};

class CSMInitOffMsgSecurityService final : public CMngService
{
public:
    static constexpr TTimerId KSetupTimerId = 0x1003;

    // The set-up timer's waits.
    static constexpr TInt KOpenWait = 10000;
    static constexpr TInt KKeyPairWait = 180000;
    static constexpr TInt KCertificateWait = 120000;
    static constexpr TInt KPartialPasswordWait = 20000;
    static constexpr TInt KSharedKeyWait = 20000;

    static CSMInitOffMsgSecurityService* NewL(CPttManager& aManager, TInt aTimeout,
                                              const TDesC8& aPartialPassword,
                                              TUint32 aTriggerService, TUint32 aTriggerKind);
    ~CSMInitOffMsgSecurityService() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    // Keeps a copy of aKey in place of the one kept before.
    void SetKeyObjectL(const MKeyObject& aKey);
    void SetTokenPasswordTextL(const TDesC8& aPassword);

private:
    friend class CZebTokenCallBack;
    using TState = NSecuritySetup::TStateMethod<CSMInitOffMsgSecurityService>;

    CSMInitOffMsgSecurityService(CPttManager& aManager, TInt aTimeout) noexcept;
    void ConstructL(const TDesC8& aPartialPassword, TUint32 aTriggerService,
                    TUint32 aTriggerKind);

    // The waiting states.
    TInt OnSetPwdTokenIndL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnChoiceL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnKeyPairReadyL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnCertificateL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnPartialPasswordL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnTokenPasswordL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnSharedKeyAfterLoginL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnSharedKeyAfterKeeperL(TQelEnvelope& aEnvelope, TInt aDisposition);

    // The choice state's requests.
    TInt OnPasswordChoiceL(const TDesC16& aPassword, TInt aDisposition);
    TInt OnNewTokenChoiceL(TInt aDisposition);
    TInt OnImportChoiceL(const TDesC16& aPath, TInt aDisposition);
    // Re-protects the opened token as the trigger asks; 0 or why not.
    TInt ReprotectAfterPasswordL(const NSecuritySetup::TSecret& aOpenedWith);

    // Key generation and the certification request.
    // Waits for the key pair, or ends when no generation could start.
    TInt StartGenerationL(const NSecuritySetup::TSecret& aPassword);
    // 0 once the request is sent, else why not.
    TInt SendCertificationRequestL();
    // The secret the key generator and a new token use.
    NSecuritySetup::TSecret GenerationSecretL() const;

    // The callback's attempt to open the token.
    void TryOpenL(MKeyObject* aKey, TInt aStatus);
    TInt OnSharedKeyChangeL(TQelEnvelope& aEnvelope, TInt aDisposition, TBool aAfterLogin);
    // Puts the open token under aSecret: 0 or why not.
    TInt SetTokenSecretL(const NSecuritySetup::TSecret& aSecret);
    TInt InstallSharedKeyL(const TQelEnvelope& aEnvelope, NSecuritySetup::TSharedKeyChange& aChange);
    // Hands the token and a copy of the key to the holder.
    void HandOverTokenL();
    TInt ReportL(TUint32 aState);
    TInt ReportAndEndL(TUint32 aState);
    TInt WaitL(CMngServiceMethod& aState, TInt aMilliseconds);
    TInt WaitForChoiceL(TUint32 aState);

    void StartSetupTimerL(TInt aMilliseconds);
    void CancelSetupTimer() noexcept;
    void DropGeneration() noexcept;
    MOffMsgToken* Token() const noexcept { return iToken; }

    TState iWaitSetPwdTokenInd{*this, &CSMInitOffMsgSecurityService::OnSetPwdTokenIndL};
    TState iWaitChoice{*this, &CSMInitOffMsgSecurityService::OnChoiceL};
    TState iWaitKeyPairReady{*this, &CSMInitOffMsgSecurityService::OnKeyPairReadyL};
    TState iWaitCertificate{*this, &CSMInitOffMsgSecurityService::OnCertificateL};
    TState iWaitPartialPassword{*this, &CSMInitOffMsgSecurityService::OnPartialPasswordL};
    TState iWaitTokenPassword{*this, &CSMInitOffMsgSecurityService::OnTokenPasswordL};
    TState iWaitSharedKeyAfterLogin{*this, &CSMInitOffMsgSecurityService::OnSharedKeyAfterLoginL};
    TState iWaitSharedKeyAfterKeeper{*this,
                                     &CSMInitOffMsgSecurityService::OnSharedKeyAfterKeeperL};

    TUserTimer iSetupTimer;
    CBaseCryptoObject* iTokenObject = nullptr;
    MOffMsgToken* iToken = nullptr;
    CZebTokenCallBack* iCallBack = nullptr;
    TBool iCallBackFired = false;
    MKeyObject* iKey = nullptr;
    CRsaKeyGen* iKeyGen = nullptr;
    MOffMsgKeyGen* iGenerator = nullptr;
    TOwnedBytes iPartialPassword;
    TUint32 iTriggerService = 0;
    TOwnedBytes iTokenPassword;
    TUint32 iRequestNumber = 0;
    TUint32 iTriggerKind = 0;
};
