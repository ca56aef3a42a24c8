/*
 * Tests how a block sizer picks the next transfer size from the time the last block took. The next
 * size is the measured bytes times the target time divided by the elapsed milliseconds, held
 * between KMinimumBlock and KMaximumBlock. Time comes from a clock variable that Measure moves
 * forward between start and stop, so the results are exact and nothing waits.
 */
#include <gtest/gtest.h>

#include "transfer/blocksizer.h"

namespace {

// The sizers' clock in tests, in microseconds.
TUint64 gNow = 0;
// The clock is shared by the tests and not set back between them, which is harmless because sizers
// use only differences.
TUint64 Now()
{
    return gNow;
}

TBlockSizer Sizer(TUint32 aTargetMs)
{
    TBlockSizer sizer;
    sizer.Init(KMinimumBlock, KMaximumBlock, aTargetMs, &Now);
    return sizer;
}

// One block of aBytes answered after aMicroseconds.
void Measure(TBlockSizer& aSizer, TUint32 aBytes, TUint64 aMicroseconds)
{
    aSizer.StartMeasure(aBytes);
    gNow += aMicroseconds;
    aSizer.StopMeasure();
}

TEST(BlockSizer, SizesTheNextBlockByTheAnswerTime)
{
    struct TCase
    {
        TUint32 iBytes;
        TUint64 iMicroseconds;
        TUint32 iSize;
    };
    // The sizes follow from an upload target of 2100 ms: 4096 * 2100 / 50 = 172032, and 1048576 *
    // 2100 / 3000 = 734003 after truncation. At 10000 ms the result would be 860, so the minimum
    // applies.
    const TCase cases[] = {
        {4096, 50000, 172032},      {1048576, 3000000, 734003}, {4096, 10000000, 4096},
        {1048576, 100000, 1048576}, // above the maximum
        {4096, 999, 1048576},       // within a millisecond: counted as 1 ms
        {4096, 0, 1048576},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iMicroseconds);
        TBlockSizer sizer = Sizer(KUploadTargetMs);
        EXPECT_EQ(sizer.BlockSize(), KMinimumBlock);
        Measure(sizer, test.iBytes, test.iMicroseconds);
        EXPECT_EQ(sizer.BlockSize(), test.iSize);
        EXPECT_EQ(sizer.MeasurementCount(), 1u);
    }
}

TEST(BlockSizer, StopsOnlyARunningMeasurementAndResetsToTheMinimum)
{
    TBlockSizer sizer = Sizer(KUploadTargetMs);
    sizer.StopMeasure();
    EXPECT_EQ(sizer.MeasurementCount(), 0u);
    Measure(sizer, 4096, 50000);
    // The measurement has already ended, so this second stop must neither count nor change the
    // size, although the clock has moved on.
    gNow += 1000;
    sizer.StopMeasure();
    EXPECT_EQ(sizer.MeasurementCount(), 1u);
    EXPECT_EQ(sizer.BlockSize(), 172032u);
    sizer.Reset();
    EXPECT_EQ(sizer.BlockSize(), KMinimumBlock);
    EXPECT_EQ(sizer.MeasurementCount(), 0u);
}

TEST(BlockSizer, AdjustsByPercentWithinTheClamps)
{
    TBlockSizer sizer;
    sizer.Init(KMinimumBlock, KMaximumBlock, 1000, &Now);
    // With a target of 1000 ms and an answer after 1000 ms, the size becomes exactly the bytes
    // measured. Taking 10 percent off 4099 gives 3690, which is raised to 4096; adding 10 percent
    // to 1000000 passes the maximum and is cut.
    Measure(sizer, 4099, 1000000);
    ASSERT_EQ(sizer.BlockSize(), 4099u);
    sizer.Adjust(-10);
    EXPECT_EQ(sizer.BlockSize(), 4096u);
    Measure(sizer, 100000, 1000000);
    sizer.Adjust(10);
    EXPECT_EQ(sizer.BlockSize(), 110000u);
    Measure(sizer, 1000000, 1000000);
    sizer.Adjust(10);
    EXPECT_EQ(sizer.BlockSize(), KMaximumBlock);
}

TEST(BlockSizer, BalancesOnlyWhenTheUploadIsAtMost100MsSlower)
{
    struct TCase
    {
        TUint64 iUpMs;
        TUint64 iDownMs;
        bool iChanges;
    };
    // The upload may be from 0 to 100 ms slower, both ends included. At 601 against 500 it is too
    // slow, and at 400 against 500 it is the faster one, so neither size moves.
    const TCase cases[] = {{600, 500, true}, {500, 500, true}, {601, 500, false},
                           {400, 500, false}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iUpMs);
        TBlockSizer up = Sizer(KUploadTargetMs);
        TBlockSizer down = Sizer(KDownloadTargetMs);
        Measure(up, 100000, test.iUpMs * 1000);
        Measure(down, 100000, test.iDownMs * 1000);
        const TUint32 upBefore = up.BlockSize();
        const TUint32 downBefore = down.BlockSize();
        BalanceBlockSizes(up, down);
        if (test.iChanges) {
            EXPECT_EQ(up.BlockSize(), upBefore + upBefore / 10);
            EXPECT_EQ(down.BlockSize(), downBefore - downBefore / 10);
        } else {
            EXPECT_EQ(up.BlockSize(), upBefore);
            EXPECT_EQ(down.BlockSize(), downBefore);
        }
    }
}

// A link of fixed rate and latency: the block size settles where a block
// takes the target time, or at a clamp when that lies outside.
TEST(BlockSizer, ConvergesOnASimulatedLinkInBothDirections)
{
    struct TCase
    {
        TUint32 iTargetMs;
        TUint64 iBytesPerMs;
        TUint64 iLatencyMs;
    };
    const TCase cases[] = {
        {KUploadTargetMs, 64, 100},   {KDownloadTargetMs, 64, 100}, {KUploadTargetMs, 1, 300},
        {KDownloadTargetMs, 1, 300},  {KUploadTargetMs, 5000, 20},  {KDownloadTargetMs, 5000, 20},
        {KUploadTargetMs, 300, 2500},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.iTargetMs << " " << test.iBytesPerMs);
        TBlockSizer sizer = Sizer(test.iTargetMs);
        for (int block = 0; block < 40; ++block) {
            const TUint32 bytes = sizer.BlockSize();
            Measure(sizer, bytes, (test.iLatencyMs + bytes / test.iBytesPerMs) * 1000);
            ASSERT_GE(sizer.BlockSize(), KMinimumBlock);
            ASSERT_LE(sizer.BlockSize(), KMaximumBlock);
        }
        // A block takes latency plus bytes / rate, which equals the target at rate * (target -
        // latency): 64 * (2100 - 100) = 128000. The arithmetic is signed because a latency of 2500
        // ms exceeds the target and makes the result negative, which then clamps to the minimum.
        const TInt64 ideal =
            TInt64(test.iBytesPerMs) * (TInt64(test.iTargetMs) - TInt64(test.iLatencyMs));
        const TInt64 expected = std::clamp<TInt64>(ideal, KMinimumBlock, KMaximumBlock);
        EXPECT_NEAR(double(sizer.BlockSize()), double(expected), double(expected) * 0.01);
    }
}

} // namespace
