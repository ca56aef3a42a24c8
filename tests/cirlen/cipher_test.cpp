// The block contract that all three ciphers share.
#include <gtest/gtest.h>

#include <cstring>

#include "cirlen/aes.h"
#include "cirlen/gost.h"
#include "cirlen/serpent.h"
#include "ciphertest.h"

using namespace cirlentest;

namespace {

// One row describes one cipher under test. The tests take names, sizes and the factory from here,
// so another cipher joins the whole contract by getting a row of its own in the table.
struct TCipherKind
{
    const char* iName;
    // A plain function pointer, so the lambdas in the table must stay free of captures to convert
    // to it.
    CBaseSymCipher* (*iNew)();
    TInt iBlockBits;
    TInt iKeyBytes;
};

// The casts fix each lambda's return type as the base pointer. Without them a lambda would return
// its own class's pointer and would no longer convert to the type of iNew.
const TCipherKind KKinds[] = {
    {"SymCipherAES", [] { return static_cast<CBaseSymCipher*>(CAES::NewL(nullptr)); }, 128, 32},
    {"SymCipherGOST", [] { return static_cast<CBaseSymCipher*>(CXibGost::NewL(nullptr)); }, 64,
     32},
    {"SymCipherSerpent",
     [] { return static_cast<CBaseSymCipher*>(CXibSerpent::NewL(nullptr)); }, 128, 32},
};

class CipherContract : public testing::TestWithParam<TCipherKind>
{
protected:
    // Each test starts with a new object that has no key; tests that encrypt call SetKey first.
    void SetUp() override { iCipher.reset(GetParam().iNew()); }
    // Bytes, not bits: 128 / 8 = 16 for AES and Serpent, 64 / 8 = 8 for GOST.
    TInt Block() const { return GetParam().iBlockBits / 8; }
    void SetKey()
    {
        const TBytes key(std::size_t(GetParam().iKeyBytes), 0x5A);
        // A failing ASSERT returns from SetKey only, so the calling test would still run on.
        ASSERT_EQ(iCipher->SetKeyL(key.data(), TInt(key.size())), KErrNone);
    }

    THeldPtr<CBaseSymCipher> iCipher;
};

TEST_P(CipherContract, NewObject)
{
    TInt length = 0;
    EXPECT_STREQ(iCipher->Name(&length), GetParam().iName);
    // The reported length counts the terminating zero: "SymCipherAES" has 12 characters and gives
    // 13.
    EXPECT_EQ(length, TInt(std::strlen(GetParam().iName)) + 1);
    EXPECT_EQ(iCipher->Type(), ECryptoTypeSymCipher);
    EXPECT_EQ(iCipher->MaxKeySizeBits(), 256);
    EXPECT_EQ(iCipher->BlockSizeBits(), GetParam().iBlockBits);
    EXPECT_EQ(iCipher->KeySizeBits(), 0);
    EXPECT_FALSE(iCipher->IsKeySet());
    // The 0x77 marker and the preset outLength show that a refused call touches neither the output
    // nor the count. Sixteen bytes are whole blocks for all three ciphers, so only the absent key
    // can be the cause.
    TUint8 in[16] = {}, out[16] = {0x77};
    TInt outLength = 16;
    EXPECT_EQ(iCipher->EncryptBlocksL(in, 16, out, &outLength), KErrCipherNoKey);
    EXPECT_EQ(iCipher->DecryptBlocksL(in, 16, out, &outLength), KErrCipherNoKey);
    EXPECT_EQ(out[0], 0x77);
    EXPECT_EQ(outLength, 16);
    EXPECT_TRUE(iCipher->SelfTestL());
}

TEST_P(CipherContract, RefusesBadLengthsInOrder)
{
    SetKey();
    TUint8 buffer[64] = {};
    struct TCase
    {
        TInt iLength;
        TInt iRoom;
        TInt iResult;
    };
    const TInt b = Block();
    // The row with b + 1 bytes and no room breaks both rules and expects the block length error,
    // which fixes the order of the checks. In the last row the length is valid but the room is one
    // byte short, such as 32 bytes into 31.
    const TCase cases[] = {
        {b + 1, 64, KErrCipherBlockLength}, {b - 1, 64, KErrCipherBlockLength},
        {-b, 64, KErrCipherBlockLength},    {b + 1, 0, KErrCipherBlockLength},
        {2 * b, 2 * b - 1, KErrCipherOutputTooSmall},
    };
    for (const TCase& c : cases) {
        TInt room = c.iRoom;
        EXPECT_EQ(iCipher->EncryptBlocksL(buffer, c.iLength, buffer, &room), c.iResult);
        EXPECT_EQ(iCipher->DecryptBlocksL(buffer, c.iLength, buffer, &room), c.iResult);
        EXPECT_EQ(room, c.iRoom);
    }
    // Zero bytes count as a whole number of blocks: the call succeeds and sets the count to 0.
    TInt room = 64;
    EXPECT_EQ(iCipher->EncryptBlocksL(buffer, 0, buffer, &room), KErrNone);
    EXPECT_EQ(room, 0);
}

TEST_P(CipherContract, BlocksAreIndependentAndInPlaceIsTheSame)
{
    SetKey();
    std::mt19937 random(11);
    const TInt b = Block();
    TBytes plain = Random(random, std::size_t(8 * b));
    std::copy(plain.begin(), plain.begin() + b, plain.begin() + 3 * b); // blocks 0 and 3 equal
    const TBytes original = plain;
    TBytes out(plain.size());
    TInt length = TInt(out.size());
    ASSERT_EQ(iCipher->EncryptBlocksL(plain.data(), TInt(plain.size()), out.data(), &length),
              KErrNone);
    EXPECT_EQ(length, TInt(plain.size()));
    EXPECT_EQ(plain, original) << "input changed";
    // Equal plaintext blocks must give equal ciphertext blocks, as nothing is chained at this
    // level.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + b, out.begin() + 3 * b));
    EXPECT_NE(TBytes(out.begin(), out.begin() + b), TBytes(plain.begin(), plain.begin() + b));

    TBytes inPlace = plain;
    // length still holds the full size from the first call, so it serves as both input length and
    // room.
    ASSERT_EQ(iCipher->EncryptBlocksL(inPlace.data(), length, inPlace.data(), &length), KErrNone);
    EXPECT_EQ(inPlace, out);
    // One block at a time gives the same as all at once.
    for (TInt at = 0; at < TInt(plain.size()); at += b) {
        TBytes one(static_cast<std::size_t>(b));
        TInt oneLength = b;
        ASSERT_EQ(iCipher->EncryptBlocksL(plain.data() + at, b, one.data(), &oneLength), KErrNone);
        EXPECT_TRUE(std::equal(one.begin(), one.end(), out.begin() + at));
    }
    ASSERT_EQ(iCipher->DecryptBlocksL(inPlace.data(), length, inPlace.data(), &length), KErrNone);
    EXPECT_EQ(inPlace, plain);
}

TEST_P(CipherContract, WipeKeyDropsTheKey)
{
    SetKey();
    iCipher->WipeKey();
    EXPECT_FALSE(iCipher->IsKeySet());
    TUint8 block[16] = {};
    TInt length = 16;
    EXPECT_EQ(iCipher->EncryptBlocksL(block, Block(), block, &length), KErrCipherNoKey);
    // Wiping removes the key but leaves the object usable, so a second SetKey must bring it back.
    SetKey();
    EXPECT_EQ(iCipher->EncryptBlocksL(block, Block(), block, &length), KErrNone);
}

INSTANTIATE_TEST_SUITE_P(Cirlen, CipherContract, testing::ValuesIn(KKinds),
                         [](const testing::TestParamInfo<TCipherKind>& aInfo) {
                             // Skips the nine letters of "SymCipher", leaving AES, GOST and
                             // Serpent as test name suffixes. Each iName must therefore start with
                             // a prefix of that length.
                             return std::string(aInfo.param.iName + 9);
                         });

} // namespace
