// The stores over real back-ends: the record file, SQLite, or both attached
// in that order, with a clock the test sets and back-ends that count what
// they are asked.
#pragma once

#include <string>

#include "cryptoapi/certificate.h"
#include "cryptoapi/crl.h"
#include "storagefixture.h"
#include "vaultine/certificatestore.h"
#include "vaultine/crlstore.h"
#include "vaultine/fileoperator.h"
#include "vaultine/sqloperator.h"

// The parameter of StoreBackEndTest, which Attach turns into the operators a store is given.
enum class TBackEnds
{
    EFile,
    ESql,
    EBoth,
};

// Gives parameterized tests a readable suffix. The default branch serves EBoth and also makes
// every path return a string.
inline std::string BackEndsName(const testing::TestParamInfo<TBackEnds>& aInfo)
{
    switch (aInfo.param) {
    case TBackEnds::EFile:
        return "File";
    case TBackEnds::ESql:
        return "Sql";
    default:
        return "Both";
    }
}

// The time StoreClock reports. It is a global because a plain function has no object to read it
// from, and it stands still until a test changes it, so several saves can fall in the same second.
inline TInt64 gStoreNow = 1000;
inline TInt64 StoreClock() noexcept
{
    return gStoreNow;
}

// A fetcher in front of another that counts the calls it passes on.
class CCountingFetcher final : public IDataFetcher
{
public:
    // Keeps a reference only, so the inner fetcher has to live as long as calls are made through
    // this one.
    explicit CCountingFetcher(IDataFetcher& aInner) : iInner(aInner) {}
    TInt FetchByKey(const char* aTable, TInt aColumn, TFieldValue aKey,
                    IDataAdapter*& aAdapter) override
    {
        // Counted before the call is passed on, so a lookup that finds nothing or throws counts as
        // well.
        ++iCalls;
        return iInner.FetchByKey(aTable, aColumn, aKey, aAdapter);
    }
    TInt ListKeys(const char* aTable, CVector<TFieldValue>*& aKeys) override
    {
        ++iCalls;
        return iInner.ListKeys(aTable, aKeys);
    }
    TInt Search(const char* aTable, const CSearchStructure& aCriteria,
                CVector<IDataAdapter*>& aFound) override
    {
        ++iCalls;
        return iInner.Search(aTable, aCriteria, aFound);
    }
    // One running total for all three methods. Tests either expect it to stay at zero or compare
    // it with its value before a step.
    int iCalls = 0;

private:
    IDataFetcher& iInner;
};

// Holds both back-ends and both stores, but attaches nothing itself: a test or a derived fixture
// chooses the back-ends, and without them a store has only its cache.
class StoreTest : public StorageTest
{
protected:
    // Besides the shared fixtures: sixteen certificates m1..m16 and two
    // CRLs of the CA a year apart, old and new.
    static void SetUpTestSuite()
    {
        // Has to come first, because the script below works in the directory made there and uses
        // its CA key, ca.cnf and index. As a.pem is already revoked in that index, both dated CRLs
        // list it.
        StorageTest::SetUpTestSuite();
        const std::string script =
            "set -e; cd " + iFixtures + "; exec 2>/dev/null\n"
            "openssl ecparam -name prime256v1 -genkey -noout -out m.key\n"
            "for n in $(seq 1 16); do openssl req -x509 -key m.key -out m$n.pem -days 10"
            " -subj \"/CN=Many $n\"; openssl x509 -in m$n.pem -outform DER -out m$n.der; done\n"
            "for y in 2025 2026; do openssl ca -gencrl -keyfile ca.key -cert ca.pem"
            " -crl_lastupdate ${y}0101000000Z -crl_nextupdate 20300101000000Z -out $y.pem"
            " -config ca.cnf; done\n"
            "openssl crl -in 2025.pem -outform DER -out old.der\n"
            "openssl crl -in 2026.pem -outform DER -out new.der\n";
        // Sixteen certificates are one more than the fifteen the cache holds, so saving them all
        // pushes one out.
        ASSERT_EQ(std::system(script.c_str()), 0);
    }

    void SetUp() override
    {
        StorageTest::SetUp();
        // The clock outlives the fixture, so a time set by the previous test would otherwise carry
        // over.
        gStoreNow = 1000;
        // A member rather than a temporary, so the characters handed to the operator stay valid
        // for the whole test.
        iDirectory = WorkPath();
        iFile.reset(CFileOperator::NewL(iHost.get(), iDirectory.c_str()));
        const std::string path = iWork + "/store.db";
        // The tables are created through a separate database object before the operator opens the
        // same file.
        ASSERT_NO_FATAL_FAILURE(CreateStoreTables(path));
        iSql.reset(CSQLOperator::NewL(iHost.get(), path.c_str(), nullptr, nullptr));
        ASSERT_EQ(iSql->Open(), 0);
        iCertificates.reset(CCertificateStore::NewL(iHost.get(), &StoreClock));
        iCrls.reset(CCrlStore::NewL(iHost.get(), &StoreClock));
    }
    void TearDown() override
    {
        // The stores go before the operators attached to them, and the host that was passed to
        // them all goes last. The counter is not reset here and so outlives the store that calls
        // it.
        iCertificates.reset();
        iCrls.reset();
        iFile.reset();
        iSql.reset();
        StorageTest::TearDown();
    }

    // Attaches the back-ends as the storage object does, fetcher and saver.
    void Attach(CDataStore& aCore, TBackEnds aBackEnds)
    {
        // Each test excludes the other single choice, so EBoth passes both and the record file is
        // attached ahead of SQLite.
        if (aBackEnds != TBackEnds::ESql) {
            aCore.AddFetcher(iFile.get());
            aCore.AddSaver(iFile.get());
        }
        if (aBackEnds != TBackEnds::EFile) {
            aCore.AddFetcher(iSql.get());
            aCore.AddSaver(iSql.get());
        }
    }

    // The record file as the certificate store's saver, and its only
    // fetcher behind a counter.
    void AttachCountedFile()
    {
        // Call this once per test: a second call would destroy the counter whose address the store
        // was already given.
        iCounting = std::make_unique<CCountingFetcher>(*iFile);
        iCertificates->Core().AddFetcher(iCounting.get());
        iCertificates->Core().AddSaver(iFile.get());
    }

    // Parses the fixture anew on each call, so two calls with one name give separate objects with
    // equal encodings. The caller owns the result.
    THeldPtr<CBaseCertificate> Certificate(const std::string& aName)
    {
        THeldPtr<CBaseCertificate> certificate(NewObject<CBaseCertificate>(22, ECryptoTypeCertificate));
        const Bytes der = Fixture(aName);
        EXPECT_EQ(certificate->ParseDerL(der.data(), TInt(der.size())), 0) << aName;
        return certificate;
    }
    THeldPtr<CBaseCrl> Crl(const std::string& aName)
    {
        THeldPtr<CBaseCrl> crl(NewObject<CBaseCrl>(30, ECryptoTypeCrl));
        const Bytes der = Fixture(aName);
        EXPECT_EQ(crl->ParseDerL(der.data(), TInt(der.size())), 0) << aName;
        return crl;
    }
    // Works for certificates and CRLs alike, as both offer EncodingL.
    template <typename T>
    static Bytes Encoding(const T& aObject)
    {
        TInt error = 0;
        THeldPtr<CKVString> encoding(aObject.EncodingL(&error));
        EXPECT_EQ(error, 0);
        return ToBytes(*encoding);
    }
    // The ids a list holds, released.
    static std::vector<TInt> Ids(CVector<TInt>* aIds)
    {
        // The elements lie next to each other, so the address of the first one and the count give
        // the range to copy.
        std::vector<TInt> ids(aIds->At(0), aIds->At(0) + aIds->Count());
        aIds->Release();
        return ids;
    }
    // The number of filled cache slots.
    static int Cached(CDataStore& aCore)
    {
        int count = 0;
        IIterator<IDataAdapter*>* iterator = aCore.Cache().NewIterator();
        // Empty slots are visited too and hold null, so the comparison adds 1 for a filled slot
        // and 0 for an empty one.
        for (; iterator->HasMore(); iterator->Next())
            count += *iterator->Current() != nullptr;
        iterator->Release();
        return count;
    }

    std::u16string iDirectory;
    THeldPtr<CFileOperator> iFile;
    std::unique_ptr<CCountingFetcher> iCounting;
    THeldPtr<CSQLOperator> iSql;
    THeldPtr<CCertificateStore> iCertificates;
    THeldPtr<CCrlStore> iCrls;

private:
    // The reference from CreateObjectL passes through the cast to the caller, which puts it in a
    // holder. A wrong type gives null and a failed expectation.
    template <typename T>
    T* NewObject(TInt32 aId, TInt32 aType)
    {
        CBaseCryptoObject* object = iHost->CreateObjectL(aId, aType);
        T* typed = dynamic_cast<T*>(object);
        EXPECT_NE(typed, nullptr);
        return typed;
    }
};

// The same over each set of back-ends.
class StoreBackEndTest : public StoreTest, public testing::WithParamInterface<TBackEnds>
{
protected:
    // Both stores share the same two operators, so certificates and CRLs end up in the same record
    // directory and database.
    void SetUp() override
    {
        StoreTest::SetUp();
        Attach(iCertificates->Core(), GetParam());
        Attach(iCrls->Core(), GetParam());
    }
};
