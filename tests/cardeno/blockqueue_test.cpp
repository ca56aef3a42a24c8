#include <gtest/gtest.h>

#include "blockqueue.h"
#include "testutil.h"

using Cardeno::CBlockQueue;
using cardtest::Filled;
using cardtest::TBytes;

TEST(CardBlockQueue, KeepsOrderAcrossPartialWritesAndReusesNodes)
{
    CBlockQueue queue;
    queue.SetLimit(1000);
    const TBytes data = Filled(16 * 50);
    // Uneven pieces: blocks form only when their last byte arrives.
    size_t written = 0;
    for (size_t piece : {5u, 11u, 1u, 30u, 200u, 393u}) {
        ASSERT_TRUE(queue.Write(data.data() + written, TUint32(piece)));
        written += piece;
        EXPECT_EQ(queue.Bytes(), written);
        EXPECT_EQ(queue.Blocks(), int(written / 16));
    }
    TBytes read;
    std::uint8_t block[16];
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(queue.Take(block));
        read.insert(read.end(), block, block + 16);
    }
    // Taken nodes come back as free ones: 10 more blocks need no new node.
    const int nodes = queue.Nodes();
    ASSERT_TRUE(queue.Write(data.data() + written, 160));
    written += 160;
    EXPECT_EQ(queue.Nodes(), nodes);
    while (queue.Take(block))
        read.insert(read.end(), block, block + 16);
    EXPECT_EQ(read, TBytes(data.begin(), data.begin() + long(written / 16 * 16)));
    EXPECT_EQ(queue.Bytes(), written % 16);
    EXPECT_EQ(queue.MostNodes(), nodes);
}

TEST(CardBlockQueue, RefusesBlocksBeyondTheLimitAndKeepsWhatItTook)
{
    CBlockQueue queue;
    EXPECT_EQ(queue.Nodes(), CBlockQueue::KInitialNodes);
    const TBytes data = Filled(16 * 6 + 3);
    EXPECT_FALSE(queue.Write(data.data(), TUint32(data.size())));
    // Five blocks and fifteen bytes of the sixth.
    EXPECT_EQ(queue.Blocks(), 5);
    EXPECT_EQ(queue.Bytes(), 16u * 5 + 15);
    std::uint8_t block[16];
    ASSERT_TRUE(queue.Take(block));
    // Room again: the missing byte completes the waiting block.
    EXPECT_TRUE(queue.Write(data.data() + 16 * 5 + 15, 1));
    EXPECT_EQ(queue.Blocks(), 5);
    EXPECT_EQ(queue.Nodes(), 5);
}
