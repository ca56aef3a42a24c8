// The module's uses of OpenSSL, each a leaving call: random bytes, HMAC and
// HKDF over SHA-256, AES-256-GCM, X25519, signatures checked against a
// certificate, and certificate paths to a trusted authority.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "secret.h"
#include "wire.h"

struct TPkeyFree
{
    void operator()(EVP_PKEY* aKey) const noexcept { EVP_PKEY_free(aKey); }
};
struct TX509Free
{
    void operator()(X509* aCert) const noexcept { X509_free(aCert); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;
using TX509 = std::unique_ptr<X509, TX509Free>;

namespace Ossl {

constexpr std::size_t KGcmNonceLength = 12;
constexpr std::size_t KGcmTagLength = 16;
constexpr std::size_t KX25519Length = 32;

void RandomL(TUint8* aOut, std::size_t aLength);
TBytes RandomL(std::size_t aLength);
TSecret HmacSha256L(const TUint8* aKey, std::size_t aKeyLength, const TUint8* aData,
                    std::size_t aLength);
TBytes Sha256L(const TUint8* aData, std::size_t aLength);
TSecret HkdfL(const TSecret& aKey, const TBytes& aSalt, const std::string& aInfo,
              std::size_t aLength);

// Nonce, ciphertext and tag; aAad is authenticated, not enciphered.
TBytes SealL(const TSecret& aKey, const TUint8* aPlain, std::size_t aLength, const TBytes& aAad);
// False when the tag does not verify or the input is short; aPlain then empty.
bool OpenL(const TSecret& aKey, const TUint8* aSealed, std::size_t aLength, const TBytes& aAad,
           TSecret& aPlain);

TPkey NewX25519L();
TBytes X25519PublicL(EVP_PKEY* aKey);
// Leaves KErrSecurityMalformed for a bad public value.
TSecret X25519SharedL(EVP_PKEY* aKey, const TBytes& aPeerPublic);

TX509 ParseCertificate(const TUint8* aDer, std::size_t aLength);
TBytes CertificateDerL(X509* aCert);
// A SHA-256 signature by aKey (RSA PKCS#1 v1.5 or ECDSA).
TBytes SignL(EVP_PKEY* aKey, const TUint8* aData, std::size_t aLength);
bool VerifyL(X509* aCert, const TUint8* aData, std::size_t aLength, const TBytes& aSignature);
// Whether aChain[0] chains through the rest to one of aAnchors, valid at
// aNow (seconds since 1970) for a client or server of this system.
bool VerifyChainL(const std::vector<TX509>& aChain, const std::vector<TX509>& aAnchors,
                  std::int64_t aNow);
// Whether the certificate names aAddress (an e-mail or URI subject
// alternative name, or the common name), compared without case.
bool NamesAddress(X509* aCert, const std::string& aAddress);
// The certificate's first e-mail alternative name; empty when none.
std::string EmailAddressOf(X509* aCert);

} // namespace Ossl
