/*
 * Replaces the global operator new and delete so that C++ allocations and frees pass through one
 * Allocate and one Free. Allocate counts live blocks and throws when an armed countdown runs out;
 * Free shows each block to the watches before returning it to the heap. RunWithAllocFailures arms
 * the countdown one allocation later on each attempt until the operation completes. The state is
 * per thread, so a block freed by another thread than its maker shifts both counts. Direct calls
 * to malloc are not seen.
 */
#include "allocfail.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kvcommon/leave.h"

namespace {

// Plain data only: it is touched from inside operator new.
struct TAllocState
{
    // Signed, because a thread that frees blocks made by another can go below zero.
    long iLive = 0;
    long iCountdown = -1; // allocations left before the failure; -1 disarmed
    bool iTriggered = false;
};

thread_local TAllocState tState;
thread_local kvtest::TFreeWatch* tWatch = nullptr;
thread_local kvtest::TFreedBytesWatch* tBytesWatch = nullptr;

void* Allocate(std::size_t aSize, std::size_t aAlignment)
{
    // With a countdown of 2, two allocations pass and the third finds 0 and throws. The decrement
    // leaves -1, so the failure happens once and allocations made while cleaning up succeed.
    if (tState.iCountdown >= 0 && tState.iCountdown-- == 0) {
        tState.iTriggered = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like a lack of memory, yet operator new must
    // return a block for size 0.
    if (aSize == 0)
        aSize = 1;
    // The size is rounded up to a multiple of the alignment for aligned_alloc: 40 bytes at
    // alignment 32 become 64. The plain forms pass 0 and take malloc.
    void* block = aAlignment > alignof(std::max_align_t)
                      ? std::aligned_alloc(aAlignment, (aSize + aAlignment - 1) / aAlignment * aAlignment)
                      : std::malloc(aSize);
    if (block == nullptr)
        throw std::bad_alloc();
    ++tState.iLive;
    return block;
}

void Free(void* aBlock) noexcept
{
    if (aBlock == nullptr)
        return;
    // Both watches read the block's contents, so they must run before std::free.
    kvtest::TFreeWatch::Seen(aBlock);
    kvtest::TFreedBytesWatch::Look(aBlock);
    --tState.iLive;
    std::free(aBlock);
}

} // namespace

void* operator new(std::size_t aSize) { return Allocate(aSize, 0); }
void* operator new[](std::size_t aSize) { return Allocate(aSize, 0); }
void* operator new(std::size_t aSize, std::align_val_t aAlign)
{
    return Allocate(aSize, static_cast<std::size_t>(aAlign));
}
void* operator new[](std::size_t aSize, std::align_val_t aAlign)
{
    return Allocate(aSize, static_cast<std::size_t>(aAlign));
}
// The injected failure reaches the caller as null, as nothrow new promises. iTriggered stays set,
// so an operation that carries on regardless is still reported.
void* operator new(std::size_t aSize, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(aSize, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t aSize, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(aSize, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// The size and alignment arguments can be dropped because std::free takes blocks from both malloc
// and aligned_alloc.
void operator delete(void* aBlock) noexcept { Free(aBlock); }
void operator delete[](void* aBlock) noexcept { Free(aBlock); }
void operator delete(void* aBlock, std::size_t) noexcept { Free(aBlock); }
void operator delete[](void* aBlock, std::size_t) noexcept { Free(aBlock); }
void operator delete(void* aBlock, std::align_val_t) noexcept { Free(aBlock); }
void operator delete[](void* aBlock, std::align_val_t) noexcept { Free(aBlock); }
void operator delete(void* aBlock, std::size_t, std::align_val_t) noexcept { Free(aBlock); }
void operator delete[](void* aBlock, std::size_t, std::align_val_t) noexcept { Free(aBlock); }
void operator delete(void* aBlock, const std::nothrow_t&) noexcept { Free(aBlock); }
void operator delete[](void* aBlock, const std::nothrow_t&) noexcept { Free(aBlock); }

namespace kvtest {

long LiveBlocks()
{
    return tState.iLive;
}

TFreeWatch::TFreeWatch(const void* aBlock, long aLength) noexcept
    : iBlock(aBlock), iLength(aLength)
{
    tWatch = this;
}

TFreeWatch::~TFreeWatch()
{
    // A newer watch may have taken the slot, and it must stay registered.
    if (tWatch == this)
        tWatch = nullptr;
}

void TFreeWatch::Seen(const void* aBlock) noexcept
{
    TFreeWatch* watch = tWatch;
    // Only the first free counts. The heap may hand out the same address again, and that later
    // block is not the watched one.
    if (watch == nullptr || watch->iFreed || aBlock != watch->iBlock)
        return;
    const auto* bytes = static_cast<const unsigned char*>(aBlock);
    watch->iWiped = std::all_of(bytes, bytes + watch->iLength, [](unsigned char aByte) {
        return aByte == 0;
    });
    watch->iFreed = true;
}

TFreedBytesWatch::TFreedBytesWatch(const void* aBytes, long aLength) noexcept
    : iBytes(aBytes), iLength(aLength)
{
    tBytesWatch = this;
}

TFreedBytesWatch::~TFreedBytesWatch()
{
    if (tBytesWatch == this)
        tBytesWatch = nullptr;
}

void TFreedBytesWatch::Look(const void* aBlock) noexcept
{
    TFreedBytesWatch* watch = tBytesWatch;
    // An empty pattern would match in any block, so it is never looked for.
    if (watch == nullptr || watch->iSeen || watch->iLength <= 0)
        return;
    // The usable size can exceed the size asked for, so the slack at the end is searched too.
    const std::size_t size = ::malloc_usable_size(const_cast<void*>(aBlock));
    watch->iSeen = ::memmem(aBlock, size, watch->iBytes, std::size_t(watch->iLength)) != nullptr;
}

int RunWithAllocFailures(const std::function<void()>& aOperation,
                         const std::function<void()>& aCheckUnchanged)
{
    // Bounded so that an operation that never stops allocating fails the
    // test instead of hanging it.
    constexpr int KMaxAttempts = 100000;
    // An operation with two allocations fails at 0 and 1, completes at 2, and 2 is returned.
    for (int failAt = 0; failAt < KMaxAttempts; ++failAt) {
        const long liveBefore = tState.iLive;
        tState.iTriggered = false;
        tState.iCountdown = failAt;
        bool failed = false;
        try {
            aOperation();
        } catch (const std::bad_alloc&) {
            failed = true;
        } catch (const TLeave& leave) {
            // Disarmed before reporting, since gtest allocates for its messages and would meet the
            // failure itself.
            tState.iCountdown = -1;
            if (leave.Code() != KErrNoMemory)
                ADD_FAILURE() << "allocation " << failAt << " failed, operation left " << leave.Code();
            failed = true;
        }
        tState.iCountdown = -1;
        if (!failed) {
            if (tState.iTriggered)
                ADD_FAILURE() << "allocation " << failAt << " failed but the operation succeeded";
            return failAt;
        }
        if (!tState.iTriggered)
            ADD_FAILURE() << "attempt " << failAt << " failed without an allocation failure";
        EXPECT_EQ(tState.iLive, liveBefore) << "blocks leaked when allocation " << failAt << " failed";
        if (aCheckUnchanged)
            aCheckUnchanged();
        // After a fatal failure in the check, further attempts would only repeat it.
        if (::testing::Test::HasFatalFailure())
            return failAt;
    }
    ADD_FAILURE() << "operation still allocating after " << KMaxAttempts << " attempts";
    return KMaxAttempts;
}

} // namespace kvtest
