/*
 * Signs and verifies ECDSA through libcrypto and keeps the cipher's key pair consistent; the
 * encrypting half of the class is in echybrid.cpp. Signing reads the private key and verifying the
 * public one, both held by the base class, so a key has to be set before either call.
 * SetPrivateKeyObject replaces both keys together. Missing keys and bad input come back as error
 * codes, while a failed context allocation leaves.
 */
#include "eccipher.h"

#include <openssl/evp.h>

#include "ecrandom.h"
#include "kvcommon/leave.h"

namespace {

struct TPkeyCtxDelete
{
    void operator()(EVP_PKEY_CTX* aCtx) const noexcept { EVP_PKEY_CTX_free(aCtx); }
};
using TPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxDelete>;

TPkeyCtxPtr ContextForL(EVP_PKEY* aKey)
{
    TPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(EcLib::ContextL(), aKey, nullptr));
    if (!ctx)
        User::LeaveNoMemory();
    return ctx;
}

} // namespace

CECCipher* CECCipher::NewL(MCryptoHost* aHost)
{
    THeldPtr<CECCipher> self(new CECCipher(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    self->SetType(ECryptoTypeAsymCipher);
    return self.release();
}

void CECCipher::Release()
{
    delete this;
}

TInt CECCipher::SignL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt /*aSpare*/)
{
    const CECPrivateKey* key = AsEcPrivateKey(PrivateKey());
    if (key == nullptr || key->Key() == nullptr)
        return KErrAsymMissingKey;
    if (aData == nullptr || aLength < 0)
        return KErrEcFailed;
    TPkeyCtxPtr ctx = ContextForL(key->Key());
    // EVP_PKEY_get_size gives the largest DER signature the key can make. The real one is often
    // shorter, for instance 70 of 72 bytes on prime256v1, so the buffer is cut to the returned
    // length below.
    size_t length = size_t(EVP_PKEY_get_size(key->Key()));
    THeldPtr<CBufData> signature(CBufData::NewL(TInt(length)));
    {
        // ECDSA draws a fresh secret number for each signature, so the host's random source has to
        // be in place around the call. RethrowFailure comes first so that a failure of that source
        // is not hidden behind KErrEcFailed.
        EcLib::THostRandomScope random(Host());
        if (EVP_PKEY_sign_init(ctx.get()) != 1 ||
            EVP_PKEY_sign(ctx.get(), signature->Ptr(), &length, aData, size_t(aLength)) != 1)
        {
            random.RethrowFailure();
            return KErrEcFailed;
        }
    }
    signature->ReAllocL(TInt(length));
    if (aOut != nullptr)
        *aOut = signature.release();
    return KErrNone;
}

TInt CECCipher::VerifyL(const TUint8* aSignature, TInt aSignatureLength, const TUint8* aData,
                        TInt aDataLength, TInt /*aSpare*/)
{
    const CBaseAsymCipherPublicKey* held = PublicKey();
    if (held == nullptr)
        return KErrAsymMissingKey;
    const CECPublicKey* key = AsEcPublicKey(held);
    if (key == nullptr || key->ParamsKind() != 1)
        return KErrEcUnknownCurve;
    if (key->Key() == nullptr || aSignature == nullptr || aSignatureLength <= 0 ||
        aData == nullptr || aDataLength < 0)
        return KErrEcBadSignature;
    TPkeyCtxPtr ctx = ContextForL(key->Key());
    // EVP_PKEY_verify returns 0 for a wrong signature and may return a negative value for other
    // errors, so the test has to be against 1 and not for a nonzero result.
    if (EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_verify(ctx.get(), aSignature, size_t(aSignatureLength), aData,
                        size_t(aDataLength)) != 1)
        return KErrEcBadSignature;
    return KErrNone;
}

CBaseAsymKeyGenerator* CECCipher::CreateKeyGeneratorL(TInt* aError)
{
    if (aError != nullptr)
        *aError = KErrNone;
    return CECKeyGenerator::NewL(Host());
}

TInt CECCipher::SetPublicKeyObject(CBaseAsymCipherPublicKey* aKey, TBool aOwn)
{
    if (aKey != nullptr && AsEcPublicKey(aKey) == nullptr)
        return KErrObjectMismatch;
    ReplacePublicKey(aKey, aOwn);
    return KErrNone;
}

TInt CECCipher::SetPrivateKeyObject(CBaseAsymCipherPrivateKey* aKey, TBool aOwn)
{
    const CECPrivateKey* key = AsEcPrivateKey(aKey);
    if (aKey != nullptr && key == nullptr)
        return KErrObjectMismatch;
    // Derive the public key before anything is dropped, so a leave keeps
    // the cipher as it was.
    THeldPtr<CBaseAsymCipherPublicKey> derived(key != nullptr ? key->PublicKeyL(nullptr)
                                                              : nullptr);
    // This also drops a public key set earlier. To pair the private key with another party's
    // public key, call SetPublicKeyObject afterwards.
    ReplacePublicKey(derived.release(), true);
    ReplacePrivateKey(aKey, aOwn);
    return KErrNone;
}
