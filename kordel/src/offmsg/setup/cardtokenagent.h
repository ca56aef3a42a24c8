// The smart-card set-up agent 'PT38': finds the user's card, opens it with
// the PIN of a PIN login or one the user types, tells the server the token
// is in place and takes its change of the shared key.
#pragma once

#include <memory>

#include "cryptoapi/offmsgtoken.h"
#include "horlo/horlo.h"
#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "offmsg/setup/setupcommon.h"

class CSMInitHwOffMsgSecurityService;

// The token object's reports: each becomes a 2108 to the manager, so the
// agent reads it in a later dispatch.
class CZebHwOffMsgCallBack final : public COffMsgCallBack
{
public:
    explicit CZebHwOffMsgCallBack(CSMInitHwOffMsgSecurityService& aService) noexcept
        : iService(aService)
    {
    }
    // The agent owns and deletes it.
    void Release() override {}
    // Takes aKey over.
    TInt CallBackL(MKeyObject* aKey, TInt aStatus) override;

private:
    CSMInitHwOffMsgSecurityService& iService;
};

class CSMInitHwOffMsgSecurityService final : public CMngService
{
public:
    // Bounds the wait for the server's new shared key alone: the user takes
    // the time needed for the PIN.
    static constexpr TTimerId KSetupTimerId = 0x1003;
    static constexpr TInt KSharedKeyWait = 20000;

    static CSMInitHwOffMsgSecurityService* NewL(CPttManager& aManager, TInt aTimeout,
                                                TUint32 aTriggerService, TUint32 aTriggerKind,
                                                const TDesC16& aPin);
    ~CSMInitHwOffMsgSecurityService() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    friend class CZebHwOffMsgCallBack;
    using TState = NSecuritySetup::TStateMethod<CSMInitHwOffMsgSecurityService>;

    CSMInitHwOffMsgSecurityService(CPttManager& aManager, TInt aTimeout) noexcept;

    // The waiting states.
    TInt OnCardStatusL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnPinL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnNewRequestL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnSharedKeyChangeL(TQelEnvelope& aEnvelope, TInt aDisposition);

    // The token was open before the agent started.
    TInt OnTokenUsableL();
    // Opens the card with aPin; aNotice is what "user/token" tells the
    // server when it opens.
    TInt UnlockL(const NSecuritySetup::TSecret& aPin, TUint32 aNotice);
    TInt AskForPinL(TUint32 aState);
    TInt ReportAndEndL(TUint32 aState);
    // Keeps a copy of aKey in place of the one kept before.
    void KeepKeyL(const MKeyObject& aKey);

    TState iWaitCardStatus{*this, &CSMInitHwOffMsgSecurityService::OnCardStatusL};
    TState iWaitPin{*this, &CSMInitHwOffMsgSecurityService::OnPinL};
    TState iWaitNewRequest{*this, &CSMInitHwOffMsgSecurityService::OnNewRequestL};
    TState iWaitSharedKey{*this, &CSMInitHwOffMsgSecurityService::OnSharedKeyChangeL};

    void CancelSetupTimer() noexcept;

    TUserTimer iSetupTimer;
    std::unique_ptr<CZebHwOffMsgCallBack> iCallBack;
    CBaseCryptoObject* iTokenObject = nullptr;
    MOffMsgToken* iToken = nullptr;
    TBool iCallBackFired = false;
    MKeyObject* iKey = nullptr;
    TUint32 iTriggerService = 0;
    TUint32 iTriggerKind = 0;
    TOwnedText iPin;
    TBool iPinGiven = false;
};
