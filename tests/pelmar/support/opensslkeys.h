// OpenSSL's side of the RSA tests: keys made by OpenSSL and its operations
// on them, to compare the modules with.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "kvcommon/types.h"

using TBytes = std::vector<TUint8>;

struct TPkeyFree
{
    void operator()(EVP_PKEY* aKey) const { EVP_PKEY_free(aKey); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;

// A new RSA key of aBits bits with e = 65537.
TPkey NewOpenSslRsaKey(int aBits);
// The key as PKCS#1 RSAPrivateKey and RSAPublicKey DER.
TBytes PrivateKeyDer(EVP_PKEY* aKey);
TBytes PublicKeyDer(EVP_PKEY* aKey);
// The key read from PKCS#1 RSAPrivateKey DER, or null.
TPkey KeyFromPrivateDer(const TBytes& aDer);
TPkey KeyFromPublicDer(const TBytes& aDer);

// Raw (unpadded) private and public operations, and PKCS#1 v1.5 ones.
TBytes RawPrivate(EVP_PKEY* aKey, const TBytes& aInput);
TBytes RawPublic(EVP_PKEY* aKey, const TBytes& aInput);
// PKCS#1 v1.5 signature over aMessage with SHA-1 (aSha256 false) or SHA-256.
TBytes SignPkcs1(EVP_PKEY* aKey, const TBytes& aMessage, bool aSha256);
bool VerifyPkcs1(EVP_PKEY* aKey, const TBytes& aMessage, const TBytes& aSignature, bool aSha256);
TBytes EncryptPkcs1(EVP_PKEY* aKey, const TBytes& aMessage);
// Empty when OpenSSL refuses the block.
TBytes DecryptPkcs1(EVP_PKEY* aKey, const TBytes& aCipher);
// EVP_PKEY_check on the private key.
bool KeyCheckPasses(EVP_PKEY* aKey);

// The bytes of a module string, which is released.
class CKVString;
TBytes Take(CKVString* aString);
