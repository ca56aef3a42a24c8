/*
 * Enciphers and tags packets under two keys derived from one session key. ConstructL derives the
 * keys and sets up the contexts for the four operations; after that a packet only restarts a
 * context that already has its key. Encipher and Decipher share the checks in Cipher and then run
 * an XCipher, while MakeTag and CheckTag use an XTagger and work with the first bytes of its full
 * tag. Enciphering and tagging are separate calls, so their order is up to the caller.
 */
#include "rtptoken.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <mutex>

#include "cryptoapi/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

namespace {

constexpr char KCipherLabel[] = "rtp cipher key";
constexpr char KTagLabel[] = "rtp tag key";
// The output size of HMAC-SHA256, and also the longest AES key. Under a 16-byte session key the
// cipher uses the first 16 derived bytes, while the tag key uses all 32.
constexpr TInt KDerivedLength = 32;

// Key for one purpose: HMAC-SHA256 of the label under the session key, so
// that the cipher and the tag never share a key.
void DeriveKeyL(const TUint8* aKey, TInt aKeyLength, const char* aLabel, TUint8* aOut)
{
    unsigned int length = 0;
    // strlen leaves the label's closing zero out of the input. Both ends must derive from the same
    // label text, or their keys differ.
    if (HMAC(EVP_sha256(), aKey, aKeyLength, reinterpret_cast<const TUint8*>(aLabel),
             std::strlen(aLabel), aOut, &length) == nullptr ||
        length != KDerivedLength)
        User::Leave(KErrCryptoLibrary);
}

const EVP_CIPHER* CbcCipher(TInt aKeyLength)
{
    // The default stands for 32 bytes: ConstructL lets only 16, 24 and 32 through.
    switch (aKeyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    default:
        return EVP_aes_256_cbc();
    }
}

// ECB serves for a single block here, the one that becomes the IV. The key length must choose the
// same AES size as in CbcCipher, since both ciphers get the same key.
const EVP_CIPHER* EcbCipher(TInt aKeyLength)
{
    switch (aKeyLength) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    default:
        return EVP_aes_256_ecb();
    }
}

struct TCipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* aContext) const noexcept { EVP_CIPHER_CTX_free(aContext); }
};
using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, TCipherContextDeleter>;

// No IV is given yet, because Run sets one for each packet. Padding is off, so the output is as
// long as the input; that is why Cipher accepts whole blocks only.
TCipherContext NewCipherContextL(const EVP_CIPHER* aCipher, const TUint8* aKey, TBool aEncrypt)
{
    TCipherContext context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), aCipher, nullptr, aKey, nullptr, aEncrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        User::Leave(KErrCryptoLibrary);
    return context;
}

} // namespace

// CBC in one direction. The IV block handed in (for RTP: the packet header
// and four zero bytes) is predictable, so it is first enciphered under the
// key; the result is the IV that CBC needs.
class CAesRtpToken::XCipher
{
public:
    XCipher(TCipherContext aIvContext, TCipherContext aContext) noexcept
        : iIvContext(std::move(aIvContext)), iContext(std::move(aContext))
    {
    }

    TBool Run(const TUint8* aIv, const TUint8* aInput, TInt aLength, TUint8* aOutput)
    {
        // Held for the whole run, since the IV set in iContext must still be there when the data
        // goes through.
        std::lock_guard lock(iLock);
        TUint8 iv[KIvLength];
        int written = 0;
        // The chain stops at the first step that fails. Null cipher and key arguments keep what
        // the context was made with, and -1 keeps its direction, so a packet changes only the IV.
        TBool done = EVP_EncryptUpdate(iIvContext.get(), iv, &written, aIv, KIvLength) == 1 &&
                     written == KIvLength &&
                     EVP_CipherInit_ex(iContext.get(), nullptr, nullptr, nullptr, iv, -1) == 1 &&
                     EVP_CipherUpdate(iContext.get(), aOutput, &written, aInput, aLength) == 1 &&
                     written == aLength;
        WipeBytes(iv, KIvLength);
        return done;
    }

private:
    std::mutex iLock;
    TCipherContext iIvContext;
    TCipherContext iContext;
};

// A reusable HMAC-SHA256 context. ConstructL must succeed before Compute is called. If it leaves
// after making the context, the destructor still frees it.
class CAesRtpToken::XTagger
{
public:
    ~XTagger() { EVP_MAC_CTX_free(iContext); }

    void ConstructL(const TUint8* aKey)
    {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac == nullptr)
            User::Leave(KErrCryptoLibrary);
        iContext = EVP_MAC_CTX_new(mac);
        // The context holds its own reference to the algorithm, so the fetched one can go at once,
        // before the check below may leave.
        EVP_MAC_free(mac);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        if (iContext == nullptr || EVP_MAC_init(iContext, aKey, KDerivedLength, params) != 1)
            User::Leave(KErrCryptoLibrary);
    }

    // The full tag of aData into aTag (KMaxTagLength bytes).
    TBool Compute(const TUint8* aData, TInt aLength, TUint8* aTag)
    {
        // Compute restarts the shared context and feeds it in several steps; a second thread in
        // between would mix two messages into one tag.
        std::lock_guard lock(iLock);
        std::size_t written = 0;
        // A null key keeps the key given at construction.
        return EVP_MAC_init(iContext, nullptr, 0, nullptr) == 1 &&
               EVP_MAC_update(iContext, aData, std::size_t(aLength)) == 1 &&
               EVP_MAC_final(iContext, aTag, &written, KMaxTagLength) == 1 &&
               written == KMaxTagLength;
    }

private:
    std::mutex iLock;
    EVP_MAC_CTX* iContext = nullptr;
};

CAesRtpToken::CAesRtpToken(MCryptoHost* aHost) noexcept : CKvRtpToken(aHost) {}

CAesRtpToken::~CAesRtpToken() = default;

void CAesRtpToken::Release()
{
    delete this;
}

CAesRtpToken* CAesRtpToken::NewL(MCryptoHost* aHost, const TUint8* aKey, TInt aKeyLength)
{
    // Owns the token while ConstructL may still leave, so that a half-built one is freed.
    std::unique_ptr<CAesRtpToken> self(new CAesRtpToken(aHost));
    self->ConstructL(aKey, aKeyLength);
    return self.release();
}

void CAesRtpToken::ConstructL(const TUint8* aKey, TInt aKeyLength)
{
    if (aKey == nullptr || (aKeyLength != 16 && aKeyLength != 24 && aKeyLength != 32))
        User::Leave(KErrCryptoArgument);
    TUint8 cipherKey[KDerivedLength];
    TUint8 tagKey[KDerivedLength];
    // A leave is held back here so that both key copies are wiped first; LeaveIfError then passes
    // it on to the caller.
    const TInt error = TrapLeave([&] {
        DeriveKeyL(aKey, aKeyLength, KCipherLabel, cipherKey);
        DeriveKeyL(aKey, aKeyLength, KTagLabel, tagKey);
        const EVP_CIPHER* ecb = EcbCipher(aKeyLength);
        const EVP_CIPHER* cbc = CbcCipher(aKeyLength);
        iEncipher = std::make_unique<XCipher>(NewCipherContextL(ecb, cipherKey, true),
                                              NewCipherContextL(cbc, cipherKey, true));
        // The IV context enciphers here too. The receiver must turn the same IV block into the
        // same IV as the sender did; only the CBC context runs backwards.
        iDecipher = std::make_unique<XCipher>(NewCipherContextL(ecb, cipherKey, true),
                                              NewCipherContextL(cbc, cipherKey, false));
        iMakeTag = std::make_unique<XTagger>();
        iMakeTag->ConstructL(tagKey);
        iCheckTag = std::make_unique<XTagger>();
        iCheckTag->ConstructL(tagKey);
    });
    WipeBytes(cipherKey, KDerivedLength);
    WipeBytes(tagKey, KDerivedLength);
    User::LeaveIfError(error);
}

// Recomputes the full tag and compares its first aTagLength bytes, so a 10-byte tag is checked
// against the first 10 of 32. Bad arguments and a library failure also give false, like a wrong
// tag.
TBool CAesRtpToken::CheckTag(const TUint8* aData, TInt aLength, const TUint8* aTag,
                             TInt aTagLength)
{
    if (aData == nullptr || aLength < 0 || aTag == nullptr || aTagLength < 1 ||
        aTagLength > KMaxTagLength)
        return false;
    TUint8 tag[KMaxTagLength];
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so the timing does not
    // tell how much of a tag was right.
    return iCheckTag->Compute(aData, aLength, tag) &&
           CRYPTO_memcmp(tag, aTag, std::size_t(aTagLength)) == 0;
}

TInt CAesRtpToken::MakeTag(const TUint8* aData, TInt aLength, TUint8* aTag, TInt aTagLength)
{
    if (aData == nullptr || aLength < 0 || aTag == nullptr || aTagLength < 1 ||
        aTagLength > KMaxTagLength)
        return EBadArgument;
    // Compute writes all 32 bytes, while aTag need only hold aTagLength, hence the local buffer.
    TUint8 tag[KMaxTagLength];
    if (!iMakeTag->Compute(aData, aLength, tag))
        return ECryptoFailure;
    std::memcpy(aTag, tag, std::size_t(aTagLength));
    return KErrNone;
}

TInt CAesRtpToken::Encipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput,
                            TInt aInputLength, TUint8* aOutput, TUint32* aOutputLength)
{
    return Cipher(*iEncipher, aIv, aIvLength, aInput, aInputLength, aOutput, aOutputLength);
}

TInt CAesRtpToken::Decipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput,
                            TInt aInputLength, TUint8* aOutput, TUint32* aOutputLength)
{
    return Cipher(*iDecipher, aIv, aIvLength, aInput, aInputLength, aOutput, aOutputLength);
}

// On entry *aOutputLength is the room in aOutput, on success the number of bytes written. An input
// of 160 bytes needs room for 160; one of 20 is refused, as it is not whole blocks. On an error
// the length is left alone.
TInt CAesRtpToken::Cipher(XCipher& aCipher, const TUint8* aIv, TInt aIvLength,
                          const TUint8* aInput, TInt aInputLength, TUint8* aOutput,
                          TUint32* aOutputLength)
{
    // The order matters: aOutputLength is checked for null before it is read, and aInputLength is
    // known to be positive before it is cast to unsigned.
    if (aIv == nullptr || aIvLength != KIvLength || aInput == nullptr || aOutput == nullptr ||
        aOutputLength == nullptr || aInputLength <= 0 || aInputLength % KIvLength != 0 ||
        *aOutputLength < TUint32(aInputLength))
        return EBadArgument;
    // In place or apart, but never overlapping otherwise.
    if (aOutput != aInput && aOutput < aInput + aInputLength && aInput < aOutput + aInputLength)
        return EBadArgument;
    if (!aCipher.Run(aIv, aInput, aInputLength, aOutput))
        return ECryptoFailure;
    *aOutputLength = TUint32(aInputLength);
    return KErrNone;
}
