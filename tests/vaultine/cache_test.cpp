// The cache in front of a store: which entries it keeps, finds and drops.
#include "vaultine/cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "allocfail.h"
#include "fakeadapter.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"

namespace {

// The time the caches see. It moves only when a test changes it, so a test decides which entries
// share a second and which are older.
TInt64 gNow = 1000;
TInt64 TestClock() noexcept
{
    return gNow;
}

// Lists the cache by slot order, not by age. The iterator points at slots, so an empty slot before
// a held entry shows as -1. The cast holds because the tests put only CFakeAdapter objects into
// the cache.
std::vector<TInt> Numbers(CCache& aCache)
{
    std::vector<TInt> numbers;
    IIterator<IDataAdapter*>* iterator = aCache.NewIterator();
    for (; iterator->HasMore(); iterator->Next())
        numbers.push_back(
            *iterator->Current() ? static_cast<CFakeAdapter*>(*iterator->Current())->iNumber : -1);
    iterator->Release();
    return numbers;
}

class CacheTest : public testing::Test
{
protected:
    void SetUp() override { gNow = 1000; }
    THeldPtr<CCache> NewCache(TInt aCapacity)
    {
        return THeldPtr<CCache>(CCache::NewL(0, aCapacity, &TestClock));
    }
    // Numbers of the adapters in the order they are destroyed. Adapters keep its address, so it
    // lives in the fixture and outlasts the caches, which are locals of the tests.
    std::vector<TInt> iReleased;
};

TEST_F(CacheTest, SixteenSavesInOneSecondReplaceTheFirstSlot)
{
    THeldPtr<CCache> cache = NewCache(15);
    // All sixteen entries carry time 1000, so no slot is older than another. The tie falls to the
    // first slot: 1 goes and 16 takes its place, ahead of 2 to 15.
    for (TInt n = 1; n <= 16; ++n)
        cache->Add(new CFakeAdapter(n, n, &iReleased));
    EXPECT_EQ(iReleased, std::vector<TInt>{1});
    std::vector<TInt> expected{16};
    for (TInt n = 2; n <= 15; ++n)
        expected.push_back(n);
    EXPECT_EQ(Numbers(*cache), expected);
}

TEST_F(CacheTest, LeastRecentlyUsedMakesRoomAndEqualEntriesAreKeptOnce)
{
    THeldPtr<CCache> cache = NewCache(3);
    // Entries 1, 2 and 3 are stamped 1000, 1001 and 1002, with the keys 10, 20 and 30.
    for (TInt n = 1; n <= 3; ++n) {
        cache->Add(new CFakeAdapter(n, n * 10, &iReleased));
        ++gNow;
    }
    // Using 1 makes 2 the oldest.
    CFakeAdapter probe(1, 0);
    ASSERT_NE(cache->FindEqual(probe), nullptr);
    ++gNow;
    // An equal adapter is released, the entry held stays.
    cache->Add(new CFakeAdapter(3, 99, &iReleased));
    EXPECT_EQ(iReleased, std::vector<TInt>{3});
    ++gNow;
    // Entry 1 was last used at 1003 and entry 2 at 1001, so 2 is dropped and 4 lands in the middle
    // slot.
    cache->Add(new CFakeAdapter(4, 40, &iReleased));
    EXPECT_EQ(iReleased, (std::vector<TInt>{3, 2}));
    EXPECT_EQ(Numbers(*cache), (std::vector<TInt>{1, 4, 3}));
    // Key 30 still finds entry 3, which shows that the adapter with key 99 did not replace it.
    EXPECT_EQ(static_cast<CFakeAdapter*>(cache->FindByKey(IntField(30)))->iNumber, 3);
}

TEST_F(CacheTest, RemoveEmptiesTheSlotAndTheIteratorSkipsTrailingHoles)
{
    THeldPtr<CCache> cache = NewCache(4);
    cache->Add(new CFakeAdapter(1, 10, &iReleased));
    cache->Add(new CFakeAdapter(2, 20, &iReleased));
    // Probes with key 0: equality goes by the number alone, so two matches the entry whose key is
    // 20.
    CFakeAdapter two(2, 0), five(5, 0);
    EXPECT_EQ(cache->Remove(five), KErrNotFound);
    EXPECT_EQ(cache->Remove(two), KErrNone);
    EXPECT_EQ(iReleased, std::vector<TInt>{2});
    EXPECT_EQ(Numbers(*cache), std::vector<TInt>{1});
    EXPECT_EQ(cache->FindEqual(two), nullptr);
    // The emptied slot is the first free one again.
    cache->Add(new CFakeAdapter(3, 30, &iReleased));
    EXPECT_EQ(Numbers(*cache), (std::vector<TInt>{1, 3}));
    // Destroying the cache releases what it still holds, in slot order: 1, then 3.
    cache.reset();
    EXPECT_EQ(iReleased, (std::vector<TInt>{2, 1, 3}));
}

TEST_F(CacheTest, FindByKeyOnByteStringColumnsAndUnreadableKeys)
{
    THeldPtr<CCache> byText(CCache::NewL(1, 2, &TestClock));
    byText->Add(new CFakeAdapter(7, 70));
    auto* first = new CFakeAdapter(8, 80);
    byText->Add(first);
    THeldPtr<CBufData> key(CBufData::NewFromTextL("8"));
    // Entry 7 fills the first slot, so the search has to go on past an entry that does not match.
    EXPECT_EQ(byText->FindByKey(key.get()), first);
    THeldPtr<CBufData> missing(CBufData::NewFromTextL("9"));
    EXPECT_EQ(byText->FindByKey(missing.get()), nullptr);

    // Column 2 is a time column: never a key match.
    THeldPtr<CCache> byTime(CCache::NewL(2, 2, &TestClock));
    byTime->Add(new CFakeAdapter(1, 1));
    EXPECT_EQ(byTime->FindByKey(IntField(1)), nullptr);

    // A key that cannot be read ends the search, also past later matches.
    THeldPtr<CCache> byId = NewCache(2);
    auto* failing = new CFakeAdapter(1, 1);
    failing->iFailReads = true;
    byId->Add(failing);
    byId->Add(new CFakeAdapter(2, 2));
    EXPECT_EQ(byId->FindByKey(IntField(2)), nullptr);
    EXPECT_THROW(CCache::NewL(0, 0), TLeave);
}

TEST_F(CacheTest, AComparisonThatLeavesChangesNothingAndGivesNothingAway)
{
    THeldPtr<CCache> cache = NewCache(2);
    auto* held = new CFakeAdapter(1, 10, &iReleased);
    cache->Add(held);
    held->iFailCompare = true;
    THeldPtr<CFakeAdapter> other(new CFakeAdapter(2, 20, &iReleased));
    // The cache takes ownership only when Add returns. After a leave, other still owns the
    // adapter, and releasing it inside Add would destroy it twice.
    EXPECT_THROW(cache->Add(other.get()), TLeave);
    EXPECT_THROW(cache->Remove(*other), TLeave);
    EXPECT_EQ(Numbers(*cache), std::vector<TInt>{1});
    EXPECT_TRUE(iReleased.empty());
    held->iFailCompare = false;
    cache->Add(other.release());
    EXPECT_EQ(Numbers(*cache), (std::vector<TInt>{1, 2}));
}

TEST_F(CacheTest, CreationSurvivesAllocationFailures)
{
    kvtest::RunWithAllocFailures([] { CCache::NewL(0, 15, &TestClock)->Release(); });
}

} // namespace
