// The certificate object: OpenSSL checks that the DER is a certificate, the
// base library's codec takes it apart and builds it back.
#include <openssl/x509.h>

#include <vector>

#include "cryptoapi/certificate.h"
#include "cryptoapi/errors.h"
#include "derparts.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/asn1values.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "names.h"
#include "objects.h"

namespace {

// d2i_X509 moves p past the bytes it read, so the second test turns away data with anything after
// the certificate: a 500-byte certificate in a 502-byte buffer leaves p two short of the end. The
// decoded object serves only as this check.
TBool IsCertificate(const TUint8* aData, TInt aLength) noexcept
{
    const unsigned char* p = aData;
    X509* certificate = d2i_X509(nullptr, &p, aLength);
    // X509_free accepts null, so a failed decode needs no branch, and the return below compares
    // the pointer without following it.
    X509_free(certificate);
    return certificate != nullptr && p == aData + aLength;
}

// Keeps the encoding as it was given next to the element tree decoded from it, and answers each
// accessor by picking an element of the tree by position. ParseDerL is the one place that fills
// the fields; BuildL and CopyL both end in it, so a built or copied certificate has passed the
// same checks as a parsed one.
class CCertificate final : public CBaseCertificate
{
public:
    explicit CCertificate(MCryptoHost* aHost) noexcept : CBaseCertificate(aHost)
    {
        SetType(ECryptoTypeCertificate);
    }
    void Release() override { delete this; }

    TInt ParseDerL(const TUint8* aData, TInt aLength) override;
    TInt BuildL(const TCertificateFields& aFields) override;

    // Zero is returned both for a certificate without a version field and before any parse; aError
    // tells the two apart.
    TInt VersionL(TInt* aError) const override
    {
        *aError = Loaded();
        return iVersion;
    }
    // The content octets alone, without tag and length. BuildL takes the serial in this same form,
    // while the algorithm, the names and the extensions travel as whole elements.
    CKVString* SerialL(TInt* aError) const override { return ContentL(Tbs(0), aError); }
    CKVString* SignatureAlgorithmL(TInt* aError) const override
    {
        return ElementDerL(Tbs(1), aError);
    }
    CKVString* SignatureL(TInt* aUnusedBits, TInt* aError) const override
    {
        return BitsL(ChildOf(iRoot.get(), 2), aUnusedBits, aError);
    }
    CKVString* IssuerL(TInt* aError) const override { return ElementDerL(Tbs(2), aError); }
    CKVString* SubjectL(TInt* aError) const override { return ElementDerL(Tbs(4), aError); }
    CKVString* NotBeforeL(TInt* aFormat, TInt* aError) const override
    {
        return TimeTextL(ChildOf(Tbs(3), 0), aFormat, aError);
    }
    CKVString* NotAfterL(TInt* aFormat, TInt* aError) const override
    {
        return TimeTextL(ChildOf(Tbs(3), 1), aFormat, aError);
    }
    CKVString* PublicKeyL(TInt* aUnusedBits, TInt* aError) const override
    {
        return BitsL(ChildOf(Tbs(5), 1), aUnusedBits, aError);
    }
    CKVString* PublicKeyAlgorithmL(TInt* aError) const override
    {
        return ElementDerL(ChildOf(Tbs(5), 0), aError);
    }
    TInt ExtensionCount() const override { return TInt(iExtensions.size()); }
    // The pointer leads into iExtensions, so it holds only until the next successful parse or the
    // release of this object.
    const MCertExtension* Extension(TInt aIndex) const override
    {
        return aIndex < 0 || aIndex >= ExtensionCount() ? nullptr : &iExtensions[aIndex];
    }
    CKVString* EncodingL(TInt* aError) const override
    {
        if ((*aError = Loaded()) != KErrNone)
            return nullptr;
        return iDer->CloneL();
    }
    CBaseCertificate* CopyL() const override;

private:
    TInt Loaded() const noexcept { return iRoot ? KErrNone : KErrCryptoNotInitialised; }
    // The TBS field after the version: 0 serial, 1 algorithm, 2 issuer,
    // 3 validity, 4 subject, 5 key.
    CASN1Prvok* Tbs(TInt aField) const noexcept
    {
        // With a version field iFirstField is 1, so the subject, Tbs(4), is child 5; without one
        // it is child 4. Before a parse the null root passes through both ChildOf calls and the
        // accessor gets null.
        return ChildOf(ChildOf(iRoot.get(), 0), iFirstField + aField);
    }

    THeldPtr<CBufData> iDer;
    TElementPtr iRoot;
    TInt iFirstField = 0;
    TInt iVersion = 0;
    // Each entry points at an element owned by iRoot, so the two must be replaced together.
    std::vector<TDerExtension> iExtensions;
};

// Works in locals and stores them at the end, so a returned error or a leave keeps the certificate
// that was loaded before.
TInt CCertificate::ParseDerL(const TUint8* aData, TInt aLength)
{
    if (aData == nullptr || aLength <= 0 || !IsCertificate(aData, aLength))
        return KErrASN1Malformed;
    TElementPtr root(DecodeWholeL(aData, aLength));
    CASN1Prvok* tbs = ChildOf(root.get(), 0);
    if (tbs == nullptr)
        return KErrASN1Malformed;
    TInt first = 0, version = 0;
    // The version is an INTEGER wrapped in an explicit [0] tag and is left out for its default, 0.
    // When present it shifts the later fields by one.
    if (IsContext(tbs->Child(0), 0)) {
        version = SmallInteger(ChildOf(tbs->Child(0), 0));
        first = 1;
    }
    std::vector<TDerExtension> extensions;
    // Six fields are mandatory, so the optional ones start at child 6, or at child 7 after a
    // version.
    for (TInt i = first + 6; i < tbs->ChildCount(); ++i) {
        CASN1Prvok* field = tbs->Child(i);
        // Unique identifiers would be lost when the certificate is built
        // back from its fields, so such certificates are not taken.
        if (!IsContext(field, 3))
            return KErrCryptoNotSupported;
        // The [3] tag is explicit: its one child is the SEQUENCE whose children are the
        // extensions.
        CASN1Prvok* list = field->Child(0);
        for (TInt e = 0; list != nullptr && e < list->ChildCount(); ++e)
            extensions.emplace_back(list->Child(e));
    }
    // SmallInteger gives -1 for anything but a one-octet INTEGER from 0 to 127.
    if (version < 0)
        return KErrASN1Malformed;
    // The last step that can leave, so it comes before the first member is changed.
    THeldPtr<CBufData> der(CBufData::NewFromDataL(aData, aLength));
    iDer = std::move(der);
    iRoot = std::move(root);
    iFirstField = first;
    iVersion = version;
    iExtensions.swap(extensions);
    return KErrNone;
}

// Adds the fields in the order in which Tbs counts them. Missing or unusable pieces leave, while a
// finished encoding that ParseDerL does not take comes back as its error code.
TInt CCertificate::BuildL(const TCertificateFields& aFields)
{
    TElementPtr root(CASN1UniSequence::NewL());
    CASN1Prvok& tbs = AddSequenceL(*root);
    // DER omits a field that holds its default, so version 0 is not written; version 2 becomes [0]
    // { INTEGER 2 }.
    if (aFields.iVersion != 0)
        AddSmallIntegerL(AddExplicitL(tbs, 0), aFields.iVersion);
    if (aFields.iSerial == nullptr)
        User::Leave(KErrASN1Malformed);
    AddIntegerL(tbs, aFields.iSerial->Ptr(), aFields.iSerial->Length());
    AddDerL(tbs, aFields.iSignatureAlgorithm);
    AddDerL(tbs, aFields.iIssuer);
    CASN1Prvok& validity = AddSequenceL(tbs);
    AddTimeL(validity, aFields.iNotBefore, aFields.iNotBeforeFormat);
    AddTimeL(validity, aFields.iNotAfter, aFields.iNotAfterFormat);
    AddDerL(tbs, aFields.iSubject);
    CASN1Prvok& key = AddSequenceL(tbs);
    AddDerL(key, aFields.iPublicKeyAlgorithm);
    AddBitsL(key, aFields.iPublicKey, aFields.iPublicKeyUnusedBits);
    if (aFields.iExtensionCount > 0) {
        CASN1Prvok& list = AddSequenceL(AddExplicitL(tbs, 3));
        for (TInt i = 0; i < aFields.iExtensionCount; ++i)
            AddDerL(list, aFields.iExtensions[i]);
    }
    // The algorithm stands both inside the signed part and beside the signature; one input field
    // feeds both places.
    AddDerL(*root, aFields.iSignatureAlgorithm);
    AddBitsL(*root, aFields.iSignature, aFields.iSignatureUnusedBits);
    THeldPtr<CBufData> der(EncodeTreeL(*root));
    return ParseDerL(der->Ptr(), der->Length());
}

// Parses the encoding again instead of copying members, because the extensions of this object
// point into its own tree. An empty object gives an empty copy.
CBaseCertificate* CCertificate::CopyL() const
{
    THeldPtr<CCertificate> copy(NamedL(new CCertificate(Host()), KNameCertificate,
                                       sizeof(KNameCertificate)));
    if (iDer)
        User::LeaveIfError(copy->ParseDerL(iDer->Ptr(), iDer->Length()));
    return copy.release();
}

} // namespace

CBaseCryptoObject* NewCertificateL(MCryptoHost* aHost)
{
    return NamedL(new CCertificate(aHost), KNameCertificate, sizeof(KNameCertificate));
}
