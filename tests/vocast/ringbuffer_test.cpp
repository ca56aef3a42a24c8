/*
 * Checks the fixed-size sample and byte rings in single and bulk use, on one thread and between
 * two. A full ring drops what is written and keeps what it holds, and an empty one reads as zero.
 * The index tests first move the read and write ends close to the end of the storage by filling
 * and draining, then let a short run cross it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "vocast/ringbuffer.h"

namespace {

TEST(RingBuffer, EmptyRingReadsZero)
{
    auto ring = std::make_unique<CRingBuffer16>();
    // Zero is also a valid element, so a reader needs Count to tell an empty ring from a stored
    // zero.
    EXPECT_EQ(ring->Read(), 0);
    EXPECT_EQ(ring->Count(), 0);
    EXPECT_FALSE(ring->IsFull());
    auto bytes = std::make_unique<CRingBuffer8>();
    EXPECT_EQ(bytes->Read(), 0);
    EXPECT_EQ(bytes->Count(), 0);
}

TEST(RingBuffer, OverfullWriteKeepsTheFirstElements)
{
    std::vector<TInt16> samples(KRingBufferCapacity + 1);
    // The values wrap past 32767 because the elements have 16 bits. The comparison below uses the
    // same vector, so it still holds.
    std::iota(samples.begin(), samples.end(), TInt16(1));
    auto ring = std::make_unique<CRingBuffer16>();
    // One sample more than fits: the last one is dropped and the oldest is not overwritten.
    ring->Write(samples.data(), TInt(samples.size()));
    EXPECT_EQ(ring->Count(), KRingBufferCapacity);
    EXPECT_TRUE(ring->IsFull());
    ring->Write(TInt16(-5)); // dropped
    EXPECT_EQ(ring->Read(), 1);
    ring->Write(TInt16(-5)); // takes the freed slot
    for (TInt i = 1; i < KRingBufferCapacity; ++i)
        ASSERT_EQ(ring->Read(), samples[std::size_t(i)]);
    EXPECT_EQ(ring->Read(), -5);
    EXPECT_EQ(ring->Count(), 0);
}

TEST(RingBuffer, WrapsAroundTheEndOfItsStorage)
{
    // Single writes and a bulk write that crosses index 79999.
    auto ring = std::make_unique<CRingBuffer8>();
    // Filling and draining capacity - 2 elements leaves the ring empty with both ends just before
    // the end of the storage, so the run of five has to wrap.
    std::vector<TUint8> fill(KRingBufferCapacity - 2, 7);
    ring->Write(fill.data(), TInt(fill.size()));
    for (std::size_t i = 0; i < fill.size(); ++i)
        ring->Read();
    const TUint8 run[] = {1, 2, 3, 4, 5};
    ring->Write(run, 5);
    EXPECT_EQ(ring->Count(), 5);
    for (TUint8 expected : run)
        EXPECT_EQ(ring->Read(), expected);
}

TEST(RingBuffer, BulkReadTakesWhatIsStoredAcrossTheEnd)
{
    auto ring = std::make_unique<CRingBuffer16>();
    std::vector<TInt16> fill(KRingBufferCapacity - 3, 7);
    ring->Write(fill.data(), TInt(fill.size()));
    std::vector<TInt16> out(KRingBufferCapacity);
    // Drains the ring in one call, which leaves the read end three short of the capacity for the
    // run of six.
    ASSERT_EQ(ring->Read(out.data(), TInt(fill.size())), TInt(fill.size()));
    const TInt16 run[] = {1, 2, 3, 4, 5, 6};
    ring->Write(run, 6);
    // Asking for more than is stored reads the six, across index 79999.
    EXPECT_EQ(ring->Read(out.data(), 10), 6);
    EXPECT_TRUE(std::equal(run, run + 6, out.begin()));
    EXPECT_EQ(ring->Count(), 0);
    EXPECT_EQ(ring->Read(out.data(), 10), 0);
    // The ring is empty here, so a null destination is tried only with nothing to copy.
    EXPECT_EQ(ring->Read(nullptr, 10), 0);
}

TEST(RingBuffer, ClearEmptiesAFullRing)
{
    auto ring = std::make_unique<CRingBuffer16>();
    std::vector<TInt16> samples(KRingBufferCapacity, 3);
    ring->Write(samples.data(), TInt(samples.size()));
    ring->Clear();
    EXPECT_EQ(ring->Count(), 0);
    EXPECT_FALSE(ring->IsFull());
    EXPECT_EQ(ring->Read(), 0);
    // After Clear, both ends must agree again, so the next write is the next value read.
    ring->Write(TInt16(9));
    EXPECT_EQ(ring->Read(), 9);
}

TEST(RingBuffer, OneThreadFillsWhileAnotherEmpties)
{
    auto ring = std::make_unique<CRingBuffer16>();
    // 1250 frames of 160 samples, so the producer stops exactly at the total. That is more than
    // twice what the ring holds, so its ends wrap repeatedly.
    constexpr TInt KTotal = 200000;
    std::thread producer([&] {
        TInt16 frame[160];
        for (TInt sent = 0; sent < KTotal;) {
            // A write that does not fit loses samples, so the producer waits for room for a whole
            // frame. The reader can only add room between this check and the write.
            if (ring->Count() > KRingBufferCapacity - 160) {
                std::this_thread::yield();
                continue;
            }
            // Values run from 1 to 30000 and start over, so none equals the zero of an empty read,
            // and a lost or repeated sample breaks the sequence.
            for (TInt i = 0; i < 160; ++i)
                frame[i] = TInt16((sent + i) % 30000 + 1);
            ring->Write(frame, 160);
            sent += 160;
        }
    });
    TInt received = 0;
    while (received < KTotal) {
        if (ring->Count() == 0) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(ring->Read(), TInt16(received % 30000 + 1));
        ++received;
    }
    // The thread uses the ring and the total by reference and has to end before they go.
    producer.join();
}

} // namespace
