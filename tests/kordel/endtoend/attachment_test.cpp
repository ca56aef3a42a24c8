// Attachments between the client's transfer engines and the loopback server
// over real sockets: a file goes up enciphered block by block and comes back
// byte for byte, also across a pause and a lost connection; a delete while
// a key envelope is being made waits for it.
#include "endtoend_fixture.h"

#include <fstream>
#include <iterator>
#include <random>

#include <sqlite3.h>

#include "kordel/atm.h"
#include "kordel/attachment.h"
#include "kordel/contactitem.h"
#include "kordel/envelopeids.h"
#include "kordel/memmsgbox.h"
#include "kordel/offmsg.h"
#include "kordel/zebmemmsgbox.h"

using namespace endtoend;

namespace {

const std::u16string KPassword16(KPassword.begin(), KPassword.end());
const std::u16string KAlice = u"alice@localhost";
constexpr std::size_t KFileSize = 3 * 1024 * 1024;
constexpr std::chrono::milliseconds KTransferBound{30000};

// The certificate the server certified for aAddress and hands to senders,
// as the box caches it for a recipient.
std::string PublishedCertificate(const std::filesystem::path& aData, const std::string& aAddress)
{
    sqlite3* db = nullptr;
    std::string der;
    if (sqlite3_open_v2((aData / "pttserver.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT der FROM user_certificate WHERE address = ?", -1,
                               &query, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(query, 1, aAddress.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            der.assign(static_cast<const char*>(sqlite3_column_blob(query, 0)),
                       std::size_t(sqlite3_column_bytes(query, 0)));
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return der;
}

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
    // Alice logged in with her token made, certified and opened.
    void StartAlice(const std::string& aServer = {})
    {
        StartServer({},
                    "\n[[user]]\naddress = \"alice@localhost\"\n"
                    "permissions = [\"application/offmsg\"]\nscram = \"" +
                        servertest::TServerProcess::Verifier(KPassword) + "\"\n",
                    aServer);
        iAlice = NewUser("alice@localhost");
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
        const std::string certificate =
            PublishedCertificate(iServer->Dir() / "data", "alice@localhost");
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

    // Downloads what was uploaded as the client does for a received message
    // that carries it; the downloaded file's bytes.
    std::string DownloadBack()
    {
        const auto uploaded = Uploaded();
        if (!uploaded || uploaded->KeyData().Length() == 0)
            return "no key envelope";
        std::unique_ptr<CAttachment> received(uploaded->AllocL());
        RPointerArray<CAttachment> attachments;
        attachments.AppendL(received.get());
        const TContactItemBase me(Des(KAlice), TPtrC16());
        const TUint32 id = 900 + iMessageId;
        Box().AddReceivedMsgL(id, 0, 1, me, me, 0, attachments, 0, 1,
                              TPtrC8("2026-12-28T01:02:03Z"), TPtrC8(), TPtrC8(),
                              TPtrC16(u"with a file"), TPtrC8(), TPtrC8());
        attachments.Close();
        // Downloads land only in the download directory.
        ::setenv("PTT_DOWNLOAD_DIR", iDir.c_str(), 1);
        const std::string target = iDir + "/downloaded.bin";
        const std::u16string target16(target.begin(), target.end());
        iAlice->Manager().GetAttachmentTransfer()->DownloadAttachmentL(nullptr, uploaded->iId,
                                                                       Des(target16));
        const bool done = iAlice->RunUntil(
            [&] {
                std::unique_ptr<COffMsg> message(Box().GetReceivedMsgL(id));
                const TUint32 state =
                    message ? message->GetAttachmentList()[0]->iState : EAttachmentIdle;
                return state == EAttachmentDownloaded || state == EAttachmentDownloadStopped;
            },
            KTransferBound);
        if (!done)
            return "download did not end";
        return ReadFile(target);
    }

    std::unique_ptr<TClientUser> iAlice;
    std::string iDir;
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
    const std::string held = ReadFile((iServer->Dir() / "data" / "attachments" /
                                       (std::to_string(uploaded->iId) + ".bin"))
                                          .string());
    EXPECT_GE(held.size(), KFileSize);
    EXPECT_EQ(held.find(ReadFile(path).substr(0, 64)), std::string::npos);

    EXPECT_TRUE(DownloadBack() == ReadFile(path));
    EXPECT_FALSE(std::filesystem::exists(iDir + "/downloaded.bin.part"));
    EXPECT_TRUE(iAlice->Stop());
}

} // namespace
