#include "cirlen/serpent.h"

#include <botan/block_cipher.h>
#include <gtest/gtest.h>

#include "ciphertest.h"

using namespace cirlentest;

namespace {

// The first variable-key known answers of the submission, in its convention:
// keys and blocks are big-endian numbers. (The NESSIE sets list the same
// cipher with every key and block byte-reversed.)
TEST(Serpent, VariableKeyKnownAnswers)
{
    const struct
    {
        TInt iKeyBytes;
        const char* iCipher;
    } answers[] = {
        {16, "49AFBFAD9D5A34052CD8FFA5986BD2DD"},
        {24, "E78E5402C7195568AC3678F7A3F60C66"},
        {32, "ABED96E766BF28CBC0EBD21A82EF0819"},
    };
    THeldPtr<CXibSerpent> serpent(CXibSerpent::NewL(nullptr));
    for (const auto& answer : answers) {
        TBytes key(std::size_t(answer.iKeyBytes), 0);
        key[0] = 0x80;
        ASSERT_EQ(serpent->SetKeyL(key.data(), answer.iKeyBytes), KErrNone);
        EXPECT_EQ(serpent->KeySizeBits(), answer.iKeyBytes * 8);
        TBytes block(16, 0);
        TInt length = 16;
        ASSERT_EQ(serpent->EncryptBlocksL(block.data(), 16, block.data(), &length), KErrNone);
        EXPECT_EQ(block, Hex(answer.iCipher));
        ASSERT_EQ(serpent->DecryptBlocksL(block.data(), 16, block.data(), &length), KErrNone);
        EXPECT_EQ(block, TBytes(16, 0));

        // The same key bytes in the reversed convention give another block.
        const TBytes reversed = Reversed(key);
        ASSERT_EQ(serpent->SetKeyL(reversed.data(), answer.iKeyBytes), KErrNone);
        block.assign(16, 0);
        ASSERT_EQ(serpent->EncryptBlocksL(block.data(), 16, block.data(), &length), KErrNone);
        EXPECT_NE(block, Hex(answer.iCipher));
    }
}

TEST(Serpent, RefusedKeyLengthKeepsTheEarlierKey)
{
    THeldPtr<CXibSerpent> serpent(CXibSerpent::NewL(nullptr));
    const TBytes key(32, 0x33);
    EXPECT_EQ(serpent->SetKeyL(key.data(), 20), KErrCipherKeyLength);
    EXPECT_FALSE(serpent->IsKeySet());
    ASSERT_EQ(serpent->SetKeyL(key.data(), 16), KErrNone);
    TBytes before(16, 0), after(16, 0);
    TInt length = 16;
    ASSERT_EQ(serpent->EncryptBlocksL(before.data(), 16, before.data(), &length), KErrNone);
    EXPECT_EQ(serpent->SetKeyL(key.data(), 20), KErrCipherKeyLength);
    EXPECT_EQ(serpent->KeySizeBits(), 128);
    ASSERT_EQ(serpent->EncryptBlocksL(after.data(), 16, after.data(), &length), KErrNone);
    EXPECT_EQ(before, after);
}

// Botan takes keys and blocks in the little-endian convention: reversing
// every key and block maps one onto the other. Lengths up to 40 blocks cover
// the four-block path and the single blocks after it.
TEST(Serpent, MatchesBotanOnRandomKeys)
{
    std::mt19937 random(5);
    auto reference = Botan::BlockCipher::create_or_throw("Serpent");
    THeldPtr<CXibSerpent> serpent(CXibSerpent::NewL(nullptr));
    for (int round = 0; round < 60; ++round) {
        const std::size_t keyBytes = 16 + 8 * std::size_t(round % 3);
        const TBytes key = Random(random, keyBytes);
        const std::size_t blocks = random() % 41;
        const TBytes plain = Random(random, 16 * blocks);
        TBytes expected(plain.size());
        const TBytes referenceKey = Reversed(key);
        reference->set_key(referenceKey.data(), referenceKey.size());
        for (std::size_t b = 0; b < blocks; ++b) {
            TBytes block(plain.begin() + 16 * b, plain.begin() + 16 * b + 16);
            block = Reversed(block);
            reference->encrypt(block.data());
            block = Reversed(block);
            std::copy(block.begin(), block.end(), expected.begin() + 16 * b);
        }
        ASSERT_EQ(serpent->SetKeyL(key.data(), TInt(keyBytes)), KErrNone);
        TBytes out(plain.size());
        TInt length = TInt(out.size());
        ASSERT_EQ(serpent->EncryptBlocksL(plain.data(), TInt(plain.size()), out.data(), &length),
                  KErrNone);
        EXPECT_EQ(out, expected) << "round " << round;
        ASSERT_EQ(serpent->DecryptBlocksL(out.data(), length, out.data(), &length), KErrNone);
        EXPECT_EQ(out, plain);
    }
}

} // namespace
