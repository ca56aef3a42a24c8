/*
 * Presents a certificate object as a row of columns, and builds a certificate back from such a
 * row. The column index ties the parts together: the table, ObjectFieldL and BuildObjectL must
 * agree on every position. An adapter starts either empty, to be filled through SetField, or
 * around a certificate that it takes over. The base class handles the id, the digests and the kept
 * values, and calls the overrides here for whatever needs the certificate itself.
 */
#include "vaultine/certificateadapter.h"

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "objectfields.h"

namespace {

// The order is fixed: the base class finds the key by counting back from the end. With 20 columns
// the key is 20 - 1 - 6 = 13, "id", and the match column is 14, "hashsha1". The digests must
// follow the order of TDigestColumn, and a new column must go before "id" with the indices below
// adjusted.
constexpr TColumnInfo KColumns[] = {
    {"version", IDataAdapter::EDataInt},
    {"serial", IDataAdapter::EDataBytes},
    {"sigalgo", IDataAdapter::EDataBytes},
    {"sigval", IDataAdapter::EDataBytes},
    {"sigappbits", IDataAdapter::EDataInt},
    {"issuer", IDataAdapter::EDataBytes},
    {"notvalidbefore", IDataAdapter::EDataTime},
    {"notvalidafter", IDataAdapter::EDataTime},
    {"subject", IDataAdapter::EDataBytes},
    {"publickeyalgident", IDataAdapter::EDataBytes},
    {"publickey", IDataAdapter::EDataBytes},
    {"publickeyappbits", IDataAdapter::EDataInt},
    {"extensions", IDataAdapter::EDataBytes},
    {"id", IDataAdapter::EDataId},
    {"hashsha1", IDataAdapter::EDataBytes},
    {"hashsha256", IDataAdapter::EDataBytes},
    {"hashsha384", IDataAdapter::EDataBytes},
    {"hashsha512", IDataAdapter::EDataBytes},
    {"hashmd5", IDataAdapter::EDataBytes},
    {"hashripemd160", IDataAdapter::EDataBytes},
};
// Compared in this order by IsEqual.
constexpr TInt KCompared[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

} // namespace

CCertificateDataAdapter::CCertificateDataAdapter(MCryptoHost* aHost)
    : CObjectAdapter(aHost, KColumns, KCompared)
{
}

CCertificateDataAdapter::~CCertificateDataAdapter()
{
    // Null in an adapter that was never filled, or whose rebuild failed.
    if (iCertificate != nullptr)
        iCertificate->Release();
}

CCertificateDataAdapter* CCertificateDataAdapter::NewL(MCryptoHost* aHost)
{
    return new CCertificateDataAdapter(aHost);
}

// Takes ownership of aCertificate from the first line on, so it is released even when creating the
// adapter fails. Once the adapter has it, a leave in AdoptObjectL releases both together.
CCertificateDataAdapter* CCertificateDataAdapter::NewFromObjectL(CBaseCertificate* aCertificate,
                                                                 MCryptoHost* aHost)
{
    THeldPtr<CBaseCertificate> certificate(aCertificate);
    THeldPtr<CCertificateDataAdapter> adapter(new CCertificateDataAdapter(aHost));
    adapter->iCertificate = certificate.release();
    adapter->AdoptObjectL();
    return adapter.release();
}

CCertificateDataAdapter* CCertificateDataAdapter::NewFromDerL(const CKVString& aDer,
                                                              MCryptoHost* aHost)
{
    THeldPtr<CBaseCertificate> certificate(NewOutsideObjectL<CBaseCertificate>(
        aHost, KCertificateObjectId, ECryptoTypeCertificate));
    // A certificate that does not parse ends in a leave, not in a null result.
    User::LeaveIfError(certificate->ParseDerL(aDer.Ptr(), aDer.Length()));
    return NewFromObjectL(certificate.release(), aHost);
}

// Needs a certificate in place, as it is read without a check. An index with no case here gives
// KErrNone and leaves aValue untouched.
TInt CCertificateDataAdapter::ObjectFieldL(TInt aIndex, TFieldValue& aValue)
{
    const CBaseCertificate& c = *iCertificate;
    TInt error = KErrNone;
    switch (aIndex) {
    case 0:
        return IntResult(c.VersionL(&error), error, aValue);
    case 1:
        return BytesResult(c.SerialL(&error), error, aValue);
    case 2:
        return BytesResult(c.SignatureAlgorithmL(&error), error, aValue);
    case 3:
        return BytesResult(c.SignatureL(nullptr, &error), error, aValue);
    case 4: {
        TInt bits = 0;
        // The signature getter also reports the unused bits through its first argument. Only that
        // number is wanted here, so the returned string is held just to be released.
        THeldPtr<CKVString> ignored(c.SignatureL(&bits, &error));
        return IntResult(bits, error, aValue);
    }
    case 5:
        return BytesResult(c.IssuerL(&error), error, aValue);
    case 6:
    case 7: {
        TInt format = 0;
        // The format must travel with the text, because BuildObjectL hands both back when it
        // builds the certificate again.
        CKVString* text = aIndex == 6 ? c.NotBeforeL(&format, &error) : c.NotAfterL(&format, &error);
        return TimeResultL(text, format, error, aValue);
    }
    case 8:
        return BytesResult(c.SubjectL(&error), error, aValue);
    case 9:
        return BytesResult(c.PublicKeyAlgorithmL(&error), error, aValue);
    case 10:
        return BytesResult(c.PublicKeyL(nullptr, &error), error, aValue);
    case 11: {
        TInt bits = 0;
        THeldPtr<CKVString> ignored(c.PublicKeyL(&bits, &error));
        return IntResult(bits, error, aValue);
    }
    default:
        return KErrNone;
    }
}

TInt CCertificateDataAdapter::ExtensionCount() const
{
    return iCertificate->ExtensionCount();
}

// aIndex must be below ExtensionCount(); the extension is used without a null check.
CKVString* CCertificateDataAdapter::ExtensionL(TInt aIndex, TInt* aError) const
{
    return iCertificate->Extension(aIndex)->EncodingL(aError);
}

CKVString* CCertificateDataAdapter::EncodingL(TInt* aError) const
{
    return iCertificate->EncodingL(aError);
}

// The old certificate goes first, so a failed build leaves the adapter without one rather than
// with one that no longer fits the kept values.
TInt CCertificateDataAdapter::BuildObjectL(const std::vector<CKVString*>& aExtensions)
{
    if (iCertificate != nullptr) {
        iCertificate->Release();
        iCertificate = nullptr;
    }
    THeldPtr<CBaseCertificate> certificate(NewOutsideObjectL<CBaseCertificate>(
        iHost, KCertificateObjectId, ECryptoTypeCertificate));
    // The fields only borrow: the strings belong to the adapter and the extensions to the caller,
    // and all must stay alive until BuildL returns. Integers come from the cache, bytes and time
    // texts from the kept values, at the same indices as in the column table.
    TCertificateFields fields;
    fields.iVersion = Cached(0);
    fields.iSerial = Kept(1);
    fields.iSignatureAlgorithm = Kept(2);
    fields.iSignature = Kept(3);
    fields.iSignatureUnusedBits = Cached(4);
    fields.iIssuer = Kept(5);
    fields.iNotBefore = Kept(6);
    fields.iNotBeforeFormat = KeptFormat(6);
    fields.iNotAfter = Kept(7);
    fields.iNotAfterFormat = KeptFormat(7);
    fields.iSubject = Kept(8);
    fields.iPublicKeyAlgorithm = Kept(9);
    fields.iPublicKey = Kept(10);
    fields.iPublicKeyUnusedBits = Cached(11);
    fields.iExtensions = aExtensions.data();
    fields.iExtensionCount = TInt(aExtensions.size());
    const TInt result = certificate->BuildL(fields);
    // Ownership moves to the adapter only on success; otherwise the half-built certificate is
    // released on return.
    if (result == KErrNone)
        iCertificate = certificate.release();
    return result;
}
