/*
 * Wraps the OpenSSL calls the module needs: random bytes, hashes and key derivation, AES-256-GCM
 * sealing, X25519 agreement, signatures and certificate checks. Failures are of two kinds: a
 * library call that should have worked leaves through Check, while bad input from outside mostly
 * gives false, null or KErrSecurityMalformed. SealL and OpenL must agree on one layout, the nonce,
 * then the ciphertext, then the tag. The functions keep no state between calls.
 */
#include "ossl.h"

#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "address.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

// The stack's deleter leaves the certificates alone, since VerifyChainL only borrows them from
// aChain.
struct TCtxFree
{
    void operator()(EVP_CIPHER_CTX* aCtx) const noexcept { EVP_CIPHER_CTX_free(aCtx); }
    void operator()(EVP_MD_CTX* aCtx) const noexcept { EVP_MD_CTX_free(aCtx); }
    void operator()(EVP_PKEY_CTX* aCtx) const noexcept { EVP_PKEY_CTX_free(aCtx); }
    void operator()(EVP_KDF_CTX* aCtx) const noexcept { EVP_KDF_CTX_free(aCtx); }
    void operator()(X509_STORE* aStore) const noexcept { X509_STORE_free(aStore); }
    void operator()(X509_STORE_CTX* aCtx) const noexcept { X509_STORE_CTX_free(aCtx); }
    void operator()(STACK_OF(X509) * aStack) const noexcept { sk_X509_free(aStack); }
    void operator()(GENERAL_NAMES* aNames) const noexcept { GENERAL_NAMES_free(aNames); }
};
template <typename T>
using TOwn = std::unique_ptr<T, TCtxFree>;

void Check(bool aOk)
{
    if (!aOk)
        User::Leave(KErrCryptoLibrary);
}

// aB comes with a length because certificate text need not end in a zero. A zero byte inside it is
// compared like any other character, so it cannot cut a longer name down to a matching one.
bool SameText(const std::string& aA, const char* aB, std::size_t aLength)
{
    return FoldedAddress(aA) == FoldedAddress(std::string(aB, aLength));
}

} // namespace

namespace Ossl {

// Leaves rather than return a buffer that was not filled. The length passes through int, so it
// must fit one.
void RandomL(TUint8* aOut, std::size_t aLength)
{
    Check(RAND_bytes(aOut, int(aLength)) == 1);
}

TBytes RandomL(std::size_t aLength)
{
    TBytes bytes(aLength);
    RandomL(bytes.data(), aLength);
    return bytes;
}

TSecret HmacSha256L(const TUint8* aKey, std::size_t aKeyLength, const TUint8* aData,
                    std::size_t aLength)
{
    TSecret out(32);
    unsigned int length = 0;
    Check(HMAC(EVP_sha256(), aKey, int(aKeyLength), aData, aLength, out.data(), &length) !=
              nullptr &&
          length == 32);
    return out;
}

TBytes Sha256L(const TUint8* aData, std::size_t aLength)
{
    TBytes out(32);
    unsigned int length = 0;
    Check(EVP_Digest(aData, aLength, out.data(), &length, EVP_sha256(), nullptr) == 1);
    return out;
}

// Extracts and expands with HMAC-SHA256. Equal inputs give equal output, so two sides holding the
// same secret reach the same key, and a different aInfo gives an unrelated key from that secret.
TSecret HkdfL(const TSecret& aKey, const TBytes& aSalt, const std::string& aInfo,
              std::size_t aLength)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    Check(kdf != nullptr);
    TOwn<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf));
    // The context keeps its own reference to the algorithm, so the fetched one is freed at once,
    // before a failed context can leave.
    EVP_KDF_free(kdf);
    Check(ctx != nullptr);
    char digest[] = "SHA256";
    // An empty vector may have a null data pointer; this gives OpenSSL a valid address with length
    // 0. params stores pointers only, so digest and empty must live until the derive call.
    TUint8 empty = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          const_cast<TUint8*>(aKey.data()), aKey.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, aSalt.empty() ? &empty : const_cast<TUint8*>(aSalt.data()),
            aSalt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(aInfo.data()),
                                          aInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    TSecret out(aLength);
    Check(EVP_KDF_derive(ctx.get(), out.data(), aLength, params) == 1);
    return out;
}

TBytes SealL(const TSecret& aKey, const TUint8* aPlain, std::size_t aLength, const TBytes& aAad)
{
    if (aKey.size() != 32)
        User::Leave(KErrCryptoArgument);
    // GCM does not pad, so the ciphertext is as long as the plaintext: for 100 bytes the tag
    // starts at KGcmNonceLength + 100.
    TBytes out(KGcmNonceLength + aLength + KGcmTagLength);
    // Each call draws a new nonce, since GCM loses its protection when one is used twice with the
    // same key. It has to be in out before the init below reads it from there.
    RandomL(out.data(), KGcmNonceLength);
    TOwn<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    Check(ctx != nullptr &&
          EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, aKey.data(), out.data()) == 1);
    // A null output marks these bytes as authenticated but not encrypted. They have to go in
    // before the plaintext.
    Check(aAad.empty() ||
          EVP_EncryptUpdate(ctx.get(), nullptr, &written, aAad.data(), int(aAad.size())) == 1);
    Check(aLength == 0 || EVP_EncryptUpdate(ctx.get(), out.data() + KGcmNonceLength, &written,
                                            aPlain, int(aLength)) == 1);
    // Writes no bytes in GCM but completes the tag, so it must come before the tag is fetched.
    Check(EVP_EncryptFinal_ex(ctx.get(), out.data() + KGcmNonceLength + aLength, &written) == 1);
    Check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(KGcmTagLength),
                              out.data() + KGcmNonceLength + aLength) == 1);
    return out;
}

// False means a wrong key size, an input too short or a tag that does not hold; aPlain is then
// empty. aAad must be the very bytes given to SealL.
bool OpenL(const TSecret& aKey, const TUint8* aSealed, std::size_t aLength, const TBytes& aAad,
           TSecret& aPlain)
{
    aPlain.Wipe();
    if (aKey.size() != 32 || aLength < KGcmNonceLength + KGcmTagLength)
        return false;
    // The length test above keeps this unsigned subtraction from wrapping. An input of just nonce
    // and tag gives an empty plaintext.
    const std::size_t plainLength = aLength - KGcmNonceLength - KGcmTagLength;
    TSecret plain(plainLength);
    TOwn<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int written = 0;
    Check(ctx != nullptr &&
          EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, aKey.data(), aSealed) == 1);
    Check(aAad.empty() ||
          EVP_DecryptUpdate(ctx.get(), nullptr, &written, aAad.data(), int(aAad.size())) == 1);
    Check(plainLength == 0 || EVP_DecryptUpdate(ctx.get(), plain.data(), &written,
                                                aSealed + KGcmNonceLength, int(plainLength)) == 1);
    TUint8 tag[KGcmTagLength];
    std::memcpy(tag, aSealed + KGcmNonceLength + plainLength, KGcmTagLength);
    Check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(KGcmTagLength), tag) == 1);
    // Until this succeeds the bytes in plain are unproven, so they are moved to aPlain only
    // afterwards.
    if (EVP_DecryptFinal_ex(ctx.get(), tag, &written) != 1)
        return false;
    aPlain = std::move(plain);
    return true;
}

TPkey NewX25519L()
{
    TOwn<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* key = nullptr;
    Check(ctx != nullptr && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
          EVP_PKEY_keygen(ctx.get(), &key) == 1);
    return TPkey(key);
}

TBytes X25519PublicL(EVP_PKEY* aKey)
{
    TBytes out(KX25519Length);
    std::size_t length = out.size();
    Check(EVP_PKEY_get_raw_public_key(aKey, out.data(), &length) == 1 && length == KX25519Length);
    return out;
}

// Both sides get the same 32 bytes, each from its own private key and the other's public one. The
// peer's value comes from outside, so a bad one leaves with KErrSecurityMalformed and not as a
// library failure.
TSecret X25519SharedL(EVP_PKEY* aKey, const TBytes& aPeerPublic)
{
    if (aPeerPublic.size() != KX25519Length)
        User::Leave(KErrSecurityMalformed);
    TPkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, aPeerPublic.data(),
                                           aPeerPublic.size()));
    if (!peer)
        User::Leave(KErrSecurityMalformed);
    TOwn<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(aKey, nullptr));
    // Goes in as the room in out and comes back as the bytes written, so it is set before the
    // derive and tested after it.
    std::size_t length = KX25519Length;
    TSecret out(KX25519Length);
    Check(ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) == 1);
    // A low-order peer value gives an all-zero secret, which OpenSSL refuses.
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != KX25519Length)
        User::Leave(KErrSecurityMalformed);
    return out;
}

TX509 ParseCertificate(const TUint8* aDer, std::size_t aLength)
{
    const TUint8* p = aDer;
    TX509 cert(d2i_X509(nullptr, &p, long(aLength)));
    // Trailing bytes after the certificate are refused.
    if (cert && p != aDer + aLength)
        cert.reset();
    return cert;
}

TBytes CertificateDerL(X509* aCert)
{
    const int length = i2d_X509(aCert, nullptr);
    Check(length > 0);
    TBytes out(std::size_t(length), 0);
    // i2d_X509 moves the pointer it is given past what it writes, so it gets a copy of the start.
    TUint8* p = out.data();
    Check(i2d_X509(aCert, &p) == length);
    return out;
}

// Signs the SHA-256 of the data in the key's own scheme, with PKCS#1 v1.5 padding for RSA.
TBytes SignL(EVP_PKEY* aKey, const TUint8* aData, std::size_t aLength)
{
    TOwn<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    Check(ctx != nullptr &&
          EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, aKey) == 1);
    // The first call only reports the largest size the signature can have. An ECDSA signature
    // often comes out shorter, so the second call's length trims the buffer.
    std::size_t length = 0;
    Check(EVP_DigestSign(ctx.get(), nullptr, &length, aData, aLength) == 1);
    TBytes out(length);
    Check(EVP_DigestSign(ctx.get(), out.data(), &length, aData, aLength) == 1);
    out.resize(length);
    return out;
}

bool VerifyL(X509* aCert, const TUint8* aData, std::size_t aLength, const TBytes& aSignature)
{
    EVP_PKEY* key = X509_get0_pubkey(aCert);
    if (key == nullptr || aSignature.empty())
        return false;
    TOwn<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    Check(ctx != nullptr);
    // A key that cannot verify with SHA-256 counts as a bad signature, not as a library failure.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), aSignature.data(), aSignature.size(), aData, aLength) == 1;
}

// aChain starts with the certificate to check; the others only help build the path and may come in
// any order. Trust comes from aAnchors alone, dates are judged at aNow in seconds since 1970, and
// no CRLs are consulted.
bool VerifyChainL(const std::vector<TX509>& aChain, const std::vector<TX509>& aAnchors,
                  std::int64_t aNow)
{
    if (aChain.empty() || aAnchors.empty())
        return false;
    TOwn<X509_STORE> store(X509_STORE_new());
    TOwn<STACK_OF(X509)> untrusted(sk_X509_new_null());
    TOwn<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    Check(store && untrusted && ctx);
    for (const TX509& anchor : aAnchors)
        Check(X509_STORE_add_cert(store.get(), anchor.get()) == 1);
    for (std::size_t i = 1; i < aChain.size(); ++i)
        Check(sk_X509_push(untrusted.get(), aChain[i].get()) > 0);
    Check(X509_STORE_CTX_init(ctx.get(), store.get(), aChain[0].get(), untrusted.get()) == 1);
    X509_STORE_CTX_set_time(ctx.get(), 0, time_t(aNow));
    return X509_verify_cert(ctx.get()) == 1;
}

// Looks through the e-mail and URI alternative names first, then falls back to the common name.
// The whole value must match, so a URI entry matches only when aAddress includes its scheme.
bool NamesAddress(X509* aCert, const std::string& aAddress)
{
    TOwn<GENERAL_NAMES> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(aCert, NID_subject_alt_name, nullptr, nullptr)));
    if (names) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
            if (name->type != GEN_EMAIL && name->type != GEN_URI)
                continue;
            // E-mail and URI names are both stored as IA5 strings, so this union member is right
            // for either.
            const ASN1_IA5STRING* text = name->d.ia5;
            if (SameText(aAddress, reinterpret_cast<const char*>(text->data),
                         std::size_t(text->length)))
                return true;
        }
    }
    X509_NAME* subject = X509_get_subject_name(aCert);
    // Starting from -1 finds the first common name; later ones are not compared.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return false;
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    return SameText(aAddress, reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                    std::size_t(ASN1_STRING_length(cn)));
}

// Returns the first e-mail alternative name as it is written, without folding its case. Unlike
// NamesAddress it does not turn to the common name, so a certificate without such an entry gives
// an empty string.
std::string EmailAddressOf(X509* aCert)
{
    TOwn<GENERAL_NAMES> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(aCert, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_EMAIL)
            return std::string(reinterpret_cast<const char*>(name->d.ia5->data),
                               std::size_t(name->d.ia5->length));
    }
    return std::string();
}

} // namespace Ossl
