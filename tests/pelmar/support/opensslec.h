// OpenSSL's side of the elliptic-curve and Diffie-Hellman tests, all in
// OpenSSL's default context.
#pragma once

#include <string>

#include "opensslkeys.h"

// A new key pair on the group ("prime256v1", "secp521r1", "dh_2048_224"...).
TPkey NewOpenSslKey(const char* aType, const char* aGroup);
// The uncompressed point, and the scalar big-endian without leading zeros.
TBytes EcPoint(EVP_PKEY* aKey);
TBytes EcScalar(EVP_PKEY* aKey);
// A public key from an uncompressed point, or null.
TPkey EcPublicKey(const char* aGroup, const TBytes& aPoint);
TBytes EcdsaSign(EVP_PKEY* aKey, const TBytes& aDigest);
bool EcdsaVerify(EVP_PKEY* aKey, const TBytes& aDigest, const TBytes& aSignature);
// The agreed secret (padded to the modulus for Diffie-Hellman).
TBytes Derive(EVP_PKEY* aOwn, EVP_PKEY* aPeer);
// A big-number parameter of the key (OSSL_PKEY_PARAM_...), big-endian.
TBytes BnParam(EVP_PKEY* aKey, const char* aName);
// A Diffie-Hellman public key on the group with the public value aY.
TPkey DhPublicKey(const char* aGroup, const TBytes& aY);

// DER: one element of that tag around the content; an INTEGER from
// unsigned big-endian bytes (a 00 added when the top bit is set).
TBytes Der(TUint8 aTag, const TBytes& aContent);
TBytes DerInteger(const TBytes& aUnsigned);
TBytes Concat(std::initializer_list<TBytes> aParts);
