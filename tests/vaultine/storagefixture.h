// A host with the outside module loaded, real certificates and a CRL made
// by the openssl tool, and a scratch directory per test.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cryptoapi/sqldatabase.h"
#include "gardex/gardex.h"
#include "kvcommon/kvstring.h"

using Bytes = std::vector<TUint8>;

// Lets unique_ptr give the host back through Release() instead of delete.
struct TReleaseHost
{
    void operator()(CCryptoHost* aHost) const noexcept { aHost->Release(); }
};

// A file that cannot be opened gives an empty vector and no error, so a misspelt fixture name
// shows up only in what the caller does with the bytes.
inline Bytes ReadFile(const std::string& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Copies by Length(), not up to a terminator, so zero bytes inside a DER encoding survive and the
// result outlives aString.
inline Bytes ToBytes(const CKVString& aString)
{
    return Bytes(aString.Ptr(), aString.Ptr() + aString.Length());
}

// The returned holder owns the buffer. Written as *ToString(...) in an argument list, it lives
// until the call it is passed to has returned.
inline THeldPtr<CBufData> ToString(const Bytes& aBytes)
{
    return THeldPtr<CBufData>(CBufData::NewFromDataL(aBytes.data(), TInt(aBytes.size())));
}

// A digest computed by OpenSSL directly, as an independent value to hold against the one a store
// object computes.
inline Bytes OpenSslDigest(const char* aName, const Bytes& aData)
{
    // Sized for the longest digest and cut to the reported length afterwards: SHA1 keeps 20 bytes,
    // SHA256 keeps 32.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one. The digest name is printed, since an unknown name gives a null digest here.
    EXPECT_EQ(EVP_Digest(aData.data(), aData.size(), digest.data(), &length,
                         EVP_get_digestbyname(aName), nullptr),
              1)
        << aName;
    digest.resize(length);
    return digest;
}

// The tables as the operator reads them: the adapter's columns in order,
// then one format column per time column.
inline const char* const KStoreSchema[] = {
    "CREATE TABLE CBaseX509Certificate (version INTEGER, serial BLOB, sigalgo BLOB,"
    " sigval BLOB, sigappbits INTEGER, issuer BLOB, notvalidbefore TEXT, notvalidafter TEXT,"
    " subject BLOB, publickeyalgident BLOB, publickey BLOB, publickeyappbits INTEGER,"
    " extensions BLOB, id INTEGER PRIMARY KEY, hashsha1 BLOB, hashsha256 BLOB,"
    " hashsha384 BLOB, hashsha512 BLOB, hashmd5 BLOB, hashripemd160 BLOB,"
    " notvalidbefore_type INTEGER, notvalidafter_type INTEGER);",
    "CREATE TABLE CAsn1Crl (version INTEGER, sigalgo BLOB, issuer BLOB, thisupdate TEXT,"
    " nextupdate TEXT, sigvalue BLOB, sigappbits INTEGER, revokedcerts BLOB, extensions BLOB,"
    " id INTEGER PRIMARY KEY, hashsha1 BLOB, hashsha256 BLOB, hashsha384 BLOB,"
    " hashsha512 BLOB, hashmd5 BLOB, hashripemd160 BLOB, thisupdate_type INTEGER,"
    " nextupdate_type INTEGER);",
};

// The certificates are made once per suite and only read afterwards. The host and the work
// directory are new for each test, so no test sees files or loaded modules left by another.
class StorageTest : public ::testing::Test
{
protected:
    // A derived fixture that declares its own SetUpTestSuite hides this one and has to call it
    // first, as StoreTest does.
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/vaultine-fixture-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Kept before the script runs, so that TearDownTestSuite can remove the directory even
        // when the script fails halfway.
        iFixtures = pattern;
        // A CA with extensions, three plain EC certificates, one whose
        // subject carries quotes and SQL, one valid beyond 2038, and two CRLs
        // revoking one of them.
        const std::string script =
            "set -e; cd " + iFixtures + "; exec 2>/dev/null\n"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30"
            " -subj '/CN=Test CA/O=Example/C=SI' -addext 'subjectAltName=DNS:ca.example'\n"
            "for n in a b c; do openssl req -x509 -newkey ec -pkeyopt"
            " ec_paramgen_curve:prime256v1 -nodes -keyout $n.key -out $n.pem -days 10"
            " -subj \"/CN=Device $n/O=Example\"; done\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout q.key -out q.pem -days 10"
            " -subj \"/CN=O'Brien\\\"x'; DROP TABLE CBaseX509Certificate; --\"\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout late.key -out late.pem -days 12000 -subj '/CN=Long lived'\n"
            "touch index.txt; echo 01 > crlnumber\n"
            "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\n"
            "default_md=sha256\\ndefault_crl_days=30\\n' > ca.cnf\n"
            "openssl ca -revoke a.pem -keyfile ca.key -cert ca.pem -config ca.cnf\n"
            "openssl ca -gencrl -keyfile ca.key -cert ca.pem -out crl.pem -config ca.cnf\n"
            "openssl ca -gencrl -keyfile ca.key -cert ca.pem -crldays 40 -out crl2.pem"
            " -config ca.cnf\n"
            "for f in ca a b c q late; do openssl x509 -in $f.pem -outform DER -out $f.der; done\n"
            "for f in crl crl2; do openssl crl -in $f.pem -outform DER -out $f.der; done\n";
        // The script's set -e stops it at the first command that fails, so a zero status means it
        // ran to its end. Its error output goes to /dev/null, which leaves the status as the only
        // sign of trouble.
        ASSERT_EQ(std::system(script.c_str()), 0);
    }

    static void TearDownTestSuite()
    {
        // The name is empty when mkdtemp failed in the first suite, and then there is nothing to
        // remove.
        if (!iFixtures.empty())
            std::system(("rm -rf " + iFixtures).c_str());
    }

    void SetUp() override
    {
        iHost.reset(CCryptoHost::NewL());
        const char* directory = LINDOR_MODULE_DIR;
        // The directory is set before the load below, which gives the module by file name alone.
        // The length leaves out the terminating zero.
        ASSERT_EQ(iHost->SetNamedValueL(KHostModuleDirectory,
                                        reinterpret_cast<const TUint8*>(directory),
                                        TInt(std::strlen(directory))),
                  0);
        ASSERT_EQ(iHost->LoadModuleL("Lindor.dll"), 0);
        char pattern[] = "/tmp/vaultine-work-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        iWork = pattern;
    }

    void TearDown() override
    {
        // The host goes before the directory is removed. A derived fixture holding objects made
        // with the host releases them first and calls this last.
        iHost.reset();
        if (!iWork.empty())
            std::system(("rm -rf " + iWork).c_str());
    }

    // A new SQLite file at aPath with the stores' tables.
    void CreateStoreTables(const std::string& aPath)
    {
        // The holder keeps the reference for the whole function, and the cast pointer below only
        // borrows it. An ASSERT here ends just this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        THeldPtr<CBaseCryptoObject> object(iHost->CreateObjectL(58, ECryptoTypeSqlDatabase));
        auto* database = dynamic_cast<CBaseSqlDatabase*>(object.get());
        // Catches both an object that was not created and one of another type, as dynamic_cast
        // gives null for either.
        ASSERT_NE(database, nullptr);
        ASSERT_EQ(database->Open(aPath.c_str(), nullptr, nullptr, 3), 0);
        for (const char* statement : KStoreSchema)
            ASSERT_EQ(database->Execute(statement), 0);
    }

    static Bytes Fixture(const std::string& aName) { return ReadFile(iFixtures + "/" + aName); }
    // Without a name this is the work directory itself. Each byte becomes one UTF-16 unit, which
    // is right for ASCII paths only, such as the /tmp pattern with plain file names.
    std::u16string WorkPath(const std::string& aName = {}) const
    {
        const std::string path = aName.empty() ? iWork : iWork + "/" + aName;
        return std::u16string(path.begin(), path.end());
    }

    // One variable for every suite derived from this class in the same program. Suites run one
    // after another, and each set-up puts its own directory here.
    static inline std::string iFixtures;
    std::unique_ptr<CCryptoHost, TReleaseHost> iHost;
    std::string iWork;
};
