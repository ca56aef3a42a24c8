/*
 * Runs RSA through OpenSSL's EVP layer: key generation, PKCS#1 DER in both directions, raw and
 * padded operations, and signatures over whole messages. The raw and the encrypting functions all
 * go through Operate and differ only in the padding and the init/run pair they pass. Failures
 * don't throw here: byte results come back empty, keys null and checks false, so a test has to
 * look at the result.
 */
#include "opensslkeys.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "kvcommon/kvstring.h"

namespace {

struct TCtxFree
{
    void operator()(EVP_PKEY_CTX* aCtx) const { EVP_PKEY_CTX_free(aCtx); }
};
using TCtx = std::unique_ptr<EVP_PKEY_CTX, TCtxFree>;

// aInit and aRun must belong to the same operation, since the context remembers which one it was
// initialised for. Any refusal gives an empty vector, which is also what decrypting an empty
// message gives.
template <typename F>
TBytes Operate(EVP_PKEY* aKey, const TBytes& aInput, int aPadding, int (*aInit)(EVP_PKEY_CTX*),
               F aRun)
{
    TCtx ctx(EVP_PKEY_CTX_new(aKey, nullptr));
    if (!ctx || aInit(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), aPadding) <= 0)
        return {};
    std::size_t length = 0;
    if (aRun(ctx.get(), nullptr, &length, aInput.data(), aInput.size()) <= 0)
        return {};
    TBytes output(length);
    if (aRun(ctx.get(), output.data(), &length, aInput.data(), aInput.size()) <= 0)
        return {};
    // The length query answers with the most the operation can produce. For a 2048-bit key that is
    // 256 bytes, so decrypting a 5-byte message shrinks the buffer from 256 to 5.
    output.resize(length);
    return output;
}

} // namespace

TPkey NewOpenSslRsaKey(int aBits)
{
    return TPkey(EVP_RSA_gen(unsigned(aBits)));
}

namespace {

struct TOpenSslFree
{
    void operator()(unsigned char* aBytes) const { OPENSSL_free(aBytes); }
};

template <typename F>
TBytes Encoded(EVP_PKEY* aKey, F aEncode)
{
    // Starting from null makes the i2d function allocate the buffer itself, and that memory must
    // go back through OPENSSL_free. A negative length means failure and gives an empty vector.
    unsigned char* der = nullptr;
    const int length = aEncode(aKey, &der);
    const std::unique_ptr<unsigned char, TOpenSslFree> owner(der);
    return TBytes(der, der + (length > 0 ? length : 0));
}

} // namespace

TBytes PrivateKeyDer(EVP_PKEY* aKey)
{
    return Encoded(aKey, i2d_PrivateKey);
}

TBytes PublicKeyDer(EVP_PKEY* aKey)
{
    return Encoded(aKey, i2d_PublicKey);
}

TPkey KeyFromPrivateDer(const TBytes& aDer)
{
    // d2i moves the pointer it is given past the bytes it has read, so it gets a local copy.
    const unsigned char* p = aDer.data();
    return TPkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(aDer.size())));
}

TPkey KeyFromPublicDer(const TBytes& aDer)
{
    const unsigned char* p = aDer.data();
    return TPkey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(aDer.size())));
}

TBytes RawPrivate(EVP_PKEY* aKey, const TBytes& aInput)
{
    return Operate(aKey, aInput, RSA_NO_PADDING, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
}

TBytes RawPublic(EVP_PKEY* aKey, const TBytes& aInput)
{
    // With no padding OpenSSL wants an input exactly as long as the modulus and numerically below
    // it, so shorter values need leading zeros from the caller.
    return Operate(aKey, aInput, RSA_NO_PADDING, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
}

TBytes EncryptPkcs1(EVP_PKEY* aKey, const TBytes& aMessage)
{
    return Operate(aKey, aMessage, RSA_PKCS1_PADDING, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
}

TBytes DecryptPkcs1(EVP_PKEY* aKey, const TBytes& aCipher)
{
    return Operate(aKey, aCipher, RSA_PKCS1_PADDING, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
}

// Takes the message itself, as EVP_DigestSign does the hashing. No padding is set because PKCS#1
// v1.5 is OpenSSL's default for RSA keys here. The buffer starts at the key's full signature size
// and is emptied on failure.
TBytes SignPkcs1(EVP_PKEY* aKey, const TBytes& aMessage, bool aSha256)
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    TBytes signature(std::size_t(EVP_PKEY_get_size(aKey)));
    std::size_t length = signature.size();
    const bool ok =
        EVP_DigestSignInit(md, nullptr, aSha256 ? EVP_sha256() : EVP_sha1(), nullptr, aKey) > 0 &&
        EVP_DigestSign(md, signature.data(), &length, aMessage.data(), aMessage.size()) > 0;
    EVP_MD_CTX_free(md);
    signature.resize(ok ? length : 0);
    return signature;
}

bool VerifyPkcs1(EVP_PKEY* aKey, const TBytes& aMessage, const TBytes& aSignature, bool aSha256)
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(md, nullptr, aSha256 ? EVP_sha256() : EVP_sha1(), nullptr, aKey) > 0 &&
        EVP_DigestVerify(md, aSignature.data(), aSignature.size(), aMessage.data(),
                         aMessage.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

bool KeyCheckPasses(EVP_PKEY* aKey)
{
    TCtx ctx(EVP_PKEY_CTX_new(aKey, nullptr));
    return ctx && EVP_PKEY_check(ctx.get()) == 1;
}

TBytes Take(CKVString* aString)
{
    THeldPtr<CKVString> owner(aString);
    if (aString == nullptr)
        return {};
    // The bytes are copied into the result before owner goes out of scope.
    return TBytes(aString->Ptr(), aString->Ptr() + aString->Length());
}
