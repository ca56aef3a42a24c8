/*
 * Decodes a CMS SignedData that has one signer, hands out its content and the signer's issuer and
 * serial number, and checks the signature against a certificate the caller supplies. DecodeL must
 * succeed first; until then the readers return null and the checks answer
 * KErrCryptoNotInitialised. The issuer and serial pointers are borrowed from inside the decoded
 * structure, so the three fields change together, and only after a new encoding has passed every
 * test. A failed decode therefore leaves the earlier signature in use.
 */
#include "esignature.h"

#include <openssl/err.h>

#include "common/cms.h"
#include "common/der.h"
#include "common/names.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

// Signatures larger than this are refused before parsing.
constexpr TInt KMaxSignature = 16 << 20;

struct TFree
{
    void operator()(CMS_ContentInfo* aCms) const noexcept { CMS_ContentInfo_free(aCms); }
    // Frees the stack alone, not the certificates in it: Verify pushes a certificate it does not
    // own.
    void operator()(STACK_OF(X509) * aStack) const noexcept { sk_X509_free(aStack); }
};
template <typename T>
using TOwn = std::unique_ptr<T, TFree>;

CKVString* BytesL(const TUint8* aData, int aLength)
{
    return CBufData::NewFromDataL(aData, aLength);
}

} // namespace

CBaseCryptoObject* CESignature::NewL(MCryptoHost* aHost)
{
    THeldPtr<CESignature> self(new CESignature(aHost));
    self->SetType(ECryptoTypeESignature);
    return NamedL(self.release(), KNameESignature, sizeof KNameESignature);
}

void CESignature::Release()
{
    delete this;
}

CESignature::~CESignature()
{
    CMS_ContentInfo_free(iCms);
}

TInt CESignature::DecodeL(const CBufData& aEncoded)
{
    const TInt length = aEncoded.Length();
    if (aEncoded.Ptr() == nullptr || length <= 0 || length > KMaxSignature)
        return KErrSecurityMalformed;
    const TUint8* p = aEncoded.Ptr();
    TOwn<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, length));
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // d2i moves p past what it consumed, so comparing it with the end refuses trailing bytes after
    // a well-formed structure.
    bool ok = cms && p == aEncoded.Ptr() + length &&
              OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed;
    if (ok) {
        ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
        ASN1_OCTET_STRING* keyId = nullptr;
        // A detached signature has a null content here and is refused, which lets SignedContentL
        // dereference the content unchecked. A signer named by key identifier yields no issuer or
        // serial and is refused too.
        ok = content != nullptr && *content != nullptr && signers != nullptr &&
             sk_CMS_SignerInfo_num(signers) == 1 &&
             CMS_SignerInfo_get0_signer_id(sk_CMS_SignerInfo_value(signers, 0), &keyId, &issuer,
                                           &serial) == 1 &&
             issuer != nullptr && serial != nullptr;
    }
    ERR_clear_error();
    if (!ok)
        return KErrSecurityMalformed;
    // The old structure goes only now, since iIssuer and iSerial point into it until they are
    // replaced below.
    CMS_ContentInfo_free(iCms);
    iCms = cms.release();
    iIssuer = issuer;
    iSerial = serial;
    return KErrNone;
}

CKVString* CESignature::SignedContentL(TInt)
{
    if (iCms == nullptr)
        return nullptr;
    const ASN1_OCTET_STRING* content = *CMS_get0_content(iCms);
    return BytesL(ASN1_STRING_get0_data(content), ASN1_STRING_length(content));
}

CKVString* CESignature::SignerIdPart1L(TInt)
{
    if (iCms == nullptr)
        return nullptr;
    const TBytes der = DerOfL(i2d_X509_NAME, iIssuer);
    return BytesL(der.data(), int(der.size()));
}

CKVString* CESignature::SignerIdPart2L(TInt* aError)
{
    if (iCms == nullptr) {
        if (aError != nullptr)
            *aError = KErrCryptoNotInitialised;
        return nullptr;
    }
    // The INTEGER's content octets, as the storage looks serials up.
    const TBytes der = DerOfL(i2d_ASN1_INTEGER, iSerial);
    if (der.size() <= 2)
        User::Leave(KErrCryptoLibrary);
    // Skips the tag and the length. A serial encoded as 02 03 01 E2 40 has header 2 and gives 01
    // E2 40; a long-form length octet such as 0x81 adds one more octet to skip.
    std::size_t header = 2;
    if (der[1] & 0x80)
        header += der[1] & 0x7F;
    CKVString* out = BytesL(der.data() + header, int(der.size() - header));
    if (aError != nullptr)
        *aError = KErrNone;
    return out;
}

TInt CESignature::VerifyL(const CBaseCertificate& aCertificate)
{
    if (iCms == nullptr)
        return KErrCryptoNotInitialised;
    TX509 cert = Cms::X509Of(aCertificate);
    if (!cert)
        return KErrSecurityMalformed;
    return Verify(cert.get());
}

// CMS_verify checks both the signed attributes and the digest of the embedded content.
// CMS_NOINTERN keeps certificates carried in the message from being picked as the signer.
TInt CESignature::Verify(X509* aCertificate)
{
    if (iCms == nullptr)
        return KErrCryptoNotInitialised;
    TOwn<STACK_OF(X509)> certs(sk_X509_new_null());
    if (!certs || !sk_X509_push(certs.get(), aCertificate))
        throw std::bad_alloc();
    // Only the given certificate may be the signer; its own chain is the
    // storage's to check.
    const int verified = CMS_verify(iCms, certs.get(), nullptr, nullptr, nullptr,
                                    CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN | CMS_BINARY);
    // Failed checks leave entries in the thread's OpenSSL error queue, where a later caller could
    // mistake them for its own.
    ERR_clear_error();
    return verified == 1 ? KErrNone : KErrSecurityBadProof;
}
