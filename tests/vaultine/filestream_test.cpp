/*
 * Checks the file stream against real files in a temporary directory made anew for each test. The
 * tests cover what each open mode creates or empties, how positions and sizes move, and how an
 * open stream keeps other openers out until it is closed. Since a stream holds its file, a test
 * must close or drop one before it can open the same file again. The last test replaces a file's
 * whole content by renaming a new file over it, and looks at the old and new files through
 * separate names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kvcommon/kvbase.h"
#include "vaultine/errors.h"
#include "vaultine/filestream.h"

namespace {

class FileStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vaultine-stream-XXXXXX";
        // mkdtemp writes the chosen name into the array it is given, so pattern must be a writable
        // local and is copied to iDir only after success.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        iDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + iDir).c_str()); }

    std::u16string Path(const std::string& aName) const
    {
        const std::string path = iDir + "/" + aName;
        // Widens byte by byte, which is right only for ASCII names such as those used here.
        return std::u16string(path.begin(), path.end());
    }
    // A caller that ignores the returned stream drops it at the end of its statement, which closes
    // the file and lets the next line open it again.
    THeldPtr<CImplFileStream> Open(const std::string& aName, TInt aMode, TInt aExpected = 0)
    {
        THeldPtr<CImplFileStream> stream(CImplFileStream::NewL(nullptr));
        EXPECT_EQ(stream->OpenL(Path(aName).c_str(), aMode), aExpected) << aName;
        return stream;
    }
    void Write(const std::string& aName, const std::string& aContent)
    {
        // The temporary stream is destroyed at the end of this statement, so the content is on
        // file and the file closed when the helper returns.
        std::ofstream(iDir + "/" + aName, std::ios::binary) << aContent;
    }
    // Answers -1 when there is no such file, which tells a missing file from an empty one of size
    // 0.
    off_t Size(const std::string& aName)
    {
        struct stat status {};
        return ::stat((iDir + "/" + aName).c_str(), &status) == 0 ? status.st_size : -1;
    }

    std::string iDir;
};

TEST_F(FileStream, OpenModes)
{
    Open("missing", EOpenRead, KErrStorageOpen);
    EXPECT_EQ(Size("missing"), -1);
    Open("made", EOpenUpdate);
    EXPECT_EQ(Size("made"), 0);
    Write("full", "0123456789");
    EXPECT_EQ(Open("full", EOpenUpdate)->Remaining(), 10);
    EXPECT_EQ(Open("full", EOpenRead)->Remaining(), 10);
    // Create empties an existing file, while update and read left its 10 bytes alone. Mode 4 below
    // is none of the accepted ones, and update makes a missing file but not a missing directory.
    EXPECT_EQ(Open("full", EOpenCreate)->Remaining(), 0);
    EXPECT_EQ(Size("full"), 0);
    Open("full", 4, KErrStorageOpen);
    Open("nodir/file", EOpenUpdate, KErrStorageOpen);
}

TEST_F(FileStream, ASecondOpenerIsRefusedAndCannotEmptyTheFile)
{
    Write("held", "abc");
    THeldPtr<CImplFileStream> first = Open("held", EOpenUpdate);
    Open("held", EOpenRead, KErrStorageOpen);
    // Create must win the hold before it empties anything. Truncating as part of opening would
    // lose the 3 bytes although the opener is refused.
    Open("held", EOpenCreate, KErrStorageOpen);
    EXPECT_EQ(Size("held"), 3);
    first->Close();
    EXPECT_FALSE(first->IsOpen());
    Open("held", EOpenRead);
}

TEST_F(FileStream, PositionsHasMoreAndRemaining)
{
    Write("ten", "0123456789");
    THeldPtr<CImplFileStream> stream = Open("ten", EOpenUpdate);
    for (TInt position = 0; position <= 10; ++position) {
        ASSERT_EQ(stream->Seek(position, true), 0);
        EXPECT_EQ(stream->HasMore(), position < 10) << position;
    }
    EXPECT_EQ(stream->Seek(4, true), 0);
    // With true the offset counts from the start, with false from the current position: 4 - 2
    // gives 2. Then 2 - 3 would be -1 and is refused, and the position stays at 2, so the read
    // below begins with "2".
    EXPECT_EQ(stream->Seek(-2, false), 0);
    EXPECT_EQ(stream->Position(), 2);
    EXPECT_EQ(stream->Seek(-3, false), KErrStorageSeek);
    TUint8 buffer[16] = {};
    EXPECT_EQ(stream->ReadL(buffer, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "234");
    ASSERT_EQ(stream->Seek(8, true), 0);
    EXPECT_EQ(stream->ReadL(buffer, 16), 2); // fewer at the end
    EXPECT_EQ(stream->ReadL(buffer, 16), 0);
    // The write starts at the end, position 10, and moves it to 13. Against the size of 10 taken
    // at open that leaves 10 - 13 = -3.
    EXPECT_EQ(stream->WriteL(reinterpret_cast<const TUint8*>("xyz"), 3), 0);
    EXPECT_EQ(stream->Remaining(), -3); // the size stays the one taken at open
    ASSERT_EQ(stream->Seek(5, true), 0);
    // Cuts at the current position, so the 13 bytes on disk become 5.
    EXPECT_EQ(stream->Truncate(), 0);
    EXPECT_EQ(Size("ten"), 5);
    EXPECT_EQ(stream->ReadLineL(buffer, 1), KErrStorageNotSupported);
}

TEST_F(FileStream, ReadOnlyStreamsRefuseWrites)
{
    Write("ro", "abc");
    THeldPtr<CImplFileStream> stream = Open("ro", EOpenRead);
    EXPECT_EQ(stream->WriteL(reinterpret_cast<const TUint8*>("x"), 1), KErrStorageWrite);
    EXPECT_EQ(stream->Truncate(), KErrStorageWrite);
    EXPECT_EQ(stream->ReplaceL(reinterpret_cast<const TUint8*>("x"), 1), KErrStorageWrite);
    stream->Close();
    TUint8 byte = 0;
    EXPECT_EQ(stream->ReadL(&byte, 1), KErrStorageRead);
}

// A replacement is a new file renamed over the old one: whoever still
// holds the old file sees it unchanged, and the stream goes on holding the
// new one, so a second opener is still refused.
TEST_F(FileStream, ReplacingSwapsInANewFileAndKeepsItHeld)
{
    Write("table", "0123456789");
    ::chmod((iDir + "/table").c_str(), 0640);
    ASSERT_EQ(::link((iDir + "/table").c_str(), (iDir + "/old").c_str()), 0);
    THeldPtr<CImplFileStream> stream = Open("table", EOpenUpdate);
    ASSERT_EQ(stream->ReplaceL(reinterpret_cast<const TUint8*>("abc"), 3), 0);
    // The stream now stands behind the 3 new bytes. A replacement also renews the remembered size,
    // unlike a plain write, so nothing remains.
    EXPECT_EQ(stream->Position(), 3);
    EXPECT_EQ(stream->Remaining(), 0);
    Open("table", EOpenRead, KErrStorageOpen);
    std::ifstream old(iDir + "/old", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "0123456789");
    EXPECT_EQ(Size("table"), 3);
    EXPECT_EQ(Size(std::string("table") + CImplFileStream::KReplacementSuffix), -1);
    struct stat status {};
    ASSERT_EQ(::stat((iDir + "/table").c_str(), &status), 0);
    // The new file takes over the permissions of the one it replaces. The mask drops the bits that
    // tell the file's type.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // Writing goes on in the new file.
    EXPECT_EQ(stream->WriteL(reinterpret_cast<const TUint8*>("de"), 2), 0);
    EXPECT_EQ(stream->Sync(), 0);
    stream->Close();
    // The 3 replaced bytes and the 2 written after them show that the stream continued in the file
    // now called table.
    EXPECT_EQ(Size("table"), 5);

    // A replacement that cannot be written keeps the old file.
    ASSERT_EQ(::mkdir((iDir + "/table" + CImplFileStream::KReplacementSuffix).c_str(), 0700), 0);
    stream = Open("table", EOpenUpdate);
    EXPECT_EQ(stream->ReplaceL(reinterpret_cast<const TUint8*>("x"), 1), KErrStorageWrite);
    stream->Close();
    EXPECT_EQ(Size("table"), 5);
}

} // namespace
