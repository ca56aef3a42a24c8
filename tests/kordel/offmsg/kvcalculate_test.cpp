// The crypto worker's protocol: the stop flag, answers by id plus one with
// the request's sequence number, and its threads.
#include <chrono>
#include <thread>

#include "worker_fixture.h"

using namespace offmsgtest;

namespace {

const TBytes KText = {'h', 'i'};

TEST_F(WorkerTest, NothingIsAnsweredBeforeTheFirstResume)
{
    // The answer to the later request depends on what ExpectNoReply does in between, since this
    // test sends no resume of its own. Sending both requests back to back would no longer tell the
    // stopped state from the running one.
    iFront->EncryptOffMsgL(1, false, TPtrC8(), View(KText), RPointerArray<CAttachmentBase>());
    ExpectNoReply();
    iFront->EncryptOffMsgL(2, false, TPtrC8(), View(KText), RPointerArray<CAttachmentBase>());
    const auto reply = OnlyReply<CEncryptOffMsgCnf>(EEncryptOffMsgCnf);
    ASSERT_TRUE(reply);
    // Sequence 2 proves that this is not a late answer to request 1, which was dropped rather than
    // held back.
    EXPECT_EQ(2u, reply->iSequence);
    EXPECT_EQ(0u, reply->iResult);
}

TEST_F(WorkerTest, StopAnswersAlwaysAndDropsUntilResumed)
{
    Fence();
    // The repeated true checks that a stop is answered even when the worker is already stopped.
    // The closing false resumes it, so the silence checked after the loop cannot be put down to a
    // worker that is still stopped.
    for (bool stop : {true, true, false}) {
        iFront->CancelNextProcessingL(stop);
        ASSERT_TRUE(RunUntil([&] { return !iManager->iReplies.empty(); }));
        // Requests dropped in the previous pass were posted before this stop message. Had one been
        // answered, its reply would stand at index 0 and fail here.
        ASSERT_EQ(ECancelNexProcessigRsp, iManager->iReplies[0].iId);
        auto* rsp = dynamic_cast<CCancelNexProcessigRsp*>(iManager->iReplies[0].iPayload.get());
        ASSERT_TRUE(rsp);
        EXPECT_EQ(stop, rsp->iStop);
        // Without this the next RunUntil would be satisfied at once by the old reply.
        iManager->iReplies.clear();
        if (stop) {
            iFront->DecryptOffMsgL(5, false, View(KText));
            iFront->GetBlockCipherStreamL(View(KText), 6);
        }
    }
    // The dropped requests are not replayed.
    ExpectNoReply();
}

TEST_F(WorkerTest, EveryRequestIsAnsweredByItsIdPlusOneWithItsSequence)
{
    Fence();
    std::unique_ptr<CKVString> blob(StringL({'S', KSigner, 1, 'x', Checksum({'x'}, KSigner)}));
    // This is a view of blob's bytes, so blob has to outlive the requests that read it.
    const TPtrC8 signature(blob->Ptr(), blob->Length());
    const TBytes cert = CertificateFor('C');
    const TBytes envelope = {'E', 0, 0x30, 0x03, 0x02, 0x01, 0x00};
    // The worker gets the address of this local object. The Fence further down collects the
    // answers before it goes out of scope.
    CFakeAttachmentCipher cipher(iRefusals);
    STimeData sent(2024, 5, 6, 7, 8, 9, 0);

    // The ids run from 100 to 107 in sending order, which lets the check below expect 100 + i for
    // reply i.
    iFront->EncryptOffMsgL(100, false, View(cert), View(KText), RPointerArray<CAttachmentBase>());
    iFront->DecryptOffMsgL(101, false, View(envelope));
    iFront->VerifyOffMsgSignatureL(102, sent, signature, FourCC("PT43"));
    iFront->VerifyCertificateL(103, signature, sent, 0, FourCC("PT43"));
    iFront->CheckOffMsgSignatureL(104, signature, FourCC("PT43"));
    iFront->GetCertificateL(105, FourCC("PT45"), TPtrC8(), TPtrC8(&KSigner, 1));
    iFront->CreateAttachmentEnvelopeL(&cipher, View(cert), 106);
    iFront->GetBlockCipherStreamL(View(KText), 107);
    // Not a request: ignored.
    iFront->Worker()->PostMsgL(2300, iManager.get(), 0, 0);

    std::vector<CManagerStandIn::TReply> replies = Fence();
    // Listed in sending order and compared by index, so the test also requires answers to come in
    // the order of the requests.
    const TInt requests[] = {EEncryptOffMsgReq,         EDecryptOffMsgReq,
                             EVerifyOffMsgSignatureReq, EVerifyCertificateReq,
                             ECheckOffMsgSignatureReq,  EGetCertificateReq,
                             ECreateAttachmentEnvelopeReq, EGetBlockCipherStreamReq};
    // An exact match shows that message 2300 brought no reply, and the assertion guards the fixed
    // indexes 0 to 7 used below.
    ASSERT_EQ(std::size(requests), replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(requests[i] + 1, replies[i].iId);
        EXPECT_EQ(iFront->Worker(), replies[i].iSender);
    }
    // A payload of the wrong class makes the reference cast throw, which fails the test. The
    // stream reply has no separate sequence here: its attachment id carries the number, 107.
    const TUint32 sequences[] = {
        dynamic_cast<CEncryptOffMsgCnf&>(*replies[0].iPayload).iSequence,
        dynamic_cast<CDecryptOffMsgCnf&>(*replies[1].iPayload).iSequence,
        dynamic_cast<CVerifyOffMsgSignatureCnf&>(*replies[2].iPayload).iSequence,
        dynamic_cast<CVerifyCertificateCnf&>(*replies[3].iPayload).iSequence,
        dynamic_cast<CCheckOffMsgSignatureCnf&>(*replies[4].iPayload).iSequence,
        dynamic_cast<CGetCertificateCnf&>(*replies[5].iPayload).iSequence,
        dynamic_cast<CCreateAttachmentEnvelopeCnf&>(*replies[6].iPayload).iSequence,
        dynamic_cast<CGetBlockCipherStreamCnf&>(*replies[7].iPayload).iAttachmentId,
    };
    for (std::size_t i = 0; i < std::size(sequences); ++i)
        EXPECT_EQ(100 + i, sequences[i]);
    // Only this request used PT45, so a requester id mixed up with the PT43 of its neighbours
    // would show.
    EXPECT_EQ(FourCC("PT45"), dynamic_cast<CGetCertificateCnf&>(*replies[5].iPayload).iRequesterId);
    auto& stream = dynamic_cast<CGetBlockCipherStreamCnf&>(*replies[7].iPayload);
    EXPECT_NE(nullptr, stream.iStream);
}

TEST_F(WorkerTest, TheFrontConsumesWhatIsPostedToIt)
{
    int deleted = 0;
    // The message is posted to the front itself, and its payload counts its own deletion. The test
    // passes when the payload is deleted once and nothing is passed on to the manager.
    iFront->PostMsgL(EEncryptOffMsgCnf, iManager.get(), 0, true, new envoqtest::CCountedPayload(deleted));
    ASSERT_TRUE(RunUntil([&] { return deleted == 1; }));
    EXPECT_TRUE(iManager->iReplies.empty());
}

TEST_F(WorkerTest, DeletedWhileRequestsArePending)
{
    Fence();
    for (TUint32 i = 0; i < 200; ++i)
        iFront->EncryptOffMsgL(i, i % 2 == 0, TPtrC8(), View(KText), RPointerArray<CAttachmentBase>());
    // How many of the 200 requests were answered by now depends on timing, so no count is checked,
    // only that the replies which do arrive have the right id.
    iFront.reset();
    // Whatever was answered before the thread ended arrives intact.
    envoqtest::RunPending();
    for (const auto& reply : iManager->iReplies)
        EXPECT_EQ(EEncryptOffMsgCnf, reply.iId);
}

// Answers that wait in the manager's queue when the worker is deleted would
// name a sender that is gone: they are dropped.
TEST_F(WorkerTest, AnswersStillQueuedWhenTheWorkerIsGoneAreDropped)
{
    Fence();
    iFront->EncryptOffMsgL(1, false, TPtrC8(), View(KText), RPointerArray<CAttachmentBase>());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop only watches the queue length. Waiting with RunUntil would deliver the answer, and
    // the case needs it still queued when the worker goes. The deadline turns a missing answer
    // into a failure instead of a hang.
    while (iManager->QueuedCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(iManager->QueuedCount(), 1);
    iFront.reset();
    envoqtest::RunPending();
    EXPECT_TRUE(iManager->iReplies.empty());
}

// The manager's thread takes the token away and gives it back while the
// worker uses it: each use runs under the holder's lock and either finds
// the token or finds none and stays silent.
TEST_F(WorkerTest, TokenReleasedByTheManagerWhileTheWorkerIsBusy)
{
    Fence();
    const TBytes envelope = {'E', KMe, 0x30, 0x03, 0x02, 0x01, 0x00};
    constexpr TUint32 KRequests = 300;
    for (TUint32 i = 0; i < KRequests; ++i) {
        iFront->DecryptOffMsgL(i, false, View(envelope));
        std::lock_guard lock(iSite.iLock);
        // The token is gone after i = 0, 3, 6 and so on, and back after the others. The lock is
        // released at the end of each pass, which lets the worker in between changes.
        iSite.iToken = i % 3 == 0 ? nullptr : iToken;
    }
    {
        std::lock_guard lock(iSite.iLock);
        iSite.iToken = iToken;
    }
    const std::vector<CManagerStandIn::TReply> replies = Fence();
    // A request that found no token gives no reply, so fewer than 300 is fine, but more would mean
    // one was answered twice.
    EXPECT_LE(replies.size(), KRequests);
    for (const auto& reply : replies) {
        ASSERT_EQ(EDecryptOffMsgCnf, reply.iId);
        // Losing the token must not surface as an error code: a reply that does come reports
        // success.
        EXPECT_EQ(0u, dynamic_cast<CDecryptOffMsgCnf&>(*reply.iPayload).iResult);
    }
    EXPECT_EQ(0, iToken->iUnlockedCalls.load());
}

} // namespace
