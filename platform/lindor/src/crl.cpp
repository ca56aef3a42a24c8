// The CRL object: OpenSSL checks that the DER is a CRL, the base library's
// codec takes it apart and builds it back.
#include <openssl/x509.h>

#include <vector>

#include "cryptoapi/crl.h"
#include "cryptoapi/errors.h"
#include "derparts.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/asn1values.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "names.h"
#include "objects.h"

namespace {

// As p must end exactly at the end of the data, a CRL followed by further bytes is refused as
// well.
TBool IsCrl(const TUint8* aData, TInt aLength) noexcept
{
    const unsigned char* p = aData;
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, aLength);
    X509_CRL_free(crl);
    return crl != nullptr && p == aData + aLength;
}

// Either time type may stand for an update time. A null element is no time, so this can be asked
// of a position past the last child.
TBool IsTime(CASN1Prvok* aElement) noexcept
{
    return IsUniversal(aElement, eUniUTCTime) || IsUniversal(aElement, eUniGeneralisedTime);
}

// Unlike a certificate, a CRL has optional fields in the middle of its signed part, so positions
// are worked out once, in ParseDerL, and kept as pointers into the tree. BuildL and CopyL go
// through ParseDerL too, which keeps the pointers, the tree and the stored encoding in step.
class CCrl final : public CBaseCrl
{
public:
    explicit CCrl(MCryptoHost* aHost) noexcept : CBaseCrl(aHost) { SetType(ECryptoTypeCrl); }
    void Release() override { delete this; }

    TInt ParseDerL(const TUint8* aData, TInt aLength) override;
    TInt BuildL(const TCrlFields& aFields) override;

    TInt VersionL(TInt* aError) const override
    {
        *aError = Loaded();
        return iVersion;
    }
    CKVString* SignatureAlgorithmL(TInt* aError) const override
    {
        return ElementDerL(iAlgorithm, aError);
    }
    CKVString* IssuerL(TInt* aError) const override { return ElementDerL(iIssuer, aError); }
    CKVString* ThisUpdateL(TInt* aFormat, TInt* aError) const override
    {
        return TimeTextL(iThisUpdate, aFormat, aError);
    }
    CKVString* NextUpdateL(TInt* aFormat, TInt* aError) const override
    {
        // A loaded CRL without this field reports KErrNotFound. With nothing loaded the call goes
        // on to TimeTextL, which reports the null element as malformed.
        if (iRoot && iNextUpdate == nullptr) {
            *aError = KErrNotFound;
            return nullptr;
        }
        return TimeTextL(iNextUpdate, aFormat, aError);
    }
    TInt RevokedCount() const override { return iRevoked ? iRevoked->ChildCount() : 0; }
    CKVString* RevokedL(TInt* aError) const override
    {
        // A CRL that revokes nothing may lack the list altogether. That is an empty string and no
        // error, and BuildL reads an empty string as no list, so the value can be passed straight
        // back.
        if (iRoot && iRevoked == nullptr) {
            *aError = KErrNone;
            return CBufData::NewL(0);
        }
        return ElementDerL(iRevoked, aError);
    }
    TInt ExtensionCount() const override { return TInt(iExtensions.size()); }
    const MCertExtension* Extension(TInt aIndex) const override
    {
        // Points into iExtensions, so the next successful parse ends its life.
        return aIndex < 0 || aIndex >= ExtensionCount() ? nullptr : &iExtensions[aIndex];
    }
    CKVString* EncodingL(TInt* aError) const override
    {
        if ((*aError = Loaded()) != KErrNone)
            return nullptr;
        return iDer->CloneL();
    }
    CKVString* SignatureL(TInt* aUnusedBits, TInt* aError) const override
    {
        return BitsL(ChildOf(iRoot.get(), 2), aUnusedBits, aError);
    }
    CBaseCrl* CopyL() const override;

private:
    TInt Loaded() const noexcept { return iRoot ? KErrNone : KErrCryptoNotInitialised; }

    THeldPtr<CBufData> iDer;
    // Owns every element that the pointers below and iExtensions refer to; none of them is
    // released by itself.
    TElementPtr iRoot;
    TInt iVersion = 0;
    CASN1Prvok* iAlgorithm = nullptr;
    CASN1Prvok* iIssuer = nullptr;
    CASN1Prvok* iThisUpdate = nullptr;
    // Null when the CRL does not have the field, as with iRevoked; iRoot tells that apart from
    // nothing being loaded.
    CASN1Prvok* iNextUpdate = nullptr;
    CASN1Prvok* iRevoked = nullptr;
    std::vector<TDerExtension> iExtensions;
};

// Walks the signed part with a cursor that moves past an optional field only when its tag is
// there. Nothing is stored in the object until the whole walk has succeeded.
TInt CCrl::ParseDerL(const TUint8* aData, TInt aLength)
{
    if (aData == nullptr || aLength <= 0 || !IsCrl(aData, aLength))
        return KErrASN1Malformed;
    TElementPtr root(DecodeWholeL(aData, aLength));
    CASN1Prvok* tbs = ChildOf(root.get(), 0);
    if (tbs == nullptr)
        return KErrASN1Malformed;
    TInt next = 0, version = 0;
    // The version is a bare INTEGER here, without the explicit tag it has in a certificate. The
    // algorithm that follows is a SEQUENCE, so the tag alone decides.
    if (IsUniversal(tbs->Child(0), eUniInteger))
        version = SmallInteger(tbs->Child(next++));
    CASN1Prvok* algorithm = tbs->Child(next++);
    CASN1Prvok* issuer = tbs->Child(next++);
    CASN1Prvok* thisUpdate = tbs->Child(next++);
    // For version, algorithm, issuer, two times and extensions but no revoked list, the cursor is
    // 4 here and 5 after it; the list test fails at 5, the [0] test matches, and the cursor ends
    // at 6, the child count.
    CASN1Prvok* nextUpdate = IsTime(tbs->Child(next)) ? tbs->Child(next++) : nullptr;
    CASN1Prvok* revoked = IsUniversal(tbs->Child(next), eUniSequence) ? tbs->Child(next++) : nullptr;
    std::vector<TDerExtension> extensions;
    if (IsContext(tbs->Child(next), 0)) {
        CASN1Prvok* list = tbs->Child(next++)->Child(0);
        for (TInt e = 0; list != nullptr && e < list->ChildCount(); ++e)
            extensions.emplace_back(list->Child(e));
    }
    // The cursor must have used up exactly all children: a smaller value means an unknown or
    // misplaced field, a larger one that a mandatory field was absent.
    if (version < 0 || algorithm == nullptr || issuer == nullptr || !IsTime(thisUpdate) ||
        next != tbs->ChildCount())
        return KErrASN1Malformed;
    // Copying the data can leave, so it is done while the old state is still whole.
    THeldPtr<CBufData> der(CBufData::NewFromDataL(aData, aLength));
    iDer = std::move(der);
    iRoot = std::move(root);
    iVersion = version;
    iAlgorithm = algorithm;
    iIssuer = issuer;
    iThisUpdate = thisUpdate;
    iNextUpdate = nextUpdate;
    iRevoked = revoked;
    iExtensions.swap(extensions);
    return KErrNone;
}

// Writes the fields in the order ParseDerL walks them and ends by parsing the result, which also
// sets the members. The optional fields are skipped when their input is null or empty.
TInt CCrl::BuildL(const TCrlFields& aFields)
{
    TElementPtr root(CASN1UniSequence::NewL());
    CASN1Prvok& tbs = AddSequenceL(*root);
    // Version 0 stands for an absent field, which ParseDerL reads back as 0.
    if (aFields.iVersion != 0)
        AddSmallIntegerL(tbs, aFields.iVersion);
    AddDerL(tbs, aFields.iSignatureAlgorithm);
    AddDerL(tbs, aFields.iIssuer);
    AddTimeL(tbs, aFields.iThisUpdate, aFields.iThisUpdateFormat);
    if (aFields.iNextUpdate != nullptr && aFields.iNextUpdate->Length() > 0)
        AddTimeL(tbs, aFields.iNextUpdate, aFields.iNextUpdateFormat);
    if (aFields.iRevoked != nullptr && aFields.iRevoked->Length() > 0)
        AddDerL(tbs, aFields.iRevoked);
    if (aFields.iExtensionCount > 0) {
        // CRL extensions sit under an explicit [0], where a certificate has [3].
        CASN1Prvok& list = AddSequenceL(AddExplicitL(tbs, 0));
        for (TInt i = 0; i < aFields.iExtensionCount; ++i)
            AddDerL(list, aFields.iExtensions[i]);
    }
    // The same algorithm element as in the signed part, repeated beside the signature.
    AddDerL(*root, aFields.iSignatureAlgorithm);
    AddBitsL(*root, aFields.iSignature, aFields.iSignatureUnusedBits);
    THeldPtr<CBufData> der(EncodeTreeL(*root));
    return ParseDerL(der->Ptr(), der->Length());
}

// The element pointers belong to this object's tree, so the copy decodes the stored bytes into a
// tree of its own.
CBaseCrl* CCrl::CopyL() const
{
    THeldPtr<CCrl> copy(NamedL(new CCrl(Host()), KNameCrl, sizeof(KNameCrl)));
    if (iDer)
        User::LeaveIfError(copy->ParseDerL(iDer->Ptr(), iDer->Length()));
    return copy.release();
}

} // namespace

CBaseCryptoObject* NewCrlL(MCryptoHost* aHost)
{
    return NamedL(new CCrl(aHost), KNameCrl, sizeof(KNameCrl));
}
