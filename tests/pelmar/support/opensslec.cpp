/*
 * Wraps OpenSSL's provider-style EVP calls so that tests can make elliptic-curve and
 * Diffie-Hellman keys, take out their raw numbers, rebuild public keys from such numbers, and
 * sign, verify or derive with them. Keys travel as owning TPkey values, while operations borrow
 * plain EVP_PKEY pointers. Making, reading, signing and deriving throw through Check when OpenSSL
 * refuses, whereas importing a public key answers null and verifying answers false. The DER
 * helpers use no OpenSSL and only build byte strings.
 */
#include "opensslec.h"

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <stdexcept>

namespace {

void Check(bool aOk, const char* aWhat)
{
    if (!aOk)
        throw std::runtime_error(aWhat);
}

struct TCtxFree
{
    void operator()(EVP_PKEY_CTX* aCtx) const { EVP_PKEY_CTX_free(aCtx); }
};
using TCtx = std::unique_ptr<EVP_PKEY_CTX, TCtxFree>;

// Takes over aBuild and frees it, so a caller must not touch the builder afterwards. The parameter
// array is a separate allocation that has to live until EVP_PKEY_fromdata has read it. Rejected
// data gives a null key instead of an exception.
TPkey FromData(const char* aType, OSSL_PARAM_BLD* aBuild)
{
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(aBuild);
    TCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, aType, nullptr));
    EVP_PKEY* key = nullptr;
    const bool ok = EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                    EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(aBuild);
    return TPkey(ok ? key : nullptr);
}

} // namespace

TPkey NewOpenSslKey(const char* aType, const char* aGroup)
{
    TCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, aType, nullptr));
    EVP_PKEY* key = nullptr;
    // The group can be set only after keygen_init has put the context into key generation, and it
    // must be set before generate.
    Check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_group_name(ctx.get(), aGroup) == 1 &&
              EVP_PKEY_generate(ctx.get(), &key) == 1,
          "key generation");
    return TPkey(key);
}

TBytes EcPoint(EVP_PKEY* aKey)
{
    size_t length = 0;
    Check(EVP_PKEY_get_octet_string_param(aKey, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) == 1,
          "point length");
    // On prime256v1 an uncompressed point takes 65 bytes: the 04 marker and two coordinates of 32.
    TBytes point(length);
    Check(EVP_PKEY_get_octet_string_param(aKey, OSSL_PKEY_PARAM_PUB_KEY, point.data(), length,
                                          &length) == 1,
          "point");
    return point;
}

TBytes BnParam(EVP_PKEY* aKey, const char* aName)
{
    BIGNUM* number = nullptr;
    Check(EVP_PKEY_get_bn_param(aKey, aName, &number) == 1, aName);
    // BN_num_bytes counts significant bytes only, so the result can be shorter than the group's
    // size: a 32-byte scalar that starts with 00 comes back as 31 bytes. Zero gives an empty
    // vector.
    TBytes bytes(size_t(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_clear_free(number);
    return bytes;
}

TBytes EcScalar(EVP_PKEY* aKey)
{
    return BnParam(aKey, OSSL_PKEY_PARAM_PRIV_KEY);
}

TPkey EcPublicKey(const char* aGroup, const TBytes& aPoint)
{
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, aGroup, 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, aPoint.data(), aPoint.size());
    return FromData("EC", build);
}

TPkey DhPublicKey(const char* aGroup, const TBytes& aY)
{
    BIGNUM* y = BN_bin2bn(aY.data(), int(aY.size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, aGroup, 0);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PUB_KEY, y);
    // The builder keeps only a pointer to y until FromData turns it into parameters, so y must be
    // freed after this call and not before.
    TPkey key = FromData("DHX", build);
    BN_free(y);
    return key;
}

// Signs aDigest as it stands, with no hashing here, so the caller hashes first.
TBytes EcdsaSign(EVP_PKEY* aKey, const TBytes& aDigest)
{
    TCtx ctx(EVP_PKEY_CTX_new(aKey, nullptr));
    size_t length = 0;
    Check(EVP_PKEY_sign_init(ctx.get()) == 1 &&
              EVP_PKEY_sign(ctx.get(), nullptr, &length, aDigest.data(), aDigest.size()) == 1,
          "sign length");
    TBytes signature(length);
    Check(EVP_PKEY_sign(ctx.get(), signature.data(), &length, aDigest.data(), aDigest.size()) == 1,
          "sign");
    // The first call reports an upper bound, because the two DER integers in a signature vary in
    // length. On prime256v1 the bound is 72 bytes and a signature may take 70, so the unused tail
    // is cut off.
    signature.resize(length);
    return signature;
}

bool EcdsaVerify(EVP_PKEY* aKey, const TBytes& aDigest, const TBytes& aSignature)
{
    TCtx ctx(EVP_PKEY_CTX_new(aKey, nullptr));
    // Comparing with 1 makes a wrong signature (0) and a malformed one (negative) both come out as
    // false.
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), aSignature.data(), aSignature.size(), aDigest.data(),
                           aDigest.size()) == 1;
}

TBytes Derive(EVP_PKEY* aOwn, EVP_PKEY* aPeer)
{
    TCtx ctx(EVP_PKEY_CTX_new(aOwn, nullptr));
    size_t length = 0;
    Check(EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), aPeer) == 1,
          "derive init");
    // Without padding OpenSSL strips leading zero bytes from a Diffie-Hellman secret, so about one
    // secret in 256 would be shorter than the modulus.
    if (EVP_PKEY_is_a(aOwn, "DHX") || EVP_PKEY_is_a(aOwn, "DH"))
        Check(EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) == 1, "pad");
    Check(EVP_PKEY_derive(ctx.get(), nullptr, &length) == 1, "derive length");
    TBytes secret(length);
    Check(EVP_PKEY_derive(ctx.get(), secret.data(), &length) == 1, "derive");
    secret.resize(length);
    return secret;
}

// Writes the shortest length form for contents up to 65535 bytes: 100 bytes give 64, 200 give 81
// C8, and 300 give 82 01 2C.
TBytes Der(TUint8 aTag, const TBytes& aContent)
{
    TBytes out{aTag};
    const size_t length = aContent.size();
    if (length < 0x80)
        out.push_back(TUint8(length));
    else if (length < 0x100)
        out.insert(out.end(), {0x81, TUint8(length)});
    else
        out.insert(out.end(), {0x82, TUint8(length >> 8), TUint8(length)});
    out.insert(out.end(), aContent.begin(), aContent.end());
    return out;
}

TBytes DerInteger(const TBytes& aUnsigned)
{
    TBytes content = aUnsigned;
    // DER integers are signed, so 80 alone would read as -128; it becomes 02 02 00 80. Empty input
    // stands for zero and becomes 02 01 00.
    if (content.empty() || content[0] >= 0x80)
        content.insert(content.begin(), 0x00);
    return Der(0x02, content);
}

TBytes Concat(std::initializer_list<TBytes> aParts)
{
    TBytes out;
    for (const TBytes& part : aParts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
