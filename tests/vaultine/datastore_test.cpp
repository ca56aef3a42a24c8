// The store core over two in-memory back-ends: cache first, back-ends in
// order, errors as they come.
#include "vaultine/datastore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "fakeadapter.h"
#include "kvcommon/errors.h"
#include "vaultine/errors.h"

namespace {

// Records of (number, id); ids are the numbers times ten.
class CMemoryBackEnd final : public IDataFetcher, public IDataSaver
{
public:
    // Counts the call before anything can fail, so failed and missed fetches are counted too. A
    // hit hands out a new adapter: key 40 matches number 4.
    TInt FetchByKey(const char*, TInt, TFieldValue aKey, IDataAdapter*& aAdapter) override
    {
        ++iFetches;
        if (iError != KErrNone)
            return iError;
        for (TInt number : iNumbers)
            if (number * 10 == FieldInt(aKey)) {
                aAdapter = new CFakeAdapter(number, number * 10);
                return KErrNone;
            }
        return KErrNotFound;
    }
    // Fails through iListError, not iError, so that a test can break listing while the other calls
    // still work.
    TInt ListKeys(const char*, CVector<TFieldValue>*& aKeys) override
    {
        if (iListError != KErrNone)
            return iListError;
        aKeys = CVector<TFieldValue>::NewL(0, 5);
        for (TInt number : iNumbers)
            aKeys->Add(IntField(number * 10));
        return KErrNone;
    }
    // Ignores the criteria and adds a record for each number before it returns iError, so a
    // failing search still leaves its results in aFound.
    TInt Search(const char*, const CSearchStructure&, CVector<IDataAdapter*>& aFound) override
    {
        for (TInt number : iNumbers)
            aFound.Add(new CFakeAdapter(number, number * 10));
        return iError;
    }
    TInt Save(IDataAdapter& aAdapter) override
    {
        if (iError != KErrNone)
            return iError;
        // The cast holds because the tests give the store CFakeAdapter objects only.
        auto& fake = static_cast<CFakeAdapter&>(aAdapter);
        // Saving a number already present succeeds without a second entry.
        if (std::find(iNumbers.begin(), iNumbers.end(), fake.iNumber) == iNumbers.end())
            iNumbers.push_back(fake.iNumber);
        // Writes the id back into the adapter, as a back-end does on saving: number 1 gets id 10.
        fake.iId = fake.iNumber * 10;
        return KErrNone;
    }
    // iError comes before the lookup, so a back-end set to fail gives its error even for a number
    // it lacks.
    TInt Delete(IDataAdapter& aAdapter) override
    {
        if (iError != KErrNone)
            return iError;
        auto& fake = static_cast<CFakeAdapter&>(aAdapter);
        const auto found = std::find(iNumbers.begin(), iNumbers.end(), fake.iNumber);
        if (found == iNumbers.end())
            return KErrNotFound;
        iNumbers.erase(found);
        return KErrNone;
    }

    std::vector<TInt> iNumbers;
    // Shared by fetch, search, save and delete; KErrNone lets them work.
    TInt iError = KErrNone;
    TInt iListError = KErrNone;
    TInt iFetches = 0;
};

class DataStoreTest : public testing::Test
{
protected:
    // The order of adding is the order of asking: the tests count on iFirst coming before iSecond.
    void SetUp() override
    {
        iStore.AddFetcher(&iFirst);
        iStore.AddSaver(&iFirst);
        iStore.AddFetcher(&iSecond);
        iStore.AddSaver(&iSecond);
    }

    // Declared before iStore, whose constructor takes it, because members are built in order of
    // declaration.
    CFakeAdapter iPrototype{0, 0};
    CDataStore iStore{nullptr, iPrototype};
    CMemoryBackEnd iFirst, iSecond;
};

TEST_F(DataStoreTest, FindsInTheCacheFirstThenTheBackEndsInOrder)
{
    // Only the second back-end has the record, so the first must be asked and miss: two fetches in
    // all.
    iSecond.iNumbers = {4};
    IDataAdapter* found = nullptr;
    ASSERT_EQ(iStore.FindByKey(IntField(40), found), KErrNone);
    EXPECT_EQ(static_cast<CFakeAdapter*>(found)->iNumber, 4);
    EXPECT_EQ(iFirst.iFetches + iSecond.iFetches, 2);
    // Now cached: no back-end is asked again.
    IDataAdapter* again = nullptr;
    ASSERT_EQ(iStore.FindByKey(IntField(40), again), KErrNone);
    // The same pointer comes back, not a copy, which is why the test does not release what it
    // finds.
    EXPECT_EQ(again, found);
    EXPECT_EQ(iFirst.iFetches + iSecond.iFetches, 2);
    EXPECT_EQ(iStore.FindByKey(IntField(50), found), KErrNotFound);

    iSecond.iNumbers = {4, 6};
    // Its id is 0, so the 60 seen below shows that the result is the back-end's record and not
    // this probe.
    CFakeAdapter six(6, 0);
    ASSERT_EQ(iStore.FindEqual(six, found), KErrNone);
    EXPECT_EQ(static_cast<CFakeAdapter*>(found)->iId, 60);
    // A back-end's Search lists 4 and 6 whatever is asked, yet seven must not be found.
    CFakeAdapter seven(7, 0);
    EXPECT_EQ(iStore.FindEqual(seven, found), KErrNotFound);
    // An error other than KErrNotFound from the first back-end reaches the caller as it is.
    iFirst.iError = -33;
    EXPECT_EQ(iStore.FindByKey(IntField(70), found), -33);
}

TEST_F(DataStoreTest, SaveStopsAtTheFirstFailingSaverAndDeletePassesOverThoseWithout)
{
    // After a successful save the store keeps the adapter, so the test does not release it.
    ASSERT_EQ(iStore.Save(new CFakeAdapter(1, 0)), KErrNone);
    EXPECT_EQ(iFirst.iNumbers, std::vector<TInt>{1});
    EXPECT_EQ(iSecond.iNumbers, std::vector<TInt>{1});

    iSecond.iError = -21;
    auto* failed = new CFakeAdapter(2, 0);
    EXPECT_EQ(iStore.Save(failed), -21);
    // The first saver had stored 2 before the second failed, and the store does not undo that.
    EXPECT_EQ(iFirst.iNumbers, (std::vector<TInt>{1, 2}));
    failed->Release(); // still the caller's
    iSecond.iError = KErrNone;

    // The second back-end lacks 2: the first deletes it and the second is
    // passed over.
    CFakeAdapter one(1, 0), two(2, 0);
    EXPECT_EQ(iStore.Delete(two), KErrNone);
    EXPECT_EQ(iFirst.iNumbers, std::vector<TInt>{1});

    // Any other error stops the delete and the cache keeps its entry.
    iSecond.iError = -21;
    EXPECT_EQ(iStore.Delete(one), -21);
    // The delete in the first back-end stands although the second one failed, so the two now
    // differ.
    EXPECT_TRUE(iFirst.iNumbers.empty());
    EXPECT_NE(iStore.Cache().FindEqual(one), nullptr);
    iSecond.iError = KErrNone;

    // Held by the second only: deleted there, and gone from the cache.
    EXPECT_EQ(iStore.Delete(one), KErrNone);
    EXPECT_TRUE(iSecond.iNumbers.empty());
    IDataAdapter* found = nullptr;
    EXPECT_EQ(iStore.Cache().FindEqual(one), nullptr);
    // This find can also ask the back-ends, so it shows that the record is gone there as well as
    // from the cache.
    EXPECT_EQ(iStore.FindEqual(one, found), KErrNotFound);

    // Held by no back-end: KErrNotFound, and the cached copy stays.
    ASSERT_EQ(iStore.Save(new CFakeAdapter(5, 0)), KErrNone);
    // Emptied behind the store's back, so that the cache alone still holds 5.
    iFirst.iNumbers.clear();
    iSecond.iNumbers.clear();
    CFakeAdapter five(5, 0);
    EXPECT_EQ(iStore.Delete(five), KErrNotFound);
    EXPECT_NE(iStore.Cache().FindEqual(five), nullptr);
}

TEST_F(DataStoreTest, ListKeysKeepsDuplicatesAndSkipsClosedTables)
{
    iFirst.iNumbers = {1, 2};
    iSecond.iNumbers = {2};
    CVector<TFieldValue>* keys = nullptr;
    ASSERT_EQ(iStore.ListKeys(keys), KErrNone);
    std::vector<TInt> ids;
    for (TInt i = 0; i < keys->Count(); ++i)
        ids.push_back(FieldInt(*keys->At(i)));
    // The ids are copied out first, since the keys go with the vector. The key type is passed
    // along because a field value does not carry its own.
    ReleaseKeys(keys, iStore.KeyType());
    // Keys come in back-end order: 10 and 20 from the first, then 20 again from the second.
    EXPECT_EQ(ids, (std::vector<TInt>{10, 20, 20}));

    iFirst.iListError = KErrStorageOpen;
    ASSERT_EQ(iStore.ListKeys(keys), KErrNone);
    // The first back-end answers KErrStorageOpen and is skipped, which leaves the one key of the
    // second.
    EXPECT_EQ(keys->Count(), 1);
    ReleaseKeys(keys, iStore.KeyType());
    iSecond.iListError = -77;
    // The first is still skipped, but any error other than KErrStorageOpen ends the listing and is
    // returned.
    EXPECT_EQ(iStore.ListKeys(keys), -77);
}

TEST_F(DataStoreTest, SearchesCacheAndBackEndsApart)
{
    ASSERT_EQ(iStore.Save(new CFakeAdapter(3, 0)), KErrNone);
    // A search structure with nothing added to it matches every record.
    THeldPtr<CSearchStructure> all(CSearchStructure::NewL());
    // The save put 3 into the cache and both back-ends, but the cache search gives it once, so the
    // back-ends are not asked.
    THeldPtr<CVector<IDataAdapter*>> cached(iStore.SearchCacheL(*all));
    ASSERT_EQ(cached->Count(), 1);
    EXPECT_EQ(static_cast<CFakeAdapter*>(*cached->At(0))->iNumber, 3);

    iSecond.iError = -5;
    TAdapterListPtr found(CVector<IDataAdapter*>::NewL(0, 5));
    EXPECT_EQ(iStore.SearchFetchers(*all, *found), -5);
    EXPECT_EQ(found->Count(), 2); // one from each back-end

    iStore.RemoveFetcher(&iSecond);
    iStore.RemoveSaver(&iSecond);
    // iSecond still has its error of -5 set, so a save that succeeds shows that the removed saver
    // was not asked.
    ASSERT_EQ(iStore.Save(new CFakeAdapter(8, 0)), KErrNone);
    EXPECT_EQ(iSecond.iNumbers, std::vector<TInt>{3});
}

} // namespace
