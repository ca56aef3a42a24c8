// The RSA cipher: raw public- and private-key operations over the keys of
// rsakeys.h, encryption through the host's PKCS#1 v1.5 scheme, and key
// generation.
#pragma once

#include "pelmar/asymcipher.h"
#include "rsakeys.h"

class CRsa final : public CBaseAsymCipher
{
public:
    static constexpr char KName[] = "RsaEncryption";
    // 1.2.840.113549.1.1.1
    static constexpr TUint8 KOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

    static CRsa* NewL(MCryptoHost* aHost);
    void Release() override;

    TInt SignL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) override;
    TInt VerifyL(const TUint8* aSignature, TInt aSignatureLength, const TUint8* aData,
                 TInt aDataLength, TInt aSpare) override;
    TInt EncryptRawL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) override;
    TInt EncryptL(const TUint8* aData, TInt aLength, CKVString** aOut, const char* aScheme,
                  TInt aSchemeLength, void* aSchemeParams, TInt aSpare) override;
    TInt DecryptL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) override;
    CBaseAsymKeyGenerator* CreateKeyGeneratorL(TInt* aError) override;
    TInt GenerateKeyPairL(CBaseAsymCipherPublicKey** aPublic, CBaseAsymCipherPrivateKey** aPrivate,
                          TInt aBits, TInt aSpare) override;
    TInt SetPublicKeyL(const TUint8* aEncoding, TInt aLength, TBool aOwn) override;
    TInt SetPublicKeyObject(CBaseAsymCipherPublicKey* aKey, TBool aOwn) override;
    TInt SetPrivateKeyObject(CBaseAsymCipherPrivateKey* aKey, TBool aOwn) override;

private:
    using CBaseAsymCipher::CBaseAsymCipher;
    // The held keys as RSA keys (the setters only accept RSA keys).
    const CRsaPublicKey* RsaPublicKey() const;
    const CRsaPrivateKey* RsaPrivateKey() const;
    // Public-key operation, the result written to aOut with n's byte length.
    TInt PublicOperationL(const CKVNumber& aInput, CKVString** aOut) const;
};
