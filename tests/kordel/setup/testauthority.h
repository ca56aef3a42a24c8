// A throw-away authority that certifies PKCS#10 requests as the server
// would, for tests of the set-up against the security module.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace setuptest {

template <typename T, void (*F)(T*)>
struct TFree
{
    void operator()(T* aObject) const noexcept { F(aObject); }
};
using TX509 = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TReq = std::unique_ptr<X509_REQ, TFree<X509_REQ, X509_REQ_free>>;
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;

// A certificate of a throw-away authority for the request's key.
inline std::string Certify(X509_REQ* aRequest)
{
    const TKey authority(EVP_EC_gen("P-256"));
    TX509 certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_set_subject_name(certificate.get(), X509_REQ_get_subject_name(aRequest));
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test authority"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer);
    X509_NAME_free(issuer);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), X509_REQ_get0_pubkey(aRequest));
    X509_sign(certificate.get(), authority.get(), EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), std::size_t(length));
    OPENSSL_free(der);
    return bytes;
}

// The request (DER) decoded.
inline TReq DecodeRequest(const std::string& aDer)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(aDer.data());
    return TReq(d2i_X509_REQ(nullptr, &bytes, long(aDer.size())));
}

} // namespace setuptest
