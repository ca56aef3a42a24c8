// The attachment files: an upload's source, and a download that never
// writes outside the download directory whatever name a message gives.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cryptoapi/attachmentfilesource.h"
#include "cryptoapi/attachmentfileutility.h"
#include "cryptoapi/attachmentfilewriter.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"
#include "offmsgfixture.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a download directory with one subdirectory, placed under the test's own directory
// and named in PTT_DOWNLOAD_DIR. FilesOutside uses the same path as its boundary, so a regular
// file anywhere else under iDirectory counts as an escape.
class FilesTest : public PravikTest
{
protected:
    void SetUp() override
    {
        PravikTest::SetUp();
        iDownloads = iDirectory + "/downloads";
        fs::create_directories(iDownloads + "/sub");
        ::setenv("PTT_DOWNLOAD_DIR", iDownloads.c_str(), 1);
    }

    // Every file under the test's directory, outside the download directory.
    std::vector<std::string> FilesOutside()
    {
        std::vector<std::string> found;
        // The iterator does not follow directory links by default, so a link inside the downloads
        // that points back up causes no endless walk. The slash after iDownloads keeps a sibling
        // such as "downloads2" from passing as inside.
        for (const auto& entry : fs::recursive_directory_iterator(iDirectory))
            if (entry.is_regular_file() &&
                entry.path().string().rfind(iDownloads + "/", 0) != 0)
                found.push_back(entry.path().string());
        return found;
    }

    std::string iDownloads;
};

TEST_F(FilesTest, SourceReadsTheWholeFile)
{
    const std::string path = iDirectory + "/upload.bin";
    // More than one buffer and no multiple of it: 17 reads of 4096 bytes give 69632, which leaves
    // 368 for a short last read.
    const std::vector<TUint8> bytes(70000, 7);
    WriteFile(path, bytes);
    auto source = Create<MAttachmentFileSource>(109, ECryptoTypeAttachmentFileSource);
    source->OpenL(path.c_str());
    EXPECT_EQ(source->Size(), bytes.size());
    std::vector<TUint8> read;
    TUint8 buffer[4096];
    while (TInt got = source->Read(buffer, sizeof buffer))
        read.insert(read.end(), buffer, buffer + got);
    EXPECT_EQ(read, bytes);
    source->Close();
    // A closed source answers like one at its end, with 0 and not with an error.
    EXPECT_EQ(source->Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(TrapLeave([&] { source->OpenL((iDirectory + "/none").c_str()); }), KErrNotFound);
    EXPECT_NE(TrapLeave([&] { source->OpenL(iDirectory.c_str()); }), 0);
}

TEST_F(FilesTest, HostileNamesNeverLeaveTheDownloadDirectory)
{
    // A link inside that points out must not be followed either.
    ASSERT_EQ(::symlink((iDirectory + "/planted").c_str(), (iDownloads + "/link").c_str()), 0);
    // Through this link "up/escape" names a file in iDirectory without containing any "..", so
    // looking at the text of the name is not enough.
    ASSERT_EQ(::symlink(iDirectory.c_str(), (iDownloads + "/up").c_str()), 0);
    const char* const names[] = {
        "../escape", "..", ".", "", "sub/../../escape", "sub/../../../escape",
        "..\\..\\escape", "a/b/../../../escape", "link", "up/escape", "sub/", "./../escape",
        "sub/..", "...", "report.pdf", "sub/notes.txt",
    };
    auto writer = Create<MAttachmentFileWriter>(110, ECryptoTypeAttachmentFileWriter);
    auto utility = Create<MAttachmentFileUtility>(111, ECryptoTypeAttachmentFileUtility);
    for (const char* name : names) {
        const std::string path = iDownloads + "/" + name;
        // A refused name is a good outcome too: OpenL then leaves, the write is skipped and the
        // code lands in opened.
        const TInt opened = TrapLeave([&] {
            writer->OpenL(path.c_str());
            EXPECT_EQ(writer->WriteL(Bytes("data"), 4), 0);
            EXPECT_EQ(writer->Close(), 0);
        });
        if (opened == 0) {
            // canonical() resolves links and dots but needs an existing file, so this check comes
            // before the rename and delete below.
            const std::string real = fs::canonical(path).string();
            EXPECT_EQ(real.rfind(fs::canonical(iDownloads).string() + "/", 0), 0u) << name;
        }
        TInt word = 0;
        const std::string from = iDownloads + "/report.pdf";
        // The results are ignored, as a name may be refused or accepted; what counts is where
        // files lie afterwards.
        utility->RenameL(from.c_str(), path.c_str(), 1, &word);
        utility->DeleteL(path.c_str(), 0);
        EXPECT_TRUE(FilesOutside().empty()) << name;
    }
    // Absolute paths elsewhere are refused outright.
    const std::string outside = iDirectory + "/outside";
    EXPECT_EQ(TrapLeave([&] { writer->OpenL(outside.c_str()); }), KErrSecurityBadPath);
    TInt word = 0;
    EXPECT_EQ(utility->PrepareFileL(outside.c_str(), 0, 0, &word), KErrSecurityBadPath);
    EXPECT_EQ(word, KErrSecurityBadPath);
    // Written only after the loop, whose check demands that no file lies outside. DeleteL now has
    // a real file it could remove.
    WriteFile(outside, {1});
    EXPECT_EQ(utility->DeleteL(outside.c_str(), 0), KErrSecurityBadPath);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(utility->PrepareFileL((iDownloads + "/fine.txt").c_str(), 0, 0, &word), 0);
}

TEST_F(FilesTest, RenameAndDeleteInsideTheDirectory)
{
    const std::string part = iDownloads + "/a.txt.part";
    const std::string target = iDownloads + "/a.txt";
    WriteFile(part, {1, 2});
    WriteFile(target, {9});
    auto utility = Create<MAttachmentFileUtility>(111, ECryptoTypeAttachmentFileUtility);
    TInt word = 0;
    // With 0 as third argument an existing target blocks the rename; with 1 it is replaced, and
    // the content {1, 2} shows that the part file won.
    EXPECT_EQ(utility->RenameL(part.c_str(), target.c_str(), 0, &word), KErrSecurityFile);
    EXPECT_EQ(utility->RenameL(part.c_str(), target.c_str(), 1, &word), 0);
    EXPECT_EQ(ReadFile(target), (std::vector<TUint8>{1, 2}));
    EXPECT_EQ(utility->DeleteL(target.c_str(), 0), 0);
    EXPECT_EQ(utility->DeleteL(target.c_str(), 0), KErrNotFound);
}

} // namespace
