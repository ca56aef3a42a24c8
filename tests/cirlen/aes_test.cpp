/*
 * Checks the AES cipher class against published vectors, against OpenSSL and, engine against
 * engine, against itself. The AesEngines tests run with each value of KAesEngines as their
 * parameter and build their cipher through the fixture, which skips an engine the processor lacks.
 * The plain tests below them use default objects to check key lengths, wiping and the self test.
 * Random data comes from fixed seeds, so a failure can be repeated.
 */
#include "cirlen/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ciphertest.h"

using namespace cirlentest;

namespace {

// One vector as hex text. The length of iKey picks the variant: 32, 48 or 64 digits for AES-128,
// AES-192 or AES-256.
struct TAesKnownAnswer
{
    const char* iKey;
    const char* iPlain;
    const char* iCipher;
};

// FIPS-197 Appendix C, and the AES-128 example of Appendix B.
const TAesKnownAnswer KKnownAnswers[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
};

class AesEngines : public testing::TestWithParam<TAesEngine>
{
protected:
    // Skips an engine this processor does not have, rather than testing the
    // one it falls back to twice.
    void SetUp() override
    {
        THeldPtr<CAES> probe = NewAes();
        // Asks the object which engine it really runs. The instructions engine must report
        // hardware but not wide, because a wide engine would otherwise pass for it.
        const bool inUse = GetParam() == EAesPortable     ? !probe->UsesHardware()
                           : GetParam() == EAesInstructions ? probe->UsesHardware() && !probe->UsesWide()
                                                            : probe->UsesWide();
        if (!inUse)
            GTEST_SKIP() << AesEngineName(GetParam()) << " not on this processor";
    }
    THeldPtr<CAES> NewAes() { return THeldPtr<CAES>(NewAesL(GetParam())); }
};

TEST_P(AesEngines, KnownAnswersBothWays)
{
    THeldPtr<CAES> aes = NewAes();
    for (const TAesKnownAnswer& answer : KKnownAnswers) {
        const TBytes key = Hex(answer.iKey);
        const TBytes plain = Hex(answer.iPlain);
        // One object takes keys of 16, 24, 32 and again 16 bytes, so each SetKeyL has to replace
        // the previous key schedule completely.
        ASSERT_EQ(aes->SetKeyL(key.data(), TInt(key.size())), KErrNone);
        EXPECT_EQ(aes->KeySizeBits(), TInt(key.size() * 8));
        TBytes out(16);
        TInt length = 16;
        ASSERT_EQ(aes->EncryptBlocksL(plain.data(), 16, out.data(), &length), KErrNone);
        EXPECT_EQ(length, 16);
        EXPECT_EQ(out, Hex(answer.iCipher)) << answer.iKey;
        // Decrypts in place; length still holds the 16 that the encryption wrote.
        ASSERT_EQ(aes->DecryptBlocksL(out.data(), 16, out.data(), &length), KErrNone);
        EXPECT_EQ(out, plain);
    }
    EXPECT_TRUE(aes->SelfTestL());
}

// Random keys and lengths against OpenSSL's ECB; 0 to 39 blocks cover the
// groups of eight and sixteen blocks of the instructions and every shorter
// rest after them.
TEST_P(AesEngines, MatchesOpenSslOnRandomKeys)
{
    std::mt19937 random(7 + unsigned(GetParam()));
    THeldPtr<CAES> aes = NewAes();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (int round = 0; round < 60; ++round) {
        // Rounds cycle through the key sizes: round 4 gives 4 % 3 = 1 and so 24 bytes.
        const int keyBytes = 16 + 8 * (round % 3);
        const TBytes key = Random(random, std::size_t(keyBytes));
        const TBytes plain = Random(random, 16 * (random() % 40));
        const EVP_CIPHER* cipher = keyBytes == 16   ? EVP_aes_128_ecb()
                                   : keyBytes == 24 ? EVP_aes_192_ecb()
                                                    : EVP_aes_256_ecb();
        // One block more than the input, the room OpenSSL may ask for in an update.
        TBytes expected(plain.size() + 16);
        int produced = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(context, cipher, nullptr, key.data(), nullptr), 1);
        // With padding off and whole blocks as input, the update returns the complete ciphertext
        // and no final call is needed.
        EVP_CIPHER_CTX_set_padding(context, 0);
        ASSERT_EQ(EVP_EncryptUpdate(context, expected.data(), &produced, plain.data(),
                                    int(plain.size())),
                  1);
        expected.resize(std::size_t(produced));

        ASSERT_EQ(aes->SetKeyL(key.data(), keyBytes), KErrNone);
        TBytes out(plain.size());
        TInt length = TInt(out.size());
        ASSERT_EQ(aes->EncryptBlocksL(plain.data(), TInt(plain.size()), out.data(), &length),
                  KErrNone);
        EXPECT_EQ(out, expected);
        ASSERT_EQ(aes->DecryptBlocksL(out.data(), length, out.data(), &length), KErrNone);
        EXPECT_EQ(out, plain);
    }
    EVP_CIPHER_CTX_free(context);
}

INSTANTIATE_TEST_SUITE_P(Cirlen, AesEngines, testing::ValuesIn(KAesEngines),
                         [](const testing::TestParamInfo<TAesEngine>& aInfo) {
                             // The text becomes part of the test's name, so it must be a valid
                             // identifier part and differ between engines.
                             return AesEngineName(aInfo.param);
                         });

TEST(Aes, PortableAndInstructionsAgree)
{
    THeldPtr<CAES> portable(CAES::NewL(nullptr));
    // Has to come before SetKeyL here, so that the key is set up for the portable code.
    portable->SetHardwareAllowed(false);
    EXPECT_FALSE(portable->UsesHardware());
    THeldPtr<CAES> fast(CAES::NewL(nullptr));
    if (!fast->UsesHardware())
        GTEST_SKIP() << "no AES instructions on this processor";
    std::mt19937 random(3);
    const TBytes key = Random(random, 32);
    // 37 blocks are two groups of sixteen, or four of eight, and a rest of five, so grouped and
    // single-block code both take part.
    const TBytes plain = Random(random, 16 * 37);
    ASSERT_EQ(portable->SetKeyL(key.data(), 32), KErrNone);
    ASSERT_EQ(fast->SetKeyL(key.data(), 32), KErrNone);
    TBytes a(plain.size()), b(plain.size());
    TInt la = TInt(a.size()), lb = TInt(b.size());
    ASSERT_EQ(portable->EncryptBlocksL(plain.data(), TInt(plain.size()), a.data(), &la), KErrNone);
    ASSERT_EQ(fast->EncryptBlocksL(plain.data(), TInt(plain.size()), b.data(), &lb), KErrNone);
    EXPECT_EQ(a, b);
}

TEST(Aes, KeyLengthsAndWipe)
{
    THeldPtr<CAES> aes(CAES::NewL(nullptr));
    const TBytes key(32, 0x42);
    // Reads just the first 24 of the 32 key bytes; 24 * 8 gives the 192 bits expected next.
    ASSERT_EQ(aes->SetKeyL(key.data(), 24), KErrNone);
    EXPECT_EQ(aes->KeySizeBits(), 192);
    aes->WipeKey();
    EXPECT_EQ(aes->KeySizeBits(), 0);
    TUint8 block[16] = {};
    TInt length = 16;
    EXPECT_EQ(aes->EncryptBlocksL(block, 16, block, &length), KErrCipherNoKey);

    // A refused length leaves no key behind, also after a valid one.
    ASSERT_EQ(aes->SetKeyL(key.data(), 16), KErrNone);
    EXPECT_EQ(aes->SetKeyL(key.data(), 20), KErrCipherKeyLength);
    EXPECT_EQ(aes->KeySizeBits(), 0);
    EXPECT_FALSE(aes->IsKeySet());
    EXPECT_EQ(aes->EncryptBlocksL(block, 16, block, &length), KErrCipherNoKey);
    // Takes zero, neighbours of the valid lengths and longer values. 33 and 64 exceed the buffer,
    // so the length must be refused before any key byte is read.
    for (TInt bad : {0, 8, 15, 17, 31, 33, 64})
        EXPECT_EQ(aes->SetKeyL(key.data(), bad), KErrCipherKeyLength) << bad;
}

TEST(Aes, SelfTestLeavesTheObjectAlone)
{
    THeldPtr<CAES> aes(CAES::NewL(nullptr));
    EXPECT_TRUE(aes->SelfTestL());
    // The self test needs keys of its own; none of them may stay behind in an object that had no
    // key.
    EXPECT_FALSE(aes->IsKeySet());
    const TBytes key(16, 0x01);
    ASSERT_EQ(aes->SetKeyL(key.data(), 16), KErrNone);
    TUint8 before[16] = {}, after[16] = {};
    TInt length = 16;
    // The ciphertext of a zero block stands in for the key schedule: the same block enciphered
    // after the self test must come out equal.
    ASSERT_EQ(aes->EncryptBlocksL(before, 16, before, &length), KErrNone);
    EXPECT_TRUE(aes->SelfTestL());
    EXPECT_EQ(aes->KeySizeBits(), 128);
    ASSERT_EQ(aes->EncryptBlocksL(after, 16, after, &length), KErrNone);
    EXPECT_EQ(TBytes(before, before + 16), TBytes(after, after + 16));
}

} // namespace
