// The offline-message key generator: a secp521r1 pair made in three steps
// (parameters, pair, pair check), so the thread that steps it can stop
// between them.
#pragma once

#include <openssl/evp.h>

#include "common/ossl.h"
#include "cryptoapi/offmsgkeygen.h"

class COffMsgKeyGen final : public MOffMsgKeyGen
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~COffMsgKeyGen() override;

    TInt InitL(const char* aCurveOid) override;
    TBool StepL(TInt& aError) override;
    void SetPasswordPairL(const TUint8* aPassword, TInt aLength, const TUint8* aConfirm,
                          TInt aConfirmLength) override;
    TInt SetStorePasswordL(const TUint8* aPassword, TInt aLength) override;
    void SetKeyPasswordL(const TUint8* aPassword, TInt aLength) override;
    CKVString* KeyPairL(TInt* aError) override;
    CKVString* SignL(const TUint8* aData, TInt aLength, TInt aScheme, TInt* aError) override;
    TInt SetCertificateL(const CBaseCertificate& aCertificate, TInt aFlags) override;
    TInt SetPartialSecretL(const TUint8* aSecret, TInt aLength, const TUint8* aTokenSecret,
                           TInt aTokenLength) override;

    // What the token is made from: null or empty until each is set.
    EVP_PKEY* Key() const { return iState == EReady ? iKey.get() : nullptr; }
    X509* Certificate() const { return iCertificate.get(); }
    const TSecret& TokenSecret() const { return iTokenSecret; }

private:
    enum TState
    {
        EIdle,
        EParameters,
        EPair,
        ECheck,
        EReady,
    };

    explicit COffMsgKeyGen(MCryptoHost* aHost) noexcept : MOffMsgKeyGen(aHost) {}
    void Reset();

    TState iState = EIdle;
    EVP_PKEY_CTX* iContext = nullptr;
    TPkey iKey;
    TX509 iCertificate;
    TSecret iStorePassword;
    TSecret iTokenSecret;
};
