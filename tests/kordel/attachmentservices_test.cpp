// What the start-up makes for the offline messaging, and the attachment
// services between the client, the transfers and the scripted server.
#include <cstdio>
#include <memory>
#include <string>

#include "kordel/atm.h"
#include "kordel/clientrequests.h"
#include "kordel/internalmessages.h"
#include "kordel/kvcalculate.h"
#include "kordel/memmsgbox.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kvcommon/cryptoobject.h"
#include "manager_fixture.h"
#include "offmsg/boxfixture.h"
#include "offmsg/cryptofakes.h"
#include "quellin/siprecord.h"
#include "transfer/managerhost.h"

using namespace managertest;
using envoqtest::RunPending;

namespace {

// Stands for the offline-message token: the download request only asks
// whether there is one.
class CTokenStandIn final : public CBaseCryptoObject
{
public:
    CTokenStandIn() : CBaseCryptoObject(nullptr) {}
    void Release() override { delete this; }
};

// Runs the started manager between a test client and a scripted server. The tests post client
// requests or server answers, let the queue run, and then look at the requests sent, the services
// still waiting and the wakelocks held.
class AttachmentServicesTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        StartAndInitialiseL();
        // As the client does: the attachment of a report is its to free.
        iClient.iAction = [](TQelEnvelope& aEnvelope) {
            if (const auto* report = aEnvelope.Payload<CAppExUpdateAttachmentsInd>())
                delete report->iAttachment;
        };
        // An empty name counts as not logged in, and the address is the first field of the upload
        // and download requests, so the tests need both.
        iManager->GetUser().SetNameL(TPtrC16(u"me"));
        iManager->GetUser().SetAddressL(TPtrC16(u"me@x"));
        // Logs just the worker's cancel answer and its decryption results, in order of arrival.
        iManager->AddAgentL(new CProbe(*iManager, [this](TQelEnvelope& aEnvelope) {
            if (aEnvelope.Id() == ECancelNexProcessigRsp)
                iLog.push_back("worker " + std::to_string(aEnvelope.Id()));
            if (const auto* decrypted = aEnvelope.Payload<CDecryptOffMsgCnf>())
                iLog.push_back("decrypted " + std::to_string(decrypted->iResult));
        }));
        Deliver();
    }

    MAttachmentTransfers& Transfers() { return *iManager->AttachmentTransfers(); }

    // Runs the pending messages before it returns, so a test can check the effect on its next
    // line. The payload is handed over and not freed here.
    void Post(TInt aId, CBase* aPayload)
    {
        iManager->PostMsgL(aId, &iClient, 0, true, aPayload);
        RunPending();
    }
    // The server's answer, fields as the wire numbers them.
    void Answer(TInt aId, std::vector<TSipValue> aFields)
    {
        // Goes through Post, so a server answer carries the test client as its sender too.
        Post(aId, new CSipRecord(std::move(aFields)));
    }
    void GiveToken()
    {
        CBaseCryptoObject* token = new CTokenStandIn;
        iManager->MemMsgBox()->SetTokenL(token, TPtrC8("t"), nullptr);
    }
    void QueueDownload(TUint32 aId)
    {
        // Freed when this function returns, so the queue can rely only on what it took from the
        // attachment during the call.
        std::unique_ptr<COffMsgAttachment> download(COffMsgAttachment::NewL(
            aId, RPointerArray<HBufC16>(), TPtrC16(u"/tmp/none/f.bin"), false));
        Transfers().QueueDownloadL(*download);
    }
    TInt WakelockCount() { return iManager->WakelockCount(); }
};

TEST_F(AttachmentServicesTest, StartUpMakesTheHolderWorkerAndTransfers)
{
    CZebMemMsgBox* holder = iManager->MemMsgBox();
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(holder->Box(), nullptr);
    // The handler registered under the box's id has to be the holder's own box, or callers of the
    // two would work on different state.
    EXPECT_EQ(iManager->OwnUtility().GetHandler(CMemMsgBox::KComId), holder->Box());
    EXPECT_EQ(iManager->Holder(), holder);
    EXPECT_EQ(iManager->CryptoHost(), iManager->CryptoFramework());
    ASSERT_NE(iManager->AttachmentTransfers(), nullptr);
    ASSERT_NE(iManager->TransferHost(), nullptr);
    // The worker's thread answers the manager.
    ASSERT_NE(holder->CryptoWorker(), nullptr);
    // The answer comes from another thread, so the test has to wait for it with RunUntil; running
    // the pending messages once could be too early.
    holder->CryptoWorker()->CancelNextProcessingL(false);
    ASSERT_TRUE(RunUntil([&] { return !iLog.empty(); }));
    EXPECT_EQ(iLog, (TLog{"worker 2119"}));
    // Offline, nothing may move.
    iManager->GetUser().SetState(CZebUser::EOffline);
    EXPECT_FALSE(iManager->TransferHost()->MayTransfer());
    iManager->GetUser().SetState(CZebUser::EOnline);
    EXPECT_TRUE(iManager->TransferHost()->MayTransfer());
}

// The worker that the start-up made reaches the token through the real
// holder, under the holder's lock (the token checks it on every call).
TEST_F(AttachmentServicesTest, TheWorkerUsesTheHoldersTokenUnderItsLock)
{
    CZebMemMsgBox& holder = *iManager->MemMsgBox();
    offmsgtest::TRefusals refusals;
    auto* token = new offmsgtest::CFakeToken('B', holder.Lock(), refusals);
    // A second pointer, so that token stays at hand for reading its call count at the end.
    CBaseCryptoObject* given = token;
    holder.SetTokenL(given, TPtrC8("t"), nullptr);
    holder.CryptoWorker()->CancelNextProcessingL(false);
    const TUint8 envelope[] = {'E', 'B', 0x30, 0x03, 0x02, 0x01, 0x00};
    holder.CryptoWorker()->DecryptOffMsgL(5, false, TPtrC8(envelope, sizeof envelope));
    // Waits for two entries because the cancel answer is logged ahead of the decryption.
    ASSERT_TRUE(RunUntil([&] { return iLog.size() == 2; }));
    EXPECT_EQ(iLog, (TLog{"worker 2119", "decrypted 0"}));
    EXPECT_EQ(token->iUnlockedCalls.load(), 0);
}

TEST_F(AttachmentServicesTest, TheUploadAnnouncementAsksTheServerAndEndsOnItsAnswer)
{
    // As the uploader announces through the host: the file size plus 128.
    iManager->TransferHost()->AnnounceUploadL(7, 0x100000010ull);
    RunPending();
    ASSERT_EQ(iServer.iRequests.size(), 1u);
    const TSipRequest& request = iServer.iRequests[0];
    EXPECT_EQ(request.iOperation, TSipOperation::EUploadAttachment);
    EXPECT_EQ(request.Text(0), u"me@x");
    EXPECT_EQ(request.Number(1), 7);
    // The size travels as two 32-bit halves, the low one first: 0x100000010 gives 0x10 here and 1
    // in the next field.
    EXPECT_EQ(request.Number(2), 0x10);
    EXPECT_EQ(request.Number(3), 1);
    EXPECT_TRUE(iManager->IsServiceQueued(NServiceId::KUploadAttachment));
    // The first field repeats the announced id 7, the second is the id the server assigns. Only
    // this answer ends the waiting service and leaves no wakelock held.
    Answer(ESipUploadAttachmentCnf, {TInt64(7), TInt64(70), TInt64(1), TInt64(0)});
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(WakelockCount(), 0);
}

TEST_F(AttachmentServicesTest, TheDownloadStartAsksTheServerAndEndsOnItsAnswer)
{
    iManager->TransferHost()->StartDownloadL(9, 4096);
    RunPending();
    ASSERT_EQ(iServer.iRequests.size(), 1u);
    EXPECT_EQ(iServer.iRequests[0].iOperation, TSipOperation::EDownloadAttachment);
    EXPECT_EQ(iServer.iRequests[0].Text(0), u"me@x");
    EXPECT_EQ(iServer.iRequests[0].Number(1), 9);
    EXPECT_TRUE(iManager->IsServiceQueued(NServiceId::KPttDownloadAttachment));
    // Carries the id 9 that was asked for, and takes the service off the queue.
    Answer(ESipDownloadAttachmentCnf, {TInt64(9), TInt64(100), TInt64(2), TInt64(5)});
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(AttachmentServicesTest, ADownloadRequestNeedsALoginAndAToken)
{
    const struct
    {
        const char* iName;
        bool iToken;
        const char16_t* iUserName;
        bool iQueued;
    } cases[] = {
        {"no token", false, u"me", false},
        {"not logged in", true, u"", false},
        {"token", true, u"me", true},
    };
    TUint32 id = 20;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        // A fresh id for each case, 21 to 23, so a download queued by one case cannot satisfy the
        // check of another.
        ++id;
        iManager->GetUser().SetNameL(TPtrC16(test.iUserName));
        if (test.iToken)
            GiveToken();
        else
            iManager->MemMsgBox()->Reset();
        iClient.iEvents.clear();
        Post(EAppExDownloadAttachmentReq,
             CAppExDownloadAttachmentReq::NewL(id, TPtrC16(u"/tmp/none/f.bin")));
        // A refused request gets no confirmation at all, not one with an error.
        EXPECT_EQ(iClient.Got(EAppExDownloadAttachmentCnf), test.iQueued);
        EXPECT_EQ(Transfers().IsDownloadQueued(id), test.iQueued);
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
    // Accepting a download only queues it locally; the server is asked when the transfer starts.
    EXPECT_TRUE(iServer.iRequests.empty());
}

TEST_F(AttachmentServicesTest, DeletingStopsALocalTransferWithoutTheServer)
{
    QueueDownload(31);
    ASSERT_TRUE(Transfers().IsDownloadQueued(31));
    // The queued download holds a wakelock, which deleting it must give back: one fewer than this
    // count.
    const TInt held = WakelockCount();
    Post(EAppExDeleteAttachmentReq, CAppExDeleteAttachmentReq::NewL(31));
    EXPECT_FALSE(Transfers().IsDownloadQueued(31));
    EXPECT_EQ(WakelockCount(), held - 1);
    // Neither queued for download nor for upload: nothing to do.
    Post(EAppExDeleteAttachmentReq, CAppExDeleteAttachmentReq::NewL(32));
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_TRUE(iServer.iRequests.empty());
}

TEST_F(AttachmentServicesTest, TransferAnswersOfTheServerReachTheTransfers)
{
    // Answers for transfers that are not running change nothing and do not
    // fail: the rows read every field they hand on.
    Answer(ESipAttachmentTransferInd1, {TInt64(1), TInt64(4096), TInt64(1), TInt64(0)});
    Answer(ESipAttachmentTransferInd2,
           {TInt64(1), TInt64(0), std::string("abc"), TInt64(1), TInt64(0)});
    // Mixes numbers, wide strings and byte strings, some of them empty, because the row reads each
    // field by its position and kind.
    Answer(ESipSendDataMtSCnf, {TInt64(1), TInt64(0), std::u16string(), std::string(16, '\0'),
                                std::u16string(u"user/crypt-certificates"), std::string(),
                                TInt64(5)});
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_TRUE(iServer.iRequests.empty());
}

TEST_F(AttachmentServicesTest, DeletingTheCurrentUploadAsksTheServerFirst)
{
    // Transfers may run only while the user is online, so without this the upload would not start.
    iManager->GetUser().SetState(CZebUser::EOnline);
    const std::string path = ::testing::TempDir() + "upload.bin";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("attachment", file);
    fclose(file);
    // Widening character by character is enough for an ASCII path.
    const std::u16string widePath(path.begin(), path.end());
    RPointerArray<HBufC16> recipients;
    std::unique_ptr<HBufC16> recipient(CopyTextL(TPtrC16(u"you@x")));
    // The array only borrows the text, which the unique_ptr frees. Close therefore has to drop the
    // array without deleting its elements, or the text would be freed twice.
    recipients.AppendL(recipient.get());
    std::unique_ptr<COffMsgAttachment> upload(COffMsgAttachment::NewL(
        41, recipients, TPtrC16(widePath.data(), TInt(widePath.size())), false));
    recipients.Close();
    Transfers().QueueUploadL(*upload);
    Transfers().StartPendingTransfersL();
    RunPending();
    // Announced; the server gives the attachment its own id.
    ASSERT_TRUE(iManager->IsServiceQueued(NServiceId::KUploadAttachment));
    // Replaces the client's id 41 by the server's 410, and the rest of the test finds the upload
    // under 410.
    Answer(ESipUploadAttachmentCnf, {TInt64(41), TInt64(410), TInt64(1), TInt64(0)});
    ASSERT_TRUE(Transfers().Uploader()->IsCurrentUpload(410));
    // Drops the announcement, so that the delete request is the first entry.
    iServer.iRequests.clear();
    Post(EAppExDeleteAttachmentReq, CAppExDeleteAttachmentReq::NewL(410));
    ASSERT_EQ(iServer.iRequests.size(), 1u);
    EXPECT_EQ(iServer.iRequests[0].iOperation, TSipOperation::EDeleteAttachment);
    // Unlike a queued download, which goes at once, the running upload stays until the server has
    // confirmed.
    EXPECT_TRUE(Transfers().IsUploadQueued(410));
    // The confirmation has no fields, so the id to remove must come from the waiting request.
    Answer(ESipDeleteAttachmentCnf, {});
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_FALSE(Transfers().IsUploadQueued(410));
    remove(path.c_str());
}

} // namespace
