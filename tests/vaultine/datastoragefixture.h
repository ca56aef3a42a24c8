// Storage objects made by a host that loads the storage plug-in and the
// outside module through a settings document.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "kvcommon/errors.h"
#include "storagefixture.h"
#include "vaultine/datastorage.h"

// Builds a settings document in memory, has a host load modules from it, and asks that host for
// storage objects, which are held by owners that call Release instead of delete.
// DataStorageTest::SetUp does the loading and must run before NewStorage, on which FileStorage
// builds. PartsOf cuts names and serials out of a certificate with OpenSSL, so the arguments of
// the finds do not come from the code under test. Ids and the static helpers turn out-parameters
// and owned results into plain values that a test can compare.
struct TReleaseStorageObject
{
    // unique_ptr never calls its deleter for null, so no check is needed.
    void operator()(CKVBase* aObject) const noexcept { aObject->Release(); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TReleaseStorageObject>;
using TStorage = TOwned<CBaseDataStorage>;

// The settings document naming aLibraries, with its terminating zero.
inline TInt LoadLibraries(MCryptoHost& aHost, const std::vector<std::string>& aLibraries)
{
    // Library names go in as they are, without escaping, so they must not hold XML markup
    // characters or quotes.
    std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <Settings>"
                           "<CryptographySettings><CryptoLibraryMapping>";
    for (const std::string& library : aLibraries)
        document += "<CryptoLibrary LibraryPath=\"" + library + "\" />";
    document += "</CryptoLibraryMapping></CryptographySettings></Settings>";
    // The length counts the terminating zero that c_str() supplies, hence the + 1.
    return aHost.LoadSettingsL(reinterpret_cast<const TUint8*>(document.c_str()),
                               TInt(document.size()) + 1, 1);
}

// The parts of a DER certificate the finds take.
struct TCertificateParts
{
    Bytes iIssuer;
    Bytes iSerial; // the INTEGER's content octets
    Bytes iSubject;
};

// Input that does not parse gives three empty parts, not a failure of the test at this point.
inline TCertificateParts PartsOf(const Bytes& aDer)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets this copy.
    const unsigned char* in = aDer.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &in, long(aDer.size())),
                                                     &X509_free);
    TCertificateParts parts;
    if (x509 == nullptr)
        return parts;
    // With a null out pointer the i2d functions allocate the buffer themselves, and the caller has
    // to free it with OPENSSL_free. On failure the length is not positive and the result is empty.
    const auto der = [](auto* aValue, auto aEncode) {
        unsigned char* out = nullptr;
        const int length = aEncode(aValue, &out);
        Bytes bytes(out, out + (length > 0 ? length : 0));
        OPENSSL_free(out);
        return bytes;
    };
    parts.iIssuer = der(X509_get_issuer_name(x509.get()), i2d_X509_NAME);
    parts.iSubject = der(X509_get_subject_name(x509.get()), i2d_X509_NAME);
    const Bytes serial = der(X509_get0_serialNumber(x509.get()), i2d_ASN1_INTEGER);
    // An INTEGER of value 5 encodes as 02 01 05, and dropping two octets leaves 05. This holds
    // while the content is at most 127 octets, since a longer one needs more length octets.
    parts.iSerial.assign(serial.begin() + 2, serial.end()); // short form: tag, length
    return parts;
}

// Takes ownership: the vector is released on return, after its ids are copied out. Null is allowed
// and gives an empty result.
inline std::vector<TInt> Ids(CVector<TInt>* aVector)
{
    TOwned<CVector<TInt>> owned(aVector);
    std::vector<TInt> ids;
    for (TInt i = 0; aVector != nullptr && i < aVector->Count(); ++i)
        ids.push_back(*aVector->At(i));
    return ids;
}

class DataStorageTest : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        // The call answers with the number of libraries loaded, so two names must give 2.
        ASSERT_EQ(LoadLibraries(*iHost, {"Lindor.dll", "Vaultine.dll"}), 2);
    }

    TStorage NewStorage()
    {
        CBaseCryptoObject* object = iHost->CreateObjectL(KDataStorageObjectId,
                                                         ECryptoTypeDataStorage);
        auto* storage = dynamic_cast<CBaseDataStorage*>(object);
        EXPECT_NE(storage, nullptr);
        // An object of another type has no owner yet, and the TStorage below would hold only null,
        // so it is released here.
        if (storage == nullptr && object != nullptr)
            object->Release();
        return TStorage(storage);
    }

    // A storage object over the record files of aDirectory (in the work
    // directory) in aMode.
    TStorage FileStorage(const std::string& aDirectory, TInt aMode)
    {
        TStorage storage = NewStorage();
        // With -p an existing directory is no error, so a second storage object can be opened over
        // records already there.
        std::system(("mkdir -p " + iWork + "/" + aDirectory).c_str());
        storage->OpenFileStorage(WorkPath(aDirectory).c_str(), aMode);
        return storage;
    }

    static std::vector<TInt> CertificateIds(CBaseDataStorage& aStorage)
    {
        CVector<TInt>* ids = nullptr;
        EXPECT_EQ(aStorage.ListCertificateIds(ids), KErrNone);
        return Ids(ids);
    }

    // Returns the new id; if the add fails without writing one, the -2 stays and is returned.
    static TInt Add(CBaseDataStorage& aStorage, const Bytes& aDer)
    {
        TInt id = -2;
        EXPECT_EQ(aStorage.AddCertificate(aDer.data(), TInt(aDer.size()), id), KErrNone);
        return id;
    }

    static TInt Find(CBaseDataStorage& aStorage, const Bytes& aDer)
    {
        TInt id = -2;
        const TInt result = aStorage.FindCertificate(aDer.data(), TInt(aDer.size()), id);
        return result == KErrNone ? id : result;
    }

    // The DER of the stored certificate aId, empty when there is none.
    static Bytes Stored(CBaseDataStorage& aStorage, TInt aId)
    {
        // GetCertificate hands the caller an object to release, which the owner below takes over.
        CBaseCertificate* copy = nullptr;
        if (aStorage.GetCertificate(aId, copy) != KErrNone)
            return {};
        TOwned<CBaseCertificate> certificate(copy);
        TInt error = 0;
        TOwned<CKVString> der(certificate->EncodingL(&error));
        return der != nullptr ? ToBytes(*der) : Bytes();
    }

    // Makes the tables on each call, so a test calls it once per database and keeps the path for
    // further opens.
    std::string SqlPath(const std::string& aName)
    {
        const std::string path = iWork + "/" + aName;
        CreateStoreTables(path);
        return path;
    }
};
