// The offline-message token over a software key: the token file of the
// user in the security directory, opened with the token secret; envelopes
// for messages and attachment keys are CMS under its certificate.
#pragma once

#include <memory>
#include <string>

#include "cryptoapi/offmsgtoken.h"
#include "keys.h"

class COffMsgToken final : public MOffMsgToken
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;

    void SetUserL(const TUint8* aAddress, TInt aLength, TInt aReserved1,
                  TInt aReserved2) override;
    void SetCallBackL(COffMsgCallBack* aCallBack) override { iCallBack = aCallBack; }
    TInt LoadL(const char* aText) override;
    TInt UnlockL(const MKeyObject* aKey, const TUint8* aSecret, TInt aLength) override;
    TBool HasToken() override;
    TInt ChangePasswordL(const MKeyObject* aKey, const TUint8* aOld, TInt aOldLength,
                         const TUint8* aNew, TInt aNewLength) override;
    TInt PrepareSetPasswordL() override;
    TInt SetPasswordL(const MKeyObject* aKey, const TUint8* aSecret, TInt aLength) override;
    TInt DeleteTokenL() override;
    TInt ImportL(const char* aPath) override;
    TInt ExportL(const char* aPath) override;
    TInt CreateFromKeyL(MOffMsgKeyGen& aGenerator) override;
    TInt FindCardL() override;

    TInt CreateEnvelopeBuilderL(const TUint8* aContent, TInt aLength,
                                MEnvelopeBuilder** aBuilder) override;
    CKVString* OpenEnvelopeL(const TUint8* aEnvelope, TInt aLength, TInt* aError) override;
    MCipherStream* NewEncryptStreamL(MKeyObject** aKey, TInt aFlags) override;
    MKeyObject* KeyFromDataL(const CKVString& aKeyEnvelope, TInt* aError) override;
    MCipherStream* NewDecryptStreamL(const TUint8* aKeyEnvelope, TInt aLength,
                                     TInt aFlags) override;

private:
    explicit COffMsgToken(MCryptoHost* aHost) noexcept : MOffMsgToken(aHost) {}
    // The state aKey stands for, or null when it is no key of a token.
    static std::shared_ptr<TTokenState> StateOf(const MKeyObject* aKey);
    // Takes aFile as the user's stored token and tells the callback.
    TInt AdoptL(TBytes aFile);
    // The card's status for this user, with the token's certificate when it
    // is ready (cardtoken.cpp).
    TInt CardStatusL(CCardLink& aCard, TX509& aCert) const;
    static TInt UnlockCardL(TTokenState& aState, const TUint8* aPin, TInt aLength);
    static TInt ChangeCardPinL(TTokenState& aState, const TUint8* aOld, TInt aOldLength,
                               const TUint8* aNew, TInt aNewLength);
    // Stores the open token under aSecret.
    TInt ReprotectL(const TSecret& aSecret);
    TInt OpenL(const TUint8* aEnvelope, TInt aLength, TSecret& aContent);
    // The token state the object stands on; the crypto worker reads it while
    // the manager's thread may replace it.
    std::shared_ptr<TTokenState> Current() const;
    void SetCurrent(std::shared_ptr<TTokenState> aState);

    std::string iPath;
    std::string iAddress;
    COffMsgCallBack* iCallBack = nullptr;
    mutable std::mutex iStateLock;
    std::shared_ptr<TTokenState> iState;
    bool iMaySetPassword = false;
};
