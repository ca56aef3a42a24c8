// The elliptic-curve cipher: ECDSA over a digest, and hybrid encryption to
// the holder of a key pair (ephemeral ECDH, PBKDF2, AES-256-CBC and
// HMAC-SHA256, all from the host). Its keys are always this module's
// elliptic-curve key objects.
#pragma once

#include "eckeys.h"

class CECCipher final : public CBaseAsymCipher
{
public:
    static constexpr char KName[] = "ECCipher";

    static CECCipher* NewL(MCryptoHost* aHost);
    void Release() override;

    // ECDSA over the digest as it stands; the signature in DER.
    TInt SignL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) override;
    TInt VerifyL(const TUint8* aSignature, TInt aSignatureLength, const TUint8* aData,
                 TInt aDataLength, TInt aSpare) override;
    TInt EncryptRawL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) override;
    // The scheme arguments are not used.
    TInt EncryptL(const TUint8* aData, TInt aLength, CKVString** aOut, const char* aScheme,
                  TInt aSchemeLength, void* aSchemeParams, TInt aSpare) override;
    TInt DecryptL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) override;
    CBaseAsymKeyGenerator* CreateKeyGeneratorL(TInt* aError) override;
    TInt GenerateKeyPairL(CBaseAsymCipherPublicKey** /*aPublic*/,
                          CBaseAsymCipherPrivateKey** /*aPrivate*/, TInt /*aBits*/,
                          TInt /*aSpare*/) override
    {
        return KErrAsymNotSupported;
    }
    TInt SetPublicKeyL(const TUint8* /*aEncoding*/, TInt /*aLength*/, TBool /*aOwn*/) override
    {
        return KErrAsymNotSupported;
    }
    // Only elliptic-curve keys are taken (KErrObjectMismatch otherwise).
    // Setting a private key also sets its public key, owned by the cipher.
    // On a refusal or a leave the cipher is unchanged and the caller keeps
    // the key.
    TInt SetPublicKeyObject(CBaseAsymCipherPublicKey* aKey, TBool aOwn) override;
    TInt SetPrivateKeyObject(CBaseAsymCipherPrivateKey* aKey, TBool aOwn) override;

private:
    using CBaseAsymCipher::CBaseAsymCipher;
    // The hybrid decryption; leaves with the failure's code.
    CKVString* HybridDecryptL(const CECPrivateKey& aKey, const TUint8* aData, TInt aLength);
};
