// The record file on real certificates: ids, byte-exact deletes, and files
// that are cut short, corrupt or held by another opener.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "kvcommon/errors.h"
#include "storagefixture.h"
#include "vaultine/certificateadapter.h"
#include "vaultine/crladapter.h"
#include "vaultine/errors.h"
#include "vaultine/fileoperator.h"

namespace {

// The name serves twice: it is the file's name in the work directory and is written at the head of
// each record. Its 20 characters fix the offsets used by the damage cases below.
constexpr char KCertificates[] = "CBaseX509Certificate";

// Runs a CFileOperator on the test's own work directory. The helpers reach the table both through
// the operator and as raw bytes, so a test can compare what is reported with what is on disk.
class RecordFile : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        iDirectory = WorkPath();
        iOperator.reset(CFileOperator::NewL(iHost.get(), iDirectory.c_str()));
    }

    // Each call parses the fixture into a fresh adapter that has no id yet. Tests delete through
    // such an adapter, so the stored record has to be found by its content, not by its id.
    THeldPtr<CCertificateDataAdapter> Certificate(const char* aName)
    {
        return THeldPtr<CCertificateDataAdapter>(
            CCertificateDataAdapter::NewFromDerL(*ToString(Fixture(aName)), iHost.get()));
    }
    // Saves the certificate and answers the id it got.
    TInt Save(const char* aName, TInt aExpected = 0)
    {
        THeldPtr<CCertificateDataAdapter> adapter = Certificate(aName);
        // Save writes the id into the adapter it is given. When saving fails the adapter keeps -1,
        // which is then what this helper answers.
        EXPECT_EQ(iOperator->Save(*adapter), aExpected) << aName;
        return adapter->Id();
    }
    std::string TableFile() const { return iWork + "/" + KCertificates; }
    Bytes Table() const { return ReadFile(TableFile()); }
    // Truncating first makes aBytes the whole file. The stream closes when the function returns,
    // so the operator finds the bytes written and the file not held.
    void SetTable(const Bytes& aBytes) const
    {
        std::ofstream file(TableFile(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
    }
    std::vector<TInt> Ids(TInt aExpected = 0)
    {
        CVector<TFieldValue>* keys = nullptr;
        EXPECT_EQ(iOperator->ListKeys(KCertificates, keys), aExpected);
        std::vector<TInt> ids;
        // A failed listing may leave keys null, so the loop tests for it and an empty vector is
        // answered.
        for (TInt i = 0; keys != nullptr && i < keys->Count(); ++i)
            ids.push_back(FieldInt(*keys->At(i)));
        ReleaseKeys(keys, IDataAdapter::EDataId);
        return ids;
    }
    TInt Fetch(TInt aId, THeldPtr<IDataAdapter>* aFound = nullptr)
    {
        IDataAdapter* found = nullptr;
        const TInt result = iOperator->FetchByKey(KCertificates, 13, IntField(aId), found);
        // Ownership is taken before the result is looked at, so an adapter that was found is
        // released even when the caller asked only for the result code.
        THeldPtr<IDataAdapter> held(found);
        if (aFound != nullptr)
            *aFound = std::move(held);
        return result;
    }

    std::u16string iDirectory;
    THeldPtr<CFileOperator> iOperator;
};

TEST_F(RecordFile, IdsAreTheLargestPlusOne)
{
    EXPECT_EQ(Ids(), std::vector<TInt>{});
    EXPECT_EQ(Save("a.der"), 1);
    EXPECT_EQ(Save("b.der"), 2);
    const Bytes before = Table();
    EXPECT_EQ(Save("a.der"), 1); // already stored: nothing written
    EXPECT_EQ(Table(), before);
    THeldPtr<CCertificateDataAdapter> a = Certificate("a.der");
    EXPECT_EQ(iOperator->Delete(*a), 0);
    EXPECT_EQ(iOperator->Delete(*a), KErrNotFound);
    // With id 1 deleted, the largest id left is 2, so the new record gets 3 and the gap at 1 stays
    // open.
    EXPECT_EQ(Save("c.der"), 3);
    EXPECT_EQ(Ids(), (std::vector<TInt>{2, 3}));

    // A record read back is the certificate, byte for byte.
    THeldPtr<IDataAdapter> found;
    ASSERT_EQ(Fetch(3, &found), 0);
    auto& certificate = dynamic_cast<CCertificateDataAdapter&>(*found);
    TInt error = -1;
    THeldPtr<CKVString> der(certificate.Certificate()->EncodingL(&error));
    EXPECT_EQ(ToBytes(*der), Fixture("c.der"));
    EXPECT_EQ(certificate.Id(), 3);
    EXPECT_EQ(Fetch(1), KErrNotFound);

    // Validity beyond 2038 comes back unchanged.
    EXPECT_EQ(Save("late.der"), 4);
    // The second fetch replaces the adapter that found held, so the reference certificate must not
    // be used from here on.
    ASSERT_EQ(Fetch(4, &found), 0);
    der.reset(dynamic_cast<CCertificateDataAdapter&>(*found).Certificate()->EncodingL(&error));
    EXPECT_EQ(ToBytes(*der), Fixture("late.der"));
}

TEST_F(RecordFile, DeletingShiftsTheTailByteForByte)
{
    std::vector<Bytes> records;
    for (const char* name : {"a.der", "b.der", "c.der"}) {
        const Bytes before = Table();
        Save(name);
        const Bytes after = Table();
        // A save appends, so the bytes beyond the former size are exactly the new record. This
        // yields each record without knowing its layout.
        records.emplace_back(after.begin() + std::ptrdiff_t(before.size()), after.end());
    }
    THeldPtr<CCertificateDataAdapter> b = Certificate("b.der");
    ASSERT_EQ(iOperator->Delete(*b), 0);
    // With the middle record gone, the file must be the first record followed directly by the
    // third, its id and all other bytes unchanged.
    Bytes expected = records[0];
    expected.insert(expected.end(), records[2].begin(), records[2].end());
    EXPECT_EQ(Table(), expected);
    THeldPtr<CCertificateDataAdapter> c = Certificate("c.der");
    ASSERT_EQ(iOperator->Delete(*c), 0);
    EXPECT_EQ(Table(), records[0]);
}

TEST_F(RecordFile, DamagedFilesGiveTheirErrorsAndLoseNoEarlierRecord)
{
    Save("a.der");
    // With one record stored, the file's size is also the offset at which the second record will
    // start.
    const TInt firstLength = TInt(Table().size());
    Save("b.der");
    const Bytes whole = Table();
    struct TCase
    {
        const char* iName;
        void (*iDamage)(Bytes&, TInt aFirst);
        TInt iListResult;
    };
    // The name starts 4 bytes into a record and is 20 long, so offset 4 hits its first letter and
    // offset 24 the first byte after it, the version.
    const TCase cases[] = {
        {"another table's name",
         [](Bytes& f, TInt first) { f[std::size_t(first) + 4] = 'X'; }, KErrStorageWrongTable},
        {"a version that makes no certificate",
         [](Bytes& f, TInt first) { f[std::size_t(first) + 24] = 200; }, KErrStorageRead},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        Bytes damaged = whole;
        c.iDamage(damaged, firstLength);
        SetTable(damaged);
        // Listing is all or nothing: on a damaged record it returns the error and no ids, not even
        // that of the intact first record.
        EXPECT_EQ(Ids(c.iListResult), std::vector<TInt>{});
        CVector<IDataAdapter*>* found = CVector<IDataAdapter*>::NewL(0, 5);
        // A search structure without criteria matches every record, so only the damage can limit
        // what is found.
        THeldPtr<CSearchStructure> all(CSearchStructure::NewL());
        EXPECT_EQ(iOperator->Search(KCertificates, *all, *found), c.iListResult);
        EXPECT_EQ(found->Count(), 1); // the record before the damage
        ReleaseAdapterList(found);
        // The fetch of id 1 ends at the first record and never meets the damage. The fetch of id 2
        // does meet it, yet answers not found instead of the listing's error.
        EXPECT_EQ(Fetch(1), 0);
        EXPECT_EQ(Fetch(2), KErrNotFound);
    }
}

// A write cut off by a crash or a full disk leaves part of a record at the
// end. Every operation reads up to the last whole record, and the next save
// writes in place of the part, so the table stays in use.
TEST_F(RecordFile, ARecordCutShortAtTheEndIsSkippedAndReplaced)
{
    Save("a.der");
    const Bytes first = Table();
    Save("b.der");
    const Bytes whole = Table();
    // Both records are whole here, so the difference in size is the length of the second one.
    const std::size_t secondLength = whole.size() - first.size();
    struct TCase
    {
        const char* iName;
        std::size_t iKept; // bytes of the second record left
        TInt iPatchAt = -1; // a byte of the second record set to 0x7F
    };
    // The name's length ends with the fourth byte, so 3 kept bytes cut it and 4 just complete it.
    // Ten kept bytes hold 6 of the name's 20 letters, and 60 reach beyond the name's end at 24.
    // The last case keeps every byte but raises the length's last byte, so that the name seems to
    // run past the file's end.
    const TCase cases[] = {
        {"one byte", 1},
        {"two bytes", 2},
        {"inside the name's length", 3},
        {"the name's length", 4},
        {"inside the name", 10},
        {"inside a column", 60},
        {"all but the last byte", secondLength - 1},
        {"a length past the end", secondLength, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        Bytes torn(whole.begin(), whole.begin() + std::ptrdiff_t(first.size() + c.iKept));
        if (c.iPatchAt >= 0)
            torn[first.size() + std::size_t(c.iPatchAt)] = 0x7F;
        SetTable(torn);
        // Unlike a corrupt record, a partial one at the end is no error: listing returns 0 and the
        // ids before it.
        EXPECT_EQ(Ids(), std::vector<TInt>{1});
        CVector<IDataAdapter*>* found = CVector<IDataAdapter*>::NewL(0, 5);
        THeldPtr<CSearchStructure> all(CSearchStructure::NewL());
        EXPECT_EQ(iOperator->Search(KCertificates, *all, *found), 0);
        EXPECT_EQ(found->Count(), 1);
        ReleaseAdapterList(found);
        EXPECT_EQ(Fetch(1), 0);
        EXPECT_EQ(Fetch(2), KErrNotFound);

        // The next save takes the part's place.
        EXPECT_EQ(Save("b.der"), 2);
        // Equality with the undamaged file shows that the new record starts where the partial one
        // did, and that no stray bytes remain behind it.
        EXPECT_EQ(Table(), whole);

        // A delete keeps the records around the part.
        SetTable(torn);
        THeldPtr<CCertificateDataAdapter> a = Certificate("a.der");
        EXPECT_EQ(iOperator->Delete(*a), 0);
        EXPECT_EQ(Ids(), std::vector<TInt>{});
        // No whole record is left after the delete, so numbering starts at 1 again; the partial
        // record's id does not count.
        EXPECT_EQ(Save("c.der"), 1);
        EXPECT_EQ(Ids(), std::vector<TInt>{1});
    }
}

// A delete writes the table anew beside the old file and renames it over,
// so the old file is never half rewritten.
TEST_F(RecordFile, ADeleteReplacesTheFileWhole)
{
    for (const char* name : {"a.der", "b.der", "c.der"})
        Save(name);
    const Bytes before = Table();
    const std::string held = iWork + "/held";
    // The hard link is a second name for the same file. A delete that rewrote the file in place
    // would change what is read through it, while a rename leaves it on the old content.
    ASSERT_EQ(::link(TableFile().c_str(), held.c_str()), 0);
    THeldPtr<CCertificateDataAdapter> b = Certificate("b.der");
    ASSERT_EQ(iOperator->Delete(*b), 0);
    EXPECT_EQ(ReadFile(held), before);
    EXPECT_EQ(Ids(), (std::vector<TInt>{1, 3}));
    EXPECT_EQ(ReadFile(TableFile() + CImplFileStream::KReplacementSuffix), Bytes{});

    // When the new file cannot be made, the table stays as it was.
    const Bytes kept = Table();
    // A directory that occupies the replacement's name makes creating the file fail, even for a
    // user whom permissions would not stop.
    ASSERT_EQ(::mkdir((TableFile() + CImplFileStream::KReplacementSuffix).c_str(), 0700), 0);
    THeldPtr<CCertificateDataAdapter> a = Certificate("a.der");
    EXPECT_EQ(iOperator->Delete(*a), KErrStorageWrite);
    EXPECT_EQ(Table(), kept);
}

TEST_F(RecordFile, AWriteThatFailsPartWayLeavesTheFileAsItWas)
{
    Save("a.der");
    const Bytes before = Table();
    // Let the file grow by only a few bytes, so the next record's write is
    // cut in the middle.
    struct sigaction ignore {}, previous {};
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with an error that the operator can handle.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit {}, saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    // Forty more bytes take in the 24 up to the end of the name and 16 of what follows, so the
    // write stops inside the record. Only the soft limit is lowered, which is why it can be raised
    // again afterwards.
    limit.rlim_cur = before.size() + 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is only collected here and checked once the limit is restored, because the limit
    // holds for every file the process writes, a redirected test log included.
    const TInt result = [&] {
        THeldPtr<CCertificateDataAdapter> b = Certificate("b.der");
        return iOperator->Save(*b);
    }();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(result, KErrStorageWrite);
    // The bytes that did fit under the limit have to be taken away again, or the file would be
    // longer than before.
    EXPECT_EQ(Table(), before);
    EXPECT_EQ(Save("b.der"), 2);
    EXPECT_EQ(Ids(), (std::vector<TInt>{1, 2}));
}

TEST_F(RecordFile, AHeldFileIsRefused)
{
    Save("a.der");
    THeldPtr<CImplFileStream> holder(CImplFileStream::NewL(iHost.get()));
    const std::u16string path = WorkPath(KCertificates);
    // Opening for reading is enough to keep others out: both the save, which writes, and the
    // listing, which only reads, are refused below.
    ASSERT_EQ(holder->OpenL(path.c_str(), EOpenRead), 0);
    EXPECT_EQ(Save("b.der", KErrStorageOpen), -1);
    EXPECT_EQ(Ids(KErrStorageOpen), std::vector<TInt>{});
    holder.reset();
    EXPECT_EQ(Save("b.der"), 2);
}

TEST_F(RecordFile, SearchesAndKeepsTablesApart)
{
    Save("a.der");
    Save("q.der");
    TInt error = 0;
    THeldPtr<CCRLDataAdapter> crl(
        CCRLDataAdapter::NewFromDerL(*ToString(Fixture("crl.der")), iHost.get(), error));
    ASSERT_EQ(iOperator->Save(*crl), 0);
    // Two certificates are stored already, yet the first CRL gets id 1, as each table numbers its
    // own records.
    EXPECT_EQ(crl->Id(), 1);
    IDataAdapter* found = nullptr;
    // The id is column 9 in a CRL, where a certificate has it in column 13.
    ASSERT_EQ(iOperator->FetchByKey("CAsn1Crl", 9, IntField(1), found), 0);
    THeldPtr<IDataAdapter> held(found);
    EXPECT_TRUE(found->IsEqual(*crl));

    THeldPtr<CCertificateDataAdapter> q = Certificate("q.der");
    TFieldValue subject = nullptr;
    ASSERT_EQ(q->GetField(subject, 8), 0);
    // GetField hands over a string that the caller must release, so it is held until the end of
    // the test. The criterion below works on its own copy.
    THeldPtr<CKVString> heldSubject(static_cast<CKVString*>(subject));
    THeldPtr<CSearchStructure> search(CSearchStructure::NewL());
    search->AddCriterionL(8, IDataAdapter::EDataBytes, subject);
    CVector<IDataAdapter*>* list = CVector<IDataAdapter*>::NewL(0, 5);
    EXPECT_EQ(iOperator->Search(KCertificates, *search, *list), 0);
    EXPECT_EQ(iOperator->Search(KCertificates, *search, *list), 0); // equal ones not repeated
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(dynamic_cast<CObjectAdapter&>(**list->At(0)).Id(), 2);
    ReleaseAdapterList(list);

    // Only our own tables reach the file system.
    CVector<TFieldValue>* keys = nullptr;
    // The name is refused before a list is made, so keys stays null and there is nothing to
    // release.
    EXPECT_EQ(iOperator->ListKeys("../escape", keys), KErrStorageOpen);
    EXPECT_EQ(keys, nullptr);
}

} // namespace
