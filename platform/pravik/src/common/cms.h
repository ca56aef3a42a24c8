// CMS envelopes: a content sealed (AES-256-GCM, authenticated) for the
// holders of some certificates, RSA or EC alike, and opened with one of
// their keys.
#pragma once

#include <vector>

#include "cryptoapi/certificate.h"
#include "ossl.h"

namespace Cms {

// An OpenSSL copy of a host certificate; null when it does not parse.
TX509 X509Of(const CBaseCertificate& aCertificate);
// A host certificate object (22) for aCert, owned by the caller.
CBaseCertificate* HostCertificateL(MCryptoHost* aHost, X509* aCert);
// Whether the certificate's key can receive an envelope.
bool CanReceive(X509* aCert);
TBytes SealL(const TUint8* aContent, std::size_t aLength, const std::vector<TX509>& aRecipients);
// 0 with the content, KErrSecurityMalformed, KErrSecurityNotRecipient or
// KErrSecurityBadProof.
TInt OpenL(const TUint8* aEnvelope, std::size_t aLength, EVP_PKEY* aKey, X509* aCert,
           TSecret& aContent);

} // namespace Cms
