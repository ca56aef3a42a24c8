// The interfaces of the asymmetric module's objects: ciphers, keys, key
// generators and key exchange. Other modules obtain these objects from the
// host and use them through these classes only.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// Error codes of the asymmetric module.
constexpr TInt KErrAsymPrivateFailed = -2;       // private-key result rejected
constexpr TInt KErrAsymBadState = -18;           // key generator in an unexpected state
constexpr TInt KErrAsymTooLarge = -40;           // value not below the modulus, buffer short
constexpr TInt KErrAsymBadKeyEncoding = -132;    // malformed PKCS#1 key encoding
constexpr TInt KErrAsymNoRandom = -1200;         // no random or prime source from the host
constexpr TInt KErrAsymMissingKey = -5162;       // the cipher holds no key for this
constexpr TInt KErrAsymNotInitialised = -5176;
constexpr TInt KErrAsymNotSupported = -5177;
constexpr TInt KErrAsymValueTooLarge = -5183;    // public-key input not below the modulus
constexpr TInt KErrAsymKeySize = -5200;          // key size below 1
constexpr TInt KErrAsymNoSchemeParams = -5209;   // a named scheme needs its parameters
constexpr TInt KErrAsymNoScheme = -5212;         // no scheme object or no public key
constexpr TInt KErrAsymBadSignature = -5227;     // RSA signature does not match

class CBaseAsymCipherPublicKey : public CBaseCryptoObject
{
public:
    // 1 for a named curve, 0 for RSA.
    virtual TInt ParamsKind() const = 0;
    // The curve OID text, null for RSA.
    virtual const char* Params() const = 0;
    virtual TInt ImportL(const TUint8* aEncoding, TInt aLength, const char* aParams) = 0;
    // The key's encoding, owned by the caller; null when the key is empty.
    virtual CKVString* ExportL() const = 0;
    virtual TInt KeySizeBits() const = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};

class CBaseAsymCipherPrivateKey : public CBaseCryptoObject
{
public:
    virtual const char* Params() const = 0;
    virtual TInt ParamsKind() const = 0;
    virtual TInt ImportL(const TUint8* aEncoding, TInt aLength) = 0;
    // True when the key holds usable key material.
    virtual TBool IsComplete() const = 0;
    // The key's encoding, owned by the caller; aError (may be null) gets 0 or
    // the code.
    virtual CKVString* ExportL(TInt* aError) const = 0;
    virtual TInt KeySizeBits() const = 0;
    // A new public key of the same algorithm, owned by the caller.
    virtual CBaseAsymCipherPublicKey* PublicKeyL(TInt* aError) const = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};

class CBaseAsymKeyGenerator : public CBaseCryptoObject
{
public:
    virtual void Reset() = 0;
    virtual TInt InitCurveL(const char* aCurveOid) = 0;
    virtual TInt InitSizeL(TInt aBits, TInt aSpare) = 0;
    // One step of the generation. True once the pair is delivered (both then
    // owned by the caller); false while more steps are needed or on error,
    // with the code in aError (may be null).
    virtual TBool GenerateStepL(CBaseAsymCipherPublicKey** aPublic,
                                CBaseAsymCipherPrivateKey** aPrivate, TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};

class CKeyExchangeAlgoritm : public CBaseCryptoObject
{
public:
    virtual TInt InitL(const char* aCurveOid) = 0;
    virtual TInt InitOtherL(CBaseCryptoObject* aAuxiliary, const TUint8* aParams, TInt aLength) = 0;
    virtual TInt GenerateKeyL() = 0;
    virtual CKVString* PublicValueL(TInt* aError) = 0;
    virtual CKVString* SharedSecretL(const TUint8* aPeer, TInt aLength, TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};

// A cipher holds at most one key of each kind, each owned or lent to it.
// Out strings are new CKVStrings owned by the caller. Defined in the header
// with no out-of-line member, so every module that casts to it has its type
// information.
class CBaseAsymCipher : public CBaseCryptoObject
{
public:
    // Releases the owned keys.
    ~CBaseAsymCipher() override { CBaseAsymCipher::Reset(); }

    // The private-key operation.
    virtual TInt SignL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) = 0;
    // Releases the owned keys and forgets both.
    virtual void Reset()
    {
        ReplacePublicKey(nullptr, true);
        ReplacePrivateKey(nullptr, true);
    }
    // 0 when the signature matches the data.
    virtual TInt VerifyL(const TUint8* aSignature, TInt aSignatureLength, const TUint8* aData,
                         TInt aDataLength, TInt aSpare) = 0;
    virtual TInt EncryptRawL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) = 0;
    // Encrypts through the named encoding scheme (aSchemeParams is that
    // scheme's parameter record, or null for the default record).
    virtual TInt EncryptL(const TUint8* aData, TInt aLength, CKVString** aOut,
                          const char* aScheme, TInt aSchemeLength, void* aSchemeParams,
                          TInt aSpare) = 0;
    virtual TInt DecryptL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare) = 0;
    // A new key generator owned by the caller, or null with aError set.
    virtual CBaseAsymKeyGenerator* CreateKeyGeneratorL(TInt* aError) = 0;
    virtual TInt GenerateKeyPairL(CBaseAsymCipherPublicKey** aPublic,
                                  CBaseAsymCipherPrivateKey** aPrivate, TInt aBits,
                                  TInt aSpare) = 0;
    virtual TInt SetPublicKeyL(const TUint8* aEncoding, TInt aLength, TBool aOwn) = 0;
    virtual TInt SetPublicKeyObject(CBaseAsymCipherPublicKey* aKey, TBool aOwn) = 0;
    virtual TInt SetPrivateKeyObject(CBaseAsymCipherPrivateKey* aKey, TBool aOwn) = 0;
    // The held keys; ownership stays with the cipher.
    virtual CBaseAsymCipherPrivateKey* PrivateKey() const { return iPrivateKey; }
    virtual CBaseAsymCipherPublicKey* PublicKey() const { return iPublicKey; }

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
    // Keep the new key, releasing the previous one when it was owned.
    void ReplacePublicKey(CBaseAsymCipherPublicKey* aKey, TBool aOwn) noexcept
    {
        if (iPublicKey != nullptr && iPublicKey != aKey && iOwnsPublicKey)
            iPublicKey->Release();
        iPublicKey = aKey;
        iOwnsPublicKey = aOwn;
    }
    void ReplacePrivateKey(CBaseAsymCipherPrivateKey* aKey, TBool aOwn) noexcept
    {
        if (iPrivateKey != nullptr && iPrivateKey != aKey && iOwnsPrivateKey)
            iPrivateKey->Release();
        iPrivateKey = aKey;
        iOwnsPrivateKey = aOwn;
    }

private:
    CBaseAsymCipherPrivateKey* iPrivateKey = nullptr;
    CBaseAsymCipherPublicKey* iPublicKey = nullptr;
    TBool iOwnsPublicKey = true;
    TBool iOwnsPrivateKey = true;
};
