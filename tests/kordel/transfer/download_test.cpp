/*
 * Plays the server and the host for the download engine and checks its requests, files and
 * reports. A download is queued, its start is confirmed with the enciphered size, a decrypt stream
 * is handed in, and then blocks are answered until the end. Data goes into a ".part" file that
 * takes the target name only once the whole has proved good. THost keeps the log, the files, the
 * wakelock count and the number of live streams that the tests look at.
 */
#include <gtest/gtest.h>

#include "transferfakes.h"

using namespace transfertest;

namespace {

const std::string KTarget = "/home/u/Downloads/photo.jpg";
const std::string KPart = KTarget + ".part";

class DownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The engines work on iHost, so it is declared before iAtm and outlives it. TearDown
        // destroys the engines first, then counts the streams left.
        iAtm.reset(CATM::NewL(iHost));
        iHost.Take();
        iPlain = std::string(10000, '\0');
        for (std::size_t i = 0; i < iPlain.size(); ++i)
            iPlain[i] = char(i * 13 + 1);
        iServer = Encipher(iPlain);
    }

    // Every stream goes with the engines.
    void TearDown() override
    {
        iAtm.reset();
        EXPECT_EQ(iHost.iLiveStreams, 0);
    }

    // The attachment is destroyed when this returns, so the engine has to work from its own copy.
    void QueueL(TUint32 aId, const std::string& aTarget = KTarget)
    {
        std::unique_ptr<HBufC16> path(Utf8ToUtf16L(Des8(aTarget)));
        RTextList none;
        std::unique_ptr<COffMsgAttachment> attachment(
            COffMsgAttachment::NewL(aId, none, *path, false));
        iAtm->QueueDownloadL(*attachment);
    }

    // Queued, started and given its stream: the first block is asked for.
    void StartL(TUint32 aId)
    {
        QueueL(aId);
        // The announced size is that of the enciphered bytes, not of the plain text; the engine
        // measures its requests against it.
        iAtm->HandleDownloadStartCnfL(aId, iServer.size(), 1, 0);
        iAtm->HandleCipherStreamL(iHost.NewDecryptStream(), aId);
    }

    // The length the last request asked for, from the log.
    static TUint32 Asked(const std::string& aEntry)
    {
        // For "fetch 4 @0 prev -1 +4096" this gives 4096.
        return TUint32(std::stoul(aEntry.substr(aEntry.rfind('+') + 1)));
    }

    // The length of the latest request for aOffset in the log, or 0.
    TUint32 AskedAt(TUint32 aId, TUint64 aOffset) const
    {
        // The space at the end keeps offset 4096 from matching 40960. The search runs backwards
        // because a resumed download can ask for the same offset twice, and the newest request
        // counts. It reads iLog, which must still hold entries that Take has already returned.
        const std::string prefix = "fetch " + std::to_string(aId) + " @" +
                                   std::to_string(aOffset) + " ";
        for (auto entry = iHost.iLog.rbegin(); entry != iHost.iLog.rend(); ++entry) {
            if (entry->rfind(prefix, 0) == 0)
                return Asked(*entry);
        }
        return 0;
    }

    // Answers every request, in the order asked, with the server's bytes
    // until the end.
    void ServeAllL(TUint32 aId) { ServeFromL(aId, 0); }
    void ServeFromL(TUint32 aId, TUint64 aOffset)
    {
        TUint64 offset = aOffset;
        // If no request for the offset is found, the length is 0 and the offset stands still; the
        // guard ends the loop then.
        for (int guard = 0; guard < 100 && offset < iServer.size(); ++guard) {
            const TUint32 length = AskedAt(aId, offset);
            iAtm->HandleDownloadBlockCnfL(aId, offset, Des8(iServer.substr(offset, length)), 1, 0);
            offset += length;
        }
    }

    const TReport& Last() const { return iHost.iReports.back(); }

    THost iHost;
    std::unique_ptr<CATM> iAtm;
    std::string iPlain;
    std::string iServer;
};

TEST_F(DownloadTest, FetchesTheBlocksIntoThePartFileAndRenamesItAtTheEnd)
{
    // The user's old file stays under the target name until the rename replaces it.
    iHost.iFiles[KTarget] = "what the user had";
    QueueL(4);
    EXPECT_EQ(iHost.Take(), TLog({"prepare " + KTarget, "start 4 4096"}));
    EXPECT_EQ(iHost.iWakelock, 1);
    EXPECT_TRUE(iHost.iFiles.count(KPart));

    iAtm->HandleDownloadStartCnfL(4, iServer.size(), 1, 0);
    EXPECT_EQ(iHost.Take(), TLog({"stream key-envelope 4"}));
    iAtm->HandleCipherStreamL(iHost.NewDecryptStream(), 4);
    EXPECT_EQ(iHost.Take(), TLog({"fetch 4 @0 prev -1 +4096"}));
    EXPECT_TRUE(iAtm->Downloader()->IsStarted());

    ServeAllL(4);
    const TLog log = iHost.Take();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "rename " + KPart + " " + KTarget);
    // After the rename one last request goes out with offset -1 and length 0: it asks for no data.
    EXPECT_EQ(log.back().substr(0, 12), "fetch 4 @-1 ");
    EXPECT_EQ(log.back().substr(log.back().size() - 3), " +0");
    EXPECT_EQ(iHost.iFiles[KTarget], iPlain);
    EXPECT_FALSE(iHost.iFiles.count(KPart));
    EXPECT_EQ(Last().iState, TUint32(EAttachmentDownloaded));
    EXPECT_EQ(Last().iProgress, 100u);
    EXPECT_EQ(iHost.iWakelock, 0);
    EXPECT_FALSE(iAtm->Downloader()->IsStarted());
}

TEST_F(DownloadTest, AnEmptyAttachmentCompletesOnItsFirstAnswer)
{
    // The one block carries whatever Encipher makes of empty content, and its answer alone must
    // finish the download with an empty target file.
    iServer = Encipher("");
    QueueL(4);
    iAtm->HandleDownloadStartCnfL(4, iServer.size(), 1, 0);
    iAtm->HandleCipherStreamL(iHost.NewDecryptStream(), 4);
    iAtm->HandleDownloadBlockCnfL(4, 0, Des8(iServer), 1, 0);
    EXPECT_EQ(iHost.iFiles[KTarget], "");
    EXPECT_EQ(Last().iState, TUint32(EAttachmentDownloaded));
}

// Answers that do not fit the request end the download: the partial file
// goes, the target keeps what it held.
TEST_F(DownloadTest, RefusesBlocksThatDoNotFitTheRequest)
{
    struct TCase
    {
        const char* iName;
        TUint64 iOffset;
        std::size_t iFrom;
        std::size_t iLength;
    };
    // The pending request is for 4096 bytes at offset 0. Each case breaks one thing: the offset,
    // or a length one byte too long, too short, or zero.
    const TCase cases[] = {
        {"another offset", 100, 0, 4096},
        {"past the announced size", 20000, 0, 4096},
        {"longer than asked", 0, 0, 4097},
        {"shorter than asked", 0, 0, 100},
        {"empty before the end", 0, 0, 0},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        iHost.iFiles[KTarget] = "what the user had";
        // Id 4 is used again in each round, so a refused download must leave the engine ready to
        // start afresh.
        StartL(4);
        iAtm->HandleDownloadBlockCnfL(4, test.iOffset, Des8(iServer.substr(test.iFrom, test.iLength)),
                                      1, 0);
        EXPECT_EQ(Last().iState, TUint32(EAttachmentDownloadStopped));
        EXPECT_EQ(Last().iCause, KAttachmentCauseBadData);
        EXPECT_FALSE(iHost.iFiles.count(KPart));
        EXPECT_EQ(iHost.iFiles[KTarget], "what the user had");
        EXPECT_EQ(iHost.iWakelock, 0);
        EXPECT_EQ(iHost.iLiveStreams, 0);
    }
}

TEST_F(DownloadTest, AWholeThatDoesNotAuthenticateNeverGetsTheTargetName)
{
    // One flipped bit in the last byte leaves offsets and lengths correct, so the blocks are
    // accepted and the fault shows only when the whole is checked.
    iServer.back() = char(iServer.back() ^ 1);
    StartL(4);
    ServeAllL(4);
    EXPECT_EQ(Last().iState, TUint32(EAttachmentDownloadStopped));
    EXPECT_EQ(Last().iCause, KAttachmentCauseBadData);
    EXPECT_FALSE(iHost.iFiles.count(KTarget));
    EXPECT_FALSE(iHost.iFiles.count(KPart));
}

TEST_F(DownloadTest, MapsFailuresToCauses)
{
    struct TCase
    {
        const char* iName;
        int iStep;
        TUint32 iServerCause;
        TUint32 iCause;
    };
    // iStep picks where the failure comes in: 0 the start answer, 1 an empty key in the box, 2 a
    // null stream, 3 the first block, 4 an impossible size. Server causes go through the table for
    // their step, so 2001 at the start becomes 5 and 3 for a block becomes 2.
    const TCase cases[] = {
        {"start refused", 0, 2001, 5}, {"start refused, other", 0, 4, 0},
        {"no key in the box", 1, 0, KAttachmentCauseNoKey},
        {"no stream", 2, 0, KAttachmentCauseNoKey}, {"block refused", 3, 3, 2},
        {"block refused, 1", 3, 1, 1},   {"no size a file has", 4, 0, KAttachmentCauseBadData},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        // The host is shared by the rounds, so the key has to be put back after the round that
        // empties it.
        iHost.iBoxKeyData = test.iStep == 1 ? "" : "key-envelope";
        QueueL(4);
        if (test.iStep == 0)
            iAtm->HandleDownloadStartCnfL(4, 100, 2, test.iServerCause);
        else if (test.iStep == 4)
            iAtm->HandleDownloadStartCnfL(4, ~TUint64(0), 1, 0);
        else
            iAtm->HandleDownloadStartCnfL(4, iServer.size(), 1, 0);
        if (test.iStep == 2)
            iAtm->HandleCipherStreamL(nullptr, 4);
        if (test.iStep == 3) {
            iAtm->HandleCipherStreamL(iHost.NewDecryptStream(), 4);
            iAtm->HandleDownloadBlockCnfL(4, 0, TPtrC8(), 2, test.iServerCause);
        }
        EXPECT_EQ(Last().iState, TUint32(EAttachmentDownloadStopped));
        EXPECT_EQ(Last().iCause, test.iCause);
        EXPECT_FALSE(iHost.iFiles.count(KPart));
        EXPECT_EQ(iHost.iWakelock, 0);
    }
}

TEST_F(DownloadTest, APartFileThatCannotBeMadeFailsWith1002)
{
    // The part file is made as soon as the download is queued, so the failure is reported before
    // the server has answered anything.
    QueueL(4, "/readonly/x");
    EXPECT_EQ(Last().iState, TUint32(EAttachmentDownloadStopped));
    EXPECT_EQ(Last().iCause, KAttachmentCausePartFile);
}

TEST_F(DownloadTest, StoppingTouchesOnlyThePartFile)
{
    iHost.iFiles[KTarget] = "mine";
    iHost.iFiles["/q/second"] = "also mine";
    StartL(4);
    // Download 4 is running, so 5 only waits and has no part file yet.
    QueueL(5, "/q/second");
    iHost.Take();
    // The queued one never started: nothing on disk is touched.
    iAtm->Downloader()->StopDownloadL(5);
    EXPECT_TRUE(iHost.Take().empty());
    EXPECT_EQ(iHost.iFiles["/q/second"], "also mine");

    iAtm->Downloader()->StopDownloadL(4);
    EXPECT_EQ(iHost.Take(), TLog({"delete " + KPart}));
    EXPECT_EQ(iHost.iFiles[KTarget], "mine");
    // A download stopped on request reports idle, unlike one that failed, which reports stopped
    // with a cause.
    EXPECT_EQ(Last().iState, TUint32(EAttachmentIdle));
    EXPECT_EQ(iHost.iWakelock, 0);
}

TEST_F(DownloadTest, StopTransfersDeletesThePartFileAndGivesTheCountsBack)
{
    StartL(4);
    QueueL(5, "/q/second");
    // A waiting download holds a wakelock count too, so both must be given back.
    EXPECT_EQ(iHost.iWakelock, 2);
    iAtm->StopTransfers();
    EXPECT_FALSE(iHost.iFiles.count(KPart));
    EXPECT_EQ(iHost.iWakelock, 0);
    EXPECT_FALSE(iAtm->Downloader()->HasQueued());
}

TEST_F(DownloadTest, APausedDownloadGoesOnAtItsNextOffset)
{
    // The content is large enough that blocks are still outstanding after the first answer;
    // otherwise there would be nothing left to resume.
    iPlain = std::string(3000000, 'd');
    iServer = Encipher(iPlain);
    StartL(4);
    iAtm->HandleDownloadBlockCnfL(4, 0, Des8(iServer.substr(0, 4096)), 1, 0);
    iAtm->PauseTransfers();
    // The answer to the first request in flight still lands; nothing more is
    // asked.
    const TUint32 length = AskedAt(4, 4096);
    ASSERT_GT(length, 0u);
    iHost.Take();
    iAtm->HandleDownloadBlockCnfL(4, 4096, Des8(iServer.substr(4096, length)), 1, 0);
    EXPECT_TRUE(iHost.Take().empty());
    iAtm->StartPendingTransfersL();
    // Those still in flight are asked again, from the next offset on.
    const TLog log = iHost.Take();
    ASSERT_FALSE(log.empty());
    // The number after "prev" is the offset of the block that landed last, 4096 here; it is -1 in
    // the first request, before a block has arrived.
    EXPECT_EQ(log[0].rfind("fetch 4 @" + std::to_string(4096 + length) + " prev 4096 +", 0), 0u)
        << log[0];
    ServeFromL(4, 4096 + length);
    EXPECT_EQ(iHost.iFiles[KTarget], iPlain);
}

// The connection went while a block was asked for: its answer never comes,
// and the same block is asked for again when the transfers go on.
TEST_F(DownloadTest, ABlockLostWithTheConnectionIsAskedForAgain)
{
    iPlain = std::string(3000000, 'e');
    iServer = Encipher(iPlain);
    StartL(4);
    // Dropping the earlier entries leaves only the requests that the first answer sets off, which
    // are the ones lost with the connection.
    iHost.Take();
    iAtm->HandleDownloadBlockCnfL(4, 0, Des8(iServer.substr(0, 4096)), 1, 0);
    TLog asked;
    for (const std::string& entry : iHost.Take()) {
        if (entry.rfind("fetch ", 0) == 0)
            asked.push_back(entry);
    }
    ASSERT_FALSE(asked.empty());
    iAtm->PauseTransfers();
    iAtm->StartPendingTransfersL();
    // The repeated requests must match the lost ones exactly, in offset, previous offset, length
    // and order.
    EXPECT_EQ(iHost.Take(), asked);
    ServeFromL(4, 4096);
    EXPECT_EQ(iHost.iFiles[KTarget], iPlain);
}

} // namespace
