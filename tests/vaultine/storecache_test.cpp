// The rules of the stores' cache over a real back-end: what it keeps, what
// it answers without asking the back-ends, and what a failed save leaves.
#include "allocfail.h"
#include "storefixture.h"
#include "vaultine/objectadapter.h"

namespace {

class StoreCache : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        AttachCountedFile();
    }

    THeldPtr<CBufData> Sha1(const std::string& aName)
    {
        return ToString(OpenSslDigest("SHA1", Fixture(aName)));
    }
    // 0 and the id, or the store's error; counts the back-end calls made.
    TInt FindBySha1(CCertificateStore& aStore, const std::string& aName, TInt& aId,
                    int& aCalls)
    {
        const int before = iCounting->iCalls;
        const TInt result = aStore.FindByDigest(*Sha1(aName), 1, aId);
        aCalls = iCounting->iCalls - before;
        return result;
    }
};

TEST_F(StoreCache, SixteenSavesInOneSecondKeepTheLastFifteen)
{
    std::vector<TInt> ids;
    for (int n = 1; n <= 16; ++n) {
        TInt id = -1;
        ASSERT_EQ(iCertificates->Save(*Certificate("m" + std::to_string(n) + ".der"), id), 0);
        ids.push_back(id);
    }
    EXPECT_EQ(Cached(iCertificates->Core()), 15);
    // The sixteenth found no time earlier than now and took slot 0, the
    // first one's.
    IIterator<IDataAdapter*>* slots = iCertificates->Core().Cache().NewIterator();
    auto* first = dynamic_cast<CObjectAdapter*>(*slots->Current());
    slots->Release();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ToBytes(*first->Digest(EDigestSha1)), OpenSslDigest("SHA1", Fixture("m16.der")));

    int calls = -1;
    TInt id = -7;
    ASSERT_EQ(FindBySha1(*iCertificates, "m16.der", id, calls), 0);
    EXPECT_EQ(id, ids[15]);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(FindBySha1(*iCertificates, "m2.der", id, calls), 0);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(FindBySha1(*iCertificates, "m1.der", id, calls), 0);
    EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(calls, 1);
}

TEST_F(StoreCache, ACachedDigestAsksNoBackEndAndAnUncachedOneLeavesTheCacheAlone)
{
    TInt a = -1, b = -1;
    ASSERT_EQ(iCertificates->Save(*Certificate("a.der"), a), 0);
    ASSERT_EQ(iCertificates->Save(*Certificate("b.der"), b), 0);
    EXPECT_EQ(iCounting->iCalls, 0);

    // A second store whose cache holds only a.
    THeldPtr<CCertificateStore> other(CCertificateStore::NewL(iHost.get(), &StoreClock));
    other->Core().AddFetcher(iCounting.get());
    CBaseCertificate* copy = nullptr;
    ASSERT_EQ(other->Get(a, copy), 0);
    copy->Release();
    int calls = -1;
    TInt id = -7;
    ASSERT_EQ(FindBySha1(*other, "a.der", id, calls), 0);
    EXPECT_EQ(id, a);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(FindBySha1(*other, "b.der", id, calls), 0);
    EXPECT_EQ(id, b);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Cached(other->Core()), 1);
    ASSERT_EQ(FindBySha1(*other, "b.der", id, calls), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(FindBySha1(*other, "c.der", id, calls), KErrNotFound);
    EXPECT_EQ(id, b);

    // By id and by equality, too, a cached certificate costs no back-end.
    const int before = iCounting->iCalls;
    ASSERT_EQ(other->Get(a, copy), 0);
    copy->Release();
    ASSERT_EQ(other->FindEqualDer(*ToString(Fixture("a.der")), id), 0);
    EXPECT_EQ(id, a);
    EXPECT_EQ(iCounting->iCalls, before);
}

TEST_F(StoreCache, WithoutBackEndsTheCacheAloneHoldsAndAnUnheldDeleteKeepsIt)
{
    THeldPtr<CCertificateStore> bare(CCertificateStore::NewL(iHost.get(), &StoreClock));
    TInt id = 5;
    ASSERT_EQ(bare->Save(*Certificate("a.der"), id), 0);
    EXPECT_EQ(id, -1);
    id = 5;
    ASSERT_EQ(bare->FindByDigest(*Sha1("a.der"), 1, id), 0);
    EXPECT_EQ(id, -1);
    ASSERT_EQ(bare->FindEqualDer(*ToString(Fixture("a.der")), id), 0);
    EXPECT_EQ(id, -1);

    // A back-end that does not hold it: -1, and the cached copy stays.
    bare->Core().AddFetcher(iFile.get());
    bare->Core().AddSaver(iFile.get());
    EXPECT_EQ(bare->Delete(*Certificate("a.der")), KErrNotFound);
    id = 5;
    ASSERT_EQ(bare->FindByDigest(*Sha1("a.der"), 1, id), 0);
    EXPECT_EQ(id, -1);

    // With no saver at all the delete drops it from the cache.
    bare->Core().RemoveFetcher(iFile.get());
    bare->Core().RemoveSaver(iFile.get());
    EXPECT_EQ(bare->Delete(*Certificate("a.der")), 0);
    EXPECT_EQ(bare->FindByDigest(*Sha1("a.der"), 1, id), KErrNotFound);
}

TEST_F(StoreCache, ASaveAfterTheBackEndIsAttachedGivesTheCacheTheStoredId)
{
    THeldPtr<CCertificateStore> late(CCertificateStore::NewL(iHost.get(), &StoreClock));
    TInt id = 5;
    ASSERT_EQ(late->Save(*Certificate("a.der"), id), 0);
    EXPECT_EQ(id, -1);
    late->Core().AddFetcher(iFile.get());
    late->Core().AddSaver(iFile.get());
    ASSERT_EQ(late->Save(*Certificate("b.der"), id), 0);
    ASSERT_EQ(late->Save(*Certificate("a.der"), id), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(Cached(late->Core()), 2);
    TInt found = -7;
    ASSERT_EQ(late->FindByDigest(*Sha1("a.der"), 1, found), 0);
    EXPECT_EQ(found, id);
    ASSERT_EQ(late->FindEqualDer(*ToString(Fixture("a.der")), found), 0);
    EXPECT_EQ(found, id);
}

TEST_F(StoreCache, SaveSurvivesAllocationFailures)
{
    THeldPtr<CBaseCertificate> a = Certificate("a.der");
    TInt id = -7;
    // Into the record file: a failed attempt may have written the record,
    // which the next one finds, but never leaves anything in the cache.
    kvtest::RunWithAllocFailures([&] { iCertificates->Save(*a, id); },
                                 [&] { EXPECT_EQ(Cached(iCertificates->Core()), 0); });
    EXPECT_EQ(id, 1);
    CVector<TInt>* ids = nullptr;
    ASSERT_EQ(iCertificates->ListIds(ids), 0);
    EXPECT_EQ(Ids(ids), std::vector<TInt>{1});

    // Into a cache that must compare with what it holds.
    THeldPtr<CCertificateStore> bare(CCertificateStore::NewL(iHost.get(), &StoreClock));
    ASSERT_EQ(bare->Save(*Certificate("b.der"), id), 0);
    const int attempts = kvtest::RunWithAllocFailures(
        [&] { bare->Save(*a, id); }, [&] { EXPECT_EQ(Cached(bare->Core()), 1); });
    EXPECT_GT(attempts, 0);
    EXPECT_EQ(Cached(bare->Core()), 2);
}

} // namespace
