// The SQL back-end on a real SQLite file.
#include <array>

#include "cryptoapi/errors.h"
#include "cryptoapi/sqldatabase.h"
#include "kvcommon/errors.h"
#include "storagefixture.h"
#include "allocfail.h"
#include "vaultine/certificateadapter.h"
#include "vaultine/crladapter.h"
#include "vaultine/errors.h"
#include "vaultine/sqloperator.h"

namespace {

// The operator accepts these names as tables and refuses names it does not know, since a table
// name becomes part of the statement and cannot be bound as a value.
constexpr char KCertificates[] = "CBaseX509Certificate";
constexpr char KCrls[] = "CAsn1Crl";

// Gives each test its own database file with the store's tables already in it. They have to be
// made beforehand, because opening the operator does not create them.
class SqlStorage : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        iPath = iWork + "/store.db";
        // A fatal failure inside a helper only leaves that helper. The macro passes it on, so the
        // setup does not go on without tables.
        ASSERT_NO_FATAL_FAILURE(CreateStoreTables(iPath));
        iOperator.reset(CSQLOperator::NewL(iHost.get(), iPath.c_str(), nullptr, nullptr));
        ASSERT_EQ(iOperator->Open(), 0);
    }
    void TearDown() override
    {
        // The operator was made with the host, so it is released before the base class takes the
        // host down.
        iOperator.reset();
        StorageTest::TearDown();
    }

    THeldPtr<CCertificateDataAdapter> Certificate(const char* aName)
    {
        return THeldPtr<CCertificateDataAdapter>(
            CCertificateDataAdapter::NewFromDerL(*ToString(Fixture(aName)), iHost.get()));
    }
    // Works for a certificate already stored too: Save then returns 0 and gives the adapter the id
    // of the existing row.
    TInt Save(const char* aName)
    {
        THeldPtr<CCertificateDataAdapter> adapter = Certificate(aName);
        EXPECT_EQ(iOperator->Save(*adapter), 0) << aName;
        return adapter->Id();
    }
    std::vector<TInt> Ids(const char* aTable = KCertificates)
    {
        CVector<TFieldValue>* keys = nullptr;
        EXPECT_EQ(iOperator->ListKeys(aTable, keys), 0);
        std::vector<TInt> ids;
        // The null test covers a listing that failed and made no list.
        for (TInt i = 0; keys != nullptr && i < keys->Count(); ++i)
            ids.push_back(FieldInt(*keys->At(i)));
        ReleaseKeys(keys, IDataAdapter::EDataId);
        return ids;
    }

    std::string iPath;
    THeldPtr<CSQLOperator> iOperator;
};

TEST_F(SqlStorage, SavesOnceAndGivesTheDatabasesIds)
{
    EXPECT_EQ(Ids(), std::vector<TInt>{}); // an empty table is an empty list
    EXPECT_EQ(Save("a.der"), 1);
    EXPECT_EQ(Save("b.der"), 2);
    EXPECT_EQ(Save("a.der"), 1);
    EXPECT_EQ(Ids(), (std::vector<TInt>{1, 2}));

    IDataAdapter* found = nullptr;
    ASSERT_EQ(iOperator->FetchByKey(KCertificates, 13, IntField(2), found), 0);
    // The holder keeps the first adapter, so the last fetch below may reuse found without losing
    // track of it.
    THeldPtr<IDataAdapter> held(found);
    auto& certificate = dynamic_cast<CCertificateDataAdapter&>(*found);
    TInt error = -1;
    THeldPtr<CKVString> der(certificate.Certificate()->EncodingL(&error));
    EXPECT_EQ(ToBytes(*der), Fixture("b.der"));
    EXPECT_EQ(certificate.Id(), 2);
    EXPECT_EQ(iOperator->FetchByKey(KCertificates, 13, IntField(9), found), KErrNotFound);
}

TEST_F(SqlStorage, ValuesNeverBecomeStatementText)
{
    Save("a.der");
    // Getting id 2 and finding both rows afterwards shows that the certificate's values were
    // stored as data and not run as part of the statement.
    EXPECT_EQ(Save("q.der"), 2);
    EXPECT_EQ(Ids(), (std::vector<TInt>{1, 2})); // the table is still there
    THeldPtr<CCertificateDataAdapter> q = Certificate("q.der");
    TFieldValue subject = nullptr;
    ASSERT_EQ(q->GetField(subject, 8), 0);
    THeldPtr<CKVString> heldSubject(static_cast<CKVString*>(subject));
    THeldPtr<CSearchStructure> search(CSearchStructure::NewL());
    // The subject is bound as a value in the search as well, so exactly the one certificate must
    // come back, equal to the one saved.
    search->AddCriterionL(8, IDataAdapter::EDataBytes, subject);
    TAdapterListPtr list(CVector<IDataAdapter*>::NewL(0, 5));
    ASSERT_EQ(iOperator->Search(KCertificates, *search, *list), 0);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_TRUE((*list->At(0))->IsEqual(*q));
    // Only our own table names are accepted.
    EXPECT_EQ(iOperator->Search("CAsn1Crl; DROP TABLE CAsn1Crl", *search, *list), KErrStorageOpen);
}

TEST_F(SqlStorage, SearchesInTheOrderAskedAndDeletes)
{
    TInt error = 0;
    // The CRL with the later next update is saved first, so the order of the rows is the reverse
    // of the order by that column. Otherwise the two searches below could not be told apart.
    for (const char* name : {"crl2.der", "crl.der"}) {
        THeldPtr<CCRLDataAdapter> crl(
            CCRLDataAdapter::NewFromDerL(*ToString(Fixture(name)), iHost.get(), error));
        ASSERT_EQ(iOperator->Save(*crl), 0);
    }
    THeldPtr<CCRLDataAdapter> first(
        CCRLDataAdapter::NewFromDerL(*ToString(Fixture("crl.der")), iHost.get(), error));
    TFieldValue issuer = nullptr;
    ASSERT_EQ(first->GetField(issuer, 2), 0);
    THeldPtr<CKVString> heldIssuer(static_cast<CKVString*>(issuer));
    // With -1 no order is asked for and the rows come as they were saved; 4 is the next update
    // column. The expectation below is therefore true only for 4.
    for (TInt order : {-1, 4}) {
        THeldPtr<CSearchStructure> search(CSearchStructure::NewL());
        search->AddCriterionL(2, IDataAdapter::EDataBytes, issuer);
        search->SetOrderBy(order);
        TAdapterListPtr list(CVector<IDataAdapter*>::NewL(0, 5));
        ASSERT_EQ(iOperator->Search(KCrls, *search, *list), 0);
        ASSERT_EQ(list->Count(), 2);
        // By next update the 30-day list comes before the 40-day one.
        EXPECT_EQ((*list->At(0))->IsEqual(*first), order == 4) << order;
    }
    ASSERT_EQ(iOperator->Delete(*first), 0);
    EXPECT_EQ(iOperator->Delete(*first), KErrNotFound);
    // The deleted CRL was the second one saved and had id 2, so id 1 remains.
    EXPECT_EQ(Ids(KCrls), std::vector<TInt>{1});
}

TEST_F(SqlStorage, DatabaseErrorsAreReturned)
{
    THeldPtr<CSQLOperator> missing(
        CSQLOperator::NewL(iHost.get(), (iWork + "/nodir/x.db").c_str(), nullptr, nullptr));
    // SQLite creates a missing file but not a missing directory, so this open fails. The save
    // after it must return an error as well, although there is no open database.
    EXPECT_LT(missing->Open(), 0);
    THeldPtr<CCertificateDataAdapter> a = Certificate("a.der");
    EXPECT_LT(missing->Save(*a), 0);
    // A database without the tables.
    THeldPtr<CSQLOperator> bare(
        CSQLOperator::NewL(iHost.get(), (iWork + "/bare.db").c_str(), nullptr, nullptr));
    // Opening succeeds because a new, empty database is valid. The missing tables show only when a
    // statement names one, so the errors come from Save and ListKeys.
    EXPECT_EQ(bare->Open(), 0);
    EXPECT_LT(bare->Save(*a), 0);
    CVector<TFieldValue>* keys = nullptr;
    EXPECT_LT(bare->ListKeys(KCertificates, keys), 0);
    EXPECT_EQ(keys, nullptr);
}

} // namespace

// A query that runs out of memory part-way keeps none of the rows it had
// read, and handing the rows to a cursor may fail without ending the process.
TEST_F(SqlStorage, QueriesRunOutOfMemoryAndKeepNothing)
{
    for (const char* name : {"a.der", "b.der", "c.der"})
        Save(name);
    THeldPtr<CBaseCryptoObject> object(iHost->CreateObjectL(58, ECryptoTypeSqlDatabase));
    // The pointer only borrows the database; object owns it and must outlive each use, the cursors
    // included.
    auto* database = dynamic_cast<CBaseSqlDatabase*>(object.get());
    ASSERT_NE(database, nullptr);
    ASSERT_EQ(database->Open(iPath.c_str(), nullptr, nullptr, 3), 0);
    // The same open database serves each attempt, so one that failed must leave it fit to run the
    // query again.
    kvtest::RunWithAllocFailures([&] {
        ASSERT_EQ(database->Execute("SELECT * FROM CBaseX509Certificate"), 0);
        THeldPtr<CSqlCursor> cursor(database->CursorL());
        TInt rows = 0;
        for (; cursor->HasRow(); cursor->Next())
            ++rows;
        // An attempt that gets this far must have all 3 rows. A shorter result would mean that a
        // lack of memory had passed for the end of the table.
        EXPECT_EQ(rows, 3);
    });
}

// A time binds as its text only when every field is in its range; one that
// has no such text is refused, nothing of it stored.
TEST_F(SqlStorage, TimesOutsideTheirRangesAreRefused)
{
    THeldPtr<CBaseCryptoObject> object(iHost->CreateObjectL(58, ECryptoTypeSqlDatabase));
    auto* database = dynamic_cast<CBaseSqlDatabase*>(object.get());
    ASSERT_NE(database, nullptr);
    ASSERT_EQ(database->Open(iPath.c_str(), nullptr, nullptr, 3), 0);
    ASSERT_EQ(database->Execute("CREATE TABLE times (t TEXT);"), 0);
    // Raw fields: the constructor would cap the late ones.
    auto raw = [](std::array<TInt32, 6> aFields) {
        // Pointers to members in the order year to second let the six plain numbers be stored by
        // index, so each case below reads like a date.
        static constexpr TInt32 STimeData::*KFields[] = {
            &STimeData::iYear, &STimeData::iMonth,  &STimeData::iDay,
            &STimeData::iHour, &STimeData::iMinute, &STimeData::iSecond};
        STimeData time;
        for (std::size_t i = 0; i < aFields.size(); ++i)
            time.*KFields[i] = aFields[i];
        return time;
    };
    const TInt32 low = INT32_MIN;
    // After the first entry, which is far out in all six fields, each one breaks a single field
    // and mostly by one step: year 10000 or -1, month 0 or 13, day 32, hour 24, minute 60, second
    // -1.
    const STimeData refused[] = {
        raw({low, low, low, low, low, low}), raw({10000, 1, 1, 0, 0, 0}),
        raw({-1, 1, 1, 0, 0, 0}),            raw({2020, 0, 1, 0, 0, 0}),
        raw({2020, 13, 1, 0, 0, 0}),         raw({2020, 1, 32, 0, 0, 0}),
        raw({2020, 1, 1, 24, 0, 0}),         raw({2020, 1, 1, 0, 60, 0}),
        raw({2020, 1, 1, 0, 0, -1}),
    };
    for (const STimeData& time : refused) {
        SCOPED_TRACE(testing::Message() << time.iYear << "-" << time.iMonth << "-" << time.iDay
                                        << " " << time.iHour << ":" << time.iMinute << ":"
                                        << time.iSecond);
        // Each case prepares its statement anew. The refused bind is never followed by a step, so
        // the insert does not run.
        ASSERT_EQ(database->Prepare("INSERT INTO times (t) VALUES (?);"), 0);
        EXPECT_EQ(database->Bind(0, ESqlTime, &time, false), KErrCryptoArgument);
    }
    // The edges that must pass: the first and the last year with four digits, and 2038-01-19
    // 03:14:08, one second more than a signed 32-bit count of seconds since 1970 can hold.
    const STimeData kept[] = {raw({0, 1, 1, 0, 0, 0}), raw({2038, 1, 19, 3, 14, 8}),
                              raw({9999, 12, 31, 23, 59, 59})};
    for (const STimeData& time : kept) {
        ASSERT_EQ(database->Prepare("INSERT INTO times (t) VALUES (?);"), 0);
        ASSERT_EQ(database->Bind(0, ESqlTime, &time, false), 0);
        ASSERT_EQ(database->Step(), 0);
    }
    ASSERT_EQ(database->Execute("SELECT t FROM times;"), 0);
    THeldPtr<CSqlCursor> cursor(database->CursorL());
    // The rows are expected in the order they were inserted, each read back from its text and
    // compared with the time that was bound.
    for (const STimeData& time : kept) {
        ASSERT_TRUE(cursor->HasRow());
        STimeData read;
        EXPECT_TRUE(cursor->CurrentRow()->TimeAt(0, read));
        EXPECT_EQ(read.Compare(time), 0);
        cursor->Next();
    }
    // Three rows and no more: none of the nine refused times left one behind.
    EXPECT_FALSE(cursor->HasRow());
}
