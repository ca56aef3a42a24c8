/*
 * Seals content for a set of certificates, opens it with one recipient's key, and carries
 * certificates between the host's objects and OpenSSL's by way of DER. OpenL works in stages,
 * parsing, type, recipient and then content, and each stage has its own error code, so the order
 * decides what the caller is told. Where OpenSSL refuses an envelope, its error queue is cleared
 * so that stale entries do not confuse a later call.
 */
#include "cms.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include "cryptoapi/errors.h"
#include "der.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"
#include "released.h"

namespace {

// The stack's deleter frees the stack alone: SealL only borrows the recipients' certificates,
// which stay the caller's.
struct TFree
{
    void operator()(CMS_ContentInfo* aCms) const noexcept { CMS_ContentInfo_free(aCms); }
    void operator()(BIO* aBio) const noexcept { BIO_free(aBio); }
    void operator()(STACK_OF(X509) * aStack) const noexcept { sk_X509_free(aStack); }
};
template <typename T>
using TOwn = std::unique_ptr<T, TFree>;

// Envelopes larger than this are refused before parsing.
constexpr std::size_t KMaxEnvelope = std::size_t(64) << 20;

} // namespace

namespace Cms {

TX509 X509Of(const CBaseCertificate& aCertificate)
{
    TInt error = KErrNone;
    TReleased<CKVString> der(aCertificate.EncodingL(&error));
    if (!der || error != KErrNone)
        return nullptr;
    return Ossl::ParseCertificate(der->Ptr(), std::size_t(der->Length()));
}

CBaseCertificate* HostCertificateL(MCryptoHost* aHost, X509* aCert)
{
    if (aHost == nullptr)
        User::Leave(KErrSecurityObjectMissing);
    const TBytes der = Ossl::CertificateDerL(aCert);
    CBaseCryptoObject* object = aHost->CreateObjectL(22, ECryptoTypeCertificate);
    auto* cert = dynamic_cast<CBaseCertificate*>(object);
    // An object of another type is released here, because the leave would otherwise lose it.
    if (cert == nullptr) {
        if (object != nullptr)
            object->Release();
        User::Leave(KErrSecurityObjectMissing);
    }
    // Releases the new certificate if parsing makes the next line leave.
    TReleased<CBaseCertificate> held(cert);
    User::LeaveIfError(cert->ParseDerL(der.data(), TInt(der.size())));
    return held.release();
}

// CMS wraps the content key with RSA directly and with EC through key agreement; CMS_encrypt picks
// the way from the key's type.
bool CanReceive(X509* aCert)
{
    EVP_PKEY* key = X509_get0_pubkey(aCert);
    return key != nullptr && (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "EC"));
}

TBytes SealL(const TUint8* aContent, std::size_t aLength, const std::vector<TX509>& aRecipients)
{
    TOwn<STACK_OF(X509)> certs(sk_X509_new_null());
    if (!certs)
        throw std::bad_alloc();
    for (const TX509& cert : aRecipients)
        if (!sk_X509_push(certs.get(), cert.get()))
            throw std::bad_alloc();
    // The BIO reads aContent in place without copying. Encryption is finished inside CMS_encrypt,
    // so the content need not outlive this call. CMS_BINARY keeps line endings as they are.
    TOwn<BIO> in(BIO_new_mem_buf(aContent, int(aLength)));
    if (!in)
        throw std::bad_alloc();
    TOwn<CMS_ContentInfo> cms(
        CMS_encrypt(certs.get(), in.get(), EVP_aes_256_gcm(), CMS_BINARY));
    if (!cms) {
        ERR_clear_error();
        User::Leave(KErrCryptoLibrary);
    }
    return DerOfL(i2d_CMS_ContentInfo, cms.get());
}

TInt OpenL(const TUint8* aEnvelope, std::size_t aLength, EVP_PKEY* aKey, X509* aCert,
           TSecret& aContent)
{
    aContent.Wipe();
    if (aEnvelope == nullptr || aLength == 0 || aLength > KMaxEnvelope)
        return KErrSecurityMalformed;
    const TUint8* p = aEnvelope;
    TOwn<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, long(aLength)));
    // d2i leaves p after the last byte it used, so even one byte following the envelope makes it
    // malformed.
    if (!cms || p != aEnvelope + aLength) {
        ERR_clear_error();
        return KErrSecurityMalformed;
    }
    // Takes the authenticated type that SealL writes and also plain enveloped data.
    const int type = OBJ_obj2nid(CMS_get0_type(cms.get()));
    if (type != NID_id_smime_ct_authEnvelopedData && type != NID_pkcs7_enveloped)
        return KErrSecurityMalformed;
    // Find our recipient first, so a foreign envelope is told from a
    // changed one.
    if (CMS_decrypt_set1_pkey_and_peer(cms.get(), aKey, aCert, nullptr) != 1) {
        ERR_clear_error();
        return KErrSecurityNotRecipient;
    }
    // A secure-memory BIO wipes its buffer when freed, so the plaintext does not linger on the
    // heap.
    TOwn<BIO> out(BIO_new(BIO_s_secmem()));
    if (!out)
        throw std::bad_alloc();
    // The key was set above, hence the nulls. A failure here is about the content, such as a GCM
    // tag that does not hold.
    if (CMS_decrypt(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY) != 1) {
        ERR_clear_error();
        return KErrSecurityBadProof;
    }
    char* data = nullptr;
    // data points into out's own buffer, so it has to be used before out is freed.
    const long length = BIO_get_mem_data(out.get(), &data);
    aContent.Assign(reinterpret_cast<const TUint8*>(data), std::size_t(length));
    return KErrNone;
}

} // namespace Cms
