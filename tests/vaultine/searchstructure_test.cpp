/*
 * Checks how a search structure decides whether an adapter matches, using one real certificate and
 * one real CRL. Criteria pair a column and a type with a value; the structure copies the value
 * when it is added, and matching compares the copies with the adapter's columns. Further tests
 * cover time values, the ready-made search that identifies an adapter by its SHA-1 column, and
 * running out of memory while a criterion is added. The adapters must be released before the base
 * fixture is torn down.
 */
#include "allocfail.h"
#include "storagefixture.h"
#include "vaultine/certificateadapter.h"
#include "vaultine/crladapter.h"
#include "vaultine/searchstructure.h"
#include "vaultine/timeobject.h"

namespace {

class Search : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        iCertificate.reset(
            CCertificateDataAdapter::NewFromDerL(*ToString(Fixture("a.der")), iHost.get()));
        TInt error = 0;
        iCrl.reset(CCRLDataAdapter::NewFromDerL(*ToString(Fixture("crl.der")), iHost.get(), error));
        ASSERT_TRUE(iCrl);
    }
    // The adapters' objects live in the module the host unloads.
    void TearDown() override
    {
        iCertificate.reset();
        iCrl.reset();
        StorageTest::TearDown();
    }
    // Fits only columns that hold byte strings, as the value is cast without a check. The caller
    // owns the string returned.
    THeldPtr<CKVString> Bytes(IDataAdapter& aAdapter, TInt aColumn)
    {
        TFieldValue value = nullptr;
        EXPECT_EQ(aAdapter.GetField(value, aColumn), 0);
        return THeldPtr<CKVString>(static_cast<CKVString*>(value));
    }

    THeldPtr<CCertificateDataAdapter> iCertificate;
    THeldPtr<CCRLDataAdapter> iCrl;
};

TEST_F(Search, CriteriaByTypeAndColumn)
{
    // Without criteria nothing can fail, so both kinds of adapter match. An order of -1 means that
    // none was asked for.
    THeldPtr<CSearchStructure> none(CSearchStructure::NewL());
    EXPECT_TRUE(none->Matches(*iCertificate));
    EXPECT_TRUE(none->Matches(*iCrl));
    EXPECT_EQ(none->OrderBy(), -1);

    THeldPtr<CKVString> subject = Bytes(*iCertificate, 8);
    // This second copy can be altered after the criterion is added, without touching the string
    // read from the certificate.
    THeldPtr<CBufData> given(CBufData::NewFromDataL(subject->Ptr(), subject->Length()));
    THeldPtr<CSearchStructure> bySubject(CSearchStructure::NewL());
    bySubject->AddCriterionL(8, IDataAdapter::EDataBytes, given.get());
    given->Ptr()[0] ^= 0xFF; // the criterion holds its own copy
    EXPECT_TRUE(bySubject->Matches(*iCertificate));
    EXPECT_TRUE(bySubject->HasField(8));
    EXPECT_FALSE(bySubject->HasField(5));
    bySubject->AddCriterionL(0, IDataAdapter::EDataInt, IntField(2));
    EXPECT_TRUE(bySubject->Matches(*iCertificate));
    // Criteria on the same column add up instead of replacing each other, and all must hold.
    // Column 0 equals 2 and so cannot also be 1, which makes the whole search fail.
    bySubject->AddCriterionL(0, IDataAdapter::EDataInt, IntField(1));
    EXPECT_FALSE(bySubject->Matches(*iCertificate));
    EXPECT_EQ(bySubject->Count(), 3);
    EXPECT_EQ(FieldInt(bySubject->ValueAt(2)), 1);

    // Column 19 is a digest of a certificate and past the end of a CRL.
    THeldPtr<CKVString> ripemd = Bytes(*iCertificate, 19);
    THeldPtr<CSearchStructure> byDigest(CSearchStructure::NewL());
    byDigest->AddCriterionL(19, IDataAdapter::EDataBytes, ripemd.get());
    EXPECT_TRUE(byDigest->Matches(*iCertificate));
    // A column the adapter does not have counts as a mismatch and raises no error, so one search
    // can be tried on adapters of either kind.
    EXPECT_FALSE(byDigest->Matches(*iCrl));

    // A type that differs from the column's fails.
    THeldPtr<CSearchStructure> wrongType(CSearchStructure::NewL());
    wrongType->AddCriterionL(8, IDataAdapter::EDataInt, IntField(0));
    EXPECT_FALSE(wrongType->Matches(*iCertificate));
}

TEST_F(Search, TimeCriteriaIgnoreSubsecondsAndFormat)
{
    TFieldValue value = nullptr;
    ASSERT_EQ(iCrl->GetField(value, 3), 0);
    THeldPtr<CTimeObject> update(static_cast<CTimeObject*>(value));
    STimeData f;
    update->GetFields(f);
    // Agrees with the CRL's update time down to the second but carries 999 as its subseconds.
    THeldPtr<CTimeObject> same(
        CTimeObject::NewWithFormatL(f.iYear, f.iMonth, f.iDay, f.iHour, f.iMinute, f.iSecond, 999, 1));
    THeldPtr<CSearchStructure> search(CSearchStructure::NewL());
    search->AddCriterionL(3, IDataAdapter::EDataTime, same.get());
    // The criterion's copy is kept to whole seconds, so the 999 given above cannot spoil the
    // match.
    EXPECT_EQ(static_cast<CTimeObject*>(search->ValueAt(0))->Format(), ETimeGeneralizedSeconds);
    EXPECT_TRUE(search->Matches(*iCrl));
    // The remainder keeps the second in range: 59 becomes 0, which still differs from 59.
    THeldPtr<CTimeObject> other(
        CTimeObject::NewL(f.iYear, f.iMonth, f.iDay, f.iHour, f.iMinute, (f.iSecond + 1) % 60, 0));
    THeldPtr<CSearchStructure> miss(CSearchStructure::NewL());
    miss->AddCriterionL(3, IDataAdapter::EDataTime, other.get());
    EXPECT_FALSE(miss->Matches(*iCrl));
}

TEST_F(Search, AdapterSearchIsTheSha1Column)
{
    // The structure picks the column from the adapter's kind: 14 for a certificate and 10 for a
    // CRL. The value is the digest of the whole encoding, so another certificate does not match.
    THeldPtr<CDataAdapterSearchStructure> certificate(CDataAdapterSearchStructure::NewL(*iCertificate));
    ASSERT_EQ(certificate->Count(), 1);
    EXPECT_EQ(certificate->FieldAt(0), 14);
    EXPECT_EQ(certificate->TypeAt(0), IDataAdapter::EDataBytes);
    EXPECT_EQ(ToBytes(*static_cast<CKVString*>(certificate->ValueAt(0))),
              OpenSslDigest("SHA1", Fixture("a.der")));
    THeldPtr<CDataAdapterSearchStructure> crl(CDataAdapterSearchStructure::NewL(*iCrl));
    EXPECT_EQ(crl->FieldAt(0), 10);
    EXPECT_TRUE(certificate->Matches(*iCertificate));
    THeldPtr<CCertificateDataAdapter> other(
        CCertificateDataAdapter::NewFromDerL(*ToString(Fixture("b.der")), iHost.get()));
    EXPECT_FALSE(certificate->Matches(*other));
}

TEST_F(Search, AddingACriterionShortOfMemoryLeavesTheStructureAsItWas)
{
    THeldPtr<CSearchStructure> search(CSearchStructure::NewL());
    search->AddCriterionL(0, IDataAdapter::EDataInt, IntField(2));
    search->AddCriterionL(0, IDataAdapter::EDataInt, IntField(2));
    THeldPtr<CKVString> subject = Bytes(*iCertificate, 8);
    // The second function checks that the count is still 2 when an attempt has failed. The count
    // of 3 afterwards shows that the attempt which got through added its criterion exactly once.
    kvtest::RunWithAllocFailures(
        [&] { search->AddCriterionL(8, IDataAdapter::EDataBytes, subject.get()); },
        [&] { EXPECT_EQ(search->Count(), 2); });
    EXPECT_EQ(search->Count(), 3);
    EXPECT_TRUE(search->Matches(*iCertificate));
}

} // namespace
