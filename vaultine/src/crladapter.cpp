/*
 * Presents a CRL as a row of numbered columns, and builds a CRL back from such a row. An adapter
 * starts either from a parsed object, which it adopts, or with no object until BuildObjectL makes
 * one from the column values. ObjectFieldL reads single columns out of the held object, and
 * BuildObjectL is its reverse, so the two must agree on what each number means. The held CRL
 * belongs to the adapter and is released with it.
 */
#include "vaultine/crladapter.h"

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "objectfields.h"

namespace {

// A row's position is its column number: "issuer" is 2 here, in KCompared, in ObjectFieldL and in
// BuildObjectL. Moving a row means changing all of these together.
constexpr TColumnInfo KColumns[] = {
    {"version", IDataAdapter::EDataInt},
    {"sigalgo", IDataAdapter::EDataBytes},
    {"issuer", IDataAdapter::EDataBytes},
    {"thisupdate", IDataAdapter::EDataTime},
    {"nextupdate", IDataAdapter::EDataTime},
    {"sigvalue", IDataAdapter::EDataBytes},
    {"sigappbits", IDataAdapter::EDataInt},
    {"revokedcerts", IDataAdapter::EDataBytes},
    {"extensions", IDataAdapter::EDataBytes},
    {"id", IDataAdapter::EDataId},
    {"hashsha1", IDataAdapter::EDataBytes},
    {"hashsha256", IDataAdapter::EDataBytes},
    {"hashsha384", IDataAdapter::EDataBytes},
    {"hashsha512", IDataAdapter::EDataBytes},
    {"hashmd5", IDataAdapter::EDataBytes},
    {"hashripemd160", IDataAdapter::EDataBytes},
};
// Compared in this order by IsEqual, then the number of revoked entries.
constexpr TInt KCompared[] = {0, 1, 2, 3, 4};

} // namespace

CCRLDataAdapter::CCRLDataAdapter(MCryptoHost* aHost) : CObjectAdapter(aHost, KColumns, KCompared)
{
}

CCRLDataAdapter::~CCRLDataAdapter()
{
    if (iCrl != nullptr)
        iCrl->Release();
}

CCRLDataAdapter* CCRLDataAdapter::NewL(MCryptoHost* aHost)
{
    return new CCRLDataAdapter(aHost);
}

CCRLDataAdapter* CCRLDataAdapter::NewFromObjectL(CBaseCrl* aCrl, MCryptoHost* aHost)
{
    // Held before the adapter is allocated, so that a leave there still releases the caller's CRL.
    THeldPtr<CBaseCrl> crl(aCrl);
    THeldPtr<CCRLDataAdapter> adapter(new CCRLDataAdapter(aHost));
    adapter->iCrl = crl.release();
    adapter->AdoptObjectL();
    return adapter.release();
}

CCRLDataAdapter* CCRLDataAdapter::NewFromDerL(const CKVString& aDer, MCryptoHost* aHost,
                                              TInt& aError)
{
    THeldPtr<CBaseCrl> crl(NewOutsideObjectL<CBaseCrl>(aHost, KCrlObjectId, ECryptoTypeCrl));
    aError = crl->ParseDerL(aDer.Ptr(), aDer.Length());
    // On a parse error the caller gets null and the code in aError; the half-filled object is
    // released by its holder.
    if (aError != KErrNone)
        return nullptr;
    return NewFromObjectL(crl.release(), aHost);
}

TInt CCRLDataAdapter::ObjectFieldL(TInt aIndex, TFieldValue& aValue)
{
    const CBaseCrl& c = *iCrl;
    TInt error = KErrNone;
    switch (aIndex) {
    case 0:
        return IntResult(c.VersionL(&error), error, aValue);
    case 1:
        return BytesResult(c.SignatureAlgorithmL(&error), error, aValue);
    case 2:
        return BytesResult(c.IssuerL(&error), error, aValue);
    case 3:
    case 4: {
        // Both times come with a format number, which TimeResultL needs beside the text.
        TInt format = 0;
        CKVString* text =
            aIndex == 3 ? c.ThisUpdateL(&format, &error) : c.NextUpdateL(&format, &error);
        return TimeResultL(text, format, error, aValue);
    }
    case 5:
        return BytesResult(c.SignatureL(nullptr, &error), error, aValue);
    case 6: {
        TInt bits = 0;
        // The unused-bit count comes only as a by-product of reading the signature; the string
        // itself is held just so that it is released.
        THeldPtr<CKVString> ignored(c.SignatureL(&bits, &error));
        return IntResult(bits, error, aValue);
    }
    case 7:
        return BytesResult(c.RevokedL(&error), error, aValue);
    // Columns from 8 up are not read here: aValue stays as it was.
    default:
        return KErrNone;
    }
}

TInt CCRLDataAdapter::ExtensionCount() const
{
    return iCrl->ExtensionCount();
}

CKVString* CCRLDataAdapter::ExtensionL(TInt aIndex, TInt* aError) const
{
    return iCrl->Extension(aIndex)->EncodingL(aError);
}

CKVString* CCRLDataAdapter::EncodingL(TInt* aError) const
{
    return iCrl->EncodingL(aError);
}

TInt CCRLDataAdapter::BuildObjectL(const std::vector<CKVString*>& aExtensions)
{
    // The old object goes first, so after a failed build iCrl is null, not a stale CRL.
    if (iCrl != nullptr) {
        iCrl->Release();
        iCrl = nullptr;
    }
    THeldPtr<CBaseCrl> crl(NewOutsideObjectL<CBaseCrl>(iHost, KCrlObjectId, ECryptoTypeCrl));
    TCrlFields fields;
    fields.iVersion = Cached(0);
    fields.iSignatureAlgorithm = Kept(1);
    fields.iIssuer = Kept(2);
    fields.iThisUpdate = Kept(3);
    fields.iThisUpdateFormat = KeptFormat(3);
    fields.iNextUpdate = Kept(4);
    fields.iNextUpdateFormat = KeptFormat(4);
    fields.iSignature = Kept(5);
    fields.iSignatureUnusedBits = Cached(6);
    fields.iRevoked = Kept(7);
    // Points into the caller's vector, which has to outlive the BuildL call below.
    fields.iExtensions = aExtensions.data();
    fields.iExtensionCount = TInt(aExtensions.size());
    const TInt result = crl->BuildL(fields);
    if (result == KErrNone)
        iCrl = crl.release();
    return result;
}

TBool CCRLDataAdapter::IsEqualObject(CObjectAdapter& aOther)
{
    // The cast gives null for another kind of adapter, which then counts as unequal. Only the
    // number of revoked entries is compared, not the entries.
    auto* other = dynamic_cast<CCRLDataAdapter*>(&aOther);
    return other != nullptr && iCrl != nullptr && other->iCrl != nullptr &&
           iCrl->RevokedCount() == other->iCrl->RevokedCount();
}
