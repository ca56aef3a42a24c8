// Attachments between the client's transfer engines and the loopback server
// over real sockets: a file goes up enciphered block by block and comes back
// byte for byte, also across a pause and a lost connection; a delete while
// a key envelope is being made waits for it.
#include "endtoend_fixture.h"

#include <fstream>
#include <iterator>
#include <random>

#include "kordel/atm.h"
#include "kordel/attachment.h"
#include "kordel/contactitem.h"
#include "kordel/envelopeids.h"
#include "kordel/memmsgbox.h"
#include "kordel/offmsg.h"
#include "kordel/zebmemmsgbox.h"
#include "kvcommon/leave.h"
#include "storequery.h"
#include "tcpproxy.h"
#include "transfer/blocksizer.h"
#include "transfer/managerhost.h"

using namespace endtoend;
using servertest::QueryStore;

namespace {

const std::u16string KPassword16(KPassword.begin(), KPassword.end());
const std::u16string KAlice = u"alice@localhost";
constexpr std::size_t KFileSize = 3 * 1024 * 1024;
constexpr std::chrono::milliseconds KTransferBound{30000};

TPtrC16 Des(const std::u16string& aText)
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

std::string ReadFile(const std::string& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class AttachmentRoadTest : public EndToEndTest
{
protected:
    // Alice logged in with her token made, certified and opened; through
    // the proxy when aProxied.
    void StartAlice(bool aProxied = false)
    {
        StartServer({}, "\n[[user]]\naddress = \"alice@localhost\"\n"
                        "permissions = [\"application/offmsg\"]\nscram = \"" +
                            servertest::TServerProcess::Verifier(KPassword) + "\"\n");
        iAlice = NewUser("alice@localhost");
        if (aProxied) {
            iProxy = std::make_unique<servertest::TTcpProxy>(iServer->Port());
            iAlice->UseServerPort(iProxy->Port());
        }
        ASSERT_TRUE(iAlice->Start());
        ASSERT_TRUE(iAlice->LogInWithPassword(KPassword16));
        ASSERT_TRUE(WaitTokenState(2));
        iAlice->Engine().OffMsgInterface().GenerateTokenL(nullptr);
        ASSERT_TRUE(WaitTokenState(19));
        ASSERT_TRUE(iAlice->RunUntil([&] { return iAlice->Engine().QueuedCount() == 0; }));
        iDir = NewSecurityDir();
    }
    bool WaitTokenState(TInt64 aState)
    {
        return iAlice
            ->Wait(
                EAppExOffMsgsTokenStateInd,
                [aState](const TClientEvent& aEvent) { return aEvent.Number(0) == aState; },
                std::chrono::milliseconds(20000))
            .has_value();
    }
    CZebMemMsgBox& Holder() const { return *iAlice->Engine().MemMsgBox(); }
    CMemMsgBox& Box() const { return *Holder().Box(); }
    MAttachmentTransfers& Transfers() const { return *iAlice->Engine().AttachmentTransfers(); }

    // aSize random bytes in a new file.
    std::string MakeFile(std::size_t aSize)
    {
        std::string bytes(aSize, '\0');
        std::mt19937 random{std::uint32_t(aSize)};
        for (char& byte : bytes)
            byte = char(random());
        const std::string path = iDir + "/upload.bin";
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    // Queues the upload of aPath to alice herself as the send service does:
    // the message that carries it waits in the box, which receives the key
    // envelope; it is marked refused so that nobody sends it.
    void QueueUpload(const std::string& aPath)
    {
        const std::u16string path(aPath.begin(), aPath.end());
        RPointerArray<HBufC16> recipients;
        std::unique_ptr<HBufC16> alice(HBufC16::NewL(TInt(KAlice.size())));
        alice->Des().Copy(Des(KAlice));
        recipients.AppendL(alice.get());
        iLocalId = iAlice->Engine().NextSequenceNumber();
        std::unique_ptr<COffMsgAttachment> attachment(
            COffMsgAttachment::NewL(iLocalId, recipients, Des(path), false));
        recipients.Close();
        // The certificate the server certified, as the box caches it for a
        // recipient.
        const std::string certificate =
            QueryStore(Data(), "SELECT der FROM token_certificate WHERE address = ?",
                       "alice@localhost");
        ASSERT_FALSE(certificate.empty());
        attachment->iUsers[0]->SetCertificateL(
            TPtrC8(reinterpret_cast<const TUint8*>(certificate.data()), TInt(certificate.size())));
        RPointerArray<CAttachment> attachments;
        attachments.AppendL(attachment.get());
        const TContactItemBase me(Des(KAlice), TPtrC16());
        iMessageId = Box().AddUnsentMsgL(0, me, me, TPtrC16(u"with a file"), attachments, 0,
                                         STimeData(), 0);
        attachments.Close();
        Box().MarkUnsentRefusedL(iMessageId);
        Transfers().QueueUploadL(*attachment);
    }
    // The box's copy of the uploaded attachment.
    std::unique_ptr<CAttachment> Uploaded() const
    {
        std::unique_ptr<COffMsg> message(Box().GetUnsentMsgL(iMessageId));
        if (!message || message->GetAttachmentList().Count() != 1)
            return nullptr;
        return std::unique_ptr<CAttachment>(message->GetAttachmentList()[0]->AllocL());
    }
    TUint32 UploadState() const
    {
        const auto attachment = Uploaded();
        return attachment ? attachment->iState : EAttachmentIdle;
    }
    bool RunUntilUploadState(TUint32 aState)
    {
        return iAlice->RunUntil([&] { return UploadState() == aState; }, KTransferBound);
    }

    std::filesystem::path Data() const { return iServer->Dir() / "data"; }
    std::string HeldFile(TUint32 aId, const char* aKind) const
    {
        return (Data() / "attachments" / (std::to_string(aId) + aKind)).string();
    }
    TUint32 UploadProgress() const
    {
        const auto attachment = Uploaded();
        return attachment ? attachment->GetProgress() : 0;
    }
    void RunFor(std::chrono::milliseconds aTime)
    {
        iAlice->RunUntil([] { return false; }, aTime);
    }

    // Asks for what was uploaded as the client does for a received message
    // that carries it.
    void StartDownload()
    {
        const auto uploaded = Uploaded();
        ASSERT_TRUE(uploaded);
        ASSERT_GT(uploaded->KeyData().Length(), 0);
        std::unique_ptr<CAttachment> received(uploaded->AllocL());
        RPointerArray<CAttachment> attachments;
        attachments.AppendL(received.get());
        const TContactItemBase me(Des(KAlice), TPtrC16());
        iReceivedId = 900 + iMessageId;
        Box().AddReceivedMsgL(iReceivedId, 0, 1, me, me, 0, attachments, 0, 1,
                              TPtrC8("2026-12-28T01:02:03Z"), TPtrC8(), TPtrC8(),
                              TPtrC16(u"with a file"), TPtrC8(), TPtrC8());
        attachments.Close();
        // Downloads land only in the download directory.
        ::setenv("PTT_DOWNLOAD_DIR", iDir.c_str(), 1);
        const std::string path = Target();
        const std::u16string target(path.begin(), path.end());
        iAlice->Manager().GetAttachmentTransfer()->DownloadAttachmentL(nullptr, uploaded->iId,
                                                                       Des(target));
    }
    std::string Target() const { return iDir + "/downloaded.bin"; }
    // The downloaded file's bytes once the download ended.
    std::string Downloaded()
    {
        const bool done = iAlice->RunUntil(
            [&] {
                std::unique_ptr<COffMsg> message(Box().GetReceivedMsgL(iReceivedId));
                const TUint32 state =
                    message ? message->GetAttachmentList()[0]->iState : EAttachmentIdle;
                return state == EAttachmentDownloaded || state == EAttachmentDownloadStopped;
            },
            KTransferBound);
        return done ? ReadFile(Target()) : "download did not end";
    }
    std::string DownloadBack()
    {
        StartDownload();
        return Downloaded();
    }

    std::unique_ptr<servertest::TTcpProxy> iProxy;
    std::unique_ptr<TClientUser> iAlice;
    std::string iDir;
    TUint32 iReceivedId = 0;
    TUint32 iLocalId = 0;
    TUint32 iMessageId = 0;
};

TEST_F(AttachmentRoadTest, AThreeMegabyteFileGoesUpAndComesBackTheSame)
{
    StartAlice();
    const std::string path = MakeFile(KFileSize);
    QueueUpload(path);
    ASSERT_TRUE(RunUntilUploadState(EAttachmentUploaded));
    const auto uploaded = Uploaded();
    ASSERT_TRUE(uploaded);
    EXPECT_NE(uploaded->iId, iLocalId);
    EXPECT_EQ(uploaded->GetProgress(), 100u);
    EXPECT_FALSE(Transfers().Uploader()->HasQueued());

    // The server holds ciphertext only.
    const std::string held = ReadFile(HeldFile(uploaded->iId, ".bin"));
    EXPECT_GE(held.size(), KFileSize);
    EXPECT_EQ(held.find(ReadFile(path).substr(0, 64)), std::string::npos);

    EXPECT_TRUE(DownloadBack() == ReadFile(path));
    EXPECT_FALSE(std::filesystem::exists(Target() + ".part"));
    EXPECT_TRUE(iAlice->Stop());
}

// The own certificate stands in for a recipient that is the user when the
// server has none: it is the certificate of the token the holder opened.
TEST_F(AttachmentRoadTest, TheOwnCertificateIsTheOpenedTokensOne)
{
    StartAlice();
    CManagerTransferHost host(iAlice->Engine());
    std::unique_ptr<HBufC8> own;
    ASSERT_EQ(TrapLeave([&] { own.reset(host.OwnCertificateL()); }), KErrNone);
    ASSERT_TRUE(own);
    const std::string certified = QueryStore(
        Data(), "SELECT der FROM token_certificate WHERE address = ?", "alice@localhost");
    ASSERT_FALSE(certified.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(own->Ptr()), std::size_t(own->Length())),
              certified);
    EXPECT_TRUE(iAlice->Stop());
}

TEST_F(AttachmentRoadTest, AThrottledLinkSetsTheBlockSizeEitherWay)
{
    StartAlice(true);
    const std::string path = MakeFile(KFileSize);
    // Blocks the size of about 2 s of a slow link, each way: far below the
    // largest, which a fast link takes.
    constexpr std::size_t KSlow = 16 * 1024;
    iProxy->Throttle(KSlow, 0);
    QueueUpload(path);
    const TBlockSizer& up = Transfers().Uploader()->BlockSizer();
    ASSERT_TRUE(iAlice->RunUntil([&] { return up.MeasurementCount() >= 1; }, KTransferBound));
    EXPECT_GT(up.BlockSize(), KMinimumBlock);
    EXPECT_LT(up.BlockSize(), KMaximumBlock / 4);
    // A fast link again: the blocks grow to the largest.
    iProxy->Throttle(0, 0);
    ASSERT_TRUE(iAlice->RunUntil([&] { return up.BlockSize() == KMaximumBlock; },
                                 KTransferBound));
    ASSERT_TRUE(RunUntilUploadState(EAttachmentUploaded));

    iProxy->Throttle(0, KSlow);
    StartDownload();
    const TBlockSizer& down = Transfers().Downloader()->BlockSizer();
    ASSERT_TRUE(iAlice->RunUntil([&] { return down.MeasurementCount() >= 1; },
                                 KTransferBound));
    EXPECT_GT(down.BlockSize(), KMinimumBlock);
    EXPECT_LT(down.BlockSize(), KMaximumBlock / 4);
    iProxy->Throttle(0, 0);
    ASSERT_TRUE(iAlice->RunUntil([&] { return down.BlockSize() == KMaximumBlock; },
                                 KTransferBound));
    EXPECT_TRUE(Downloaded() == ReadFile(path));
    EXPECT_TRUE(iAlice->Stop());
}

TEST_F(AttachmentRoadTest, APausedUploadSendsNothingAndGoesOnWhereItStopped)
{
    StartAlice();
    // Larger than the blocks in flight at once, so that some wait.
    const std::string path = MakeFile(8 * 1024 * 1024);
    QueueUpload(path);
    // Paused once the first block went, before its answer lets more go.
    CUATMObserver& uploader = *Transfers().Uploader();
    ASSERT_TRUE(iAlice->RunUntil([&] { return uploader.IsSending(); }, KTransferBound));
    Transfers().PauseTransfers();
    // The blocks in flight are still confirmed; then nothing moves.
    RunFor(std::chrono::milliseconds(300));
    const TUint32 id = Uploaded()->iId;
    const auto held = std::filesystem::file_size(HeldFile(id, ".part"));
    const TUint32 progress = UploadProgress();
    RunFor(std::chrono::milliseconds(500));
    EXPECT_EQ(std::filesystem::file_size(HeldFile(id, ".part")), held);
    EXPECT_EQ(UploadProgress(), progress);
    EXPECT_LT(progress, 100u);
    EXPECT_EQ(UploadState(), TUint32(EAttachmentUploading));

    Transfers().StartPendingTransfersL();
    ASSERT_TRUE(RunUntilUploadState(EAttachmentUploaded));
    EXPECT_EQ(Uploaded()->iId, id);
    EXPECT_TRUE(DownloadBack() == ReadFile(path));
    EXPECT_TRUE(iAlice->Stop());
}

TEST_F(AttachmentRoadTest, AnUploadWhoseConnectionDropsGoesOnFromTheConfirmedOffset)
{
    StartAlice(true);
    const std::string path = MakeFile(KFileSize);
    QueueUpload(path);
    ASSERT_TRUE(iAlice->RunUntil([&] { return UploadProgress() >= 30; }, KTransferBound));
    const TUint32 id = Uploaded()->iId;
    const std::size_t sent = iProxy->ToServer();
    iProxy->DropAll();
    ASSERT_TRUE(RunUntilUploadState(EAttachmentUploaded));
    // Resumed on a new connection under the same announcement, without the
    // part the server had confirmed.
    EXPECT_GE(iProxy->Accepted(), 2u);
    EXPECT_EQ(Uploaded()->iId, id);
    EXPECT_LT(iProxy->ToServer() - sent, KFileSize * 3 / 4);
    EXPECT_TRUE(DownloadBack() == ReadFile(path));
    EXPECT_TRUE(iAlice->Stop());
}

TEST_F(AttachmentRoadTest, ADeleteWhileTheKeyEnvelopeIsMadeStopsTheUploadOnceItCame)
{
    StartAlice();
    const std::string path = MakeFile(KFileSize);
    // The crypto worker waits for the holder's lock: the envelope stays
    // outstanding while the test holds it.
    std::unique_lock worker(Holder().Lock());
    QueueUpload(path);
    CUATMObserver& uploader = *Transfers().Uploader();
    ASSERT_TRUE(iAlice->RunUntil([&] { return uploader.IsEnvelopeRequestPending(); },
                                 KTransferBound));
    const TUint32 id = Uploaded()->iId;
    const auto held = [&] {
        return QueryStore(Data(), "SELECT count(*) FROM attachment WHERE id = ?",
                          std::to_string(id));
    };
    EXPECT_EQ(held(), "1");
    iAlice->Manager().GetAttachmentTransfer()->DeleteAttachmentL(nullptr, id);
    // The server deletes it at once; the upload stops only once the worker
    // has answered.
    ASSERT_TRUE(iAlice->RunUntil([&] { return held() == "0"; }, KTransferBound));
    RunFor(std::chrono::milliseconds(300));
    EXPECT_EQ(UploadState(), TUint32(EAttachmentUploading));
    EXPECT_TRUE(uploader.HasQueued());
    worker.unlock();
    ASSERT_TRUE(RunUntilUploadState(EAttachmentUploadStopped));
    EXPECT_FALSE(uploader.HasQueued());
    EXPECT_TRUE(std::filesystem::is_empty(Data() / "attachments"));
    EXPECT_TRUE(iAlice->Stop());
}

} // namespace
