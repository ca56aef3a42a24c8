// The token file: the offline-message key and certificate in PKCS#12 under
// the token secret (PBES2 with AES-256 and PBKDF2, HMAC-SHA-256 for the
// whole), so `openssl pkcs12` reads it with the same password. A secret
// holding a zero byte cannot be a password as it stands and is given as its
// lower-case hexadecimal text.
#pragma once

#include "common/ossl.h"

namespace TokenFile {

// The largest token file taken in.
constexpr std::size_t KMaxSize = 256 * 1024;

TBytes MakeL(EVP_PKEY* aKey, X509* aCert, const TSecret& aSecret);
// Whether the bytes are one PKCS#12 structure.
bool IsTokenFile(const TBytes& aFile);
// 0 with the key and certificate, KErrSecurityWrongSecret or
// KErrSecurityKeyFailed.
TInt OpenL(const TBytes& aFile, const TSecret& aSecret, TPkey& aKey, TX509& aCert);

} // namespace TokenFile
