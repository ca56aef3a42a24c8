/*
 * Builds a CMS SignedData whose signature value is made elsewhere. InitL assembles the content,
 * the certificate and the signed attributes; ToBeSignedL gives out the bytes to sign;
 * SetSignatureValueL stores the result; EncodeL then writes the whole structure. iSigner points
 * into iCms, so Reset clears the two together along with iSigned. Each InitL starts afresh, and
 * the steps after it refuse to work until it has succeeded.
 */
#include "esigncreator.h"

#include <openssl/err.h>

#include <algorithm>
#include <ctime>

#include "common/der.h"
#include "common/names.h"
#include "common/timeseconds.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

// SHA-256 as OID content octets.
constexpr TUint8 KSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
// CMS_PARTIAL keeps CMS_sign from finalising the structure while content and attributes are still
// to come. CMS_NOSMIMECAP leaves out the capabilities attribute, so the signed set holds just what
// BuildL adds.
constexpr int KFlags = CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP;

// Writes a DER length. 105 fits the short form and becomes 69; 300 is 0x012C, so the loop collects
// 2C then 01, and the output is 82 01 2C, highest octet first.
void AppendLength(TBytes& aOut, std::size_t aLength)
{
    if (aLength < 0x80) {
        aOut.push_back(TUint8(aLength));
        return;
    }
    TUint8 digits[sizeof(std::size_t)];
    int count = 0;
    for (std::size_t n = aLength; n != 0; n >>= 8)
        digits[count++] = TUint8(n);
    aOut.push_back(TUint8(0x80 | count));
    while (count > 0)
        aOut.push_back(digits[--count]);
}

// The signed attributes as the signature covers them: a DER SET OF, its
// members in the order of their encodings.
TBytes SignedAttributesL(CMS_SignerInfo* aSigner)
{
    std::vector<TBytes> attributes;
    for (int i = 0; i < CMS_signed_get_attr_count(aSigner); ++i) {
        attributes.push_back(DerOfL(i2d_X509_ATTRIBUTE, CMS_signed_get_attr(aSigner, i)));
    }
    // Comparing the byte vectors lexicographically gives the order DER asks of a SET OF; another
    // order would change the signed bytes.
    std::sort(attributes.begin(), attributes.end());
    std::size_t total = 0;
    for (const TBytes& der : attributes)
        total += der.size();
    // The signature covers the attributes under the SET tag 0x31, although inside the SignerInfo
    // they are stored under an implicit context tag.
    TBytes out{0x31};
    AppendLength(out, total);
    for (const TBytes& der : attributes)
        out.insert(out.end(), der.begin(), der.end());
    return out;
}

// The caller owns the result. Null means the time could not be converted, which makes BuildL fail.
ASN1_TIME* TimeOf(const STimeData& aTime)
{
    const std::int64_t seconds = SecondsOf(aTime);
    return seconds == -1 ? nullptr : ASN1_TIME_set(nullptr, time_t(seconds));
}

} // namespace

CBaseCryptoObject* CESignCreator::NewL(MCryptoHost* aHost)
{
    THeldPtr<CESignCreator> self(new CESignCreator(aHost));
    self->SetType(ECryptoTypeESignCreator);
    return NamedL(self.release(), KNameESignCreator, sizeof KNameESignCreator);
}

void CESignCreator::Release()
{
    delete this;
}

CESignCreator::~CESignCreator()
{
    Reset();
}

void CESignCreator::Reset()
{
    CMS_ContentInfo_free(iCms);
    iCms = nullptr;
    iSigner = nullptr;
    iSigned = false;
}

CMS_ContentInfo* CESignCreator::BuildL(X509* aSigner, const CKVString& aContent,
                                       const STimeData& aTime)
{
    // Hashed before the CMS structure exists, so a leave here has nothing to free.
    const TBytes digest = Ossl::Sha256L(aContent.Ptr(), std::size_t(aContent.Length()));
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, KFlags);
    if (cms == nullptr)
        return nullptr;
    // The certificate's own public key stands in for the signing key: the
    // signature is set later from outside.
    CMS_SignerInfo* signer =
        CMS_add1_signer(cms, aSigner, X509_get0_pubkey(aSigner), EVP_sha256(), KFlags);
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    ASN1_TIME* time = TimeOf(aTime);
    // The chain stops at the first failure, so signer and content are tested before they are used.
    // ASN1_TIME_set chooses between UTCTime and GeneralizedTime by year, hence time->type rather
    // than a fixed type.
    const bool ok =
        signer != nullptr && content != nullptr && time != nullptr &&
        (*content != nullptr || (*content = ASN1_OCTET_STRING_new()) != nullptr) &&
        ASN1_OCTET_STRING_set(*content, aContent.Ptr(), aContent.Length()) == 1 &&
        CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                    OBJ_nid2obj(NID_pkcs7_data), -1) == 1 &&
        CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time, -1) == 1 &&
        CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                    digest.data(), int(digest.size())) == 1;
    // The attribute holds its own copy, so the local time is freed on success and failure alike.
    ASN1_TIME_free(time);
    if (!ok) {
        // This frees the signer as well, which is why iSigner is set only past this point.
        CMS_ContentInfo_free(cms);
        return nullptr;
    }
    iSigner = signer;
    return cms;
}

TInt CESignCreator::InitL(const CKVString& aDigestAlgorithm, const CKVString& aContent,
                          const CKVString& aSignerCertificate, const STimeData& aTime)
{
    // Done before any check, so a refused call also drops whatever was being built.
    Reset();
    if (aDigestAlgorithm.Length() != TInt(sizeof KSha256Oid) ||
        std::memcmp(aDigestAlgorithm.Ptr(), KSha256Oid, sizeof KSha256Oid) != 0)
        return KErrCryptoNotSupported;
    // Empty content is valid and may come with a null pointer.
    if (aContent.Length() < 0 || (aContent.Length() > 0 && aContent.Ptr() == nullptr))
        return KErrCryptoArgument;
    TX509 signer =
        Ossl::ParseCertificate(aSignerCertificate.Ptr(), std::size_t(aSignerCertificate.Length()));
    if (!signer)
        return KErrSecurityMalformed;
    iCms = BuildL(signer.get(), aContent, aTime);
    if (iCms == nullptr) {
        ERR_clear_error();
        return KErrCryptoLibrary;
    }
    return KErrNone;
}

CKVString* CESignCreator::ToBeSignedL(TInt, TInt)
{
    if (iCms == nullptr)
        return nullptr;
    // Reads the structure without changing it, so repeated calls give the same bytes until the
    // next InitL.
    const TBytes attributes = SignedAttributesL(iSigner);
    return CBufData::NewFromDataL(attributes.data(), TInt(attributes.size()));
}

TInt CESignCreator::SetSignatureValueL(const CKVString& aSignature, TInt)
{
    if (iCms == nullptr)
        return KErrCryptoNotInitialised;
    if (aSignature.Length() <= 0)
        return KErrCryptoArgument;
    // ASN1_STRING_set copies the value, so the caller keeps its buffer and a second call replaces
    // the first signature.
    if (ASN1_STRING_set(CMS_SignerInfo_get0_signature(iSigner), aSignature.Ptr(),
                        aSignature.Length()) != 1)
        throw std::bad_alloc();
    iSigned = true;
    return KErrNone;
}

CKVString* CESignCreator::EncodeL(TInt* aError)
{
    TInt error = KErrCryptoNotInitialised;
    CKVString* result = nullptr;
    // iSigned implies a live iCms, because only SetSignatureValueL sets it and Reset clears both.
    if (iSigned) {
        const int length = i2d_CMS_ContentInfo(iCms, nullptr);
        error = KErrCryptoLibrary;
        if (length > 0) {
            CBufData* out = CBufData::NewL(length);
            // The call with null above only measures. The writing call advances its pointer, so it
            // gets a separate one and the buffer's start is kept.
            TUint8* p = out->Ptr();
            i2d_CMS_ContentInfo(iCms, &p);
            result = out;
            error = KErrNone;
        }
        ERR_clear_error();
    }
    if (aError != nullptr)
        *aError = error;
    return result;
}
