/*
 * Checks the stack that owns half-built objects until an operation succeeds. Items of several
 * kinds are pushed, then popped back to the caller, destroyed on request, or destroyed by the
 * stack's destructor when a scope ends or a leave passes through it. Probe objects log the order
 * of their release, and live block counts cover the kinds that cannot log. One helper shows the
 * working pattern: push after each allocation, pop the result, destroy the rest.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "allocfail.h"
#include "kvcommon/cleanupstack.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"

namespace {

// Records the order objects are released in.
class CProbe final : public CKVBase
{
public:
    CProbe(std::vector<int>& aLog, int aId) : iLog(aLog), iId(aId) {}
    // The id is logged first, because both members are gone once the object deletes itself.
    void Release() override
    {
        iLog.push_back(iId);
        delete this;
    }

private:
    // Held by reference, so the log must outlive the probe. The tests declare the log before the
    // stack, which is therefore destroyed first.
    std::vector<int>& iLog;
    int iId;
};

TEST(CleanupStack, DestructorDestroysEveryKindTopFirst)
{
    std::vector<int> log;
    log.reserve(4); // so that logging allocates nothing while blocks are counted
    const long before = kvtest::LiveBlocks();
    {
        CCleanupStack stack;
        stack.PushL(new CProbe(log, 1));
        stack.PushPlainL(HBufC8::NewL(16));
        stack.PushL(new TUint8[8], CCleanupStack::EArray);
        stack.PushL(std::malloc(8), CCleanupStack::EBlock);
        stack.PushL(new CProbe(log, 2));
        EXPECT_EQ(stack.Count(), 5);
    }
    // Only the two probes write to the log, so 2 before 1 shows the order; the buffer, array and
    // malloc block are covered by the block count below.
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    EXPECT_EQ(kvtest::LiveBlocks(), before);
}

TEST(CleanupStack, PushingNullLeaves)
{
    CCleanupStack stack;
    EXPECT_EQ(TrapLeave([&] { stack.PushL(static_cast<CKVBase*>(nullptr)); }), KErrCleanupNullItem);
    EXPECT_EQ(TrapLeave([&] { stack.PushPlainL(nullptr); }), KErrCleanupNullItem);
    EXPECT_EQ(TrapLeave([&] { stack.PushL(nullptr, CCleanupStack::EArray); }), KErrCleanupNullItem);
    // A refused null must not leave an empty slot behind, so the count is still 0.
    EXPECT_EQ(stack.Count(), 0);
}

TEST(CleanupStack, PopChecksTheTopBeforeTakingIt)
{
    std::vector<int> log;
    CCleanupStack stack;
    CProbe* bottom = new CProbe(log, 1);
    CProbe* top = new CProbe(log, 2);
    stack.PushL(bottom);
    stack.PushL(top);

    // The item named must be the one on top. On a mismatch neither form removes or destroys
    // anything, so the count stays 2 and the log stays empty.
    EXPECT_EQ(TrapLeave([&] { stack.Pop(bottom); }), KErrCleanupWrongItem);
    EXPECT_EQ(stack.Count(), 2);
    EXPECT_EQ(TrapLeave([&] { stack.PopAndDestroy(bottom); }), KErrCleanupWrongItem);
    EXPECT_EQ(stack.Count(), 2);
    EXPECT_TRUE(log.empty());

    stack.Pop(top);
    stack.PopAndDestroy(bottom);
    EXPECT_EQ(log, (std::vector<int>{1}));
    EXPECT_EQ(TrapLeave([&] { stack.Pop(top); }), KErrCleanupEmpty);
    EXPECT_EQ(TrapLeave([&] { stack.PopAndDestroy(top); }), KErrCleanupEmpty);
    // Pop hands ownership back without releasing, so this probe is still alive and the test has to
    // release it.
    top->Release();
}

TEST(CleanupStack, TypedPopForms)
{
    CCleanupStack stack;
    HBufC8* buffer = HBufC8::NewL(4);
    TUint8* array = new TUint8[4];
    stack.PushPlainL(buffer);
    stack.PushL(array, CCleanupStack::EArray);
    stack.PopAndDestroy(array);
    stack.PopPlain(buffer);
    // The buffer was popped but not destroyed, so the same pointer can be pushed again to try the
    // destroying form.
    stack.PushPlainL(buffer);
    stack.PopAndDestroyPlain(buffer);
    EXPECT_EQ(stack.Count(), 0);
}

TEST(CleanupStack, CountedForms)
{
    std::vector<int> log;
    CCleanupStack stack;
    // Counts of zero or less do nothing, even on an empty stack, and do not leave.
    stack.PopAndDestroy(0);
    stack.PopAndDestroy(-2);
    stack.PushL(new CProbe(log, 1));
    stack.PushL(new CProbe(log, 2));
    // The count is not checked up front: asking for 3 with two items destroys both, newest first,
    // and only then leaves.
    EXPECT_EQ(TrapLeave([&] { stack.PopAndDestroy(3); }), KErrCleanupEmpty);
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    EXPECT_EQ(stack.Count(), 0);

    CProbe* kept = new CProbe(log, 3);
    stack.PushL(kept);
    // Here too the one item comes off before the leave. It is not destroyed, so the pointer is
    // still valid for the release below.
    EXPECT_EQ(TrapLeave([&] { stack.Pop(2); }), KErrCleanupEmpty);
    EXPECT_EQ(stack.Count(), 0);
    kept->Release();
}

// A two-phase construction with several allocations, written the way every
// allocating operation of the engine is.
CKVString* MakeJoinedL(const char* aFirst, const char* aSecond)
{
    CCleanupStack cleanup;
    CBufData* first = CBufData::NewFromTextL(aFirst);
    // Each object is pushed before the next allocation, so a leave there still frees it.
    cleanup.PushL(first);
    CBufData* second = CBufData::NewFromTextL(aSecond);
    cleanup.PushL(second);
    HBufC8* scratch = HBufC8::NewL(8);
    cleanup.PushPlainL(scratch);
    CBufData* joined = CBufData::NewL(0);
    cleanup.PushL(joined);
    joined->AppendL(first->Ptr(), first->Length());
    joined->AppendL(second->Ptr(), second->Length());
    // The result must come off first, since it is on top and would otherwise be destroyed with the
    // three items below it. From here the caller owns it.
    cleanup.Pop(joined);
    cleanup.PopAndDestroy(3);
    return joined;
}

TEST(CleanupStack, UnwindsEverythingWhenAnAllocationFails)
{
    CKVString* joined = nullptr;
    // The pointer is set only by the attempt that succeeds, so there is a single result to
    // release. Leaks from failed attempts would come from items the helper's stack did not unwind.
    const int attempts = kvtest::RunWithAllocFailures([&] { joined = MakeJoinedL("ab", "cd"); });
    EXPECT_GT(attempts, 8);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->Length(), 4);
    joined->Release();
}

TEST(CleanupStack, LeaveFromTheMiddleFreesWhatWasPushed)
{
    std::vector<int> log;
    log.reserve(4); // so that logging allocates nothing while blocks are counted
    const long before = kvtest::LiveBlocks();
    // The leave passes through the stack's destructor, which destroys all three items before
    // TrapLeave returns the code unchanged.
    const int result = TrapLeave([&] {
        CCleanupStack cleanup;
        cleanup.PushL(new CProbe(log, 1));
        cleanup.PushPlainL(HBufC8::NewL(4));
        cleanup.PushL(new CProbe(log, 2));
        User::Leave(-5071);
    });
    EXPECT_EQ(result, -5071);
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    EXPECT_EQ(kvtest::LiveBlocks(), before);
}

TEST(CleanupStack, HeapStackReleases)
{
    std::vector<int> log;
    CCleanupStack* stack = new CCleanupStack;
    stack->PushL(new CProbe(log, 7));
    // A stack on the heap is itself disposed of through Release, and that destroys its remaining
    // items too.
    stack->Release();
    EXPECT_EQ(log, (std::vector<int>{7}));
}

} // namespace
