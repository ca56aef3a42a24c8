/*
 * Hashes data piece by piece and lets an elliptic-curve cipher sign the digest or check a
 * signature against it. InitSignL or InitVerifyL must come first: it resets the shared hash and
 * cipher, starts the hash and raises the flag that the matching final call tests. UpdateL accepts
 * either flag, and the key comes in only with SignL or VerifyL. A signature to verify first passes
 * through NormaliseEcdsaSignatureL, which edits the parsed integers and encodes them again.
 */
#include "ecdsasignalg.h"

#include <vector>

#include "kvcommon/asn1element.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/asn1parser.h"
#include "kvcommon/leave.h"

namespace {

constexpr TInt32 KSha256Id = 3;
constexpr TInt32 KEcCipherId = 116;

// Null means no host, no such object, or an object of another kind; the last is released here
// because the caller gets no pointer to it. A non-null result is the caller's to release.
template <typename T>
T* CreateFromHostL(MCryptoHost* aHost, TInt32 aId, TInt32 aType)
{
    if (aHost == nullptr)
        return nullptr;
    CBaseCryptoObject* object = aHost->CreateObjectL(aId, aType);
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr && object != nullptr)
        object->Release();
    return typed;
}

void Report(TInt* aError, TInt aCode) noexcept
{
    if (aError != nullptr)
        *aError = aCode;
}

// Drops a leading 00 that strict DER does not allow, at most twice.
void StripZerosL(CASN1Prvok& aInteger)
{
    for (TInt round = 0; round < 2; ++round)
    {
        const TUint8* value = aInteger.ValuePtr();
        const TInt length = aInteger.ValueLength();
        // A zero before a byte of 80 or more stays, since it keeps the integer positive. 00 00 8F
        // becomes 00 8F in the first round and the second stops here; a lone 00 is kept by the
        // length test.
        if (length < 2 || value[0] != 0x00 || value[1] >= 0x80)
            return;
        // Copied first, as value may point into the very storage that SetValueL replaces.
        const std::vector<TUint8> rest(value + 1, value + length);
        aInteger.SetValueL(rest.data(), TInt(rest.size()));
    }
}

} // namespace

CKVString* NormaliseEcdsaSignatureL(const TUint8* aSignature, TInt aLength)
{
    // Strict, so that no other length or tag form of a signature is made
    // into one that verifies.
    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    parser->SetStrict(1);
    if (!parser->ParseL(aSignature, aLength, true, true))
        return nullptr;
    CASN1Prvok* root = parser->Root();
    CASN1Prvok* r = root->ChildAt(eUniInteger, 0);
    CASN1Prvok* s = root->ChildAt(eUniInteger, 1);
    if (r == nullptr || s == nullptr)
        User::Leave(KErrSchemeNoSignatureValues);
    // r and s are elements of the parsed tree, so changing them in place is what makes the
    // encoding below differ from the input.
    StripZerosL(*r);
    StripZerosL(*s);
    return root->EncodeL();
}

CSignAlgHash256WithECDSA* CSignAlgHash256WithECDSA::NewL(MCryptoHost* aHost)
{
    THeldPtr<CSignAlgHash256WithECDSA> self(new CSignAlgHash256WithECDSA(aHost));
    // sizeof counts the terminating zero, so the name goes in as 19 bytes and the OID as 8.
    self->SetNameL(KName, sizeof(KName), KOid, sizeof(KOid));
    self->SetType(ECryptoTypeSignatureAlgorithm);
    // The cipher is required from the start, so later methods use it without a null test. The hash
    // is fetched by the first Reset instead.
    self->iCipher = CreateFromHostL<CBaseAsymCipher>(aHost, KEcCipherId, ECryptoTypeAsymCipher);
    if (self->iCipher == nullptr)
        User::Leave(KErrSchemeNoObject);
    return self.release();
}

void CSignAlgHash256WithECDSA::Release()
{
    delete this;
}

CSignAlgHash256WithECDSA::~CSignAlgHash256WithECDSA()
{
    // Either pointer can be null: the hash if it was never obtained, the cipher if NewL left
    // before it had one.
    if (iHash != nullptr)
        iHash->Release();
    if (iCipher != nullptr)
        iCipher->Release();
}

bool CSignAlgHash256WithECDSA::EnsureHashL()
{
    if (iHash == nullptr)
        iHash = CreateFromHostL<CBaseHash>(Host(), KSha256Id, ECryptoTypeHash);
    return iHash != nullptr;
}

void CSignAlgHash256WithECDSA::Reset()
{
    // Both Init methods rely on this call to obtain the hash, which is why they test iHash only
    // after Reset. A host that could not supply it earlier is asked again.
    if (EnsureHashL())
        iHash->Reset();
    iCipher->Reset();
    iVerifyReady = false;
}

TInt CSignAlgHash256WithECDSA::InitVerifyL()
{
    Reset();
    if (iHash == nullptr)
        return KErrSchemeNoObject;
    iVerifyReady = true;
    iHash->StartL();
    return KErrNone;
}

TInt CSignAlgHash256WithECDSA::InitSignL()
{
    Reset();
    if (iHash == nullptr)
        return KErrSchemeNoObject;
    iHash->StartL();
    iSignReady = true;
    return KErrNone;
}

TInt CSignAlgHash256WithECDSA::UpdateL(const TUint8* aData, TInt aLength)
{
    // A raised flag also means that iHash exists, because the Init methods return before setting
    // one when it does not.
    if (!iVerifyReady && !iSignReady)
        return KErrSchemeNotInitialised;
    iHash->UpdateL(aData, aLength);
    return KErrNone;
}

CKVString* CSignAlgHash256WithECDSA::SignL(CBaseAsymCipherPrivateKey* aPrivateKey, TInt* aError,
                                           TInt /*aReserved*/)
{
    if (!iSignReady)
    {
        Report(aError, KErrSchemeNotInitialised);
        return nullptr;
    }
    if (aPrivateKey == nullptr)
    {
        Report(aError, KErrSchemeMissingArgument);
        Reset();
        return nullptr;
    }
    TInt error = iCipher->SetPrivateKeyObject(aPrivateKey, false);
    if (error != KErrNone)
    {
        Report(aError, error);
        return nullptr;
    }
    THeldPtr<CKVString> digest(iHash->FinishL());
    CKVString* signature = nullptr;
    error = iCipher->SignL(digest->Ptr(), digest->Length(), &signature, 0);
    Report(aError, error);
    Reset();
    return error == KErrNone ? signature : nullptr;
}

TInt CSignAlgHash256WithECDSA::VerifyL(const TUint8* aSignature, TInt aSignatureLength,
                                       CBaseAsymCipherPublicKey* aPublicKey, TInt /*aReserved*/)
{
    if (!iVerifyReady)
        return KErrSchemeNotInitialised;
    if (aSignature == nullptr || aSignatureLength <= 0 || aPublicKey == nullptr)
    {
        Reset();
        return KErrSchemeMissingArgument;
    }
    TInt error = iCipher->SetPublicKeyObject(aPublicKey, false);
    if (error != KErrNone)
    {
        Reset();
        return error;
    }
    try
    {
        THeldPtr<CKVString> digest(iHash->FinishL());
        // A null result means the bytes did not parse as strict DER; the cipher then gets the
        // signature as received and its answer is returned.
        THeldPtr<CKVString> strict(NormaliseEcdsaSignatureL(aSignature, aSignatureLength));
        error = strict ? iCipher->VerifyL(strict->Ptr(), strict->Length(), digest->Ptr(),
                                          digest->Length(), 0)
                       : iCipher->VerifyL(aSignature, aSignatureLength, digest->Ptr(),
                                          digest->Length(), 0);
    }
    catch (...)
    {
        // A leave ends the verification as a refusal does: no flag or lent
        // key stays behind.
        Reset();
        throw;
    }
    // Valid or not, the result ends the run: another verification needs InitVerifyL and the data
    // again.
    Reset();
    return error;
}
