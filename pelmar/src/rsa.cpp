/*
 * Runs RSA encryption, decryption, signing and verification with the keys the base class holds,
 * and makes new key pairs. Input bytes become a number, pass through ApplyL of the private key or
 * PublicExpL of the public key, and return as bytes of the modulus length, except in VerifyL,
 * which only compares. EncryptL first has a scheme object from the host build a block and then
 * hands it to EncryptRawL; DecryptL checks the length and goes on to SignL. A setter has to
 * install a key before these operations, which otherwise return an error code. GenerateKeyPairL
 * gives its pair to the caller and does not install it.
 */
#include "rsa.h"

#include <utility>

#include "cryptoapi/primegenerator.h"
#include "cryptoapi/random.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"
#include "rsakeygen.h"
#include "tessel/signenscheme.h"

namespace {

constexpr char KDefaultScheme[] = "RSAES_PKCS1_V1_5";

constexpr TInt32 KRandomId = 12;
constexpr TInt32 KPrimeSourceId = 13;

TNumberPtr NumberL(const TUint8* aData, TInt aLength)
{
    // A zero or negative length is passed on as 0, so a bad length never reaches the conversion.
    return TNumberPtr(CKVNumberImpl::NewFromBytesL(aData, aLength > 0 ? aLength : 0));
}

// An object of the host's of the wanted class, or null (released when it
// is of another class).
template <typename T>
THeldPtr<T> CreateFromHostL(MCryptoHost& aHost, TInt32 aId, TInt32 aType)
{
    CBaseCryptoObject* object = aHost.CreateObjectL(aId, aType);
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr && object != nullptr)
        object->Release();
    return THeldPtr<T>(typed);
}

// The host's prime source fed with the host's random object, or null.
THeldPtr<CBasePrimeGenerator> PrimeSourceL(MCryptoHost* aHost)
{
    if (aHost == nullptr)
        return nullptr;
    THeldPtr<CBaseRandom> random = CreateFromHostL<CBaseRandom>(*aHost, KRandomId, ECryptoTypeRandom);
    if (!random)
        return nullptr;
    THeldPtr<CBasePrimeGenerator> source =
        CreateFromHostL<CBasePrimeGenerator>(*aHost, KPrimeSourceId, ECryptoTypePrimeGenerator);
    if (!source)
        return nullptr;
    // release() hands the random object to the source, so it is no longer freed here. On the early
    // returns above, the holder still owns it and frees it.
    source->SetRandomL(random.release());
    return source;
}

bool HasName(const CBaseCryptoObject& aObject, const char* aName, TInt aLength)
{
    // Names are compared with their terminating zero, because callers pass sizeof(KName): 13 bytes
    // for the 12 characters of RsaPublicKey. The key classes give SetNameL the same sizeof value.
    TInt length = 0;
    const char* name = aObject.Name(&length);
    return CompareBytes(name, length, aName, aLength) == 0;
}

} // namespace

CRsa* CRsa::NewL(MCryptoHost* aHost)
{
    THeldPtr<CRsa> self(new CRsa(aHost));
    self->SetNameL(KName, sizeof(KName), KOid, sizeof(KOid));
    self->SetType(ECryptoTypeAsymCipher);
    return self.release();
}

void CRsa::Release()
{
    delete this;
}

const CRsaPublicKey* CRsa::RsaPublicKey() const
{
    return static_cast<const CRsaPublicKey*>(PublicKey());
}

const CRsaPrivateKey* CRsa::RsaPrivateKey() const
{
    return static_cast<const CRsaPrivateKey*>(PrivateKey());
}

// Applies the bare private-key operation to the input as a number; hashing and padding are up to
// the caller. DecryptL uses the same path, so a change here alters decryption too.
TInt CRsa::SignL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt /*aSpare*/)
{
    const CRsaPrivateKey* key = RsaPrivateKey();
    if (key == nullptr)
        return KErrAsymMissingKey;
    TNumberPtr input = NumberL(aData, aLength);
    TNumberPtr result;
    const TInt error = key->ApplyL(*input, result);
    if (error != KErrNone)
        return error;
    // ApplyL has succeeded, so n is present and can be used for the length. The result keeps its
    // leading zeros: a 2048-bit n gives 256 bytes even for a small number.
    CKVString* bytes = result->ToBytesL(key->N()->ByteLength());
    if (aOut != nullptr)
        *aOut = bytes;
    else
        bytes->Release();
    return KErrNone;
}

TInt CRsa::DecryptL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt aSpare)
{
    // A ciphertext is exactly as long as the modulus: with zeros added or
    // dropped in front, one ciphertext would have many accepted forms.
    const CRsaPrivateKey* key = RsaPrivateKey();
    // A missing key or modulus is let through on purpose of order: SignL then reports
    // KErrAsymMissingKey. With a 2048-bit modulus, 255 and 257 bytes are both refused, under the
    // same error code.
    if (key != nullptr && key->N() && aLength != key->N()->ByteLength())
        return KErrAsymTooLarge;
    return SignL(aData, aLength, aOut, aSpare);
}

// Raises the signature to e and compares the outcome with the data as numbers. With n = 55 and e =
// 3, signature 18 gives 5832 mod 55 = 2, so it matches data 2. Data of n or more can't match, as
// the result is always below n.
TInt CRsa::VerifyL(const TUint8* aSignature, TInt aSignatureLength, const TUint8* aData,
                   TInt aDataLength, TInt /*aSpare*/)
{
    const CRsaPublicKey* key = RsaPublicKey();
    if (key == nullptr || !key->N() || !key->E())
        return KErrAsymMissingKey;
    TNumberPtr s = NumberL(aSignature, aSignatureLength);
    if (s->IsGreaterOrEqual(*key->N()))
        return KErrAsymTooLarge;
    // PublicExpL works in place, so from here on s holds the recovered value and no longer the
    // signature.
    key->PublicExpL(*s);
    TNumberPtr data = NumberL(aData, aDataLength);
    return s->IsEqual(*data) ? KErrNone : KErrAsymBadSignature;
}

// Expects a public key with both n and e; EncryptRawL checks that before the call.
TInt CRsa::PublicOperationL(const CKVNumber& aInput, CKVString** aOut) const
{
    const CRsaPublicKey* key = RsaPublicKey();
    if (aInput.IsGreaterOrEqual(*key->N()))
        return KErrAsymValueTooLarge;
    // PublicExpL overwrites its argument, and the input is const, so it works on a copy.
    TNumberPtr result(CKVNumberImpl::NewCopyL(aInput));
    key->PublicExpL(*result);
    CKVString* bytes = result->ToBytesL(key->N()->ByteLength());
    if (aOut != nullptr)
        *aOut = bytes;
    else
        bytes->Release();
    return KErrNone;
}

TInt CRsa::EncryptRawL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt /*aSpare*/)
{
    const CRsaPublicKey* key = RsaPublicKey();
    if (key == nullptr || !key->N() || !key->E())
        return KErrAsymMissingKey;
    return PublicOperationL(*NumberL(aData, aLength), aOut);
}

// Builds a padded block with a scheme object, the default one when aScheme is null, then encrypts
// that block raw. A missing key is reported as KErrAsymNoScheme here, unlike in EncryptRawL.
TInt CRsa::EncryptL(const TUint8* aData, TInt aLength, CKVString** aOut, const char* aScheme,
                    TInt aSchemeLength, void* aSchemeParams, TInt aSpare)
{
    const CRsaPublicKey* key = RsaPublicKey();
    if (key == nullptr || !key->N() || !key->E() || Host() == nullptr)
        return KErrAsymNoScheme;
    const char* scheme = aScheme != nullptr ? aScheme : KDefaultScheme;
    // The length counts the terminating zero, 17 for the 16 characters, which the comparison
    // further down does as well.
    const TInt schemeLength = aScheme != nullptr ? aSchemeLength : TInt(sizeof(KDefaultScheme));
    CBaseCryptoObject* object = Host()->CreateObjectByNameL(scheme, schemeLength,
                                                           ECryptoTypeSignEnScheme);
    // The holder takes the object before the cast is tested, so an object of another class is
    // released on the early return.
    THeldPtr<CBaseCryptoObject> schemeOwner(object);
    auto* encoder = dynamic_cast<CBaseSignEnScheme*>(object);
    if (encoder == nullptr)
        return KErrAsymNoScheme;
    THeldPtr<CBufData> message(CBufData::NewFromDataL(aData, aLength));
    // The parameters hold a bare pointer to message, so message has to stay alive until EncodeL
    // has returned.
    TRsaesParams defaults{key->KeySizeBits(), message.get(), 0};
    void* params = aSchemeParams;
    if (params == nullptr) {
        // The prepared defaults have the layout of the v1.5 scheme only. Any other scheme would
        // read them as something else, so it needs parameters from the caller.
        if (CompareBytes(scheme, schemeLength, KDefaultScheme, TInt(sizeof(KDefaultScheme))) != 0)
            return KErrAsymNoSchemeParams;
        params = &defaults;
    }
    CKVString* block = nullptr;
    const TInt error = encoder->EncodeL(&block, params);
    // Owned before the error is looked at, so a block that comes back together with an error is
    // released too.
    THeldPtr<CKVString> blockOwner(block);
    if (error != KErrNone)
        return error;
    if (block == nullptr)
        return KErrAsymNoScheme;
    return EncryptRawL(block->Ptr(), block->Length(), aOut, aSpare);
}

// Reports KErrAsymNoRandom for each way PrimeSourceL can come back empty: no host, no random
// object or no prime source.
CBaseAsymKeyGenerator* CRsa::CreateKeyGeneratorL(TInt* aError)
{
    THeldPtr<CBasePrimeGenerator> source = PrimeSourceL(Host());
    if (!source) {
        if (aError != nullptr)
            *aError = KErrAsymNoRandom;
        return nullptr;
    }
    CBaseAsymKeyGenerator* generator = CRsaKeyGenerator::NewL(Host(), source.release());
    if (aError != nullptr)
        *aError = KErrNone;
    return generator;
}

TInt CRsa::GenerateKeyPairL(CBaseAsymCipherPublicKey** aPublic,
                            CBaseAsymCipherPrivateKey** aPrivate, TInt aBits, TInt /*aSpare*/)
{
    if (Host() == nullptr)
        return KErrAsymMissingKey;
    TInt error = KErrNone;
    THeldPtr<CBaseAsymKeyGenerator> generator(CreateKeyGeneratorL(&error));
    if (!generator)
        return error;
    error = generator->InitSizeL(aBits, 0);
    if (error != KErrNone)
        return error;
    CBaseAsymCipherPublicKey* publicKey = nullptr;
    CBaseAsymCipherPrivateKey* privateKey = nullptr;
    // False with KErrNone means that more steps are needed; false with another code ends the loop.
    // There is no limit on the number of steps.
    while (!generator->GenerateStepL(&publicKey, &privateKey, &error)) {
        if (error != KErrNone)
            return error;
    }
    THeldPtr<CBaseAsymCipherPublicKey> publicOwner(publicKey);
    THeldPtr<CBaseAsymCipherPrivateKey> privateOwner(privateKey);
    publicKey->SetHost(Host());
    privateKey->SetHost(Host());
    // The holders release both keys on this path, so a caller passing a null pointer gets KErrNone
    // but no key.
    if (aPublic == nullptr || aPrivate == nullptr)
        return KErrNone;
    *aPublic = publicOwner.release();
    *aPrivate = privateOwner.release();
    return KErrNone;
}

TInt CRsa::SetPublicKeyL(const TUint8* aEncoding, TInt aLength, TBool /*aOwn*/)
{
    // The import goes into a fresh key, so a bad encoding leaves the held key in place.
    THeldPtr<CRsaPublicKey> key(CRsaPublicKey::NewL(Host()));
    const TInt error = key->ImportL(aEncoding, aLength, nullptr);
    if (error != KErrNone)
        return error;
    // The cipher made this key, so it owns it whatever flag the caller gave:
    // nobody else holds it to release it.
    ReplacePublicKey(key.release(), true);
    return KErrNone;
}

TInt CRsa::SetPublicKeyObject(CBaseAsymCipherPublicKey* aKey, TBool aOwn)
{
    if (aKey == nullptr) {
        ReplacePublicKey(nullptr, true);
        return KErrNone;
    }
    // RsaPublicKey() uses a static_cast, so an object of another class must never be installed. A
    // refused key isn't taken over, whatever aOwn says.
    if (!HasName(*aKey, CRsaPublicKey::KName, sizeof(CRsaPublicKey::KName)) ||
        dynamic_cast<CRsaPublicKey*>(aKey) == nullptr)
        return KErrObjectMismatch;
    ReplacePublicKey(aKey, aOwn);
    return KErrNone;
}

TInt CRsa::SetPrivateKeyObject(CBaseAsymCipherPrivateKey* aKey, TBool aOwn)
{
    if (aKey == nullptr) {
        // Clearing the private key leaves the public key installed, although setting one replaces
        // both.
        ReplacePrivateKey(nullptr, true);
        return KErrNone;
    }
    auto* key = dynamic_cast<CRsaPrivateKey*>(aKey);
    if (!HasName(*aKey, CRsaPrivateKey::KName, sizeof(CRsaPrivateKey::KName)) || key == nullptr)
        return KErrObjectMismatch;
    // Both are needed for the matching public key and for checking results.
    if (!key->N() || !key->E())
        return KErrAsymMissingKey;
    // Making the public key can leave, so it is done before either held key is replaced. The
    // private key and its public half then change together.
    THeldPtr<CRsaPublicKey> publicKey(CRsaPublicKey::NewL(Host(), *key->N(), *key->E()));
    ReplacePrivateKey(aKey, aOwn);
    ReplacePublicKey(publicKey.release(), true);
    return KErrNone;
}
