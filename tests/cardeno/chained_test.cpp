// Chained transfers: how long data is cut into commands and which answer
// counts.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "fakefixture.h"

using namespace cardtest;
using namespace Cardeno;

namespace {

// One transfer and the commands it must turn into.
struct TChainCase
{
    int iLength;
    // Also chooses the call under test, since the chunk size is fixed by the operation and is not
    // a parameter: 240 runs the SHA-256 command, 255 the primary channel command.
    int iChunk;
    // P2 and Lc of each command.
    std::vector<std::pair<int, int>> iCommands;
};

TBytes Digest(const EVP_MD* aMd, const TBytes& aData)
{
    // Sized for the largest digest, then cut to the length that EVP_Digest reports, so one helper
    // serves both SHA-1 (20 bytes) and SHA-256 (32 bytes).
    TBytes digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EVP_Digest(aData.data(), aData.size(), digest.data(), &length, aMd, nullptr);
    digest.resize(length);
    return digest;
}

} // namespace

using CardChained = FakeCard;

TEST_F(CardChained, DataIsCutIntoCommandsWithTheirSequenceMarks)
{
    // P2 is 1 on the first command, 2 on those between and 3 on the last. A transfer shorter than
    // one chunk is a single command marked 1. When the data ends exactly on a chunk border, an
    // empty command marked 3 closes it: 255 bytes go as 255 and 0, while 256 go as 255 and 1.
    const TChainCase cases[] = {
        {0, 255, {{1, 0}}},
        {100, 255, {{1, 100}}},
        {255, 255, {{1, 255}, {3, 0}}},
        {256, 255, {{1, 255}, {3, 1}}},
        {510, 255, {{1, 255}, {3, 255}}},
        {600, 255, {{1, 255}, {2, 255}, {3, 90}}},
        {240, 240, {{1, 240}, {3, 0}}},
        {600, 240, {{1, 240}, {2, 240}, {3, 120}}},
    };
    for (const TChainCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.iLength << " in chunks of " << test.iChunk);
        const TBytes data = Filled(size_t(test.iLength));
        iPcsc.ClearLog();
        unsigned char out[64];
        int length = sizeof out;
        // Hashes go in chunks of 240, the rest in chunks of 255.
        const int result =
            test.iChunk == 240
                ? iClient->CalcSHA256L(data.data(), test.iLength, out, length)
                : iClient->SecChannelInitPrimaryL(data.data(), test.iLength, out, length);
        EXPECT_EQ(result, 0x9000);
        const std::vector<TBytes> log = iPcsc.Log();
        ASSERT_EQ(log.size(), test.iCommands.size());
        TBytes sent;
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i][3], test.iCommands[i].first) << "command " << i;
            EXPECT_EQ(log[i][4], test.iCommands[i].second) << "command " << i;
            // Five header bytes and the data, with no expected-length byte at the end.
            EXPECT_EQ(log[i].size(), 5u + test.iCommands[i].second);
            sent.insert(sent.end(), log[i].begin() + 5, log[i].end());
        }
        EXPECT_EQ(sent, data);
        // The card saw the whole data: its answer is the digest of it.
        EXPECT_EQ(TBytes(out, out + length), Digest(EVP_sha256(), data));
    }
}

TEST_F(CardChained, HashesMatchAReferenceAtTheChunkBorders)
{
    // Around one chunk of 240: 239 stays in one command, 240 fills it exactly and 241 spills a
    // single byte. 480 does the same for the second border.
    for (int size : {0, 1, 239, 240, 241, 480, 1000}) {
        SCOPED_TRACE(size);
        const TBytes data = Filled(size_t(size), 7);
        unsigned char out[32];
        int length = sizeof out;
        EXPECT_EQ(iClient->CalcSHA1L(data.data(), size, out, length), 0x9000);
        EXPECT_EQ(TBytes(out, out + length), Digest(EVP_sha1(), data));
        // The length is capacity on entry and result on return. SHA-1 has just set it to 20, which
        // would be too small for the 32 bytes that follow.
        length = sizeof out;
        EXPECT_EQ(iClient->CalcSHA256L(data.data(), size, out, length), 0x9000);
        EXPECT_EQ(TBytes(out, out + length), Digest(EVP_sha256(), data));
    }
}

TEST_F(CardChained, TheThreeSecondaryInputsTravelJoined)
{
    const TBytes first = Filled(200, 1), second = Filled(100, 2), third = Filled(10, 3);
    unsigned char out[32];
    int length = sizeof out;
    EXPECT_EQ(iClient->SecChannelInitSecondaryL(first.data(), 200, second.data(), 100,
                                                third.data(), 10, out, length),
              0x9000);
    EXPECT_EQ(TBytes(out, out + length),
              Digest(EVP_sha256(), Concat(Concat(first, second), third)));
    // 200 + 100 + 10 = 310 bytes are cut as one stream into 255 and 55. Chunking each input by
    // itself would take three commands.
    EXPECT_EQ(iPcsc.Log().size(), 2u);
}

TEST_F(CardChained, FailuresEndTheTransferWithNoOutput)
{
    const TBytes data = Filled(600);
    struct
    {
        const char* iName;
        TBytes iMiddle;
        int iResult;
    } cases[] = {
        {"status word", Hex("6A 80"), 0x6A80},
        {"short answer", Hex("90"), KErrCardShortAnswer},
        {"empty answer", {}, KErrCardShortAnswer},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        int count = 0;
        // 600 bytes need three commands (255, 255, 90). Only the second gets the odd answer, so a
        // log of two shows that the third was not sent.
        iPcsc.SetScript([&](const TBytes&) {
            return std::optional<TBytes>(++count == 2 ? test.iMiddle : Hex("01 02 90 00"));
        });
        iPcsc.ClearLog();
        unsigned char out[32];
        int length = sizeof out;
        EXPECT_EQ(iClient->DecryptDataRsaL(0, data.data(), 600, out, length), test.iResult);
        // The first answer did carry two data bytes, but they must not be reported as output.
        EXPECT_EQ(length, 0);
        EXPECT_EQ(iPcsc.Log().size(), 2u);
    }
    // A middle answer of 0 counts as success.
    int count = 0;
    iPcsc.SetScript([&](const TBytes&) {
        return std::optional<TBytes>(++count == 2 ? Hex("00 00") : Hex("01 02 90 00"));
    });
    unsigned char out[32];
    int length = sizeof out;
    EXPECT_EQ(iClient->DecryptDataRsaL(0, data.data(), 600, out, length), 0x9000);
    // Every answer here but the middle one holds 01 02, yet the length is 2 and not 4: data in
    // earlier answers is dropped and only the last answer is the result.
    EXPECT_EQ(length, 2);
}

TEST_F(CardChained, LastAnswerMustFitTheOutput)
{
    AnswerAll(Concat(Filled(32), Hex("90 00")));
    const TBytes data = Filled(10);
    unsigned char out[32];
    // One byte less than the 32-byte answer needs.
    int length = 31;
    EXPECT_EQ(iClient->CalcSHA256L(data.data(), 10, out, length), KErrCardOverflow);
    EXPECT_EQ(length, 0);
    // A parameter answer has no buffer: any data in it is too much.
    EXPECT_EQ(iClient->SetDHPubParamL(EDHPublicParamType(1), data.data(), 10), KErrCardOverflow);
    AnswerAll(Hex("90 00"));
    EXPECT_EQ(iClient->SetDHPubParamL(EDHPublicParamType(1), data.data(), 10), 0x9000);
    // 259 bytes are one more than the 258 that the client can receive (256 of data and the status
    // word), so the transport reports the error before the client looks at the caller's buffer.
    AnswerAll(Filled(259));
    length = 32;
    EXPECT_EQ(iClient->CalcSHA256L(data.data(), 10, out, length), KPcscInsufficientBuffer);
}
