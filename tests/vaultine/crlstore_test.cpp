// The CRL store over the record file, SQLite and both.
#include "storefixture.h"

namespace {

using CrlStore = StoreBackEndTest;

TEST_P(CrlStore, SavesGetsFindsAndDeletes)
{
    TInt first = -7, second = -7, again = -7;
    ASSERT_EQ(iCrls->Save(*Crl("crl.der"), first), 0);
    ASSERT_EQ(iCrls->Save(*Crl("crl2.der"), second), 0);
    ASSERT_EQ(iCrls->Save(*Crl("crl.der"), again), 0);
    EXPECT_EQ(again, first);
    EXPECT_NE(second, first);
    // Three saves, two entries: the repeated crl.der is recognised and gets its first id back.
    EXPECT_EQ(Cached(iCrls->Core()), 2);

    THeldPtr<CCrlStore> fresh(CCrlStore::NewL(iHost.get(), &StoreClock));
    Attach(fresh->Core(), GetParam());
    CBaseCrl* copy = nullptr;
    ASSERT_EQ(fresh->Get(second, copy), 0);
    // The temporary holder owns the copy until the comparison is done, then releases it.
    EXPECT_EQ(Encoding(*THeldPtr<CBaseCrl>(copy)), Fixture("crl2.der"));
    EXPECT_EQ(fresh->Get(-1, copy), KErrNotFound);

    // Equal DER past the first record; a DER that does not parse answers
    // the parse error rather than leaving.
    TInt id = -7;
    ASSERT_EQ(fresh->FindEqualDer(*ToString(Fixture("crl2.der")), id), 0);
    EXPECT_EQ(id, second);
    EXPECT_EQ(fresh->FindEqualDer(*ToString(Fixture("old.der")), id), KErrNotFound);
    const TInt parseError = fresh->FindEqualDer(*ToString(Bytes{0x30, 0x01, 0x00}), id);
    EXPECT_LT(parseError, 0);
    EXPECT_NE(parseError, KErrNotFound);
    // Neither the miss nor the parse error has touched the id from the last successful find.
    EXPECT_EQ(id, second);

    const Bytes der = Fixture("crl.der");
    struct TKind
    {
        TInt iKind;
        const char* iDigest;
    };
    for (const TKind kind : {TKind{1, "SHA1"}, TKind{2, "SHA256"}, TKind{3, "SHA384"},
                             TKind{4, "SHA512"}, TKind{5, "MD5"}, TKind{6, "RIPEMD160"}}) {
        THeldPtr<CBufData> digest = ToString(OpenSslDigest(kind.iDigest, der));
        for (CCrlStore* store : {iCrls.get(), fresh.get()}) {
            id = -7;
            EXPECT_EQ(store->FindByDigest(*digest, kind.iKind, id), 0) << kind.iDigest;
            EXPECT_EQ(id, first) << kind.iDigest;
        }
        // Asks for the digest under the next kind: 1 becomes 2, 5 becomes 6, and 6 wraps round to
        // 1. The kind is valid, but the value belongs to another digest.
        EXPECT_EQ(fresh->FindByDigest(*digest, kind.iKind % 6 + 1, id), KErrNotFound);
    }
    EXPECT_EQ(fresh->FindByDigest(*ToString(OpenSslDigest("SHA1", der)), 9, id), KErrNotFound);

    EXPECT_EQ(iCrls->Delete(*Crl("crl.der")), 0);
    // The delete went through the other store, so fresh learns of it from the back-end alone. The
    // digest searches above must not have left crl.der in its cache.
    EXPECT_EQ(fresh->Get(first, copy), KErrNotFound);
    EXPECT_EQ(iCrls->Delete(*Crl("crl.der")), KErrNotFound);
    EXPECT_EQ(fresh->DeleteById(second), 0);
    // This store saved the CRL too and had it cached, yet the answer is KErrNotFound, because
    // fresh has removed the record from the back-ends.
    EXPECT_EQ(iCrls->DeleteById(second), KErrNotFound);
    // Gone from the cache of the store that deleted it, too.
    EXPECT_EQ(fresh->FindByDigest(*ToString(OpenSslDigest("SHA1", Fixture("crl2.der"))), 1, id),
              KErrNotFound);
}

TEST_P(CrlStore, ListsByIssuerInThisUpdateOrderWhereTheBackEndOrders)
{
    TInt newer = -1, older = -1;
    // The newer CRL is saved first, so the order of saving and the order by thisUpdate differ and
    // the two back-ends can be told apart.
    ASSERT_EQ(iCrls->Save(*Crl("new.der"), newer), 0);
    ASSERT_EQ(iCrls->Save(*Crl("old.der"), older), 0);
    TInt error = 0;
    THeldPtr<CKVString> issuer(Crl("old.der")->IssuerL(&error));
    ASSERT_EQ(error, 0);
    // The record file lists in the order saved, SQLite by thisUpdate. With both attached the lists
    // are joined without being merged, file first: newer, older, older, newer.
    const std::vector<TInt> fileOrder = {newer, older}, sqlOrder = {older, newer};
    std::vector<TInt> expected;
    if (GetParam() != TBackEnds::ESql)
        expected = fileOrder;
    if (GetParam() != TBackEnds::EFile)
        expected.insert(expected.end(), sqlOrder.begin(), sqlOrder.end());
    error = -9;
    EXPECT_EQ(Ids(iCrls->ListByIssuerL(*issuer, &error)), expected);
    EXPECT_EQ(error, 0);

    // The issuer of a certificate for which no CRL was saved: the result is an empty list, and the
    // error pointer may be null.
    THeldPtr<CKVString> otherIssuer(Certificate("a.der")->IssuerL(&error));
    EXPECT_TRUE(Ids(iCrls->ListByIssuerL(*otherIssuer, nullptr)).empty());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CrlStore,
                         testing::Values(TBackEnds::EFile, TBackEnds::ESql, TBackEnds::EBoth),
                         BackEndsName);

} // namespace
