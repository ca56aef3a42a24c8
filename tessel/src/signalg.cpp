/*
 * Implements RSA signatures once for every hash; the concrete classes differ in name, OID and the
 * hash id they hand to ConstructL. An Init call resets and starts the hash, UpdateL feeds it, and
 * SignL or VerifyL turns the digest into a padded block through EncodeDigestL. Signing gives that
 * block to the cipher with the private key, while verifying gives it as the expected value beside
 * the signature. Hash, scheme and cipher are owned by the object and reused from one run to the
 * next.
 */
#include "signalg.h"

#include "kvcommon/leave.h"

namespace {

constexpr TInt32 KSha1Id = 2;
constexpr TInt32 KSha256Id = 3;
constexpr TInt32 KRsaCipherId = 16;
// Must equal the number of the RSASSA-PKCS1-v1_5 row in module.cpp.
constexpr TInt32 KRsassaId = 17;

// The host's object of that id and type as a T, or null.
template <typename T>
T* CreateFromHostL(MCryptoHost* aHost, TInt32 aId, TInt32 aType)
{
    if (aHost == nullptr)
        return nullptr;
    CBaseCryptoObject* object = aHost->CreateObjectL(aId, aType);
    T* typed = dynamic_cast<T*>(object);
    // The object exists but is not a T. This is the last pointer to it, so it is released before
    // null is returned.
    if (typed == nullptr && object != nullptr)
        object->Release();
    return typed;
}

// Accepts null, which the destructor needs when ConstructL left with only some of the objects
// made.
template <typename T>
void ReleaseObject(T*& aObject) noexcept
{
    if (aObject != nullptr)
        aObject->Release();
    aObject = nullptr;
}

void Report(TInt* aError, TInt aCode) noexcept
{
    if (aError != nullptr)
        *aError = aCode;
}

} // namespace

void CSignAlgHashWithRSA::ConstructL(const char* aName, TInt aNameLength, const TUint8* aOid,
                                     TInt aOidLength, TInt32 aHashId)
{
    SetNameL(aName, aNameLength, aOid, aOidLength);
    SetType(ECryptoTypeSignatureAlgorithm);
    iCipher = CreateFromHostL<CBaseAsymCipher>(Host(), KRsaCipherId, ECryptoTypeAsymCipher);
    iScheme = CreateFromHostL<CBaseSignEnScheme>(Host(), KRsassaId, ECryptoTypeSignEnScheme);
    if (iCipher != nullptr && iScheme != nullptr)
        iHash = CreateFromHostL<CBaseHash>(Host(), aHashId, ECryptoTypeHash);
    // Leaving unless all three exist lets the other methods use them without null tests.
    if (iCipher == nullptr || iScheme == nullptr || iHash == nullptr)
        User::Leave(KErrSchemeNoObject);
}

CSignAlgHashWithRSA::~CSignAlgHashWithRSA()
{
    ReleaseObject(iHash);
    ReleaseObject(iScheme);
    ReleaseObject(iCipher);
}

void CSignAlgHashWithRSA::Reset()
{
    iHash->Reset();
    iCipher->Reset();
    iVerifyReady = false;
}

TInt CSignAlgHashWithRSA::InitVerifyL()
{
    Reset();
    iVerifyReady = true;
    iHash->StartL();
    return KErrNone;
}

TInt CSignAlgHashWithRSA::InitSignL()
{
    Reset();
    iHash->StartL();
    iSignReady = true;
    return KErrNone;
}

TInt CSignAlgHashWithRSA::UpdateL(const TUint8* aData, TInt aLength)
{
    // Either flag will do, as the data is hashed in the same way for signing and verifying.
    if (!iVerifyReady && !iSignReady)
        return KErrSchemeNotInitialised;
    iHash->UpdateL(aData, aLength);
    return KErrNone;
}

// Finishes the hash, so it can run only once per Init. The block depends on the digest, the hash's
// OID and the key size alone, which is why signer and verifier arrive at the same bytes.
TInt CSignAlgHashWithRSA::EncodeDigestL(TInt aKeyBits, CKVString** aBlock)
{
    THeldPtr<CKVString> digest(iHash->FinishL());
    TInt oidLength = 0;
    const TUint8* oid = iHash->Oid(&oidLength);
    if (oid == nullptr || oidLength <= 0)
        return KErrSchemeMissingArgument;
    // The record only borrows its strings, so oidCopy and digest must live until EncodeL has
    // returned.
    THeldPtr<CBufData> oidCopy(CBufData::NewFromDataL(oid, oidLength));
    TRsassaParams params{};
    params.iHashOid = oidCopy.get();
    params.iDigest = digest.get();
    params.iKeySize = aKeyBits;
    // Asks for the whole padded block, as long as the modulus: 256 bytes for a 2048-bit key.
    params.iPad = 1;
    return iScheme->EncodeL(aBlock, &params);
}

CKVString* CSignAlgHashWithRSA::SignL(CBaseAsymCipherPrivateKey* aPrivateKey, TInt* aError,
                                      TInt /*aReserved*/)
{
    if (!iSignReady) {
        Report(aError, KErrSchemeNotInitialised);
        return nullptr;
    }
    if (aPrivateKey == nullptr) {
        Report(aError, KErrSchemeMissingArgument);
        Reset();
        return nullptr;
    }
    TInt error = iCipher->SetPrivateKeyObject(aPrivateKey, false);
    if (error != KErrNone) {
        Report(aError, error);
        return nullptr;
    }
    CKVString* block = nullptr;
    error = EncodeDigestL(aPrivateKey->KeySizeBits(), &block);
    // Owns the block from here on, so the early return and a leave from the cipher both release
    // it.
    THeldPtr<CKVString> blockOwner(block);
    if (error != KErrNone) {
        Reset();
        Report(aError, error);
        return nullptr;
    }
    CKVString* signature = nullptr;
    error = iCipher->SignL(block->Ptr(), block->Length(), &signature, 0);
    Report(aError, error);
    // Ends the run whether or not the cipher succeeded; the hash was already finished by
    // EncodeDigestL.
    Reset();
    return error == KErrNone ? signature : nullptr;
}

TInt CSignAlgHashWithRSA::VerifyL(const TUint8* aSignature, TInt aSignatureLength,
                                  CBaseAsymCipherPublicKey* aPublicKey, TInt /*aReserved*/)
{
    if (!iVerifyReady)
        return KErrSchemeNotInitialised;
    if (aSignature == nullptr || aSignatureLength <= 0 || aPublicKey == nullptr) {
        Reset();
        return KErrSchemeMissingArgument;
    }
    TInt error = iCipher->SetPublicKeyObject(aPublicKey, false);
    if (error != KErrNone) {
        Reset();
        return error;
    }
    // A signature is exactly as long as the modulus; any other length
    // cannot be one, whatever its value.
    if (aSignatureLength != (aPublicKey->KeySizeBits() + 7) / 8) {
        Reset();
        return KErrAsymBadSignature;
    }
    CKVString* block = nullptr;
    // The key's own size sets the block length, so the expected block is as long as the signature
    // just checked.
    error = EncodeDigestL(aPublicKey->KeySizeBits(), &block);
    THeldPtr<CKVString> blockOwner(block);
    if (error != KErrNone) {
        iCipher->Reset();
        return error;
    }
    // The signature is never decoded here: the cipher is handed the expected block and returns the
    // verdict.
    error = iCipher->VerifyL(aSignature, aSignatureLength, block->Ptr(), block->Length(), 0);
    Reset();
    return error;
}

CSignAlgSha1WithRSA* CSignAlgSha1WithRSA::NewL(MCryptoHost* aHost)
{
    THeldPtr<CSignAlgSha1WithRSA> self(new CSignAlgSha1WithRSA(aHost));
    // A leave in ConstructL happens while self still holds the half-built object; release() below
    // hands over only a complete one.
    self->ConstructL(KName, sizeof(KName), KOid, sizeof(KOid), KSha1Id);
    return self.release();
}

void CSignAlgSha1WithRSA::Release()
{
    delete this;
}

CSignAlgSha256WithRSA* CSignAlgSha256WithRSA::NewL(MCryptoHost* aHost)
{
    THeldPtr<CSignAlgSha256WithRSA> self(new CSignAlgSha256WithRSA(aHost));
    // Apart from the name and OID, the hash id is all that sets this class apart from the SHA-1
    // one; the DigestInfo follows by itself, since its OID is read from the hash object.
    self->ConstructL(KName, sizeof(KName), KOid, sizeof(KOid), KSha256Id);
    return self.release();
}

void CSignAlgSha256WithRSA::Release()
{
    delete this;
}
