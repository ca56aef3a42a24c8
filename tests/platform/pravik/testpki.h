// Authorities, certificates and keys made by the tests (EC P-256), and the
// identity files the security session reads.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace testpki {

struct TKeyFree
{
    void operator()(EVP_PKEY* aKey) const noexcept { EVP_PKEY_free(aKey); }
};
struct TCertFree
{
    void operator()(X509* aCert) const noexcept { X509_free(aCert); }
};
using TKey = std::shared_ptr<EVP_PKEY>;
using TCert = std::shared_ptr<X509>;

struct TIdentity
{
    TKey iKey;
    TCert iCert;
    // The certificate's authorities, nearest first, the root last.
    std::vector<TCert> iAuthorities;

    std::vector<unsigned char> Der() const;
    // DER of the certificate and its authorities, in that order.
    std::vector<std::vector<unsigned char>> ChainDer() const;
};

TIdentity NewAuthority(const std::string& aName);
// A certificate for aAddress (common name and e-mail alternative name)
// issued by aIssuer, valid from aFromDays to aToDays around now.
TIdentity NewIdentity(const TIdentity& aIssuer, const std::string& aAddress, int aFromDays = -1,
                      int aToDays = 30);
// The same for a key made elsewhere (a card's), of which only the public
// half may be known.
TIdentity NewIdentityForKey(const TIdentity& aIssuer, const std::string& aAddress, TKey aKey);
// identity.crt and identity.key (sealed with aPin) in aDirectory.
void WriteIdentityFiles(const std::string& aDirectory, const TIdentity& aIdentity,
                        const std::string& aPin);

} // namespace testpki
