#include "cirlen/serpent.h"

#include <botan/block_cipher.h>
#include <algorithm>
#include <gtest/gtest.h>

#include "cirlen/blockmode.h"
#include "ciphertest.h"
#include "serpentround.h"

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

// Box aBox (or its inverse) through its gate sequence on each of the 16
// inputs, every bit of a word alike, against the published table; the form
// the rounds use may differ from it only by the complements the keys carry.
template <int Box, bool Inv>
void CheckBox()
{
    const TBox table = Inv ? Inverse(KBoxes[Box]) : KBoxes[Box];
    const int complements = KComplementTable[Inv ? 1 : 0][Box];
    for (int x = 0; x < 16; ++x) {
        TUint32 full[4], raw[4];
        for (int j = 0; j < 4; ++j)
            full[j] = raw[j] = ((x >> j) & 1) != 0 ? ~TUint32(0) : 0;
        Sbox<Box, Inv>(full[0], full[1], full[2], full[3]);
        Sbox<Box, Inv, false>(raw[0], raw[1], raw[2], raw[3]);
        for (int k = 0; k < 4; ++k) {
            const TUint32 expected = ((table[std::size_t(x)] >> k) & 1) != 0 ? ~TUint32(0) : 0;
            const TUint32 complement = ((complements >> k) & 1) != 0 ? ~TUint32(0) : 0;
            EXPECT_EQ(full[k], expected) << "box " << Box << " inverse " << Inv << " input " << x
                                         << " bit " << k;
            EXPECT_EQ(raw[k] ^ complement, expected)
                << "box " << Box << " inverse " << Inv << " input " << x << " bit " << k;
        }
    }
}

template <std::size_t... I>
void CheckBoxes(std::index_sequence<I...>)
{
    (CheckBox<int(I), false>(), ...);
    (CheckBox<int(I), true>(), ...);
}

TEST(Serpent, GateSequencesGiveEveryBoxAndInverse)
{
    CheckBoxes(std::make_index_sequence<8>{});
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

// CBC through the block mode on the 256-bit and the narrower vector code,
// against Botan's block function chained by hand. Random pieces of up to 20
// blocks cover the eight-block, four-block and single-block paths and the
// register carried from call to call; decryption runs in place.
TEST(Serpent, CbcMatchesBotanOnEveryVectorWidth)
{
    std::mt19937 random(9);
    auto reference = Botan::BlockCipher::create_or_throw("Serpent");
    for (TBool wide : {false, true}) {
        for (int round = 0; round < 30; ++round) {
            const TBytes key = Random(random, 32);
            const TBytes iv = Random(random, 16);
            const std::size_t blocks = random() % 61;
            const TBytes plain = Random(random, 16 * blocks);
            reference->set_key(Reversed(key).data(), 32);
            TBytes expected(plain.size());
            TBytes chain = iv;
            for (std::size_t b = 0; b < blocks; ++b) {
                for (std::size_t k = 0; k < 16; ++k)
                    chain[k] ^= plain[16 * b + k];
                chain = Reversed(chain);
                reference->encrypt(chain.data());
                chain = Reversed(chain);
                std::copy(chain.begin(), chain.end(), expected.begin() + 16 * b);
            }

            CXibSerpent* serpent = CXibSerpent::NewL(nullptr);
            serpent->SetWideVectorsAllowed(wide);
            THeldPtr<CBlockSymCipherMode> mode(CBlockSymCipherMode::NewL(nullptr));
            ASSERT_EQ(mode->InitL(key.data(), 32, iv.data(), 16, EModeCbc, serpent), KErrNone);
            TBytes data = plain;
            for (TBool encrypt : {true, false}) {
                mode->Reset();
                std::size_t at = 0;
                TBytes out(data.size());
                while (at < data.size()) {
                    const std::size_t piece =
                        std::min<std::size_t>(16 * (random() % 21), data.size() - at);
                    TInt room = TInt(piece);
                    ASSERT_EQ(encrypt ? mode->EncryptUpdateL(data.data() + at, TInt(piece),
                                                             out.data() + at, &room)
                                      : mode->DecryptUpdateL(data.data() + at, TInt(piece),
                                                             data.data() + at, &room),
                              KErrNone);
                    at += piece;
                }
                if (encrypt) {
                    EXPECT_EQ(out, expected) << "wide " << wide << " blocks " << blocks;
                    data = out;
                }
            }
            EXPECT_EQ(data, plain) << "wide " << wide << " blocks " << blocks;
        }
    }
}

// The block function on both vector widths agrees, in place and not.
TEST(Serpent, VectorWidthsAgreeOnBlocks)
{
    THeldPtr<CXibSerpent> wide(CXibSerpent::NewL(nullptr));
    THeldPtr<CXibSerpent> narrow(CXibSerpent::NewL(nullptr));
    narrow->SetWideVectorsAllowed(false);
    EXPECT_FALSE(narrow->UsesWideVectors());
    if (!wide->UsesWideVectors())
        GTEST_SKIP() << "no 256-bit vectors on this processor";
    std::mt19937 random(12);
    const TBytes key = Random(random, 24);
    const TBytes plain = Random(random, 16 * 29);
    ASSERT_EQ(wide->SetKeyL(key.data(), 24), KErrNone);
    ASSERT_EQ(narrow->SetKeyL(key.data(), 24), KErrNone);
    TBytes a(plain.size()), b = plain;
    TInt la = TInt(a.size()), lb = TInt(b.size());
    ASSERT_EQ(wide->EncryptBlocksL(plain.data(), TInt(plain.size()), a.data(), &la), KErrNone);
    ASSERT_EQ(narrow->EncryptBlocksL(b.data(), lb, b.data(), &lb), KErrNone);
    EXPECT_EQ(a, b);
    ASSERT_EQ(wide->DecryptBlocksL(a.data(), la, a.data(), &la), KErrNone);
    EXPECT_EQ(a, plain);
}

} // namespace
