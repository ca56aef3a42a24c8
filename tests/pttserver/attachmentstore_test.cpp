// The attachment store on its own, where the order of blocks from two
// connections of one uploader can be set: a client that resumes on a new
// connection sends its unconfirmed blocks again while the old connection's
// copies may still be placed and committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "attachmentstore.h"

using pttserver::TAttachmentStore;
using TResult = TAttachmentStore::TResult;

namespace {

const std::string KOwner = "alice@ptt.test";

class AttachmentStoreTest : public ::testing::Test
{
protected:
    AttachmentStoreTest()
        : iDir(std::filesystem::temp_directory_path() /
               ("attachmentstore-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::remove_all(iDir);
        iStore.emplace(iDir);
    }
    ~AttachmentStoreTest() override
    {
        iStore.reset();
        std::filesystem::remove_all(iDir);
    }

    TAttachmentStore& Store() { return *iStore; }
    // Placed and committed at once, as one connection does it.
    TResult Send(std::int64_t aId, std::uint64_t aOffset, const std::string& aBlock, bool aLast)
    {
        const TResult placed = Store().Place(KOwner, aId, aOffset, aBlock, aLast);
        return placed != TResult::EOk ? placed
                                      : Store().Commit(aId, aLast, aOffset + aBlock.size());
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(iDir / "attachments"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Held(std::int64_t aId)
    {
        std::string bytes;
        EXPECT_EQ(Store().Read(aId, 0, TAttachmentStore::KMaxBlock, bytes), TResult::EOk);
        return bytes;
    }

    const std::filesystem::path iDir;
    std::optional<TAttachmentStore> iStore;
    const std::string iBlocks[3] = {std::string(4096, 'a'), std::string(4096, 'b'),
                                    std::string(1000, 'c')};
};

// The old connection's copy of an early block comes after the new
// connection has placed the rest again: the upload still completes and no
// partial file stays behind.
TEST_F(AttachmentStoreTest, ALateCopyOfAnEarlierBlockCutsNothingOff)
{
    const std::int64_t id = Store().Announce(KOwner, 10000);
    ASSERT_EQ(Send(id, 0, iBlocks[0], false), TResult::EOk);
    // The new connection places what was unconfirmed, the last block too.
    ASSERT_EQ(Store().Place(KOwner, id, 4096, iBlocks[1], false), TResult::EOk);
    ASSERT_EQ(Store().Place(KOwner, id, 8192, iBlocks[2], true), TResult::EOk);
    // The old connection's first block, read late.
    EXPECT_EQ(Store().Place(KOwner, id, 0, iBlocks[0], false), TResult::EOk);
    EXPECT_EQ(Store().Commit(id, false, 4096), TResult::EOk);
    EXPECT_EQ(Store().Commit(id, true, 9192), TResult::EOk);
    EXPECT_EQ(Files(), std::vector<std::string>{std::to_string(id) + ".bin"});
    EXPECT_TRUE(Held(id) == iBlocks[0] + iBlocks[1] + iBlocks[2]);
}

// Once the old connection's final commit has completed the upload, the
// blocks the new connection sends again are confirmed when they are what
// is held, and refused otherwise.
TEST_F(AttachmentStoreTest, BlocksSentAgainAfterTheUploadCompletedAreTakenWhenTheyMatch)
{
    const std::int64_t id = Store().Announce(KOwner, 10000);
    ASSERT_EQ(Send(id, 0, iBlocks[0], false), TResult::EOk);
    ASSERT_EQ(Send(id, 4096, iBlocks[1], false), TResult::EOk);
    ASSERT_EQ(Send(id, 8192, iBlocks[2], true), TResult::EOk);
    const struct
    {
        std::uint64_t iOffset;
        std::string iBlock;
        bool iLast;
        TResult iResult;
    } again[] = {
        {4096, iBlocks[1], false, TResult::EOk},
        {8192, iBlocks[2], true, TResult::EOk},
        {0, iBlocks[0], false, TResult::EOk},
        // Not what is held, or not where the upload ends.
        {4096, iBlocks[0], false, TResult::EOutOfRange},
        {4096, iBlocks[1], true, TResult::EOutOfRange},
        {8192, iBlocks[2] + "x", true, TResult::EOutOfRange},
        {9192, "x", false, TResult::EOutOfRange},
    };
    for (const auto& block : again)
        EXPECT_EQ(Send(id, block.iOffset, block.iBlock, block.iLast), block.iResult)
            << block.iOffset << " " << block.iBlock.size() << " " << block.iLast;
    EXPECT_EQ(Files(), std::vector<std::string>{std::to_string(id) + ".bin"});
    EXPECT_TRUE(Held(id) == iBlocks[0] + iBlocks[1] + iBlocks[2]);
}

// Before completion a block sent again with other bytes still replaces
// everything from its offset on; an empty upload's last block may come
// twice.
TEST_F(AttachmentStoreTest, OtherBytesReplaceAndAnEmptyUploadCompletesOnce)
{
    const std::int64_t id = Store().Announce(KOwner, 10000);
    ASSERT_EQ(Send(id, 0, iBlocks[0], false), TResult::EOk);
    ASSERT_EQ(Send(id, 4096, iBlocks[1], false), TResult::EOk);
    EXPECT_EQ(Send(id, 4096, iBlocks[2], true), TResult::EOk);
    EXPECT_TRUE(Held(id) == iBlocks[0] + iBlocks[2]);

    const std::int64_t empty = Store().Announce(KOwner, 0);
    EXPECT_EQ(Send(empty, 0, "", true), TResult::EOk);
    EXPECT_EQ(Send(empty, 0, "", true), TResult::EOk);
    EXPECT_EQ(Held(empty), "");
    EXPECT_EQ(Files(), (std::vector<std::string>{std::to_string(id) + ".bin",
                                                 std::to_string(empty) + ".bin"}));
}

} // namespace
