/*
 * Tests an attachment as a record: how it gets its file name, how it is copied and assigned, and
 * what it tells the host. Make builds the objects, and the tests then set public fields such as
 * iState directly instead of running a transfer. Results are read through Interface(), or from the
 * lists in which THost collects box updates and reports.
 */
#include <gtest/gtest.h>

#include "allocfail.h"
#include "transferfakes.h"

using namespace transfertest;

namespace {

// The id is fixed at 12, and later tests expect that number in copies, box updates and reports.
// Each address is copied and handed over to the list, so the strings passed in need not outlive
// the call.
std::unique_ptr<COffMsgAttachment> Make(const std::u16string& aPath,
                                        const std::vector<std::u16string>& aRecipients = {})
{
    RTextList addresses;
    for (const auto& address : aRecipients)
        addresses.AppendOwnedL(CopyTextL(TPtrC16(address.data(), TInt(address.size()))));
    return std::unique_ptr<COffMsgAttachment>(COffMsgAttachment::NewL(
        12, addresses, TPtrC16(aPath.data(), TInt(aPath.size())), false));
}

TEST(Attachment, NamesTheFileAfterThePathsLastSeparator)
{
    struct TCase
    {
        std::u16string iPath;
        const char* iName;
    };
    // Either slash counts as a separator, whichever comes last. A path without one gives an empty
    // name, as do a trailing separator and the components "." and "..".
    const TCase cases[] = {
        {u"C:\\data\\photo.jpg", "photo.jpg"}, {u"/home/u/photo.jpg", "photo.jpg"},
        {u"C:\\data/x\\a b.txt", "a b.txt"},   {u"photo.jpg", ""},
        {u"C:\\data\\", ""},                   {u"/home/u/", ""},
        {u"", ""},
        {u"C:\\x\\..", ""},                  {u"/home/u/.", ""},
    };
    for (const TCase& test : cases) {
        auto attachment = Make(test.iPath);
        EXPECT_EQ(attachment->Interface().GetFileName(), test.iName);
        EXPECT_EQ(attachment->Interface().GetFilePath(), Narrow(attachment->GetFilePath()));
    }
}

// Names relayed by the server are kept to a bare file name.
TEST(Attachment, KeepsOnlyTheLastComponentOfAGivenName)
{
    struct TCase
    {
        std::u16string iName;
        const char* iKept;
    };
    // Unlike a path, a given name needs no separator: "photo.jpg" is kept whole here but gives
    // nothing as a path. "../../etc/passwd" is cut to "passwd", and a last component of ".."
    // leaves an empty name.
    const TCase cases[] = {{u"photo.jpg", "photo.jpg"}, {u"../../etc/passwd", "passwd"},
                           {u"..\\..\\boot.ini", "boot.ini"}, {u"..", ""},
                           {u"a/..", ""},               {u"", ""}};
    for (const TCase& test : cases) {
        const TPtrC16 name(test.iName.data(), TInt(test.iName.size()));
        std::unique_ptr<CAttachmentBase> record(CAttachmentBase::NewL(1, name, 0, TPtrC8()));
        // The path gives the attachment the name "a" first, so an empty expected name means the
        // old one was replaced.
        auto attachment = Make(u"/a");
        attachment->AssignL(*record);
        EXPECT_EQ(attachment->Interface().GetFileName(), test.iKept);
        attachment->SetNameL(name);
        EXPECT_EQ(attachment->Interface().GetFileName(), test.iKept);
    }
}

TEST(Attachment, KeepsTheNameWhenThePathChanges)
{
    auto attachment = Make(u"C:\\a\\first.txt");
    // The name is derived from the path at construction only; a later path change must leave it
    // alone.
    attachment->SetFilePathL(TPtrC16(u"/b/second.txt"));
    EXPECT_EQ(attachment->Interface().GetFilePath(), "/b/second.txt");
    EXPECT_EQ(attachment->Interface().GetFileName(), "first.txt");
}

TEST(Attachment, AnswersOnlyItsOwnInterfaceId)
{
    auto attachment = Make(u"/a");
    // Pointing out at itself gives a known non-null value, which shows that a refused id (-2)
    // leaves the caller's pointer untouched.
    void* out = &out;
    EXPECT_EQ(attachment->Interface().QueryInterface(0x2601, &out), -2);
    EXPECT_EQ(out, &out);
    EXPECT_EQ(attachment->Interface().QueryInterface(0x2600, &out), 0);
    EXPECT_EQ(out, static_cast<IMOMAttachment*>(&attachment->Interface()));
    EXPECT_EQ(attachment->Interface().GetBase(), attachment.get());
}

TEST(Attachment, CopiesAreIndependent)
{
    auto attachment = Make(u"C:\\x\\f.bin", {u"a@x", u"b@x"});
    // Only the second recipient gets a certificate, so the test can tell that certificates stay
    // with their own recipient and that the first one's is still empty at the end.
    attachment->iUsers[1]->SetCertificateL(Des8("cert-b"));
    attachment->SetKeyDataL(Des8("key"));
    attachment->iState = EAttachmentUploading;
    attachment->iProgress = 40;
    attachment->iCause = 3;
    attachment->iSize = 1u << 20;

    // The caller owns each copy and frees it through GetBase(), as done at the end of the test.
    IMOMAttachment* first = attachment->Interface().AllocL();
    IMOMAttachment* second = attachment->Interface().AllocL();
    auto* copy = static_cast<COffMsgAttachment*>(first->GetBase());
    EXPECT_EQ(first->GetId(), 12u);
    EXPECT_EQ(first->GetFileName(), "f.bin");
    EXPECT_EQ(first->GetState(), TUint32(EAttachmentUploading));
    EXPECT_EQ(first->GetProgress(), 40u);
    EXPECT_EQ(first->GetCause(), 3u);
    EXPECT_EQ(first->GetSize(), TUint64(1) << 20);
    ASSERT_EQ(copy->iUsers.Count(), 2);
    EXPECT_EQ(Bytes(copy->iUsers[1]->Certificate()), "cert-b");
    EXPECT_EQ(Bytes(copy->KeyData()), "key");

    // Changes to one copy must reach neither its sibling nor the source. The certificate check
    // covers the recipient objects, which would be shared if only the list of pointers were
    // copied.
    copy->iState = EAttachmentFailed;
    copy->iUsers[0]->SetCertificateL(Des8("changed"));
    EXPECT_EQ(second->GetState(), TUint32(EAttachmentUploading));
    EXPECT_EQ(attachment->iState, TUint32(EAttachmentUploading));
    EXPECT_EQ(attachment->iUsers[0]->Certificate().Length(), 0);
    delete first->GetBase();
    delete second->GetBase();
}

TEST(Attachment, ACopyLeavesNothingBehindWhenMemoryRunsOut)
{
    auto attachment = Make(u"C:\\x\\f.bin", {u"a@x", u"b@x"});
    attachment->SetKeyDataL(Des8("key"));
    // Each closure frees what it makes, so nothing may remain allocated whether it completes or
    // fails halfway. The first copies an attachment with recipients and a key, the second builds
    // one from the start.
    kvtest::RunWithAllocFailures([&] { delete attachment->AllocL(); });
    kvtest::RunWithAllocFailures([&] { Make(u"/p/q", {u"a@x"}); });
}

TEST(Attachment, BaseRecordsStartWithoutCauseAndAssignLeavesTheTransferFields)
{
    std::unique_ptr<CAttachmentBase> base(
        CAttachmentBase::NewL(5, TPtrC16(u"n.txt"), 99, TPtrC8()));
    EXPECT_EQ(base->iCause, 0u);
    auto attachment = Make(u"/a/b");
    // State and cause belong to the running transfer, so AssignL must keep them while it replaces
    // id, size and name from the record.
    attachment->iState = EAttachmentDownloading;
    attachment->iCause = 8;
    attachment->AssignL(*base);
    EXPECT_EQ(attachment->iId, 5u);
    EXPECT_EQ(attachment->iSize, 99u);
    EXPECT_EQ(attachment->Interface().GetFileName(), "n.txt");
    EXPECT_EQ(attachment->KeyData().Length(), 0);
    EXPECT_EQ(attachment->iState, TUint32(EAttachmentDownloading));
    EXPECT_EQ(attachment->iCause, 8u);
}

// The same server number means different things in different tables: 2 becomes 3 for an upload
// block but 2 for a download block, and 1 becomes 0 for an upload announcement but 1 elsewhere.
// Numbers a table does not know, such as 4, become 0.
TEST(Attachment, CauseTablesTranslateTheServersCauses)
{
    struct TCase
    {
        TUint32 (*iTable)(TUint32) noexcept;
        TUint32 iIn;
        TUint32 iOut;
    };
    const TCase cases[] = {
        {UploadAnnounceCause, 0, 0},   {UploadAnnounceCause, 2000, 4},
        {UploadAnnounceCause, 2001, 5}, {UploadAnnounceCause, 2002, 6},
        {UploadAnnounceCause, 1, 0},   {UploadBlockCause, 1, 1},
        {UploadBlockCause, 2, 3},      {UploadBlockCause, 3, 0},
        {DownloadStartCause, 1, 1},    {DownloadStartCause, 2000, 4},
        {DownloadStartCause, 2002, 6}, {DownloadBlockCause, 1, 1},
        {DownloadBlockCause, 2, 2},    {DownloadBlockCause, 3, 2},
        {UploadAnnounceCause, 4, 0},   {UploadBlockCause, 4, 0},
        {DownloadStartCause, 4, 0},    {DownloadBlockCause, 4, 0},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(test.iTable(test.iIn), test.iOut) << test.iIn;
}

TEST(Attachment, UpdatingUnsentCopiesStartsTheNextSendOnlyWhenSettled)
{
    struct TCase
    {
        TUint32 iState;
        bool iSendsNext;
    };
    // While the upload is queued or running, the box is updated but the next send must wait.
    // Uploaded, failed and stopped are the settled states that let it go on.
    const TCase cases[] = {{EAttachmentUploading, false}, {EAttachmentQueuedUpload, false},
                           {EAttachmentUploaded, true},   {EAttachmentFailed, true},
                           {EAttachmentUploadStopped, true}};
    for (const TCase& test : cases) {
        THost host;
        auto attachment = Make(u"/a");
        attachment->iState = test.iState;
        // Unsent copies filed under id 3 are moved to the attachment's own id, hence "3->12" in
        // the log.
        attachment->UpdateInBoxByIdL(host, 3);
        TLog expected = {"unsent 3->12 state " + std::to_string(test.iState)};
        if (test.iSendsNext)
            expected.push_back("send next");
        EXPECT_EQ(host.iBox, expected);
    }
}

TEST(Attachment, ReportsTheMessagesThatCarryIt)
{
    THost host;
    auto attachment = Make(u"/a");
    attachment->iState = EAttachmentDownloading;
    attachment->ReportDownloadL(host);
    attachment->ReportUploadL(host, 77);
    ASSERT_EQ(host.iReports.size(), 4u);
    // ReportDownloadL produces the first three reports under the attachment's own id;
    // ReportUploadL adds one of kind 0x1000 under the id it was passed, 77.
    const TUint32 kinds[] = {1, 2, 6, 0x1000};
    const TUint32 ids[] = {12, 12, 12, 77};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(host.iReports[i].iKind, kinds[i]);
        EXPECT_EQ(host.iReports[i].iId, ids[i]);
        EXPECT_EQ(host.iReports[i].iState, TUint32(EAttachmentDownloading));
    }
}

} // namespace
