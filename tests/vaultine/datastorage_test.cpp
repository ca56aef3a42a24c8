// The storage object as a client gets it: made by the host from the plug-in,
// over no back-end, the record files, SQLite, or both.
#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <string>

#include "allocfail.h"
#include "cryptoapi/errors.h"
#include "datastoragefixture.h"
#include "kvcommon/leave.h"

namespace {

TEST(DataStorageModule, TableAnswersOnlyItsNameWithItsLength)
{
    const std::string path = std::string(LINDOR_MODULE_DIR) + "/libvaultine.so";
    // Opened directly, without the host, so that the exported function can be asked with names and
    // lengths the host would not use.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* lookUp = reinterpret_cast<TGetCryptoObjectFunction>(dlsym(library, KGetCryptoObjectExport));
    ASSERT_NE(lookUp, nullptr);

    // The length counts the terminating null: DataStorage has 11 letters, so 12 matches and 11
    // does not. A null name asks for the whole table, which is one row. The other names differ in
    // the last letter, in length or altogether.
    const struct
    {
        const char* iName;
        TInt iLength;
        TInt iRows;
    } cases[] = {
        {nullptr, 0, 1},         {"DataStorage", 12, 1}, {"DataStorage", 11, 0},
        {"DataStoragf", 12, 0},  {"DataStorage!", 13, 0}, {"NetworkDownload", 16, 0},
    };
    for (const auto& c : cases) {
        TOwned<CCryptoArray> rows(lookUp(c.iName, c.iLength));
        // A name that is not in the table gives an empty array, not null.
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->Count(), c.iRows) << (c.iName ? c.iName : "null") << " " << c.iLength;
        if (c.iRows == 0)
            continue;
        const CCryptoObjectInfo* row = rows->At(0);
        TInt length = 0;
        EXPECT_STREQ(row->Name(&length), "DataStorage");
        EXPECT_EQ(length, 12);
        EXPECT_EQ(row->Oid(&length), nullptr);
        EXPECT_EQ(row->Type(), ECryptoTypeDataStorage);
        // The id by which the tests below have the host make the object.
        EXPECT_EQ(row->Id(), 41);
        EXPECT_NE(row->Factory(), nullptr);
    }
    // The rows of each pass are released by now. Objects made by the library must be gone before
    // it is unloaded.
    dlclose(library);
}

TEST_F(DataStorageTest, HostMakesItByIdAndByName)
{
    TStorage storage = NewStorage();
    ASSERT_NE(storage, nullptr);
    TInt length = 0;
    EXPECT_STREQ(storage->Name(&length), "DataStorage");
    EXPECT_EQ(length, 12);
    EXPECT_EQ(storage->Type(), ECryptoTypeDataStorage);
    EXPECT_EQ(storage->Host(), iHost.get());

    TOwned<CBaseCryptoObject> byName(
        iHost->CreateObjectByNameL("DataStorage", 12, ECryptoTypeDataStorage));
    EXPECT_NE(dynamic_cast<CBaseDataStorage*>(byName.get()), nullptr);
    // The id is right but the type is not. The host must compare both, and answers null rather
    // than an object of another type.
    EXPECT_EQ(TOwned<CBaseCryptoObject>(iHost->CreateObjectL(41, ECryptoTypeNetwork)), nullptr);
}

TEST_F(DataStorageTest, WithoutBackEndsTheCacheAloneAnswers)
{
    TStorage storage = NewStorage();
    const Bytes a = Fixture("a.der");
    TInt id = 0;
    {
        CBaseCertificate* loaded = nullptr;
        ASSERT_EQ(storage->LoadCertificateFile(
                      (std::u16string(iFixtures.begin(), iFixtures.end()) + u"/a.der").c_str(),
                      loaded),
                  KErrNone);
        // Owned in this inner scope only. The certificate loaded here is released before the
        // searches below, so what they find must be held by the storage object itself.
        TOwned<CBaseCertificate> certificate(loaded);
        ASSERT_EQ(storage->SaveCertificate(*certificate, id), KErrNone);
    }
    // The save succeeds, but only a back-end hands out ids. Without one the id is set to -1, so
    // KErrNone alone does not mean that the certificate was written anywhere.
    EXPECT_EQ(id, -1);

    const THeldPtr<CBufData> sha1 = ToString(OpenSslDigest("SHA1", a));
    // Reset to 0 so that the -1 checked next must come from the search.
    id = 0;
    EXPECT_EQ(storage->FindCertificateBySha1Data(*sha1, id), KErrNone);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(Find(*storage, a), -1);
    const Bytes b = Fixture("b.der");
    EXPECT_EQ(Find(*storage, b), KErrNotFound);
    // The cache gives no id; nothing is found by one.
    EXPECT_EQ(Stored(*storage, -1), Bytes());
    // Listing asks the back-ends only, so a certificate held in the cache does not appear.
    EXPECT_TRUE(CertificateIds(*storage).empty());
}

TEST_F(DataStorageTest, FileAccessModesDecideWhatIsReadAndWritten)
{
    const Bytes a = Fixture("a.der");
    const Bytes b = Fixture("b.der");
    const struct
    {
        TInt iMode;
        bool iReadsEarlier;
        bool iWritesNew;
    } cases[] = {
        {EStorageFetch, true, false}, {EStorageSave, false, true},
        {EStorageFetchAndSave, true, true}, {0, false, false}, {4, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iMode);
        const std::string directory = "mode" + std::to_string(c.iMode);
        // Each mode gets a directory of its own, filled through a storage object with full access.
        // That object is a temporary and is gone before the one under test opens the same files.
        const TInt earlier = Add(*FileStorage(directory, EStorageFetchAndSave), a);
        ASSERT_GE(earlier, 0);

        TStorage storage = FileStorage(directory, c.iMode);
        EXPECT_EQ(Stored(*storage, earlier) == a, c.iReadsEarlier);
        // Add gives an id of 0 or more only when a back-end wrote the record. In fetch mode the
        // certificate reaches the cache at best, which gives no id.
        EXPECT_EQ(Add(*storage, b) >= 0, c.iWritesNew);
        // Looks through a new storage object, whose cache is empty, so the answer tells what is in
        // the files and not what the writer remembers.
        EXPECT_EQ(Find(*FileStorage(directory, EStorageFetch), b) >= 0, c.iWritesNew);
    }
}

TEST_F(DataStorageTest, OpeningAgainReplacesTheFileBackEnd)
{
    const Bytes a = Fixture("a.der");
    const Bytes b = Fixture("b.der");
    TStorage storage = NewStorage();
    std::system(("mkdir -p " + iWork + "/one " + iWork + "/two").c_str());
    // The directory texts are temporaries: the storage object keeps its own.
    storage->OpenFileStorage(WorkPath("one").c_str(), EStorageFetchAndSave);
    // The same directory a second time. Were the back-end added instead of replaced, the one
    // certificate would be saved and listed twice below.
    storage->OpenFileStorage(WorkPath("one").c_str(), EStorageFetchAndSave);
    const TInt id = Add(*storage, a);
    ASSERT_GE(id, 0);
    EXPECT_EQ(CertificateIds(*storage), std::vector<TInt>{id});

    storage->OpenFileStorage(WorkPath("two").c_str(), EStorageFetchAndSave);
    // The files in one are no longer asked, and nothing has been saved in two yet.
    EXPECT_TRUE(CertificateIds(*storage).empty());
    ASSERT_GE(Add(*storage, b), 0);
    // Reading each directory separately shows where b.der went: the replaced back-end must receive
    // no more writes.
    EXPECT_EQ(Find(*FileStorage("one", EStorageFetch), b), KErrNotFound);
    EXPECT_GE(Find(*FileStorage("two", EStorageFetch), b), 0);
    // A null directory changes nothing.
    storage->OpenFileStorage(nullptr, EStorageFetchAndSave);
    EXPECT_EQ(CertificateIds(*storage).size(), 1u);
}

// A replacement that runs out of memory leaves the old back-end attached.
TEST_F(DataStorageTest, ReplacingABackEndSurvivesAllocationFailures)
{
    const Bytes a = Fixture("a.der");
    const std::string oldSql = SqlPath("old.db");
    const std::string newSql = SqlPath("new.db");
    std::system(("mkdir -p " + iWork + "/new").c_str());
    // Paths and directories for the new back-end are made ahead of the failing passes, so that
    // those passes exercise the opening itself. The old back-end is opened outside them and can
    // build its path on the spot.
    const std::u16string newFiles = WorkPath("new");
    const struct
    {
        const char* iName;
        std::function<void(CBaseDataStorage&)> iOpenOld;
        std::function<void(CBaseDataStorage&)> iOpenNew;
    } cases[] = {
        {"files",
         [&](CBaseDataStorage& aStorage) {
             std::system(("mkdir -p " + iWork + "/old").c_str());
             aStorage.OpenFileStorage(WorkPath("old").c_str(), EStorageFetchAndSave);
         },
         [&](CBaseDataStorage& aStorage) {
             aStorage.OpenFileStorage(newFiles.c_str(), EStorageFetchAndSave);
         }},
        {"sql",
         [&](CBaseDataStorage& aStorage) {
             ASSERT_EQ(aStorage.OpenSqlStorage(EStorageFetchAndSave, oldSql.c_str(), nullptr,
                                               nullptr),
                       KErrNone);
         },
         [&](CBaseDataStorage& aStorage) {
             // A shortage of memory has to come out as a leave here. An error result would fail
             // this assertion in the middle of a failing pass.
             ASSERT_EQ(aStorage.OpenSqlStorage(EStorageFetchAndSave, newSql.c_str(), nullptr,
                                               nullptr),
                       KErrNone);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iName);
        TStorage storage = NewStorage();
        c.iOpenOld(*storage);
        const TInt id = Add(*storage, a);
        // After each failed pass the old back-end must still list its certificate. Once a pass
        // succeeds the new, empty one has taken its place, hence the empty list below.
        const int failures = kvtest::RunWithAllocFailures(
            [&] { c.iOpenNew(*storage); },
            [&] { EXPECT_EQ(CertificateIds(*storage), std::vector<TInt>{id}); });
        // Makes sure that at least one allocation did fail. Otherwise the check of the old
        // back-end would not have run and the test would pass without showing anything.
        EXPECT_GT(failures, 0);
        EXPECT_TRUE(CertificateIds(*storage).empty());
    }
}

TEST_F(DataStorageTest, SqlStorageInBothTextForms)
{
    const Bytes a = Fixture("a.der");
    const Bytes q = Fixture("q.der");
    // Accented letters in the directory name make the two text forms differ: the narrow path and
    // the UTF-16 path must lead to the same database file.
    std::system(("mkdir -p '" + iWork + "/d\u00e9p\u00f4t'").c_str());
    const std::string path = SqlPath("d\u00e9p\u00f4t/store.db");
    // Preset to -2, because -1 is a value that a save without a back-end really gives.
    TInt a_id = -2;
    TInt q_id = -2;
    {
        // The writer is closed at the end of this scope, before the reader opens the database.
        TStorage writer = NewStorage();
        ASSERT_EQ(writer->OpenSqlStorage(EStorageFetchAndSave, path.c_str(), nullptr, nullptr),
                  KErrNone);
        a_id = Add(*writer, a);
        q_id = Add(*writer, q);
        EXPECT_EQ(Add(*writer, a), a_id);
    }
    ASSERT_GE(a_id, 0);
    ASSERT_GE(q_id, 0);
    EXPECT_NE(a_id, q_id);

    TStorage reader = NewStorage();
    const std::u16string wide = WorkPath() + u"/d\u00e9p\u00f4t/store.db";
    // A new object with an empty cache, opened for fetching only: what it returns has been read
    // from the database through the wide path.
    ASSERT_EQ(reader->OpenSqlStorageW(EStorageFetch, wide.c_str(), nullptr, nullptr), KErrNone);
    EXPECT_EQ(Stored(*reader, a_id), a);
    EXPECT_EQ(Stored(*reader, q_id), q);
    std::vector<TInt> ids = CertificateIds(*reader);
    std::sort(ids.begin(), ids.end());
    // Sorted before comparing, as the order in which the database lists its ids is not part of
    // what is checked.
    EXPECT_EQ(ids, (std::vector<TInt>{std::min(a_id, q_id), std::max(a_id, q_id)}));
}

TEST_F(DataStorageTest, FailedSqlOpenKeepsTheFileBackEnd)
{
    const Bytes a = Fixture("a.der");
    TStorage storage = FileStorage("files", EStorageFetchAndSave);
    const TInt id = Add(*storage, a);
    // SQLite creates a database file when there is none, but not the directories above it, so this
    // open fails.
    const std::string missing = iWork + "/no/such/dir/store.db";
    EXPECT_LT(storage->OpenSqlStorage(EStorageFetchAndSave, missing.c_str(), nullptr, nullptr), 0);
    // Without a path the call is refused as an argument error, in both text forms, even though
    // another text argument is given.
    EXPECT_EQ(storage->OpenSqlStorage(EStorageFetchAndSave, nullptr, "x", nullptr),
              KErrCryptoArgument);
    EXPECT_EQ(storage->OpenSqlStorageW(EStorageFetchAndSave, nullptr, u"x", nullptr),
              KErrCryptoArgument);
    // The failed back-end is in no list: the record file alone answers.
    EXPECT_EQ(CertificateIds(*storage), std::vector<TInt>{id});
    // The record file is still attached for saving too: the certificate is recognised and keeps
    // its id.
    EXPECT_EQ(Add(*storage, a), id);
    EXPECT_EQ(Find(*storage, Fixture("b.der")), KErrNotFound);
}

TEST_F(DataStorageTest, BothBackEndsHoldWhatIsSaved)
{
    const Bytes a = Fixture("a.der");
    const std::string path = SqlPath("both.db");
    TStorage storage = FileStorage("both", EStorageFetchAndSave);
    ASSERT_EQ(storage->OpenSqlStorage(EStorageFetchAndSave, path.c_str(), nullptr, nullptr),
              KErrNone);
    ASSERT_GE(Add(*storage, a), 0);
    // One save, two records: the certificate is listed once by each back-end.
    EXPECT_EQ(CertificateIds(*storage).size(), 2u);

    TStorage sqlOnly = NewStorage();
    ASSERT_EQ(sqlOnly->OpenSqlStorage(EStorageFetch, path.c_str(), nullptr, nullptr), KErrNone);
    // Each back-end is opened by itself here, so neither can answer for the other.
    EXPECT_GE(Find(*sqlOnly, a), 0);
    EXPECT_GE(Find(*FileStorage("both", EStorageFetch), a), 0);

    CBaseCertificate* copy = nullptr;
    ASSERT_EQ(storage->GetCertificate(CertificateIds(*storage)[0], copy), KErrNone);
    TOwned<CBaseCertificate> certificate(copy);
    // The certificate is matched by its content and not by an id, and one call removes the record
    // from both back-ends.
    EXPECT_EQ(storage->DeleteCertificate(*certificate), KErrNone);
    EXPECT_TRUE(CertificateIds(*storage).empty());
    // Another storage object instead of sqlOnly, which has found the certificate before and could
    // answer from its cache.
    TStorage coldSql = NewStorage();
    ASSERT_EQ(coldSql->OpenSqlStorage(EStorageFetch, path.c_str(), nullptr, nullptr), KErrNone);
    EXPECT_EQ(Find(*coldSql, a), KErrNotFound);
    EXPECT_EQ(Find(*FileStorage("both", EStorageFetch), a), KErrNotFound);
}

TEST_F(DataStorageTest, LoadingFilesHandsOutOnlyWhatParses)
{
    // The shell writes one file with text that is no certificate and one of zero length. Both can
    // be opened, so they must fail in parsing and not with KErrStorageOpen.
    std::system(("printf 'not a certificate' > " + iWork + "/text.der; : > " + iWork +
                 "/empty.der")
                    .c_str());
    const std::u16string fixtures(iFixtures.begin(), iFixtures.end());
    TStorage storage = NewStorage();
    // The last two rows swap the kinds: a CRL is not accepted as a certificate, nor a certificate
    // as a CRL, although both files are valid in themselves.
    const struct
    {
        std::u16string iPath;
        bool iCertificate; // else a CRL
        TInt iExpected;    // 0, KErrStorageOpen, or 1 for any parse error
    } cases[] = {
        {fixtures + u"/a.der", true, KErrNone},
        {fixtures + u"/crl.der", false, KErrNone},
        {WorkPath("missing.der"), true, KErrStorageOpen},
        {WorkPath("missing.der"), false, KErrStorageOpen},
        {WorkPath(), true, KErrStorageOpen}, // a directory
        {WorkPath("text.der"), true, 1},
        {WorkPath("empty.der"), false, 1},
        {fixtures + u"/crl.der", true, 1},
        {fixtures + u"/a.der", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.iPath.begin(), c.iPath.end()));
        // Either kind of result ends up here, so that ownership and the final check are written
        // once for both.
        CBaseCryptoObject* object = nullptr;
        TInt result = 0;
        if (c.iCertificate) {
            CBaseCertificate* certificate = nullptr;
            result = storage->LoadCertificateFile(c.iPath.c_str(), certificate);
            object = certificate;
        } else {
            CBaseCrl* crl = nullptr;
            result = storage->LoadCrlFile(c.iPath.c_str(), crl);
            object = crl;
        }
        TOwned<CBaseCryptoObject> owned(object);
        if (c.iExpected == 1) {
            EXPECT_LT(result, 0);
            EXPECT_NE(result, KErrStorageOpen);
        } else {
            EXPECT_EQ(result, c.iExpected);
        }
        // Holds in both directions: success hands out an object, and a failure leaves the pointer
        // null so that the caller has nothing to release.
        EXPECT_EQ(object != nullptr, result == KErrNone);
    }
}

TEST_F(DataStorageTest, AddGetAndDeleteCertificatesAndCrls)
{
    const Bytes a = Fixture("a.der");
    const Bytes crl = Fixture("crl.der");
    const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
    TStorage storage = FileStorage("store", EStorageFetchAndSave);

    TInt id = -2;
    // Input that does not parse is refused before anything is stored: the id keeps its -2 and the
    // list stays empty. The same goes for a valid certificate passed as a CRL.
    EXPECT_LT(storage->AddCertificate(junk.data(), TInt(junk.size()), id), 0);
    EXPECT_LT(storage->AddCrl(junk.data(), TInt(junk.size()), id), 0);
    EXPECT_LT(storage->AddCrl(a.data(), TInt(a.size()), id), 0);
    EXPECT_EQ(id, -2);
    EXPECT_TRUE(CertificateIds(*storage).empty());

    const TInt certificateId = Add(*storage, a);
    TInt crlId = -2;
    ASSERT_EQ(storage->AddCrl(crl.data(), TInt(crl.size()), crlId), KErrNone);
    TInt again = -2;
    // Adding the same CRL twice stores it once and returns the first id.
    ASSERT_EQ(storage->AddCrl(crl.data(), TInt(crl.size()), again), KErrNone);
    EXPECT_EQ(again, crlId);

    // Read back by a storage object with a cold cache.
    TStorage reader = FileStorage("store", EStorageFetchAndSave);
    EXPECT_EQ(Stored(*reader, certificateId), a);
    CBaseCrl* copy = nullptr;
    ASSERT_EQ(reader->GetCrl(crlId, copy), KErrNone);
    {
        TOwned<CBaseCrl> stored(copy);
        TInt error = 0;
        TOwned<CKVString> der(stored->EncodingL(&error));
        EXPECT_EQ(ToBytes(*der), crl);
    }
    // A negative id and an id beyond those given are both plain misses.
    EXPECT_EQ(reader->GetCrl(-5, copy), KErrNotFound);
    EXPECT_EQ(Stored(*reader, certificateId + 1000), Bytes());

    // The CRL was read through this same object a moment ago. The Get that follows must not be
    // answered from its cache.
    EXPECT_EQ(reader->DeleteCrlById(crlId), KErrNone);
    EXPECT_EQ(reader->GetCrl(crlId, copy), KErrNotFound);
    EXPECT_EQ(reader->DeleteCertificateById(certificateId), KErrNone);
    EXPECT_EQ(reader->DeleteCertificateById(certificateId), KErrNotFound);
    // A third object reads the files afresh, which shows that the deletion was written and not
    // just remembered by the reader.
    EXPECT_TRUE(CertificateIds(*FileStorage("store", EStorageFetch)).empty());
}

TEST_F(DataStorageTest, AddCrlTurnsAllocationFailuresIntoResults)
{
    const Bytes crl = Fixture("crl.der");
    // No back-end is opened, so a successful AddCrl leaves its trace in the cache alone.
    TStorage storage = NewStorage();
    // Checked after each pass that fails: a CRL whose adding was reported as failed must not be
    // found afterwards.
    const auto notCached = [&] {
        TInt id = -2;
        EXPECT_EQ(storage->FindCrl(crl.data(), TInt(crl.size()), id), KErrNotFound);
    };
    const int failures = kvtest::RunWithAllocFailures(
        [&] {
            TInt id = -2;
            // The helper sees a failed pass by its leave, while AddCrl reports the shortage as
            // KErrNoMemory. That result is therefore turned back into a leave, and any other error
            // fails the test.
            const TInt result = storage->AddCrl(crl.data(), TInt(crl.size()), id);
            // A failure comes back as a result, never as a leave.
            if (result == KErrNoMemory)
                User::LeaveNoMemory();
            EXPECT_EQ(result, KErrNone);
            EXPECT_EQ(id, -1);
        },
        notCached);
    EXPECT_GT(failures, 0);
    TInt id = -2;
    // The pass that succeeded did keep the CRL. The id is -1 again, as no back-end gave one.
    EXPECT_EQ(storage->FindCrl(crl.data(), TInt(crl.size()), id), KErrNone);
    EXPECT_EQ(id, -1);
}

} // namespace
