// The finds and lists of the storage object, answered by a back-end through
// a storage object whose cache is cold, and by the cache of the one that
// saved.
#include <algorithm>
#include <string>

#include "datastoragefixture.h"
#include "kvcommon/leave.h"

namespace {

// Runs the same finds over two back-ends, record files and a SQL database, picked by the test
// parameter. SetUp opens a storage object that may save, adds four certificates and two CRLs
// through it and keeps their ids. The tests then open a second storage object over the same
// records in fetch mode; it has saved nothing itself, so what it finds has to come from the
// back-end. Expected ids are picked by position in the id vectors, so the order of adding in SetUp
// and the indexes in the tests must change together.
enum class TKind
{
    EFile,
    ESql,
};

// WithParamInterface is mixed in on its own because DataStorageTest already brings testing::Test;
// TestWithParam would add a second one.
class DataStorageFind : public DataStorageTest, public testing::WithParamInterface<TKind>
{
protected:
    // The order matters: the base class makes the host and loads the modules, then iSqlPath is
    // set, and only then can Open use both.
    void SetUp() override
    {
        DataStorageTest::SetUp();
        // SqlPath creates the tables as well as the name, so it is called once here and Open only
        // reuses the path.
        if (GetParam() == TKind::ESql)
            iSqlPath = SqlPath("find.db");
        iWriter = Open(EStorageFetchAndSave);
        for (const char* name : {"ca", "a", "b", "q"})
            iCertificateIds.push_back(Add(*iWriter, Fixture(std::string(name) + ".der")));
        // An id starts at -2 so that a call that never writes it shows up when the ids are
        // compared later.
        for (const char* name : {"crl", "crl2"}) {
            const Bytes der = Fixture(std::string(name) + ".der");
            TInt id = -2;
            EXPECT_EQ(iWriter->AddCrl(der.data(), TInt(der.size()), id), KErrNone);
            iCrlIds.push_back(id);
        }
    }

    // The storage object goes before the host unloads its module.
    void TearDown() override
    {
        // The readers are locals of the test bodies and are gone by now; only the writer outlives
        // a test body and has to be dropped by hand.
        iWriter.reset();
        DataStorageTest::TearDown();
    }

    // Each call makes a new storage object over the same directory or database, so a writer and a
    // reader share records but not what they hold in memory.
    TStorage Open(TInt aMode)
    {
        if (GetParam() == TKind::EFile)
            return FileStorage("find", aMode);
        TStorage storage = NewStorage();
        EXPECT_EQ(storage->OpenSqlStorage(aMode, iSqlPath.c_str(), nullptr, nullptr), KErrNone);
        return storage;
    }

    // Set for ESql only; the file branch of Open returns before reading it.
    std::string iSqlPath;
    TStorage iWriter;
    std::vector<TInt> iCertificateIds; // ca, a, b, q
    // In the order added: index 0 is crl.der, index 1 is crl2.der.
    std::vector<TInt> iCrlIds;
};

using TBytesFind = TInt (CBaseDataStorage::*)(const TUint8*, TInt, TInt&);
using TDataFind = TInt (CBaseDataStorage::*)(const CKVString&, TInt&);

// Pointers to members let one loop drive each digest through both call forms, raw bytes with a
// length and a CKVString.
TEST_P(DataStorageFind, CertificatesByEveryDigestInBothForms)
{
    const struct
    {
        const char* iDigest;
        TBytesFind iBytes;
        TDataFind iData;
    } cases[] = {
        {"SHA1", &CBaseDataStorage::FindCertificateBySha1,
         &CBaseDataStorage::FindCertificateBySha1Data},
        {"SHA256", &CBaseDataStorage::FindCertificateBySha256,
         &CBaseDataStorage::FindCertificateBySha256Data},
        {"SHA384", &CBaseDataStorage::FindCertificateBySha384,
         &CBaseDataStorage::FindCertificateBySha384Data},
        {"SHA512", &CBaseDataStorage::FindCertificateBySha512,
         &CBaseDataStorage::FindCertificateBySha512Data},
        {"MD5", &CBaseDataStorage::FindCertificateByMd5,
         &CBaseDataStorage::FindCertificateByMd5Data},
        {"RIPEMD160", &CBaseDataStorage::FindCertificateByRipemd160,
         &CBaseDataStorage::FindCertificateByRipemd160Data},
    };
    TStorage reader = Open(EStorageFetch);
    const Bytes b = Fixture("b.der");
    const Bytes c = Fixture("c.der"); // never stored
    for (const auto& kind : cases) {
        SCOPED_TRACE(kind.iDigest);
        const Bytes digest = OpenSslDigest(kind.iDigest, b);
        // The writer may answer from its cache while the reader has to ask the back-end; both must
        // give the same id.
        for (CBaseDataStorage* storage : {iWriter.get(), reader.get()}) {
            TInt id = -2;
            EXPECT_EQ((storage->*kind.iBytes)(digest.data(), TInt(digest.size()), id), KErrNone);
            // Index 2 is b, neither the first nor the last record added, so a find that just took
            // an end of the list would fail here.
            EXPECT_EQ(id, iCertificateIds[2]);
            id = -2;
            EXPECT_EQ((storage->*kind.iData)(*ToString(digest), id), KErrNone);
            EXPECT_EQ(id, iCertificateIds[2]);
        }
        // The digest is of the same kind, so its length is right and the miss comes from the value
        // alone.
        const Bytes other = OpenSslDigest(kind.iDigest, c);
        TInt id = -2;
        EXPECT_EQ((reader.get()->*kind.iBytes)(other.data(), TInt(other.size()), id),
                  KErrNotFound);
        // A miss leaves the caller's id as it was.
        EXPECT_EQ(id, -2);
    }
}

// Only the cold reader is asked here, and the CKVString form is tried for SHA1 alone, after the
// loop.
TEST_P(DataStorageFind, CrlsByEveryDigest)
{
    const struct
    {
        const char* iDigest;
        TBytesFind iBytes;
    } cases[] = {
        {"SHA1", &CBaseDataStorage::FindCrlBySha1},
        {"SHA256", &CBaseDataStorage::FindCrlBySha256},
        {"SHA384", &CBaseDataStorage::FindCrlBySha384},
        {"SHA512", &CBaseDataStorage::FindCrlBySha512},
        {"MD5", &CBaseDataStorage::FindCrlByMd5},
        {"RIPEMD160", &CBaseDataStorage::FindCrlByRipemd160},
    };
    TStorage reader = Open(EStorageFetch);
    const Bytes crl2 = Fixture("crl2.der");
    for (const auto& kind : cases) {
        SCOPED_TRACE(kind.iDigest);
        const Bytes digest = OpenSslDigest(kind.iDigest, crl2);
        TInt id = -2;
        EXPECT_EQ((reader.get()->*kind.iBytes)(digest.data(), TInt(digest.size()), id), KErrNone);
        // crl2 was added second, so answering with the first CRL on record would give iCrlIds[0]
        // and fail.
        EXPECT_EQ(id, iCrlIds[1]);
    }
    TInt id = -2;
    EXPECT_EQ(reader->FindCrlBySha1Data(*ToString(OpenSslDigest("SHA1", crl2)), id), KErrNone);
    EXPECT_EQ(id, iCrlIds[1]);
    // Twenty bytes is the length of a SHA-1 digest, so this is a well-formed digest that no stored
    // CRL has.
    const Bytes unknown(20, 0x5a);
    EXPECT_EQ(reader->FindCrlBySha1(unknown.data(), TInt(unknown.size()), id), KErrNotFound);
}

TEST_P(DataStorageFind, EqualDerIssuerSerialAndSubject)
{
    TStorage reader = Open(EStorageFetch);
    const Bytes q = Fixture("q.der");
    // Find folds the id and the error into one value, so the hit and the miss can each be checked
    // in one line.
    EXPECT_EQ(Find(*reader, q), iCertificateIds[3]);
    EXPECT_EQ(Find(*reader, Fixture("c.der")), KErrNotFound);
    TInt id = -2;
    const Bytes crl = Fixture("crl.der");
    EXPECT_EQ(reader->FindCrl(crl.data(), TInt(crl.size()), id), KErrNone);
    EXPECT_EQ(id, iCrlIds[0]);
    id = -2;
    EXPECT_EQ(reader->FindCrlData(*ToString(Fixture("crl2.der")), id), KErrNone);
    EXPECT_EQ(id, iCrlIds[1]);

    // DER that does not parse: the certificate find leaves, the CRL find
    // returns the error.
    const Bytes junk = {0x30, 0x01, 0x00};
    EXPECT_THROW(reader->FindCertificate(junk.data(), TInt(junk.size()), id), TLeave);
    // Only the sign is checked: the CRL find may answer with any negative code.
    EXPECT_LT(reader->FindCrl(junk.data(), TInt(junk.size()), id), 0);

    const TCertificateParts b = PartsOf(Fixture("b.der"));
    id = -2;
    EXPECT_EQ(reader->FindCertificateByIssuerSerial(b.iIssuer.data(), TInt(b.iIssuer.size()),
                                                    b.iSerial.data(), TInt(b.iSerial.size()), id),
              KErrNone);
    EXPECT_EQ(id, iCertificateIds[2]);
    // A find that compared the issuer alone would hit a certificate of b's issuer, and one that
    // compared the serial alone would hit a. KErrNotFound shows that both take part.
    const TCertificateParts a = PartsOf(Fixture("a.der"));
    // b's issuer with a's serial is neither.
    EXPECT_EQ(reader->FindCertificateByIssuerSerialData(*ToString(b.iIssuer),
                                                        *ToString(a.iSerial), id),
              KErrNotFound);

    // Preset to a value that is not KErrNone, so the check below proves that the call wrote it.
    TInt error = 99;
    EXPECT_EQ(Ids(reader->ListCertificatesBySubject(a.iSubject.data(), TInt(a.iSubject.size()),
                                                    &error)),
              std::vector<TInt>{iCertificateIds[1]});
    EXPECT_EQ(error, KErrNone);
    const TCertificateParts quoted = PartsOf(q);
    // The error pointer is optional; null is passed here and the list must still come back.
    EXPECT_EQ(Ids(reader->ListCertificatesBySubjectData(*ToString(quoted.iSubject), nullptr)),
              std::vector<TInt>{iCertificateIds[3]});
    // Ids turns a null vector and an empty one into the same result, so this accepts either
    // answer.
    EXPECT_TRUE(Ids(reader->ListCertificatesBySubject(nullptr, 0, nullptr)).empty());
}

TEST_P(DataStorageFind, CrlsOfAnIssuerAndOfACertificate)
{
    TStorage reader = Open(EStorageFetch);
    std::vector<TInt> crls = iCrlIds;
    // The order of a listed result is not part of what is tested, so both sides are sorted before
    // they are compared.
    std::sort(crls.begin(), crls.end());
    const auto sorted = [](std::vector<TInt> aIds) {
        std::sort(aIds.begin(), aIds.end());
        return aIds;
    };
    const TCertificateParts ca = PartsOf(Fixture("ca.der"));
    TInt error = 99;
    // A CRL's issuer name is the subject name of the CA certificate, hence iSubject and not
    // iIssuer.
    EXPECT_EQ(sorted(Ids(reader->ListCrlsByIssuerData(*ToString(ca.iSubject), &error))), crls);
    EXPECT_EQ(error, KErrNone);

    // An empty list has two meanings that only the error tells apart: a known certificate without
    // CRLs gives KErrNone, an id with no certificate gives KErrNotFound.
    const struct
    {
        TInt iCertificateId;
        std::vector<TInt> iCrls;
        TInt iError;
    } cases[] = {
        {iCertificateIds[0], crls, KErrNone},  // the CA issued both
        {iCertificateIds[1], {}, KErrNone},    // a issued none
        {iCertificateIds[3] + 1000, {}, KErrNotFound},
        {-1, {}, KErrNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iCertificateId);
        error = 99;
        CVector<TInt>* found = reader->ListCrlsOfCertificate(c.iCertificateId, &error);
        // Checked before Ids, which would hide a null: even with KErrNotFound the caller gets a
        // vector, and an empty one.
        ASSERT_NE(found, nullptr);
        // Ids takes over the vector and releases it, so found must not be used after this line.
        EXPECT_EQ(sorted(Ids(found)), c.iCrls);
        EXPECT_EQ(error, c.iError);
    }
    EXPECT_TRUE(Ids(reader->ListCrlsOfCertificate(-1, nullptr)).empty());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DataStorageFind, testing::Values(TKind::EFile, TKind::ESql),
                         [](const testing::TestParamInfo<TKind>& aInfo) {
                             // The name ends the test's full name, as in
                             // BackEnds/DataStorageFind.CrlsByEveryDigest/Sql, so it has to be
                             // unique and free of spaces and punctuation.
                             return aInfo.param == TKind::EFile ? "File" : "Sql";
                         });

} // namespace
