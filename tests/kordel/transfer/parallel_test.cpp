/*
 * Runs an upload and a download through one CATM while the test plays the server, feeding
 * confirmations in by hand and reading the scripted host's log for what the engines ask next.
 * StartBothL brings both engines to their first outstanding block, and Requests turns the log text
 * back into offsets and lengths that can be answered. Downloads use id 4, while uploads are queued
 * as 1 and go by 9 once the announce answer has renamed them. In each test the host is declared
 * before the manager built on it, so the manager is destroyed first. The later tests cover timer
 * expiries and acknowledgements that arrive while a delete waits.
 */
#include <gtest/gtest.h>

#include "transferfakes.h"

using namespace transfertest;

namespace {

struct TRequest
{
    bool iUpload;
    TUint64 iOffset;
    TUint32 iLength;
};

// The requests in log entries: upload blocks and download fetches, the
// closing fetch left out.
std::vector<TRequest> Requests(const TLog& aLog)
{
    std::vector<TRequest> requests;
    for (const std::string& entry : aLog) {
        // rfind with start position 0 can only match at the very front, so this is a prefix test.
        const bool upload = entry.rfind("block ", 0) == 0;
        if (!upload && entry.rfind("fetch ", 0) != 0)
            continue;
        // stoll stops at the first character that is not a digit, so "block 9 @4096 +512 last"
        // gives 4096. It is parsed as signed because the host logs offsets as TInt64, and the
        // closing fetch then shows up as negative.
        const TInt64 offset = std::stoll(entry.substr(entry.find('@') + 1));
        if (offset < 0)
            continue;
        // The last '+' introduces the length in both kinds of entry, and stoul ignores a trailing
        // " last".
        requests.push_back({upload, TUint64(offset),
                            TUint32(std::stoul(entry.substr(entry.rfind('+') + 1)))});
    }
    return requests;
}

// A download of aServer's size started and an upload of the file at /up
// sending its first block.
void StartBothL(THost& aHost, CATM& aAtm, TUint64 aServerSize)
{
    QueueDownloadL(aAtm, 4, TPtrC16(u"/down"));
    aAtm.HandleDownloadStartCnfL(4, aServerSize, 1, 0);
    aAtm.HandleCipherStreamL(aHost.NewDecryptStream(), 4);
    QueueUploadL(aAtm, 1, TPtrC16(u"/up"), TPtrC16(u"me@example.org"));
    aAtm.HandleUploadAnnounceCnfL(1, 9, 1, 0);
    // An empty answer is enough here because the recipient is the host's own address. The counter
    // is read afresh for each answer: the wrap request that follows this one takes a new number,
    // which the envelope must quote.
    aAtm.HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), aHost.iRequestCounter, TPtrC8());
    aAtm.HandleEnvelopeCreatedL(Des8("env"), aHost.iRequestCounter);
}

// Both engines busy at once go into lock-step, one download request per
// upload acknowledgement, and both files arrive whole.
TEST(ParallelTransfer, RunsUploadAndDownloadInLockStepToTheEnd)
{
    THost host;
    std::unique_ptr<CATM> atm(CATM::NewL(host));
    const std::string upPlain(3500000, 'u');
    const std::string downPlain(3200000, 'd');
    const std::string server = Encipher(downPlain);
    host.iFiles["/up"] = upPlain;

    StartBothL(host, *atm, server.size());

    // One upload block and one download fetch are outstanding before any answer is given.
    std::vector<TRequest> open = Requests(host.Take());
    ASSERT_EQ(open.size(), 2u);
    bool wasParallel = false;
    int sawLockStep = 0;
    // The step limit turns a transfer that never ends into a failed expectation instead of a
    // hanging test.
    for (int step = 0; step < 200 && !open.empty(); ++step) {
        // Answers in the order asked.
        const TRequest request = open.front();
        open.erase(open.begin());
        // Read before the answer is delivered, since the answer itself may switch the mode.
        const bool parallel = atm->Uploader()->IsParallel();
        wasParallel = wasParallel || parallel;
        if (request.iUpload) {
            atm->HandleUploadBlockCnfL(9, request.iOffset, 1, 0);
        } else {
            // substr cuts the block at the end of the server's data, so the last one may be
            // shorter than asked.
            atm->HandleDownloadBlockCnfL(
                4, request.iOffset, Des8(server.substr(request.iOffset, request.iLength)), 1, 0);
        }
        const std::vector<TRequest> next = Requests(host.Take());
        // In lock-step a download answer asks for nothing itself.
        if (parallel && !request.iUpload && atm->Uploader()->IsParallel()) {
            EXPECT_TRUE(next.empty());
        }
        // Two requests after one upload acknowledgement are the upload's next block and the
        // download's next fetch.
        if (parallel && request.iUpload && next.size() == 2)
            ++sawLockStep;
        open.insert(open.end(), next.begin(), next.end());
    }
    EXPECT_TRUE(wasParallel);
    EXPECT_GT(sawLockStep, 0);
    EXPECT_FALSE(atm->Uploader()->IsParallel());
    EXPECT_EQ(host.iFiles["/down"], downPlain);
    EXPECT_EQ(host.Uploaded(), Encipher(upPlain));
    EXPECT_FALSE(atm->Uploader()->HasQueued());
    EXPECT_FALSE(atm->Downloader()->HasQueued());
    EXPECT_EQ(host.iWakelock, 0);
}

TEST(ParallelTransfer, APausedUploaderNeitherSendsNorAsksForTheSwitch)
{
    THost host;
    std::unique_ptr<CATM> atm(CATM::NewL(host));
    host.iFiles["/up"] = std::string(3000000, 'u');
    StartBothL(host, *atm, 3000000);
    host.Take();

    atm->Uploader()->Pause();
    // The acknowledgement is delivered during the pause, yet no further block may follow it.
    atm->HandleUploadBlockCnfL(9, 0, 1, 0);
    EXPECT_TRUE(host.Take().empty());
    // No switch was asked: the download's answer asks its next block itself.
    atm->HandleDownloadBlockCnfL(4, 0, Des8(Encipher(std::string(3000000, 'd')).substr(0, 4096)),
                                 1, 0);
    const std::vector<TRequest> next = Requests(host.Take());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_FALSE(next[0].iUpload);
    EXPECT_FALSE(atm->Uploader()->IsParallel());
}

} // namespace

namespace {

// Every expiry reaches both engines; each reports its current attachment on
// its own timer only.
TEST(TransferEvents, EachEngineReportsOnItsOwnTimer)
{
    struct TCase
    {
        TUint32 iTimerId;
        TUint32 iKind;
    };
    // Kind 0 marks the id that belongs to neither timer: it must bring no report and arm nothing.
    const TCase cases[] = {{KUploadTimerId, 0x1000}, {KDownloadTimerId, 6}, {0x1000, 0}};
    for (const TCase& test : cases) {
        THost host;
        std::unique_ptr<CATM> atm(CATM::NewL(host));
        host.iFiles["/up"] = "abc";
        StartBothL(host, *atm, 1000);
        host.iReports.clear();
        // Starting the transfers may have armed timers already, so only the difference from here
        // counts.
        const int arms = host.iTimers.iArms;
        atm->HandleTimerL(test.iTimerId);
        if (test.iKind == 0) {
            EXPECT_TRUE(host.iReports.empty());
            EXPECT_EQ(host.iTimers.iArms, arms);
        } else {
            ASSERT_FALSE(host.iReports.empty());
            EXPECT_EQ(host.iReports.back().iKind, test.iKind);
            EXPECT_EQ(host.iTimers.iArms, arms + 1);
        }
    }
}

TEST(TransferEvents, AcknowledgementsWaitWhileTheDeleteServiceWaitsForTheServer)
{
    THost host;
    std::unique_ptr<CATM> atm(CATM::NewL(host));
    host.iFiles["/up"] = std::string(100000, 'u');
    QueueUploadL(*atm, 1, TPtrC16(u"/up"), TPtrC16(u"me@example.org"));
    atm->HandleUploadAnnounceCnfL(1, 9, 1, 0);
    atm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), host.iRequestCounter, TPtrC8());
    atm->HandleEnvelopeCreatedL(Des8("env"), host.iRequestCounter);
    host.Take();
    host.iDeleteWaiting = true;
    // The same acknowledgement is given twice. The first must leave the block unconfirmed, or the
    // second would count as a repeat and bring out no new block.
    atm->HandleUploadBlockCnfL(9, 0, 1, 0);
    EXPECT_TRUE(host.Take().empty());
    host.iDeleteWaiting = false;
    atm->HandleUploadBlockCnfL(9, 0, 1, 0);
    EXPECT_EQ(Requests(host.Take()).size(), 1u);
}

} // namespace
