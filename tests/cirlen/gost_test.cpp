/*
 * Pins the GOST block cipher object from three sides: a fixed known answer, the key state after
 * refused lengths and a wipe, and agreement with Botan on random data. Each test makes its own
 * cipher without a host, sets a 32-byte key and then passes whole 8-byte blocks. Encryption comes
 * before decryption, which takes its input size from the length variable that the encryption call
 * was given.
 */
#include "cirlen/gost.h"

#include <botan/block_cipher.h>
#include <gtest/gtest.h>

#include "ciphertest.h"

using namespace cirlentest;

namespace {

TEST(Gost, KnownAnswerOfTheModuleTables)
{
    THeldPtr<CXibGost> gost(CXibGost::NewL(nullptr));
    TBytes key;
    // The bytes fall by 5 from 0xF0 to 0x55 (240 - 5 * 31 = 85), so all 32 differ and key words
    // loaded in the wrong order would change the answer.
    for (int i = 0; i < 32; ++i)
        key.push_back(TUint8(0xF0 - 5 * i));
    ASSERT_EQ(gost->SetKeyL(key.data(), 32), KErrNone);
    EXPECT_EQ(gost->KeySizeBits(), 256);
    TBytes block = Hex("00112233445566778899aabbccddeeff");
    TInt length = 16;
    ASSERT_EQ(gost->EncryptBlocksL(block.data(), 16, block.data(), &length), KErrNone);
    EXPECT_EQ(block, Hex("dddcf920a3c2e2adc1354c2a002b7773"));
    EXPECT_TRUE(gost->SelfTestL());
}

TEST(Gost, RefusedKeyLengthKeepsTheEarlierKey)
{
    THeldPtr<CXibGost> gost(CXibGost::NewL(nullptr));
    const TBytes key(32, 0x21);
    TBytes block(8, 0);
    TInt length = 8;
    EXPECT_EQ(gost->SetKeyL(key.data(), 16), KErrCipherKeyLength);
    EXPECT_EQ(gost->KeySizeBits(), 0);
    // With no earlier key to keep, the refused length must leave the object unkeyed.
    EXPECT_EQ(gost->EncryptBlocksL(block.data(), 8, block.data(), &length), KErrCipherNoKey);

    ASSERT_EQ(gost->SetKeyL(key.data(), 32), KErrNone);
    TBytes before(8, 0);
    ASSERT_EQ(gost->EncryptBlocksL(before.data(), 8, before.data(), &length), KErrNone);
    EXPECT_EQ(gost->SetKeyL(key.data(), 16), KErrCipherKeyLength);
    EXPECT_TRUE(gost->IsKeySet());
    ASSERT_EQ(gost->EncryptBlocksL(block.data(), 8, block.data(), &length), KErrNone);
    // Both buffers began as zeros, so equal output means the same key was in use.
    EXPECT_EQ(block, before);

    // The key size stays once a key was set; the key itself is gone.
    gost->WipeKey();
    EXPECT_EQ(gost->KeySizeBits(), 256);
    EXPECT_EQ(gost->EncryptBlocksL(block.data(), 8, block.data(), &length), KErrCipherNoKey);
}

// The module's byte tables are the pairs of one published set of 4-bit
// substitutions, so the reference with that set must agree block for block.
TEST(Gost, MatchesBotanWithTheSameSubstitutions)
{
    std::mt19937 random(9);
    auto reference = Botan::BlockCipher::create_or_throw("GOST-28147-89(R3411_CryptoPro)");
    THeldPtr<CXibGost> gost(CXibGost::NewL(nullptr));
    for (int round = 0; round < 40; ++round) {
        const TBytes key = Random(random, 32);
        // Gives 0 to 19 blocks, at most 152 bytes, so the empty input can come up too.
        const TBytes plain = Random(random, 8 * (random() % 20));
        TBytes expected(plain.size());
        reference->set_key(key.data(), key.size());
        reference->encrypt_n(plain.data(), expected.data(), plain.size() / 8);
        ASSERT_EQ(gost->SetKeyL(key.data(), 32), KErrNone);
        TBytes out(plain.size());
        TInt length = TInt(out.size());
        ASSERT_EQ(gost->EncryptBlocksL(plain.data(), TInt(plain.size()), out.data(), &length),
                  KErrNone);
        EXPECT_EQ(out, expected);
        ASSERT_EQ(gost->DecryptBlocksL(out.data(), length, out.data(), &length), KErrNone);
        EXPECT_EQ(out, plain);
    }
}

} // namespace
