/*
 * Takes the upload engine through its whole course: announce, certificate, envelope, then blocks
 * until the last is acknowledged. The fixture joins a scripted host to a real CATM, and each test
 * supplies the server's and the worker's answers itself. Answers must come in that order and quote
 * the host's latest request number, because a stale number is ignored. Results are read from the
 * host's log, its box entries, its client reports and the recorded blocks. In these confirmations
 * a result of 1 means success and 2 a refusal, followed by the server's cause.
 */
#include <gtest/gtest.h>

#include "transfer/blocksizer.h"
#include "transfer/uatm.h"
#include "transferfakes.h"

using namespace transfertest;

namespace {

class UploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iAtm.reset(CATM::NewL(iHost));
        // Drops whatever creating the manager logged, so a test's first Take shows its own
        // requests only.
        iHost.Take();
    }

    // Every stream and key goes with the engines, or with the worker.
    void TearDown() override
    {
        // The engines must be destroyed before the counts are read, as they may still hold a
        // stream or a key in the middle of a transfer.
        iAtm.reset();
        EXPECT_EQ(iHost.iLiveStreams, 0);
        // The one key that may remain is the one the test has left with the worker.
        EXPECT_EQ(iHost.iLiveKeys, iHost.iWorkerKey ? 1 : 0);
    }

    // An attachment of the file at aPath to aRecipients.
    void QueueL(TUint32 aId, const std::u16string& aPath,
                const std::vector<std::u16string>& aRecipients, TBool aStored = false,
                const std::string& aKeyData = "")
    {
        RTextList addresses;
        for (const auto& address : aRecipients)
            addresses.AppendOwnedL(CopyTextL(TPtrC16(address.data(), TInt(address.size()))));
        std::unique_ptr<COffMsgAttachment> attachment(COffMsgAttachment::NewL(
            aId, addresses, TPtrC16(aPath.data(), TInt(aPath.size())), aStored));
        attachment->SetKeyDataL(Des8(aKeyData));
        iAtm->QueueUploadL(*attachment);
    }

    // A small file queued to the user alone and announced as aNewId: the own
    // certificate taken, the envelope asked for.
    void ToEnvelopeL(TUint32 aId, TUint32 aNewId)
    {
        iHost.iFiles["/f"] = "abc";
        // The user's own address lets the empty certificate answer below succeed, as the host then
        // supplies its own certificate.
        QueueL(aId, u"/f", {u"me@example.org"});
        iAtm->HandleUploadAnnounceCnfL(aId, aNewId, 1, 0);
        iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), iHost.iRequestCounter,
                             TPtrC8());
    }
    // Announced as aNewId, the own certificate taken and the envelope given:
    // the first block goes out.
    void ToBlocksL(TUint32 aId, TUint32 aNewId)
    {
        iAtm->HandleUploadAnnounceCnfL(aId, aNewId, 1, 0);
        iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), iHost.iRequestCounter,
                             TPtrC8());
        // The counter has moved on since the line above: taking the certificate made the engine
        // ask for the envelope under a new number.
        iAtm->HandleEnvelopeCreatedL(Des8("env"), iHost.iRequestCounter);
    }

    // Acknowledges every block the engine sends, at its offset.
    void AcknowledgeAllL(TUint32 aId)
    {
        // The size is read anew on each pass, because an acknowledgement may add further blocks to
        // the list. The cap of 1000 ends the loop if the engine keeps resending. It starts at the
        // first block recorded, so blocks confirmed earlier are acknowledged once more, which must
        // do no harm.
        for (std::size_t done = 0; done < iHost.iBlocks.size() && done < 1000; ++done)
            iAtm->HandleUploadBlockCnfL(aId, iHost.iBlocks[done].first, 1, 0);
    }

    // Declared before the manager, which uses it until its own destruction.
    THost iHost;
    std::unique_ptr<CATM> iAtm;
};

TEST_F(UploadTest, AnnouncesGathersCertificateAndEnvelopeThenSendsTheCiphertext)
{
    std::string file(10000, '\0');
    // Steps of 7 run through all 256 byte values, so zeros and bytes above 0x7F are sent as well.
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = char(i * 7);
    iHost.iFiles["/home/u/photo.jpg"] = file;

    QueueL(7, u"/home/u/photo.jpg", {u"Bob@Example.org"});
    // The announced size is the plain size plus 128: 10000 gives 10128. It is not the exact
    // ciphertext length, which is 10004 with the toy cipher.
    EXPECT_EQ(iHost.Take(), TLog({"announce 7 10128"}));
    EXPECT_EQ(iHost.iWakelock, 1);

    iAtm->HandleUploadAnnounceCnfL(7, 900, 1, 0);
    EXPECT_EQ(iHost.Take(), TLog({"certificate Bob@Example.org #1"}));
    // Another content type or a stale number changes nothing.
    iAtm->HandleDataCnfL(TPtrC16(u"user/other"), 1, Des8("cert:Bob@Example.org"));
    // The content type is right here, but 9 is not the number the request went out with.
    iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), 9, Des8("cert:Bob@Example.org"));
    EXPECT_TRUE(iHost.Take().empty());

    iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), 1, Des8("cert:Bob@Example.org"));
    // Certificate and envelope requests draw on the same counter, so the wrap carries number 2.
    EXPECT_EQ(iHost.Take(), TLog({"wrap cert:Bob@Example.org #2"}));
    EXPECT_TRUE(iAtm->Uploader()->IsEnvelopeRequestPending());

    iAtm->HandleEnvelopeCreatedL(Des8("env-bob"), 2);
    // The envelope is the last thing missing; the first block leaves as soon as it arrives.
    EXPECT_EQ(iHost.Take(), TLog({"block 900 @0 +4096"}));

    AcknowledgeAllL(900);
    const TLog sent = iHost.Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().find(" last"), std::string::npos);
    EXPECT_EQ(iHost.Uploaded(), Encipher(file));
    ASSERT_FALSE(iHost.iBlocks.empty());
    EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentUploaded));
    EXPECT_EQ(iHost.iReports.back().iProgress, 100u);
    EXPECT_EQ(iHost.iReports.back().iKind, 0x1000u);
    EXPECT_EQ(iHost.iWakelock, 0);
    EXPECT_FALSE(iAtm->Uploader()->HasQueued());
    // The box heard of the new id and of the envelope and the certificate.
    EXPECT_NE(std::find(iHost.iBox.begin(), iHost.iBox.end(), "unsent 7->900 state 3"),
              iHost.iBox.end());
    EXPECT_NE(std::find(iHost.iBox.begin(), iHost.iBox.end(),
                        "envelope 900 Bob@Example.org env-bob"),
              iHost.iBox.end());
    EXPECT_NE(std::find(iHost.iBox.begin(), iHost.iBox.end(),
                        "cache Bob@Example.org cert:Bob@Example.org"),
              iHost.iBox.end());
    // Once the upload is done, the box is asked to send the message that may have waited for it.
    EXPECT_EQ(iHost.iBox.back(), "send next");
}

TEST_F(UploadTest, ResendsTheVeryBytesOfABlockWhoseAnswerNamesAnotherOffset)
{
    iHost.iFiles["/f"] = std::string(9000, 'x');
    QueueL(1, u"/f", {u"me@example.org"});
    ToBlocksL(1, 1);
    ASSERT_EQ(iHost.iBlocks.size(), 1u);

    // No block was sent at offset 77, so the answer confirms nothing and the outstanding block has
    // to go again.
    iAtm->HandleUploadBlockCnfL(1, 77, 1, 0);
    ASSERT_EQ(iHost.iBlocks.size(), 2u);
    // Compares offset and bytes together.
    EXPECT_EQ(iHost.iBlocks[1], iHost.iBlocks[0]);

    // Starts at the resent copy, which stands in for the first block at the same offset.
    for (std::size_t i = 1; i < iHost.iBlocks.size() && i < 100; ++i)
        iAtm->HandleUploadBlockCnfL(1, iHost.iBlocks[i].first, 1, 0);
    // Resent bytes are not enciphered again: the recipient's text is whole.
    EXPECT_EQ(iHost.Uploaded(), Encipher(std::string(9000, 'x')));
    EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentUploaded));
}

TEST_F(UploadTest, OwnAddressTakesTheOwnCertificateWhenTheServerHasNone)
{
    iHost.iFiles["/f"] = "abc";
    // Written in other capitals than the host's own address, so the comparison has to ignore case.
    QueueL(1, u"/f", {u"ME@example.org"});
    iAtm->HandleUploadAnnounceCnfL(1, 5, 1, 0);
    iHost.Take();
    iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), 1, TPtrC8());
    EXPECT_EQ(iHost.Take(), TLog({"wrap own-cert #2"}));
    // The holder's certificate is not cached into the box.
    for (const std::string& entry : iHost.iBox)
        EXPECT_EQ(entry.rfind("cache", 0), std::string::npos) << entry;
}

TEST_F(UploadTest, ACertificateThatCannotBeCheckedOrHadFailsTheAttachment)
{
    // The storage that checks a recipient's certificate, or the holder's
    // own, is missing: the attachment fails, nothing leaves to the manager.
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"bob@example.org", "cert:bob@example.org"},
        {u"me@example.org", ""},
    };
    for (const auto& [recipient, answer] : cases) {
        SCOPED_TRACE(answer);
        iHost.iFiles["/f"] = "abc";
        // Set again in each round, because the second half of the loop changes it.
        iHost.iCertificateLeave = KErrNotFound;
        QueueL(1, u"/f", {recipient});
        iAtm->HandleUploadAnnounceCnfL(1, 5, 1, 0);
        iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), iHost.iRequestCounter,
                             Des8(answer));
        EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentFailed));
        EXPECT_EQ(iHost.iReports.back().iCause, KAttachmentCauseNoCertificate);
        EXPECT_FALSE(iAtm->Uploader()->HasQueued());
        // Out of memory is no verdict on the certificate.
        iHost.iCertificateLeave = KErrNoMemory;
        QueueL(2, u"/f", {recipient});
        iAtm->HandleUploadAnnounceCnfL(2, 6, 1, 0);
        // Running out of memory must come through as a leave and not be turned into a failed
        // attachment, as the certificate may be perfectly good.
        EXPECT_EQ(TrapLeave([&] {
                      iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"),
                                           iHost.iRequestCounter, Des8(answer));
                  }),
                  KErrNoMemory);
        // Clears what the leave left in the queue, so the next round starts with no attachment
        // waiting.
        iAtm->StopTransfers();
    }
}

TEST_F(UploadTest, ACertificateServesTheSameRecipientInTheQueuedAttachments)
{
    iHost.iFiles["/f"] = "abc";
    QueueL(1, u"/f", {u"bob@example.org"});
    // The first recipient differs from the one above only in capitals and must still be served by
    // the same certificate. The own address has none yet.
    QueueL(2, u"/f", {u"BOB@example.org", u"me@example.org"});
    iAtm->HandleUploadAnnounceCnfL(1, 5, 1, 0);
    iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), 1, Des8("cert:bob@example.org"));
    iAtm->HandleEnvelopeCreatedL(Des8("env"), 2);
    AcknowledgeAllL(5);
    iHost.Take();
    // The second asks only for the certificate it does not have yet.
    iAtm->HandleUploadAnnounceCnfL(2, 6, 1, 0);
    // Numbers 1 and 2 went to the first attachment's certificate and envelope, so this request is
    // number 3.
    EXPECT_EQ(iHost.Take(), TLog({"certificate me@example.org #3"}));
}

TEST_F(UploadTest, AnEmptyFileIsDoneWithItsFirstAcknowledgedBlock)
{
    iHost.iFiles["/empty"] = "";
    QueueL(1, u"/empty", {u"me@example.org"});
    EXPECT_EQ(iHost.Take(), TLog({"announce 1 128"}));
    ToBlocksL(1, 5);
    // No file bytes remain to be sent, but the cipher's closing tag does, so there is one block of
    // 4 bytes and it is also the last.
    EXPECT_EQ(iHost.Take().back(), "block 5 @0 +" + std::to_string(KTagLength) + " last");
    iAtm->HandleUploadBlockCnfL(5, 0, 1, 0);
    EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentUploaded));
    // Progress must reach 100 even though the file size to divide by is 0.
    EXPECT_EQ(iHost.iReports.back().iProgress, 100u);
}

// Certificates the server hands out for others must be the recipient's own.
TEST_F(UploadTest, RefusesACertificateThatIsNotTheRecipients)
{
    struct TCase
    {
        const char* iAnswer;
    };
    // No answer at all, somebody else's certificate, and bytes that are no certificate. The
    // recipient is not the user, so the empty answer is not replaced by the own certificate.
    for (const TCase& test : {TCase{""}, TCase{"cert:mallory@example.org"}, TCase{"junk"}}) {
        SCOPED_TRACE(test.iAnswer);
        iHost.iFiles["/f"] = "abc";
        QueueL(1, u"/f", {u"bob@example.org"});
        iAtm->HandleUploadAnnounceCnfL(1, 5, 1, 0);
        iHost.Take();
        iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), iHost.iRequestCounter,
                             Des8(test.iAnswer));
        // No envelope may be asked for with a refused certificate.
        EXPECT_TRUE(iHost.Take().empty());
        EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentFailed));
        EXPECT_EQ(iHost.iReports.back().iCause, KAttachmentCauseNoCertificate);
        EXPECT_EQ(iHost.iWakelock, 0);
        EXPECT_EQ(iHost.iLiveStreams, 0);
    }
}

// Without the holder's token no key comes, or the worker wraps none: the
// attachment fails with its cause instead of waiting or leaving.
TEST_F(UploadTest, AnUploadWithoutAKeyFailsWithItsCause)
{
    struct TCase
    {
        const char* iName;
        bool iStored;
        TInt iTokenLeave;
    };
    const TCase cases[] = {{"no token for a new key", false, KErrNotFound},
                           {"no token for a stored key", true, KErrNotFound},
                           {"the worker wraps nothing", false, KErrNone}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        iHost.iTokenLeave = test.iTokenLeave;
        iHost.iFiles["/f"] = "abc";
        QueueL(1, u"/f", {u"me@example.org"}, test.iStored, test.iStored ? "key" : "");
        // A stored attachment is not announced and keeps its id, so it goes straight to the
        // certificate.
        if (!test.iStored)
            iAtm->HandleUploadAnnounceCnfL(1, 5, 1, 0);
        iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), iHost.iRequestCounter,
                             TPtrC8());
        if (test.iTokenLeave == KErrNone)
            iAtm->HandleEnvelopeCreatedL(TPtrC8(), iHost.iRequestCounter);
        ASSERT_FALSE(iHost.iReports.empty());
        EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentFailed));
        EXPECT_EQ(iHost.iReports.back().iCause, KAttachmentCauseNoKey);
        EXPECT_TRUE(iHost.iBlocks.empty());
        EXPECT_FALSE(iAtm->Uploader()->HasQueued());
        EXPECT_EQ(iHost.iWakelock, 0);
        // Otherwise the check for a report in the next round could be met by one from this round.
        iHost.iReports.clear();
    }
}

TEST_F(UploadTest, MapsRefusalsToCausesAndStartsTheNext)
{
    struct TCase
    {
        bool iAnnounce;
        TUint32 iServerCause;
        TUint32 iCause;
    };
    // Causes are translated separately for each step: an announce refused with 2000 is reported as
    // 4, a block refused with 1 as 1. A code without a meaning of its own, such as 7 or 3, is
    // reported as 0.
    const TCase cases[] = {{true, 2000, 4}, {true, 2002, 6}, {true, 7, 0},
                           {false, 1, 1},   {false, 2, 3},   {false, 3, 0}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iServerCause);
        iHost.iFiles["/f"] = "abc";
        QueueL(1, u"/f", {u"me@example.org"});
        // This file does not exist, so the attachment fails as soon as its turn comes and leaves a
        // report that shows it was started.
        QueueL(2, u"/missing", {u"me@example.org"});
        if (test.iAnnounce) {
            iAtm->HandleUploadAnnounceCnfL(1, 5, 2, test.iServerCause);
        } else {
            ToBlocksL(1, 5);
            iAtm->HandleUploadBlockCnfL(5, 0, 2, test.iServerCause);
        }
        ASSERT_GE(iHost.iReports.size(), 2u);
        // The last report belongs to the second attachment, so the refused one is found just
        // before it.
        const TReport& failed = iHost.iReports[iHost.iReports.size() - 2];
        EXPECT_EQ(failed.iState, TUint32(EAttachmentFailed));
        EXPECT_EQ(failed.iCause, test.iCause);
        // The next one starts at once; its file does not open.
        EXPECT_EQ(iHost.iReports.back().iCause, KAttachmentCauseFileOpen);
        EXPECT_EQ(iHost.iWakelock, 0);
    }
}

TEST_F(UploadTest, AStoredAttachmentMakesOnlyEnvelopes)
{
    // The host has no file at this path, yet the upload succeeds: neither the file nor an announce
    // is needed when just the key has to be wrapped for the recipient.
    QueueL(3, u"C:\\old\\a.doc", {u"bob@example.org"}, true, "stored-key");
    EXPECT_EQ(iHost.Take(), TLog({"certificate bob@example.org #1"}));
    iAtm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), 1, Des8("cert:bob@example.org"));
    EXPECT_EQ(iHost.Take(), TLog({"wrap cert:bob@example.org #2"}));
    iAtm->HandleEnvelopeCreatedL(Des8("env"), 2);
    EXPECT_TRUE(iHost.Take().empty());
    EXPECT_TRUE(iHost.iBlocks.empty());
    // The envelope alone completes the attachment, without any block being sent.
    EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentUploaded));
    EXPECT_EQ(iHost.iLiveKeys, 1) << "the worker still holds the key";
    iHost.iWorkerKey.reset();
    EXPECT_EQ(iHost.iLiveKeys, 0);
}

// A reset while the worker wraps the key must not free the key under it.
TEST_F(UploadTest, TheWorkerKeepsTheKeyThroughAStop)
{
    ToEnvelopeL(1, 5);
    ASSERT_TRUE(iHost.iWorkerKey);
    // After the announce answer the attachment goes by its new id, 5.
    iAtm->Uploader()->StopUploadL(5);
    EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentUploadStopped));
    EXPECT_EQ(iHost.iLiveKeys, 1);
    // The late answer finds nothing to act on.
    iAtm->HandleEnvelopeCreatedL(Des8("env"), 2);
    EXPECT_TRUE(iHost.iBlocks.empty());
    iHost.iWorkerKey.reset();
    EXPECT_EQ(iHost.iLiveKeys, 0);
}

TEST_F(UploadTest, ADeleteWaitingForTheEnvelopeIsToldWhenItComes)
{
    ToEnvelopeL(1, 5);
    iHost.Take();
    iAtm->Uploader()->SetEnvelopeNotifyPending();
    iAtm->HandleEnvelopeCreatedL(Des8("env"), 2);
    // The notice is the only entry: while a delete waits, the envelope must not set off the first
    // block.
    EXPECT_EQ(iHost.Take(), TLog({"post " + std::to_string(EAttachmentEnvelopeCreatedInd)}));
    EXPECT_FALSE(iAtm->Uploader()->IsEnvelopeRequestPending());
}

TEST_F(UploadTest, TheLargestBlocksGoOutSeveralAtOnceAndEachAnswerSendsTheNext)
{
    // Long enough for several blocks of the largest size after the small first one, with an uneven
    // rest of 123 bytes at the end.
    std::string file(5 * KMaximumBlock + 123, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = char(i * 31 + 7);
    iHost.iFiles["/f"] = file;
    QueueL(1, u"/f", {u"me@example.org"});
    ToBlocksL(1, 5);
    ASSERT_EQ(iHost.iBlocks.size(), 1u);
    // A quick answer makes the blocks the largest (unless this machine took
    // longer than a few milliseconds for it).
    iAtm->HandleUploadBlockCnfL(5, 0, 1, 0);
    // The block size follows the measured answer time, so a slow machine may stay below the
    // maximum. The exact counts are then skipped, while the checks further down hold for every
    // size.
    if (iAtm->Uploader()->BlockSizer().BlockSize() == KMaximumBlock) {
        ASSERT_EQ(iHost.iBlocks.size(), 1 + CUATM::KBlocksInFlight);
        for (std::size_t i = 1; i < iHost.iBlocks.size(); ++i) {
            EXPECT_EQ(iHost.iBlocks[i].second.size(), KMaximumBlock);
            // Each block has to begin where the one before it ended, leaving no gap or overlap
            // although none of them is confirmed yet.
            EXPECT_EQ(iHost.iBlocks[i].first,
                      iHost.iBlocks[i - 1].first + iHost.iBlocks[i - 1].second.size());
        }
        iAtm->HandleUploadBlockCnfL(5, iHost.iBlocks[1].first, 1, 0);
        // One answer frees one place, so exactly one more block is sent and the number in flight
        // stays the same.
        EXPECT_EQ(iHost.iBlocks.size(), 2 + CUATM::KBlocksInFlight);
    }
    // An answer to a block confirmed already changes nothing.
    const std::size_t sent = iHost.iBlocks.size();
    iAtm->HandleUploadBlockCnfL(5, 0, 1, 0);
    EXPECT_EQ(iHost.iBlocks.size(), sent);
    AcknowledgeAllL(5);
    EXPECT_EQ(iHost.Uploaded(), Encipher(file));
    EXPECT_EQ(iHost.iReports.back().iState, TUint32(EAttachmentUploaded));
}

TEST_F(UploadTest, APausedUploadResumesWithTheUnacknowledgedBlock)
{
    iHost.iFiles["/f"] = std::string(6000, 'p');
    QueueL(1, u"/f", {u"me@example.org"});
    ToBlocksL(1, 5);
    ASSERT_EQ(iHost.iBlocks.size(), 1u);
    iAtm->PauseTransfers();
    // The block sent before the pause was never confirmed, so resuming must repeat it with the
    // same bytes; enciphering it anew would spoil the stream.
    iAtm->StartPendingTransfersL();
    ASSERT_EQ(iHost.iBlocks.size(), 2u);
    EXPECT_EQ(iHost.iBlocks[1], iHost.iBlocks[0]);
    // Both recorded blocks have offset 0, so the second acknowledgement is a repeat and must not
    // move the upload on.
    AcknowledgeAllL(5);
    EXPECT_EQ(iHost.Uploaded(), Encipher(std::string(6000, 'p')));
}

TEST_F(UploadTest, StopTransfersGivesEveryCountBack)
{
    iHost.iFiles["/f"] = "abc";
    QueueL(1, u"/f", {u"me@example.org"});
    QueueL(2, u"/f", {u"me@example.org"});
    QueueL(2, u"/f", {u"me@example.org"});
    // Each queued attachment holds a count of its own, including the one queued twice under id 2.
    EXPECT_EQ(iHost.iWakelock, 3);
    EXPECT_TRUE(iAtm->IsUploadQueued(2));
    iAtm->StopTransfers();
    EXPECT_EQ(iHost.iWakelock, 0);
    EXPECT_FALSE(iAtm->Uploader()->HasQueued());
}

} // namespace
