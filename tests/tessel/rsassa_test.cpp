// The signature encoding: DigestInfo bytes, padding to the key, and checks.
#include <gtest/gtest.h>

#include "allocfail.h"
#include "kvcommon/leave.h"
#include "opensslkeys.h"
#include "pkcs1schemes.h"

namespace {

// These nine bytes are the OID's content without tag and length; they appear again in the prefix
// below, from index 6 to 14.
const TBytes KSha256Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
// The 19 bytes that come before a SHA-256 digest. With the 32 digest bytes the whole DigestInfo is
// 51 bytes long, the number behind the offsets and key sizes in these tests.
const TBytes KDigestInfoPrefix = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

THeldPtr<CBufData> String(const TBytes& aBytes)
{
    return THeldPtr<CBufData>(CBufData::NewFromDataL(aBytes.data(), TInt(aBytes.size())));
}

class Rsassa : public ::testing::Test
{
protected:
    // Uses EXPECT because a fatal assertion cannot return from a function with a result. The block
    // is taken over even when the result is not the expected one.
    TBytes Encode(TRsassaParams& aParams, TInt aExpected = KErrNone)
    {
        CKVString* out = nullptr;
        EXPECT_EQ(iScheme->EncodeL(&out, &aParams), aExpected);
        return Take(out);
    }

    // No host is needed, as this padding is fixed. Equal parameters therefore give equal blocks,
    // and the tests can compare them byte for byte.
    THeldPtr<C_RSASSA_PKCS1_v1_5> iScheme{C_RSASSA_PKCS1_v1_5::NewL(nullptr)};
    // Must stay above iDigest, which is built from it: members are initialised in the order of
    // their declaration.
    TBytes iDigestBytes = TBytes(32, 0xAB);
    THeldPtr<CBufData> iOid = String(KSha256Oid);
    THeldPtr<CBufData> iDigest = String(iDigestBytes);
};

TEST_F(Rsassa, DigestInfoAndPaddedBlock)
{
    // With no key size and no padding asked for, the result is the bare DigestInfo.
    TRsassaParams params{iOid.get(), nullptr, iDigest.get(), 0, 0};
    TBytes expected = KDigestInfoPrefix;
    expected.insert(expected.end(), iDigestBytes.begin(), iDigestBytes.end());
    EXPECT_EQ(Encode(params), expected);

    params.iKeySize = 2048;
    params.iPad = 1;
    const TBytes block = Encode(params);
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x01);
    // In a block of 256 bytes the DigestInfo takes the last 51 and the separator sits at 204, so
    // the 0xFF run goes from 2 to 203.
    for (std::size_t i = 2; i < 256 - 52; ++i)
        ASSERT_EQ(block[i], 0xFF) << i;
    EXPECT_EQ(block[256 - 52], 0x00);
    EXPECT_EQ(TBytes(block.end() - 51, block.end()), expected);

    // The same DigestInfo from a complete algorithm identifier.
    THeldPtr<CBufData> algorithm = String(TBytes(KDigestInfoPrefix.begin() + 2,
                                                 KDigestInfoPrefix.begin() + 17));
    // The OID is null here, so the identifier alone, 15 bytes cut from the prefix, has to supply
    // the algorithm.
    TRsassaParams byIdentifier{nullptr, algorithm.get(), iDigest.get(), 2048, 1};
    EXPECT_EQ(Encode(byIdentifier), block);

    EXPECT_EQ(iScheme->DecodeL(block.data(), TInt(block.size()), &params), KErrNone);
    TBytes changed = block;
    // Index 100 lies in the padding and turns 0xFF into 0xFE. The DigestInfo is untouched, so the
    // refusal proves that the padding is checked too.
    changed[100] ^= 1;
    EXPECT_EQ(iScheme->DecodeL(changed.data(), TInt(changed.size()), &params), KErrSchemeBadBlock);
}

TEST_F(Rsassa, Refusals)
{
    THeldPtr<CBufData> broken = String({0x30, 0x05, 0x06, 0x01});
    THeldPtr<CBufData> empty = String({});
    // The smallest key has room for the 51 bytes, three fixed bytes and eight of padding, 62 in
    // all. 480 bits are 60 bytes and fail; 496 bits are exactly 62.
    struct TCase
    {
        const char* iWhat;
        TRsassaParams iParams;
        TInt iResult;
    } cases[] = {
        {"key of 60 bytes for a 51-byte DigestInfo", {iOid.get(), nullptr, iDigest.get(), 480, 1},
         KErrSchemeKeyTooShort},
        {"62 bytes are enough", {iOid.get(), nullptr, iDigest.get(), 496, 1}, KErrNone},
        {"pad without a key size", {iOid.get(), nullptr, iDigest.get(), 0, 1}, KErrSchemeNoKeySize},
        {"no digest", {iOid.get(), nullptr, nullptr, 2048, 1}, KErrSchemeMissingArgument},
        {"neither OID nor identifier", {nullptr, nullptr, iDigest.get(), 2048, 1},
         KErrSchemeMissingArgument},
        {"empty OID", {empty.get(), nullptr, iDigest.get(), 2048, 1}, KErrSchemeMissingArgument},
        {"identifier that is not DER", {nullptr, broken.get(), iDigest.get(), 2048, 1},
         KErrSchemeBadAlgorithmId},
    };
    for (TCase& c : cases) {
        CKVString* out = nullptr;
        EXPECT_EQ(iScheme->EncodeL(&out, &c.iParams), c.iResult) << c.iWhat;
        // A block comes back exactly when the call succeeds.
        EXPECT_EQ(out != nullptr, c.iResult == KErrNone) << c.iWhat;
        Take(out);
    }
    CKVString* out = nullptr;
    EXPECT_EQ(iScheme->EncodeL(&out, nullptr), KErrSchemeMissingArgument);
    const TBytes block(64, 0);
    EXPECT_EQ(iScheme->DecodeL(block.data(), 64, nullptr), KErrSchemeMissingArgument);
    // The parameters are those of the key that is too short to encode for, yet decoding answers
    // with the plain bad-block error.
    EXPECT_EQ(iScheme->DecodeL(block.data(), 64, &cases[0].iParams), KErrSchemeBadBlock);
}

TEST_F(Rsassa, EncodingUnderAllocationFailureLeaksNothing)
{
    TRsassaParams params{iOid.get(), nullptr, iDigest.get(), 2048, 1};
    TBytes block;
    // Encode expects KErrNone on each call that returns, so a failed allocation must not come back
    // as an error code. The size check afterwards shows that the run ended with a complete block.
    EXPECT_GT(kvtest::RunWithAllocFailures([&] { block = Encode(params); }), 3);
    EXPECT_EQ(block.size(), 256u);
}

} // namespace
