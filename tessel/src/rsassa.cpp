// EMSA-PKCS1-v1_5: 00 01, FF bytes, 00, then the DER DigestInfo
// SEQUENCE { AlgorithmIdentifier, OCTET STRING digest }.
#include <cstring>

#include "kvcommon/asn1parser.h"
#include "kvcommon/asn1values.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"
#include "pkcs1schemes.h"

namespace {

// SEQUENCE { OBJECT IDENTIFIER (empty), NULL }: the identifier's content is
// filled with the hash OID.
constexpr TUint8 KAlgorithmTemplate[] = {0x30, 0x04, 0x06, 0x00, 0x05, 0x00};
// 00 01, eight FF bytes at least, 00.
constexpr TInt KMinOverhead = 11;

using TElementPtr = THeldPtr<CASN1Prvok>;

// Appends aChild to aParent, which owns it from then on.
void AddChildL(CASN1Prvok& aParent, TElementPtr aChild)
{
    // aChild still owns the element during the call, so a refusal followed by the leave frees it.
    // Ownership is given up only after the parent has accepted it.
    if (!aParent.AddChildL(aChild.get()))
        User::Leave(KErrSchemeBadAlgorithmId);
    aChild.release();
}

// The AlgorithmIdentifier for the record, or null when the one given is not
// readable DER.
TElementPtr AlgorithmIdentifierL(const TRsassaParams& aParams)
{
    // A hash OID takes precedence: iAlgorithmIdentifier is read only when there is none.
    if (aParams.iHashOid == nullptr) {
        const CKVString& given = *aParams.iAlgorithmIdentifier;
        return TElementPtr(CASN1Parser::DecodeL(given.Ptr(), given.Length(), true));
    }
    TElementPtr algorithm(
        CASN1Parser::DecodeL(KAlgorithmTemplate, sizeof(KAlgorithmTemplate), true));
    CASN1Prvok* oid = algorithm ? algorithm->ChildAt(eUniObjectIdentifier, 0) : nullptr;
    // With the 9-byte SHA-256 OID the template's 30 04 06 00 05 00 comes out as 30 0D 06 09, the
    // OID, 05 00.
    if (oid == nullptr || !oid->SetValueFromL(*aParams.iHashOid))
        User::Leave(KErrSchemeBadAlgorithmId);
    return algorithm;
}

} // namespace

C_RSASSA_PKCS1_v1_5* C_RSASSA_PKCS1_v1_5::NewL(MCryptoHost* aHost)
{
    THeldPtr<C_RSASSA_PKCS1_v1_5> self(new C_RSASSA_PKCS1_v1_5(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    self->SetType(ECryptoTypeSignEnScheme);
    return self.release();
}

void C_RSASSA_PKCS1_v1_5::Release()
{
    delete this;
}

TInt C_RSASSA_PKCS1_v1_5::EncodeL(CKVString** aOut, void* aParams)
{
    const auto* params = static_cast<const TRsassaParams*>(aParams);
    if (params == nullptr || aOut == nullptr)
        return KErrSchemeMissingArgument;
    // The size matters only for padding, so a record that wants the bare DigestInfo may leave it
    // zero.
    if (params->iKeySize == 0 && params->iPad)
        return KErrSchemeNoKeySize;
    if (params->iDigest == nullptr ||
        (params->iHashOid == nullptr && params->iAlgorithmIdentifier == nullptr) ||
        (params->iHashOid != nullptr && params->iHashOid->Length() <= 0))
        return KErrSchemeMissingArgument;

    TElementPtr algorithm = AlgorithmIdentifierL(*params);
    if (!algorithm)
        return KErrSchemeBadAlgorithmId;
    TElementPtr digest(CASN1UniOctetString::NewL());
    digest->SetValueFromL(*params->iDigest);
    TElementPtr digestInfo(CASN1UniSequence::NewL());
    AddChildL(*digestInfo, std::move(algorithm));
    AddChildL(*digestInfo, std::move(digest));
    THeldPtr<CBufData> t(digestInfo->EncodeL());
    if (!t)
        return KErrSchemeBadAlgorithmId;
    if (!params->iPad) {
        *aOut = t.release();
        return KErrNone;
    }
    const TInt k = KeyBytes(params->iKeySize);
    // Guarantees at least eight FF bytes. A SHA-256 DigestInfo of 51 bytes needs k of 62 or more,
    // and 62 - 51 - 3 is exactly 8.
    if (k < t->Length() + KMinOverhead)
        return KErrSchemeKeyTooShort;
    THeldPtr<CBufData> block(CBufData::NewL(k));
    TUint8* em = block->Ptr();
    // For 2048 bits and SHA-256, k is 256 and fill is 202: the FF bytes take offsets 2 to 203, the
    // zero 204, and the DigestInfo 205 to 255, ending with the block.
    const TInt fill = k - t->Length() - 3;
    em[0] = 0x00;
    em[1] = 0x01;
    std::memset(em + 2, 0xFF, std::size_t(fill));
    em[2 + fill] = 0x00;
    std::memcpy(em + 3 + fill, t->Ptr(), std::size_t(t->Length()));
    *aOut = block.release();
    return KErrNone;
}

// Builds the block that the record calls for and compares all of it, instead of parsing the one
// received. Padding, algorithm and digest must therefore match byte for byte, and no bytes may
// follow.
TInt C_RSASSA_PKCS1_v1_5::DecodeL(const TUint8* aBlock, TInt aLength, void* aParams)
{
    if (aParams == nullptr)
        return KErrSchemeMissingArgument;
    CKVString* expected = nullptr;
    const TInt error = EncodeL(&expected, aParams);
    // Takes ownership before the error test, so every return below releases the block.
    THeldPtr<CKVString> owner(expected);
    // The reason for a failed encoding is not passed on: a key that is too short, for instance,
    // also gives KErrSchemeBadBlock.
    if (error != KErrNone || expected == nullptr)
        return KErrSchemeBadBlock;
    return CompareBytes(aBlock, aLength, expected->Ptr(), expected->Length()) == 0
               ? KErrNone
               : KErrSchemeBadBlock;
}
