/*
 * Wraps libcrypto key handles as the module's elliptic-curve public key, private key and generator
 * objects. Each key object pairs its handle with its own copy of the curve's OID text, and that
 * text selects the curve again when an encoding is imported. The generator needs InitCurveL before
 * GenerateStepL, which makes a pair with random bytes from the host and fills two separate key
 * objects through SetL. Two helper functions turn a general key object back into these classes.
 */
#include "eckeys.h"

#include <openssl/crypto.h>

#include <cstring>

#include "ecrandom.h"
#include "kvcommon/asn1element.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/asn1parser.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

namespace {

void SetOut(TInt* aError, TInt aValue)
{
    if (aError != nullptr)
        *aError = aValue;
}

// The lengths count the terminating zero, because NewL registers sizeof(KName) bytes:
// "ECPublicKey" is compared over 12 bytes, so a longer name that merely starts the same does not
// match.
bool HasName(const CBaseCryptoObject& aObject, const char* aName, TInt aLength)
{
    TInt length = 0;
    const char* name = aObject.Name(&length);
    return CompareBytes(name, length, aName, aLength) == 0;
}

// With a null aValue the element stays without contents, as the SEQUENCE needs before its children
// are added.
THeldPtr<CASN1Prvok> NewElementL(TInt32 aKind, const TUint8* aValue, TInt aLength)
{
    THeldPtr<CASN1Prvok> element(CASN1Prvok::NewElementL(aKind));
    if (!element)
        User::LeaveNoMemory();
    if (aValue != nullptr)
        element->SetOctetsL(aValue, aLength);
    return element;
}

// aChild is given up only after the parent has accepted it. On a refusal or a leave it is still
// held here and gets released, so the element has one owner at each moment.
void AddChildL(CASN1Prvok& aParent, THeldPtr<CASN1Prvok> aChild)
{
    if (!aParent.AddChildL(aChild.get()))
        User::LeaveNoMemory();
    aChild.release();
}

} // namespace

std::unique_ptr<char[]> CopyTextL(const char* aText)
{
    const size_t length = std::strlen(aText) + 1;
    std::unique_ptr<char[]> copy(new char[length]);
    std::memcpy(copy.get(), aText, length);
    return copy;
}

const CECPublicKey* AsEcPublicKey(const CBaseAsymCipherPublicKey* aKey)
{
    if (aKey == nullptr || !HasName(*aKey, CECPublicKey::KName, sizeof(CECPublicKey::KName)))
        return nullptr;
    // The name alone does not prove the class, so the cast has the last word and gives null for a
    // foreign object with the same name.
    return dynamic_cast<const CECPublicKey*>(aKey);
}

const CECPrivateKey* AsEcPrivateKey(const CBaseAsymCipherPrivateKey* aKey)
{
    if (aKey == nullptr || !HasName(*aKey, CECPrivateKey::KName, sizeof(CECPrivateKey::KName)))
        return nullptr;
    return dynamic_cast<const CECPrivateKey*>(aKey);
}

// Public key.

CECPublicKey* CECPublicKey::NewL(MCryptoHost* aHost)
{
    THeldPtr<CECPublicKey> self(new CECPublicKey(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    self->SetType(ECryptoTypePublicKey);
    return self.release();
}

void CECPublicKey::Release()
{
    delete this;
}

// The text is copied before either field changes, so a failed allocation leaves the object as it
// was.
void CECPublicKey::SetL(const char* aCurveOid, TEcKeyPtr aKey)
{
    iCurveOid = CopyTextL(aCurveOid);
    iKey = std::move(aKey);
}

TInt CECPublicKey::ImportL(const TUint8* aEncoding, TInt aLength, const char* aParams)
{
    std::unique_ptr<char[]> oid;
    if (aParams != nullptr && aParams[0] != '\0')
        oid = CopyTextL(aParams);
    // aParams may be this key's own Params() text, so both the copy and the lookup come before
    // iCurveOid is replaced, which frees the old text.
    const EcKey::TCurve* curve = EcKey::FindCurve(aParams);
    iCurveOid = std::move(oid);
    // The old key goes before the curve is judged: after KErrEcNoCurve the object carries the new
    // curve text but no key, and ExportL returns null.
    iKey.reset();
    if (curve == nullptr)
        return KErrEcNoCurve;
    iKey = EcKey::FromPointL(*curve, aEncoding, aLength);
    return iKey ? KErrNone : KErrEcFailed;
}

CKVString* CECPublicKey::ExportL() const
{
    return iKey ? EcKey::PointL(iKey.get()) : nullptr;
}

// Private key.

CECPrivateKey* CECPrivateKey::NewL(MCryptoHost* aHost)
{
    THeldPtr<CECPrivateKey> self(new CECPrivateKey(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    self->SetType(ECryptoTypePrivateKey);
    return self.release();
}

void CECPrivateKey::Release()
{
    delete this;
}

void CECPrivateKey::SetL(const char* aCurveOid, TEcKeyPtr aKey)
{
    iCurveOid = CopyTextL(aCurveOid);
    iKey = std::move(aKey);
    iComplete = iKey != nullptr;
}

// The object counts as incomplete until everything has been decoded. After a failure the earlier
// key and curve text are still in their fields, so callers have to ask IsComplete and not just
// look at Key().
TInt CECPrivateKey::ImportL(const TUint8* aEncoding, TInt aLength)
{
    iComplete = false;
    THeldPtr<CASN1Prvok> root(
        aEncoding != nullptr && aLength > 0 ? CASN1Parser::DecodeL(aEncoding, aLength, true)
                                            : nullptr);
    CASN1Prvok* curveText = root ? root->ChildAt(eUniPrintableString, 2) : nullptr;
    CASN1Prvok* scalar = root ? root->ChildAt(eUniInteger, 1) : nullptr;
    if (curveText == nullptr || scalar == nullptr)
        return KErrEcMalformed;
    const TInt textLength = curveText->ValueLength();
    std::unique_ptr<char[]> oid(new char[size_t(textLength) + 1]);
    if (textLength > 0)
        std::memcpy(oid.get(), curveText->ValuePtr(), size_t(textLength));
    oid[textLength] = '\0';
    // A zero byte inside the text would cut it short for FindCurve. Seven bytes with a zero at
    // index 5 give a strlen of 5, not 7, and are refused instead of being matched on the first
    // five.
    const EcKey::TCurve* curve =
        std::strlen(oid.get()) == size_t(textLength) ? EcKey::FindCurve(oid.get()) : nullptr;
    // Overwrites the decoded tree's copy of the scalar. It is declared after root and therefore
    // destroyed before it, while the element still exists, whether the key was accepted or not.
    struct TWipeValue
    {
        CASN1Prvok& iElement;
        ~TWipeValue()
        {
            OPENSSL_cleanse(const_cast<TUint8*>(iElement.ValuePtr()),
                            size_t(iElement.ValueLength()));
        }
    } wipe{*scalar};
    TEcKeyPtr key = curve != nullptr
                        ? EcKey::FromScalarL(*curve, scalar->ValuePtr(), scalar->ValueLength())
                        : nullptr;
    // An unknown curve and an unusable scalar both end here with the same code, unlike the public
    // key's import, which tells them apart.
    if (!key)
        return KErrEcMalformed;
    iCurveOid = std::move(oid);
    iKey = std::move(key);
    iComplete = true;
    return KErrNone;
}

CKVString* CECPrivateKey::ExportL(TInt* aError) const
{
    SetOut(aError, KErrNone);
    CKVString* scalar = EcKey::ScalarL(iKey.get());
    if (scalar == nullptr || !iCurveOid)
    {
        SetOut(aError, KErrAsymMissingKey);
        return nullptr;
    }
    // Runs at scope end, so the scalar's buffer is wiped when building the tree leaves as well as
    // after a normal return.
    struct TWipe
    {
        CKVString* iSecret;
        ~TWipe() { EcKey::WipeAndRelease(iSecret); }
    } wipe{scalar};
    const TUint8 zero = 0;
    THeldPtr<CASN1Prvok> root(NewElementL(eUniSequence, nullptr, 0));
    AddChildL(*root, NewElementL(eUniInteger, &zero, 1));
    AddChildL(*root, NewElementL(eUniInteger, scalar->Ptr(), scalar->Length()));
    AddChildL(*root, NewElementL(eUniPrintableString,
                                 reinterpret_cast<const TUint8*>(iCurveOid.get()),
                                 TInt(std::strlen(iCurveOid.get()))));
    CBufData* encoding = root->EncodeL();
    // The tree's copy of d goes with it; wipe it first.
    CASN1Prvok* d = root->Child(1);
    // Index 1 is d because the zero INTEGER was added first. The wipe has to follow EncodeL, which
    // still reads these bytes.
    OPENSSL_cleanse(const_cast<TUint8*>(d->ValuePtr()), size_t(d->ValueLength()));
    return encoding;
}

// Goes through the encoded point, so the new object gets a key of its own that does not contain d.
// Without a key here, the result is an object with neither point nor curve text.
CBaseAsymCipherPublicKey* CECPrivateKey::PublicKeyL(TInt* /*aError*/) const
{
    THeldPtr<CECPublicKey> key(CECPublicKey::NewL(Host()));
    if (iKey)
    {
        THeldPtr<CKVString> point(EcKey::PointL(iKey.get()));
        key->ImportL(point->Ptr(), point->Length(), iCurveOid.get());
    }
    return key.release();
}

// Key generator.

CECKeyGenerator* CECKeyGenerator::NewL(MCryptoHost* aHost)
{
    THeldPtr<CECKeyGenerator> self(new CECKeyGenerator(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    self->SetType(ECryptoTypeAsymKeyGenerator);
    return self.release();
}

void CECKeyGenerator::Release()
{
    delete this;
}

// Resets first, so a refused name leaves no earlier curve behind. Only an empty name is refused
// here; an unknown one is found out by GenerateStepL, which reports KErrEcNoCurve.
TInt CECKeyGenerator::InitCurveL(const char* aCurveOid)
{
    Reset();
    if (aCurveOid == nullptr || aCurveOid[0] == '\0')
        return KErrEcNoCurve;
    iCurveOid = CopyTextL(aCurveOid);
    return KErrNone;
}

TBool CECKeyGenerator::GenerateStepL(CBaseAsymCipherPublicKey** aPublic,
                                     CBaseAsymCipherPrivateKey** aPrivate, TInt* aError)
{
    const EcKey::TCurve* curve = EcKey::FindCurve(iCurveOid.get());
    if (curve == nullptr)
    {
        SetOut(aError, KErrEcNoCurve);
        return false;
    }
    TEcKeyPtr pair;
    {
        // The inner block keeps the redirection to the host's random object as short as the
        // generation itself.
        EcLib::THostRandomScope random(Host());
        pair = EcKey::GenerateL(*curve);
        // Must run while the scope is alive, since the scope holds the stored exception. If the
        // host raised one, it continues from here and aError is not written; otherwise the failure
        // becomes KErrEcFailed below.
        if (!pair)
            random.RethrowFailure();
    }
    if (!pair)
    {
        SetOut(aError, KErrEcFailed);
        return false;
    }
    THeldPtr<CKVString> point(EcKey::PointL(pair.get()));
    // The public object gets a key rebuilt from the point instead of sharing pair, which carries
    // the private scalar.
    TEcKeyPtr publicKey = EcKey::FromPointL(*curve, point->Ptr(), point->Length());
    if (!publicKey)
    {
        SetOut(aError, KErrEcFailed);
        return false;
    }
    THeldPtr<CECPublicKey> publicObject(CECPublicKey::NewL(Host()));
    publicObject->SetL(curve->iOid, std::move(publicKey));
    THeldPtr<CECPrivateKey> privateObject(CECPrivateKey::NewL(Host()));
    privateObject->SetL(curve->iOid, std::move(pair));
    // Both objects are complete before either output is written, so a leave cannot deliver half a
    // pair. If one output is null, neither is written and the pair is discarded.
    if (aPublic == nullptr || aPrivate == nullptr)
    {
        SetOut(aError, KErrEcMissingValue);
        return false;
    }
    *aPublic = publicObject.release();
    *aPrivate = privateObject.release();
    SetOut(aError, KErrNone);
    return true;
}
