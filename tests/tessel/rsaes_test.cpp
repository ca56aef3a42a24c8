// The encryption encoding: random non-zero padding from the host, and a
// decoder that refuses every bad block alike.
#include <gtest/gtest.h>

#include <set>

#include "kvcommon/leave.h"
#include "opensslkeys.h"
#include "pkcs1schemes.h"
#include "testhost.h"

namespace {

// Encodes messages into padded blocks and takes them apart again, with OpenSSL as the second
// opinion. Encoding draws its padding from the fixture's host, while the bad-block test passes a
// null host because decoding needs no randomness. TRsaesParams carries the key size in bits and
// the message into EncodeL, and brings the offset of the message back from DecodeL.
class Rsaes : public ::testing::Test
{
protected:
    THeldPtr<C_RSAES_PKCS1_V1_5> NewScheme(MCryptoHost* aHost)
    {
        return THeldPtr<C_RSAES_PKCS1_V1_5>(C_RSAES_PKCS1_V1_5::NewL(aHost));
    }

    TTestHost iHost{{"Lindor.dll"}};
};

TEST_F(Rsaes, EncodesWithinTheKeySize)
{
    THeldPtr<C_RSAES_PKCS1_V1_5> scheme = NewScheme(&iHost);
    // A 1024-bit key gives a block of 128 bytes. Two leading bytes, eight padding bytes and the
    // zero separator take 11, so 117 is the longest message that fits and 118 is one too many.
    for (TInt length : {0, 1, 116, 117, 118}) {
        THeldPtr<CBufData> message(CBufData::NewL(length));
        TRsaesParams params{1024, message.get(), 0};
        CKVString* out = nullptr;
        const TInt result = scheme->EncodeL(&out, &params);
        // Taken before the result is looked at, so a block handed out together with an error would
        // show up as non-empty below.
        const TBytes block = Take(out);
        // What the decoder refuses is not encoded: an empty message, or one
        // that leaves less than eight padding bytes.
        if (length == 0 || length > 117) {
            EXPECT_EQ(result, length == 0 ? KErrSchemeBadBlock : KErrSchemeMessageTooLong);
            EXPECT_TRUE(block.empty());
            continue;
        }
        ASSERT_EQ(result, KErrNone) << length;
        ASSERT_EQ(block.size(), 128u);
        EXPECT_EQ(block[0], 0x00);
        EXPECT_EQ(block[1], 0x02);
        // For a message of 117 bytes this covers indexes 2 to 9, with the separator at 10 and the
        // message from 11. A zero inside the padding would be read as the separator and move the
        // start of the message.
        for (std::size_t i = 2; i < 128 - std::size_t(length) - 1; ++i)
            ASSERT_NE(block[i], 0) << "padding byte " << i;
        EXPECT_EQ(block[128 - std::size_t(length) - 1], 0x00);
        EXPECT_EQ(scheme->DecodeL(block.data(), 128, &params), KErrNone);
        EXPECT_EQ(params.iMessageOffset, 128 - length);
    }
    // Three of the five lengths are encoded: 1, 116 and 117.
    EXPECT_GE(iHost.Requests(12), 3) << "each block asks the host for randomness";
}

TEST_F(Rsaes, BlocksThatOpenSslDecrypts)
{
    TPkey key = NewOpenSslRsaKey(1024);
    THeldPtr<C_RSAES_PKCS1_V1_5> scheme = NewScheme(&iHost);
    const TBytes message = {'h', 'e', 'l', 'l', 'o'};
    THeldPtr<CBufData> text(CBufData::NewFromDataL(message.data(), 5));
    TRsaesParams params{1024, text.get(), 0};
    std::set<TBytes> blocks;
    for (int round = 0; round < 3; ++round) {
        CKVString* out = nullptr;
        ASSERT_EQ(scheme->EncodeL(&out, &params), KErrNone);
        const TBytes block = Take(out);
        blocks.insert(block);
        // The scheme only pads. OpenSSL applies the raw public operation to the block, then
        // decrypts the result and strips the padding with its own decoder.
        EXPECT_EQ(DecryptPkcs1(key.get(), RawPublic(key.get(), block)), message);
    }
    // The set merges equal blocks, so three entries mean that no two rounds gave the same padding.
    EXPECT_EQ(blocks.size(), 3u) << "fresh padding every time";

    // OpenSSL's block decodes here.
    const TBytes block = RawPrivate(key.get(), EncryptPkcs1(key.get(), message));
    TRsaesParams decode{1024, nullptr, 0};
    ASSERT_EQ(scheme->DecodeL(block.data(), TInt(block.size()), &decode), KErrNone);
    EXPECT_EQ(TBytes(block.begin() + decode.iMessageOffset, block.end()), message);
}

TEST_F(Rsaes, EveryBadBlockGetsTheSameAnswer)
{
    // Neither filler byte is zero, so the separator, when asked for, is the single zero after the
    // two leading bytes.
    const auto block = [](TUint8 aFirst, TUint8 aSecond, int aPadding, bool aSeparator,
                          int aMessage) {
        TBytes b = {aFirst, aSecond};
        b.insert(b.end(), std::size_t(aPadding), 0x5A);
        if (aSeparator)
            b.push_back(0);
        b.insert(b.end(), std::size_t(aMessage), 0x33);
        return b;
    };
    // The expected offset is 2 + padding + 1: 11 for eight padding bytes, 103 for a hundred. Five
    // of the seven bad blocks have the same 16 bytes in total as the well-formed one, so their
    // content and not their length must get them refused.
    struct TCase
    {
        const char* iWhat;
        TBytes iBlock;
        TInt iResult;
        TInt iOffset;
    } cases[] = {
        {"well formed", block(0, 2, 8, true, 5), KErrNone, 11},
        {"long padding", block(0, 2, 100, true, 1), KErrNone, 103},
        {"seven padding bytes", block(0, 2, 7, true, 6), KErrSchemeBadBlock, 0},
        {"no padding", block(0, 2, 0, true, 14), KErrSchemeBadBlock, 0},
        {"signature type", block(0, 1, 8, true, 5), KErrSchemeBadBlock, 0},
        {"leading byte", block(1, 2, 8, true, 5), KErrSchemeBadBlock, 0},
        {"no separator", block(0, 2, 14, false, 0), KErrSchemeBadBlock, 0},
        {"empty message", block(0, 2, 13, true, 0), KErrSchemeBadBlock, 0},
        {"too short", block(0, 2, 8, true, 0), KErrSchemeBadBlock, 0},
    };
    THeldPtr<C_RSAES_PKCS1_V1_5> scheme = NewScheme(nullptr);
    for (const TCase& c : cases) {
        // A key size of 0 leaves the block length open, which lets blocks of 16 and 104 bytes
        // decode. The offset starts at 0 and must still be 0 after a refusal.
        TRsaesParams params{0, nullptr, 0};
        EXPECT_EQ(scheme->DecodeL(c.iBlock.data(), TInt(c.iBlock.size()), &params), c.iResult)
            << c.iWhat;
        EXPECT_EQ(params.iMessageOffset, c.iOffset) << c.iWhat;
    }
    // A key size fixes the block length.
    const TBytes good = block(0, 2, 8, true, 5);
    // The same 16-byte block that decoded above is refused once 1024 bits call for 128 bytes.
    TRsaesParams sized{1024, nullptr, 0};
    EXPECT_EQ(scheme->DecodeL(good.data(), TInt(good.size()), &sized), KErrSchemeBadBlock);
    EXPECT_EQ(scheme->DecodeL(good.data(), TInt(good.size()), nullptr), KErrSchemeBadBlock);
}

TEST_F(Rsaes, NoRandomnessNoBlock)
{
    // Creating the scheme still succeeds without this object; the lack of it is reported by
    // EncodeL.
    iHost.Hide(12);
    THeldPtr<C_RSAES_PKCS1_V1_5> scheme = NewScheme(&iHost);
    THeldPtr<CBufData> message(CBufData::NewL(4));
    TRsaesParams params{1024, message.get(), 0};
    CKVString* out = nullptr;
    EXPECT_EQ(scheme->EncodeL(&out, &params), KErrSchemeNoRandom);
    EXPECT_EQ(out, nullptr);
    // Null parameters are reported ahead of the missing randomness, which is still hidden here.
    EXPECT_EQ(scheme->EncodeL(&out, nullptr), KErrSchemeBadBlock);
}

} // namespace
