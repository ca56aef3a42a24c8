// The voice session's packet token against the same steps done here with
// the library: the cipher key is HMAC-SHA256 of its label under the session
// key, the IV block is enciphered under that key first, and the result is
// the IV of the CBC chain.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kvcommon/errors.h"
#include "rtptoken.h"

namespace {

using TBytes = std::vector<TUint8>;

struct TReleaseToken
{
    void operator()(CKvRtpToken* aToken) const noexcept { aToken->Release(); }
};

// The first key-length bytes of HMAC-SHA256("rtp cipher key").
TBytes CipherKey(const TBytes& aSessionKey)
{
    static const char KLabel[] = "rtp cipher key";
    TBytes key(32);
    unsigned int length = 0;
    EXPECT_NE(HMAC(EVP_sha256(), aSessionKey.data(), int(aSessionKey.size()),
                   reinterpret_cast<const unsigned char*>(KLabel), std::strlen(KLabel),
                   key.data(), &length),
              nullptr);
    key.resize(aSessionKey.size());
    return key;
}

TBytes Encrypt(const EVP_CIPHER* aCipher, const TBytes& aKey, const TUint8* aIv,
               const TBytes& aInput)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    TBytes out(aInput.size());
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(context.get(), aCipher, nullptr, aKey.data(), aIv), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(context.get(), 0), 1);
    EXPECT_EQ(EVP_EncryptUpdate(context.get(), out.data(), &written, aInput.data(),
                                int(aInput.size())),
              1);
    EXPECT_EQ(written, int(aInput.size()));
    return out;
}

TEST(RtpToken, TheIvBlockIsEncipheredBeforeItStartsTheChain)
{
    const struct
    {
        std::size_t iKeyLength;
        const EVP_CIPHER* iEcb;
        const EVP_CIPHER* iCbc;
    } ciphers[] = {
        {16, EVP_aes_128_ecb(), EVP_aes_128_cbc()},
        {24, EVP_aes_192_ecb(), EVP_aes_192_cbc()},
        {32, EVP_aes_256_ecb(), EVP_aes_256_cbc()},
    };
    // An RTP header and four zero bytes, as the voice engine gives it.
    const TBytes ivBlock = {0x80, 0x62, 0x12, 0x34, 0x00, 0x00, 0x07, 0xD0,
                            0x49, 0x96, 0x02, 0xD2, 0x00, 0x00, 0x00, 0x00};
    TBytes plain(48);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = TUint8(7 * i + 1);
    for (const auto& cipher : ciphers) {
        SCOPED_TRACE(cipher.iKeyLength);
        TBytes session(cipher.iKeyLength);
        for (std::size_t i = 0; i < session.size(); ++i)
            session[i] = TUint8(0x10 + 0x11 * i);
        const TBytes key = CipherKey(session);
        const TBytes iv = Encrypt(cipher.iEcb, key, nullptr, ivBlock);
        const TBytes expected = Encrypt(cipher.iCbc, key, iv.data(), plain);
        ASSERT_NE(Encrypt(cipher.iCbc, key, ivBlock.data(), plain), expected);

        std::unique_ptr<CKvRtpToken, TReleaseToken> token(
            CAesRtpToken::NewL(nullptr, session.data(), TInt(session.size())));
        TBytes block = plain;
        TUint32 length = TUint32(block.size());
        ASSERT_EQ(token->Encipher(ivBlock.data(), 16, block.data(), TInt(block.size()),
                                  block.data(), &length),
                  KErrNone);
        EXPECT_EQ(block, expected);
        TBytes back(expected.size());
        length = TUint32(back.size());
        ASSERT_EQ(token->Decipher(ivBlock.data(), 16, expected.data(), TInt(expected.size()),
                                  back.data(), &length),
                  KErrNone);
        EXPECT_EQ(back, plain);
    }
}

} // namespace
