// The certificate store over the record file, SQLite and both: ids,
// duplicates, the searches and the cache in front of them.
#include <algorithm>

#include "allocfail.h"
#include "kvcommon/leave.h"
#include "storefixture.h"

namespace {

using CertificateStore = StoreBackEndTest;

// Each id starts at -7, a value no save gives, so a call that reports success without writing the
// id is noticed.
TEST_P(CertificateStore, SavesOnceGetsCopiesListsAndDeletes)
{
    std::vector<TInt> ids;
    for (const char* name : {"a.der", "b.der", "c.der"}) {
        TInt id = -7;
        ASSERT_EQ(iCertificates->Save(*Certificate(name), id), 0) << name;
        ids.push_back(id);
    }
    EXPECT_GE(ids[0], 0);
    // The same certificate again: the same id, and one cache entry.
    TInt again = -7;
    ASSERT_EQ(iCertificates->Save(*Certificate("a.der"), again), 0);
    EXPECT_EQ(again, ids[0]);
    EXPECT_EQ(Cached(iCertificates->Core()), 3);

    CVector<TInt>* listed = nullptr;
    ASSERT_EQ(iCertificates->ListIds(listed), 0);
    // Both back-ends give a certificate the same id. With EBoth the list therefore holds each of
    // the three ids twice, six in all. Both sides are sorted because the order is not what is
    // checked.
    std::vector<TInt> expected = ids;
    if (GetParam() == TBackEnds::EBoth) // each back-end lists what it holds
        expected.insert(expected.end(), ids.begin(), ids.end());
    std::vector<TInt> got = Ids(listed);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);

    // A copy, the caller's, from the cache and from a store that has to
    // fetch it.
    THeldPtr<CCertificateStore> fresh(CCertificateStore::NewL(iHost.get(), &StoreClock));
    Attach(fresh->Core(), GetParam());
    for (CCertificateStore* store : {iCertificates.get(), fresh.get()}) {
        CBaseCertificate* copy = nullptr;
        ASSERT_EQ(store->Get(ids[1], copy), 0);
        THeldPtr<CBaseCertificate> held(copy);
        EXPECT_EQ(Encoding(*copy), Fixture("b.der"));
    }
    // Getting a certificate through a back-end also puts it into the cache of the store that
    // asked, and b.der is the one thing fresh has fetched.
    EXPECT_EQ(Cached(fresh->Core()), 1);

    CBaseCertificate* none = nullptr;
    EXPECT_EQ(iCertificates->Get(-1, none), KErrNotFound);
    EXPECT_EQ(iCertificates->Get(ids[2] + 100, none), KErrNotFound);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(iCertificates->Delete(*Certificate("b.der")), 0);
    // This store had b.der in its cache since the save, so the miss shows that Delete clears the
    // cache as well as the back-ends.
    EXPECT_EQ(iCertificates->Get(ids[1], none), KErrNotFound);
    EXPECT_EQ(iCertificates->Delete(*Certificate("b.der")), KErrNotFound);
    EXPECT_EQ(iCertificates->DeleteById(ids[2]), 0);
    EXPECT_EQ(iCertificates->DeleteById(ids[2]), KErrNotFound);
    EXPECT_EQ(iCertificates->DeleteById(-3), KErrNotFound);
    ASSERT_EQ(iCertificates->ListIds(listed), 0);
    // Only a.der is left, listed once by each back-end.
    EXPECT_EQ(Ids(listed).size(), GetParam() == TBackEnds::EBoth ? 2u : 1u);
}

TEST_P(CertificateStore, FindsEqualDerPastTheFirstRecord)
{
    TInt id = -1, last = -1;
    for (const char* name : {"a.der", "b.der", "c.der"})
        ASSERT_EQ(iCertificates->Save(*Certificate(name), last), 0);
    // A store with an empty cache walks the back-end's records.
    THeldPtr<CCertificateStore> fresh(CCertificateStore::NewL(iHost.get(), &StoreClock));
    Attach(fresh->Core(), GetParam());
    ASSERT_EQ(fresh->FindEqualDer(*ToString(Fixture("c.der")), id), 0);
    EXPECT_EQ(id, last);
    // Only the match enters the cache. The records compared on the way to it do not.
    EXPECT_EQ(Cached(fresh->Core()), 1);
    EXPECT_EQ(fresh->FindEqualDer(*ToString(Fixture("q.der")), id), KErrNotFound);

    const Bytes garbage = {0x30, 0x03, 0x02, 0x01};
    // Bytes that do not parse as a certificate make this call leave instead of returning an error,
    // so a caller has to be ready for TLeave.
    EXPECT_THROW(fresh->FindEqualDer(*ToString(garbage), id), TLeave);
}

TEST_P(CertificateStore, FindsByEveryDigestAndByIssuerAndSerial)
{
    TInt saved = -1;
    ASSERT_EQ(iCertificates->Save(*Certificate("a.der"), saved), 0);
    // Overwrites the id of a.der: from here on saved means late.der, and a.der is the record that
    // the searches must pass over.
    ASSERT_EQ(iCertificates->Save(*Certificate("late.der"), saved), 0);
    const Bytes der = Fixture("late.der");
    THeldPtr<CCertificateStore> fresh(CCertificateStore::NewL(iHost.get(), &StoreClock));
    Attach(fresh->Core(), GetParam());

    struct TKind
    {
        TInt iKind;
        const char* iDigest;
    };
    // Pairs each kind number with the digest it selects. OpenSSL computes the expected value from
    // the DER, independently of the store's own digest code.
    for (const TKind kind : {TKind{1, "SHA1"}, TKind{2, "SHA256"}, TKind{3, "SHA384"},
                             TKind{4, "SHA512"}, TKind{5, "MD5"}, TKind{6, "RIPEMD160"}}) {
        THeldPtr<CBufData> digest = ToString(OpenSslDigest(kind.iDigest, der));
        // Cached in the store that saved it; through the back-ends, without
        // entering the cache, in the other.
        for (CCertificateStore* store : {iCertificates.get(), fresh.get()}) {
            TInt id = -7;
            EXPECT_EQ(store->FindByDigest(*digest, kind.iKind, id), 0) << kind.iDigest;
            EXPECT_EQ(id, saved) << kind.iDigest;
        }
        TInt id = -7;
        // The right digest under the wrong kind must not match: the SHA1 value is asked for as
        // kind 2, the others as kind 1. A search that finds nothing leaves the id as it was.
        EXPECT_EQ(fresh->FindByDigest(*digest, kind.iKind == 1 ? 2 : 1, id), KErrNotFound);
        EXPECT_EQ(id, -7);
    }
    EXPECT_EQ(Cached(fresh->Core()), 0);
    TInt id = -7;
    THeldPtr<CBufData> sha1 = ToString(OpenSslDigest("SHA1", der));
    // Numbers on either side of 1 to 6 select no digest. They answer KErrNotFound, as a digest
    // without a match does, and do not leave.
    for (TInt kind : {0, 7, -1})
        EXPECT_EQ(fresh->FindByDigest(*sha1, kind, id), KErrNotFound) << kind;

    THeldPtr<CBaseCertificate> late = Certificate("late.der");
    TInt error = 0;
    THeldPtr<CKVString> issuer(late->IssuerL(&error));
    THeldPtr<CKVString> serial(late->SerialL(&error));
    // Serial of another certificate. Paired with the issuer of late.der it must find nothing, so a
    // search that compared the issuer alone would be caught.
    THeldPtr<CKVString> otherSerial(Certificate("a.der")->SerialL(&error));
    ASSERT_EQ(error, 0);
    for (CCertificateStore* store : {iCertificates.get(), fresh.get()}) {
        id = -7;
        EXPECT_EQ(store->FindByIssuerSerial(*issuer, *serial, id), 0);
        EXPECT_EQ(id, saved);
        EXPECT_EQ(store->FindByIssuerSerial(*issuer, *otherSerial, id), KErrNotFound);
    }
    EXPECT_EQ(Cached(fresh->Core()), 0);
}

TEST_P(CertificateStore, ListsBySubjectThroughTheBackEndsOnly)
{
    TInt id = -1;
    ASSERT_EQ(iCertificates->Save(*Certificate("q.der"), id), 0);
    TInt other = -1;
    ASSERT_EQ(iCertificates->Save(*Certificate("b.der"), other), 0);
    TInt error = 0;
    THeldPtr<CKVString> subject(Certificate("q.der")->SubjectL(&error));
    ASSERT_EQ(error, 0);
    // Preset to a value that is not success, so the 0 expected below must have been written by the
    // call.
    error = -9;
    const std::vector<TInt> found = Ids(iCertificates->ListBySubjectL(*subject, &error));
    EXPECT_EQ(error, 0);
    // Each back-end finds its own record of it.
    EXPECT_EQ(found, std::vector<TInt>(GetParam() == TBackEnds::EBoth ? 2 : 1, id));

    // The cache alone finds nothing.
    THeldPtr<CCertificateStore> cacheOnly(CCertificateStore::NewL(iHost.get(), &StoreClock));
    // No back-end is attached, so the save succeeds with the cache as the only place that holds
    // the certificate. The subject search does not look there and comes back empty. It also
    // accepts a null error pointer.
    ASSERT_EQ(cacheOnly->Save(*Certificate("q.der"), id), 0);
    EXPECT_TRUE(Ids(cacheOnly->ListBySubjectL(*subject, nullptr)).empty());
}

// Runs each of the tests above three times: over the record file, over SQLite and over both.
INSTANTIATE_TEST_SUITE_P(BackEnds, CertificateStore,
                         testing::Values(TBackEnds::EFile, TBackEnds::ESql, TBackEnds::EBoth),
                         BackEndsName);

} // namespace

// Held by the second back-end only, the file's table never written.
using CertificateStoreOfTwo = StoreTest;
TEST_F(CertificateStoreOfTwo, FindsWhatOnlyTheSecondBackEndHolds)
{
    // Saving through a store that has only SQLite attached puts b.der into that back-end alone.
    // The stores opened later over both must get past the record file's miss.
    Attach(iCertificates->Core(), TBackEnds::ESql);
    TInt saved = -1;
    ASSERT_EQ(iCertificates->Save(*Certificate("b.der"), saved), 0);
    THeldPtr<CCertificateStore> both(CCertificateStore::NewL(iHost.get(), &StoreClock));
    Attach(both->Core(), TBackEnds::EBoth);

    TInt id = -7;
    EXPECT_EQ(both->FindEqualDer(*ToString(Fixture("b.der")), id), 0);
    EXPECT_EQ(id, saved);
    CBaseCertificate* copy = nullptr;
    // A third store, because the find above has already put b.der into the cache of both. This one
    // starts cold, so Get has to go to the back-ends.
    THeldPtr<CCertificateStore> again(CCertificateStore::NewL(iHost.get(), &StoreClock));
    Attach(again->Core(), TBackEnds::EBoth);
    ASSERT_EQ(again->Get(saved, copy), 0);
    // Get hands the copy to the caller. It is not needed here and is released at once.
    THeldPtr<CBaseCertificate>(copy).reset();
    CVector<TInt>* ids = nullptr;
    ASSERT_EQ(again->ListIds(ids), 0);
    // The id appears once, not twice: the record file adds nothing to the list, and its unwritten
    // table does not turn the listing into an error.
    EXPECT_EQ(Ids(ids), std::vector<TInt>{saved});
}

// The stores over the record file and back-ends of the test's own.
using StoresOverTheFile = StoreTest;

// A record that is not equal is compared and dropped on the way to the one
// that is; a comparison that runs out of memory must not lose it.
TEST_F(StoresOverTheFile, FindEqualDerThroughTheRecordFileSurvivesAllocationFailures)
{
    Attach(iCertificates->Core(), TBackEnds::EFile);
    TInt last = -1;
    for (const char* name : {"a.der", "c.der"})
        ASSERT_EQ(iCertificates->Save(*Certificate(name), last), 0);
    THeldPtr<CCertificateStore> fresh(CCertificateStore::NewL(iHost.get(), &StoreClock));
    Attach(fresh->Core(), TBackEnds::EFile);
    // Built before the allocation failures start, so the failures strike the search and not the
    // preparation of its argument.
    const THeldPtr<CBufData> der = ToString(Fixture("c.der"));
    TInt id = -7;
    // The second function checks the state after a pass that ran out of memory: nothing may have
    // entered the cache. After the pass that succeeds, the cache holds the one match, as checked
    // below.
    kvtest::RunWithAllocFailures([&] { ASSERT_EQ(fresh->FindEqualDer(*der, id), 0); },
                                 [&] { EXPECT_EQ(Cached(fresh->Core()), 0); });
    EXPECT_EQ(id, last);
    EXPECT_EQ(Cached(fresh->Core()), 1);
}

// A back-end whose searches fail after the record file has answered.
class CFailingSearch final : public IDataFetcher
{
public:
    TInt FetchByKey(const char*, TInt, TFieldValue, IDataAdapter*&) override { return KErrNotFound; }
    TInt ListKeys(const char*, CVector<TFieldValue>*& aKeys) override
    {
        // An empty list with success, not null: this back-end holds nothing and only its searches
        // fail.
        aKeys = CVector<TFieldValue>::NewL(0, 5);
        return KErrNone;
    }
    TInt Search(const char*, const CSearchStructure&, CVector<IDataAdapter*>&) override
    {
        // An arbitrary error that the tests can recognise when it comes back through the lists.
        return -33;
    }
};

// The finds answer what was found before the failure; the lists give the
// ids found beside the error.
TEST_F(StoresOverTheFile, SearchesThatFailPartWayAnswerWhatWasFound)
{
    Attach(iCertificates->Core(), TBackEnds::EFile);
    Attach(iCrls->Core(), TBackEnds::EFile);
    TInt certificate = -1, crl = -1;
    ASSERT_EQ(iCertificates->Save(*Certificate("late.der"), certificate), 0);
    ASSERT_EQ(iCrls->Save(*Crl("crl.der"), crl), 0);
    // The stores keep a plain pointer to it, so it is declared before them and destroyed after
    // them.
    CFailingSearch failing;
    THeldPtr<CCertificateStore> certificates(CCertificateStore::NewL(iHost.get(), &StoreClock));
    THeldPtr<CCrlStore> crls(CCrlStore::NewL(iHost.get(), &StoreClock));
    // The order matters: the record file answers first and the failing back-end comes second, so a
    // result already exists when the error arrives. Only fetchers are added, as these stores just
    // read what the two fixture stores saved.
    for (CDataStore* core : {&certificates->Core(), &crls->Core()}) {
        core->AddFetcher(iFile.get());
        core->AddFetcher(&failing);
    }

    THeldPtr<CBaseCertificate> late = Certificate("late.der");
    TInt error = 0;
    THeldPtr<CKVString> issuer(late->IssuerL(&error));
    THeldPtr<CKVString> serial(late->SerialL(&error));
    THeldPtr<CKVString> subject(late->SubjectL(&error));
    THeldPtr<CKVString> crlIssuer(Crl("crl.der")->IssuerL(&error));
    ASSERT_EQ(error, 0);
    const THeldPtr<CBufData> sha1 = ToString(OpenSslDigest("SHA1", Fixture("late.der")));
    const THeldPtr<CBufData> crlSha1 = ToString(OpenSslDigest("SHA1", Fixture("crl.der")));
    TInt id = -7;
    // Success although the second back-end would fail: one match is enough for a find, and the -33
    // does not reach the caller.
    EXPECT_EQ(certificates->FindByDigest(*sha1, 1, id), 0);
    EXPECT_EQ(id, certificate);
    id = -7;
    EXPECT_EQ(certificates->FindByIssuerSerial(*issuer, *serial, id), 0);
    EXPECT_EQ(id, certificate);
    id = -7;
    EXPECT_EQ(crls->FindByDigest(*crlSha1, 1, id), 0);
    EXPECT_EQ(id, crl);

    error = 0;
    // A list cannot know what the failing back-end would have added. It therefore returns the id
    // from the record file together with -33, and the caller sees that the list may be incomplete.
    EXPECT_EQ(Ids(certificates->ListBySubjectL(*subject, &error)), std::vector<TInt>{certificate});
    EXPECT_EQ(error, -33);
    // Cleared so that the -33 expected next comes from the CRL list and not from the certificate
    // list before it.
    error = 0;
    EXPECT_EQ(Ids(crls->ListByIssuerL(*crlIssuer, &error)), std::vector<TInt>{crl});
    EXPECT_EQ(error, -33);
}

