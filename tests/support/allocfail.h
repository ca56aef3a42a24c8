// Allocation-failure harness: makes the N-th heap allocation of the calling
// thread fail and checks what an operation leaves behind when it does.
#pragma once

#include <functional>

namespace kvtest {

// Runs aOperation with its N-th allocation throwing std::bad_alloc, for
// N = 0, 1, 2, ... until it completes without meeting the failure. Each failed
// attempt must end in std::bad_alloc or a KErrNoMemory leave, must free every
// block it allocated (checked by counting live blocks), and must leave the
// object as aCheckUnchanged expects it (use gtest assertions there). Returns
// the number of failed attempts, which is the number of allocations the
// operation makes.
int RunWithAllocFailures(const std::function<void()>& aOperation,
                         const std::function<void()>& aCheckUnchanged = {});

// Heap blocks allocated and not yet freed by the calling thread, for tests
// that check a path frees what it made.
long LiveBlocks();

// Watches one heap block while it lives: when the calling thread frees it,
// records whether its first aLength bytes were all zero just before. Shows
// that a buffer wipes what it lets go of, without reading freed memory.
// One watch per thread at a time.
class TFreeWatch
{
public:
    TFreeWatch(const void* aBlock, long aLength) noexcept;
    ~TFreeWatch();
    TFreeWatch(const TFreeWatch&) = delete;
    TFreeWatch& operator=(const TFreeWatch&) = delete;

    bool Freed() const noexcept { return iFreed; }
    bool WipedWhenFreed() const noexcept { return iWiped; }

    // Called by the allocator for every block it frees.
    static void Seen(const void* aBlock) noexcept;

private:
    const void* iBlock;
    long iLength;
    bool iFreed = false;
    bool iWiped = false;
};

// Looks into every heap block the calling thread frees while it lives and
// records whether one still held the given bytes: shows that no copy of a
// secret, wherever it was made, goes back to the heap unwiped. One watch
// per thread at a time.
class TFreedBytesWatch
{
public:
    TFreedBytesWatch(const void* aBytes, long aLength) noexcept;
    ~TFreedBytesWatch();
    TFreedBytesWatch(const TFreedBytesWatch&) = delete;
    TFreedBytesWatch& operator=(const TFreedBytesWatch&) = delete;

    bool Seen() const noexcept { return iSeen; }

    // Called by the allocator for every block it frees.
    static void Look(const void* aBlock) noexcept;

private:
    const void* iBytes;
    long iLength;
    bool iSeen = false;
};

} // namespace kvtest
