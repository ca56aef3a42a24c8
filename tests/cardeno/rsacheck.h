// Checks of the card's RSA results with OpenSSL, from the modulus the card
// gives (public exponent 65537).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "testutil.h"

namespace cardtest {

// Builds a public key from the modulus and the fixed exponent. The caller owns the result and
// frees it.
inline EVP_PKEY* PublicKey(const TBytes& aModulus)
{
    BIGNUM* n = BN_bin2bn(aModulus.data(), int(aModulus.size()), nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    // The builder refers to n and e until this call copies them out, so they are freed only
    // afterwards.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return key;
}

// A PKCS#1 v1.5 signature over aData as the card was given it.
inline bool VerifySignature(const TBytes& aModulus, const TBytes& aData, const TBytes& aSignature)
{
    EVP_PKEY* key = PublicKey(aModulus);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    // No digest is set, so the data is compared as it stands and must already hold its DigestInfo.
    // A step that fails counts as a bad signature, and only 1 means a match, since errors are
    // negative.
    bool good = EVP_PKEY_verify_init(context) > 0 &&
                EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0 &&
                EVP_PKEY_verify(context, aSignature.data(), aSignature.size(), aData.data(),
                                aData.size()) == 1;
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    return good;
}

inline TBytes EncryptTo(const TBytes& aModulus, const TBytes& aData)
{
    EVP_PKEY* key = PublicKey(aModulus);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    // Room for a modulus of up to 4096 bits. The length goes in as this room and comes back as the
    // size used.
    TBytes out(512);
    size_t length = out.size();
    EVP_PKEY_encrypt_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    if (EVP_PKEY_encrypt(context, out.data(), &length, aData.data(), aData.size()) <= 0)
        length = 0;
    // A failed encryption gives an empty vector, which the caller's size check notices.
    out.resize(length);
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    return out;
}

} // namespace cardtest
