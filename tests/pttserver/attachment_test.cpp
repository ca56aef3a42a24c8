// Attachments through the loopback server: uploads kept under the server's
// own names, read back by the uploader and by the recipients of its
// messages only, offsets and sizes from the client checked, deletes by the
// uploader.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kvcommon/timedata.h"
#include "sipclient.h"

using namespace servertest;

namespace {

constexpr TInt KUploadAttachmentCnf = 4064;
constexpr TInt KDownloadAttachmentCnf = 4066;
constexpr TInt KDeleteAttachmentCnf = 4068;
constexpr TInt KUploadBlockCnf = 4071;
constexpr TInt KDownloadBlockCnf = 4072;
constexpr TInt KSendOffMsgCnf = 2076;

// Causes the server gives.
constexpr TInt64 KUnknown = 1;
constexpr TInt64 KOutOfRange = 2;
constexpr TInt64 KNotUploadedYet = 2000;
constexpr TInt64 KTooLarge = 2001;

// The result is built on the string's own storage and length, so the string must outlive its use.
// A temporary, as in Bytes("sealed"), lasts until the end of the full call expression.
TPtrC8 Bytes(const std::string& aBytes)
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()));
}

// An index past the end or a field of another type throws, so a malformed answer fails the test
// instead of reading as empty bytes.
std::string BytesOf(const TReceived& aReceived, std::size_t aIndex)
{
    return std::get<std::string>(aReceived.iFields.at(aIndex));
}

// A result and a cause, as the answers carry them.
struct TOutcome
{
    // The tests expect 1 with cause 0 for success and 2 with a cause for a refusal. The helpers
    // below return {-1, -1} when no matching answer came, which equals neither.
    TInt64 iResult;
    TInt64 iCause;
    bool operator==(const TOutcome&) const = default;
};

class TAttachmentUser
{
public:
    TAttachmentUser(const TServerProcess& aServer, const std::string& aAddress)
        : iAddress(aAddress.begin(), aAddress.end()), iClient(aServer, aAddress)
    {
        // A failed login is recorded but does not stop the test, because the fatal ASSERT macros
        // cannot be used in a constructor.
        EXPECT_TRUE(iClient.LogIn(aAddress));
    }
    TPtrC16 Own() const { return TPtrC16(iAddress.data(), TInt(iAddress.size())); }

    // The server's id for an upload of at most aSize bytes, or -cause.
    TInt64 Announce(TUint64 aSize, TUint32 aLocalId = 4242)
    {
        // The size travels as two 32-bit halves, low word first: 2^30 + 1 goes out as 1073741825
        // and 0.
        iClient.Sip().UploadAttachmentL(iClient.Handler(), -1, Own(), aLocalId, TUint32(aSize),
                                        TUint32(aSize >> 32));
        const auto answer = iClient.Wait(KUploadAttachmentCnf);
        // The answer must echo the local id. -9999 is none of the negated causes the tests expect,
        // so a lost or foreign answer cannot pass for a refusal.
        if (!answer || Number(*answer, 0) != aLocalId)
            return -9999;
        // One number carries both outcomes: an id is expected to be positive, while a refusal for
        // cause 2001 comes back as -2001.
        return Number(*answer, 2) == 1 ? Number(*answer, 1) : -Number(*answer, 3);
    }
    TOutcome Block(TInt64 aId, TUint64 aOffset, const std::string& aBytes, bool aLast = false)
    {
        SendBlock(aId, aOffset, aBytes, aLast);
        return BlockAnswer(aId, aOffset);
    }
    // Sending is kept apart from waiting so that a test can have several blocks under way. Each
    // one sent still leaves an answer that BlockAnswer has to collect.
    void SendBlock(TInt64 aId, TUint64 aOffset, const std::string& aBytes, bool aLast = false)
    {
        iClient.Sip().UploadBlockL(iClient.Handler(), -1, Own(), TUint32(aId), aOffset,
                                   Bytes(aBytes), aLast ? 1 : 0);
    }
    // The next block answer, which must be for aOffset.
    TOutcome BlockAnswer(TInt64 aId, TUint64 aOffset)
    {
        const auto answer = iClient.Wait(KUploadBlockCnf);
        // The offset is compared as a signed number, so a block sent at ~TUint64(0) - 2 must be
        // answered with -3.
        if (!answer || Number(*answer, 0) != aId || Number(*answer, 1) != TInt64(aOffset))
            return {-1, -1};
        return {Number(*answer, 2), Number(*answer, 3)};
    }
    // The size, or -cause.
    TInt64 StartDownload(TInt64 aId)
    {
        iClient.Sip().DownloadAttachmentL(iClient.Handler(), -1, Own(), TUint32(aId));
        const auto answer = iClient.Wait(KDownloadAttachmentCnf);
        if (!answer || Number(*answer, 0) != aId)
            return -9999;
        return Number(*answer, 2) == 1 ? Number(*answer, 1) : -Number(*answer, 3);
    }
    TOutcome ReadBlock(TInt64 aId, TUint64 aOffset, TUint32 aLength, std::string* aBytes = nullptr)
    {
        iClient.Sip().DownloadBlockL(iClient.Handler(), -1, Own(), TUint32(aId), aOffset,
                                     ~TUint64(0), aLength);
        const auto answer = iClient.Wait(KDownloadBlockCnf);
        if (!answer || Number(*answer, 0) != aId || Number(*answer, 1) != TInt64(aOffset))
            return {-1, -1};
        // The bytes are copied before the result is looked at, so a refused read also overwrites
        // the caller's string.
        if (aBytes != nullptr)
            *aBytes = BytesOf(*answer, 2);
        return {Number(*answer, 3), Number(*answer, 4)};
    }
    // The whole attachment as a downloader reads it.
    std::string Download(TInt64 aId)
    {
        const TInt64 size = StartDownload(aId);
        std::string all;
        // Each read starts where the last one ended and asks for 7 bytes: 18 bytes arrive as 7, 7
        // and 4. An empty block ends the loop, which would otherwise repeat the same offset
        // forever. A refused start gives a negative size, so no block is read and the result is an
        // empty string.
        for (std::string block; TInt64(all.size()) < size; all += block) {
            if (ReadBlock(aId, all.size(), 7, &block) != TOutcome{1, 0} || block.empty())
                return "failed at " + std::to_string(all.size());
        }
        return all;
    }
    bool Delete(TInt64 aId)
    {
        TSipIdList ids(1);
        ids.AppendL(TUint32(aId));
        iClient.Sip().DeleteAttachmentL(iClient.Handler(), -1, Own(), ids);
        const auto answer = iClient.Wait(KDeleteAttachmentCnf);
        // True means only that the confirmation came and had no fields. Whether anything was
        // deleted has to be checked separately.
        return answer && answer->iFields.empty();
    }
    bool SendCarrying(const std::string& aTo, TInt64 aId)
    {
        TSipIdList attachments(1);
        attachments.AppendL(TUint32(aId));
        STimeData expiry{};
        expiry.Set(2027, 1, 5, 10, 0, 0);
        // The widened address needs a name of its own, since the descriptor passed below points
        // into it during the call.
        const std::u16string to(aTo.begin(), aTo.end());
        iClient.Sip().SendOffMsgMtSL(iClient.Handler(), -1, 1, 5, Own(),
                                     TPtrC16(to.data(), TInt(to.size())), 0, Bytes("sealed"), 2,
                                     attachments, expiry);
        const auto answer = iClient.Wait(KSendOffMsgCnf);
        return answer && Number(*answer, 0) == 1;
    }

private:
    std::u16string iAddress;
    TSipClient iClient;
};

class ServerAttachmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Writing to a connection the server has closed would otherwise end the whole test process
        // by signal.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(iServer.Start());
    }
    std::filesystem::path Stored() const { return iServer.Dir() / "data" / "attachments"; }
    std::vector<std::string> StoredNames() const
    {
        std::vector<std::string> names;
        // The iterator throws if the directory does not exist, and its order is unspecified. The
        // tests here therefore compare against one name at most.
        for (const auto& entry : std::filesystem::directory_iterator(Stored()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TServerProcess iServer{{"alice@ptt.test", "bob@ptt.test", "dave@ptt.test"}};
    // 56 bytes: 12 up to and including the first bar, 40 in the middle and 4 at the end. The first
    // test splits it at 12.
    const std::string iContent = std::string("first block|") + std::string(40, 'x') + "|end";
};

TEST_F(ServerAttachmentTest, TheUploaderAndItsMessagesRecipientsDownloadNobodyElse)
{
    TAttachmentUser alice(iServer, "alice@ptt.test");
    TAttachmentUser bob(iServer, "bob@ptt.test");
    TAttachmentUser dave(iServer, "dave@ptt.test");
    // 184 bytes are announced but 56 are sent. The announced size is an upper limit, and the
    // download must report what was really stored.
    const TInt64 id = alice.Announce(iContent.size() + 128);
    ASSERT_GT(id, 0);
    ASSERT_EQ(alice.Block(id, 0, iContent.substr(0, 12)), (TOutcome{1, 0}));
    // Not complete: nobody downloads it yet.
    EXPECT_EQ(alice.StartDownload(id), -KNotUploadedYet);
    ASSERT_EQ(alice.Block(id, 12, iContent.substr(12), true), (TOutcome{1, 0}));

    // Kept under the server's number, whatever the client called it.
    EXPECT_EQ(StoredNames(), std::vector<std::string>{std::to_string(id) + ".bin"});
    std::ifstream file(Stored() / (std::to_string(id) + ".bin"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), iContent);

    EXPECT_EQ(alice.StartDownload(id), TInt64(iContent.size()));
    EXPECT_EQ(alice.Download(id), iContent);
    EXPECT_EQ(bob.StartDownload(id), -KUnknown);
    // Reading a block directly is refused as well, so the access check does not depend on the
    // download having been started first.
    EXPECT_EQ(bob.ReadBlock(id, 0, 7), (TOutcome{2, KUnknown}));
    ASSERT_TRUE(alice.SendCarrying("bob@ptt.test", id));
    EXPECT_EQ(bob.Download(id), iContent);
    // A message of one's own naming the attachment opens nothing.
    ASSERT_TRUE(dave.SendCarrying("dave@ptt.test", id));
    EXPECT_EQ(dave.StartDownload(id), -KUnknown);
    EXPECT_EQ(dave.ReadBlock(id, 0, 7), (TOutcome{2, KUnknown}));
}

TEST_F(ServerAttachmentTest, OffsetsAndSizesFromTheClientAreChecked)
{
    TAttachmentUser alice(iServer, "alice@ptt.test");
    TAttachmentUser bob(iServer, "bob@ptt.test");
    EXPECT_EQ(alice.Announce((TUint64(1) << 30) + 1), -KTooLarge);
    const TInt64 id = alice.Announce(60);
    ASSERT_GT(id, 0);
    struct TCase
    {
        const char* iWhat;
        TUint64 iOffset;
        std::string iBytes;
        TOutcome iOutcome;
    };
    // The cases share one upload, so their order matters. The first leaves 10 bytes held. Offset
    // 11 would leave a gap, and 10 + 51 = 61 exceeds the announced 60. The block at 5 repeats five
    // held bytes and adds five, which brings the upload to 15.
    const TCase cases[] = {
        {"the first block", 0, "0123456789", {1, 0}},
        {"past what is held", 11, "x", {2, KOutOfRange}},
        {"past the announced size", 10, std::string(51, 'y'), {2, KOutOfRange}},
        {"sent again after a lost answer", 5, "56789abcde", {1, 0}},
        {"far past everything", ~TUint64(0) - 2, "x", {2, KOutOfRange}},
    };
    for (const TCase& each : cases)
        EXPECT_EQ(alice.Block(id, each.iOffset, each.iBytes), each.iOutcome) << each.iWhat;
    // Offset 15 is just where the upload continues, so the sender is the one thing wrong with this
    // block.
    EXPECT_EQ(bob.Block(id, 15, "zz"), (TOutcome{2, KUnknown}));
    ASSERT_EQ(alice.Block(id, 15, "fgh", true), (TOutcome{1, 0}));
    EXPECT_EQ(alice.Download(id), "0123456789abcdefgh");

    // Once complete, only the same last block again is confirmed.
    EXPECT_EQ(alice.Block(id, 15, "fgh", true), (TOutcome{1, 0}));
    // Same offset and length with one byte changed: the repeat is judged by its content, not by
    // its position alone.
    EXPECT_EQ(alice.Block(id, 15, "fgX", true), (TOutcome{2, KOutOfRange}));
    // Offset 18 is the exact end and 22 bytes would fit within 60, so the refusal comes from the
    // upload being complete.
    EXPECT_EQ(alice.Block(id, 18, "more"), (TOutcome{2, KOutOfRange}));
    EXPECT_EQ(alice.Download(id), "0123456789abcdefgh");

    std::string bytes;
    // Reading at the very end succeeds with no bytes; one byte further is out of range.
    EXPECT_EQ(alice.ReadBlock(id, 18, 7, &bytes), (TOutcome{1, 0}));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(alice.ReadBlock(id, 19, 7), (TOutcome{2, KOutOfRange}));
    // The offset is valid here; the length, one byte over 1 MiB, is what gets refused.
    EXPECT_EQ(alice.ReadBlock(id, 0, (1u << 20) + 1), (TOutcome{2, KOutOfRange}));
}

// A client may send blocks before the earlier ones are confirmed: each is
// answered in the order sent, a refused one among them too.
TEST_F(ServerAttachmentTest, BlocksSentWithoutWaitingAreAnsweredInTheirOrder)
{
    TAttachmentUser alice(iServer, "alice@ptt.test");
    const std::string block(256 * 1024, 'b');
    const TInt64 id = alice.Announce(4 * block.size());
    ASSERT_GT(id, 0);
    // Four blocks of 256 KiB fill the announced 1 MiB exactly. The third entry aims at 2 MiB and
    // must be refused without disturbing the blocks after it.
    const struct
    {
        TUint64 iOffset;
        bool iLast;
        TOutcome iOutcome;
    } sent[] = {{0, false, {1, 0}},
                {block.size(), false, {1, 0}},
                {8 * block.size(), false, {2, KOutOfRange}},
                {2 * block.size(), false, {1, 0}},
                {3 * block.size(), true, {1, 0}}};
    // Everything is sent before the first answer is read. BlockAnswer then takes the next one and
    // checks its offset, so answers out of order show up as {-1, -1}.
    for (const auto& each : sent)
        alice.SendBlock(id, each.iOffset, block, each.iLast);
    for (const auto& each : sent)
        EXPECT_EQ(alice.BlockAnswer(id, each.iOffset), each.iOutcome) << each.iOffset;
    std::string first;
    EXPECT_EQ(alice.ReadBlock(id, 3 * block.size(), 7, &first), (TOutcome{1, 0}));
    EXPECT_EQ(first, std::string(7, 'b'));
    EXPECT_EQ(StoredNames(), std::vector<std::string>{std::to_string(id) + ".bin"});
}

TEST_F(ServerAttachmentTest, OnlyTheUploaderDeletesAndThenNothingIsLeft)
{
    TAttachmentUser alice(iServer, "alice@ptt.test");
    TAttachmentUser bob(iServer, "bob@ptt.test");
    // One upload will be complete and the other only begun, so that deleting is tried on both
    // kinds.
    const TInt64 done = alice.Announce(100);
    const TInt64 running = alice.Announce(100);
    ASSERT_EQ(alice.Block(done, 0, iContent, true), (TOutcome{1, 0}));
    ASSERT_EQ(alice.Block(running, 0, "half"), (TOutcome{1, 0}));
    ASSERT_TRUE(alice.SendCarrying("bob@ptt.test", done));

    // Answered, whoever asks; only the uploader's request deletes.
    EXPECT_TRUE(bob.Delete(done));
    EXPECT_EQ(bob.Download(done), iContent);
    EXPECT_TRUE(alice.Delete(done));
    EXPECT_TRUE(alice.Delete(running));
    EXPECT_EQ(bob.StartDownload(done), -KUnknown);
    // Offset 4 follows "half" directly, so this block would have continued the upload had it not
    // been deleted.
    EXPECT_EQ(alice.Block(running, 4, "rest", true), (TOutcome{2, KUnknown}));
    EXPECT_TRUE(StoredNames().empty());
}

} // namespace
