// The storage object's network object: asked of the host, downloading
// certificates from a loopback server.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "cryptoapi/network.h"
#include "datastoragefixture.h"
#include "loopbackserver.h"

namespace {

// Drives the network calls of a storage object against a server on the loopback interface, so the
// downloads need no outside host. SetUp adds the network module to the two that the base fixture
// loads. A test then makes a storage object, calls ConnectNetwork and downloads; without that call
// a download gives KErrStorageNoNetwork. A downloaded certificate belongs to the caller and enters
// the storage object only through SaveCertificate. One test uses a host of its own to see what the
// calls answer when modules are absent.
class DataStorageNetwork : public DataStorageTest
{
protected:
    // The network plug-in stays loaded for the whole run: the libraries it
    // pulls in keep thread-local blocks, which the leak checker would still
    // walk after a host had unloaded them.
    static void SetUpTestSuite()
    {
        // This static function hides the one of the base class, so that one has to be called by
        // name.
        DataStorageTest::SetUpTestSuite();
        const std::string path = std::string(LINDOR_MODULE_DIR) + "/libwirlo.so";
        // The handle is never closed. That keeps one reference on the module, so it stays mapped
        // when a host closes its own handle.
        static void* const pinned = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(pinned, nullptr) << dlerror();
    }

    void SetUp() override
    {
        // The default proxy would come from the environment.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        DataStorageTest::SetUp();
        // The count is for this call alone: 1, not 3, though the base SetUp has already loaded two
        // modules.
        ASSERT_EQ(LoadLibraries(*iHost, {"Wirlo.dll"}), 1);
    }

    // A failed encoding gives empty bytes, so the comparison with the fixture fails instead of the
    // test crashing.
    static Bytes Der(const CBaseCertificate& aCertificate)
    {
        TInt error = 0;
        TOwned<CKVString> der(aCertificate.EncodingL(&error));
        return der != nullptr ? ToBytes(*der) : Bytes();
    }
};

TEST_F(DataStorageNetwork, NothingIsDownloadedBeforeTheNetworkIsConnected)
{
    TStorage storage = NewStorage();
    EXPECT_FALSE(storage->IsNetworkConnected());
    // A proxy may be set before connecting, but it does not count as a connection: the download
    // below is still refused.
    storage->SetNetworkProxy("127.0.0.1:1");
    CBaseCertificate* certificate = nullptr;
    EXPECT_EQ(storage->DownloadCertificate("http://127.0.0.1:1/a.cer", certificate),
              KErrStorageNoNetwork);
    EXPECT_EQ(certificate, nullptr);
}

// A host with the storage plug-in alone gives it no network, no
// certificate or CRL objects and no SQL database: every such call answers.
TEST_F(DataStorageNetwork, HostWithoutTheOtherModulesGivesCodes)
{
    // The fixture's iHost already has the other modules, so a fresh host is needed here.
    std::unique_ptr<CCryptoHost, TReleaseHost> host(CCryptoHost::NewL());
    const std::string directory = LINDOR_MODULE_DIR;
    // The module directory has to be known before LoadLibraries names a module. The length
    // includes the terminating zero.
    ASSERT_EQ(host->SetNamedValueL(KHostModuleDirectory,
                                   reinterpret_cast<const TUint8*>(directory.c_str()),
                                   TInt(directory.size()) + 1),
              KErrNone);
    ASSERT_EQ(LoadLibraries(*host, {"Vaultine.dll"}), 1);
    // Declared after the host, so the object is released before the host that loaded its module
    // goes.
    TOwned<CBaseCryptoObject> object(host->CreateObjectL(KDataStorageObjectId,
                                                         ECryptoTypeDataStorage));
    auto* storage = dynamic_cast<CBaseDataStorage*>(object.get());
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->ConnectNetwork(), KErrStorageNoNetwork);
    EXPECT_FALSE(storage->IsNetworkConnected());

    const Bytes a = Fixture("a.der");
    TInt id = -2;
    EXPECT_EQ(storage->AddCertificate(a.data(), TInt(a.size()), id), KErrNoMemory);
    // These bytes are a certificate, not a CRL, but that plays no part: the host cannot make a CRL
    // object, and that is the error given.
    EXPECT_EQ(storage->AddCrl(a.data(), TInt(a.size()), id), KErrNoMemory);
    CBaseCertificate* loaded = nullptr;
    // Widens the path char by char, which is right for ASCII paths only.
    const std::u16string path = std::u16string(iFixtures.begin(), iFixtures.end()) + u"/a.der";
    EXPECT_EQ(storage->LoadCertificateFile(path.c_str(), loaded), KErrNoMemory);
    EXPECT_EQ(loaded, nullptr);
    // Neither failed add has written the id.
    EXPECT_EQ(id, -2);
    const std::string database = iWork + "/none.db";
    EXPECT_EQ(storage->OpenSqlStorage(EStorageFetchAndSave, database.c_str(), nullptr, nullptr),
              KErrNotFound);
}

TEST_F(DataStorageNetwork, DownloadedCertificateIsHandedOutThenSavedAndFoundInTheCache)
{
    const Bytes a = Fixture("a.der");
    // The handler captures the bytes by reference, so they are declared before the server and
    // outlive it. It compares the whole target, so the query string must arrive too. The count of
    // 3 matches the requests that reach the server: a.cer, junk.cer and missing.cer.
    CLoopbackServer server(
        [&](const TSeenRequest& aRequest) {
            if (aRequest.iTarget == "/certs/a.cer?v=1")
                return HttpAnswer(200, std::string(a.begin(), a.end()));
            if (aRequest.iTarget == "/junk.cer")
                return HttpAnswer(200, "not a certificate");
            return HttpAnswer(404, "none here", "text/plain");
        },
        3);
    TStorage storage = NewStorage();
    ASSERT_EQ(storage->ConnectNetwork(), KErrNone);
    EXPECT_TRUE(storage->IsNetworkConnected());
    // Connecting again while connected is no error.
    EXPECT_EQ(storage->ConnectNetwork(), KErrNone);

    CBaseCertificate* downloaded = nullptr;
    ASSERT_EQ(storage->DownloadCertificate(server.Url("/certs/a.cer?v=1").c_str(), downloaded),
              KErrNone);
    TOwned<CBaseCertificate> certificate(downloaded);
    EXPECT_EQ(Der(*certificate), a);
    // Handed out, not stored.
    EXPECT_EQ(Find(*storage, a), KErrNotFound);
    TInt id = -2;
    ASSERT_EQ(storage->SaveCertificate(*certificate, id), KErrNone);
    // No file or SQL storage was opened, so no back-end gives the certificate an id and it is kept
    // under -1.
    EXPECT_EQ(id, -1);
    // Reset so that the -1 below is known to come from the find and not from the save.
    id = -2;
    EXPECT_EQ(storage->FindCertificateBySha1Data(*ToString(OpenSslDigest("SHA1", a)), id),
              KErrNone);
    EXPECT_EQ(id, -1);

    CBaseCertificate* none = nullptr;
    // The transfer itself succeeds with status 200; the error comes from the body, and only its
    // sign is checked.
    EXPECT_LT(storage->DownloadCertificate(server.Url("/junk.cer").c_str(), none), 0);
    EXPECT_EQ(storage->DownloadCertificate(server.Url("/missing.cer").c_str(), none),
              KErrNetworkFailure);
    // A scheme other than HTTP and a null URL are both turned down as bad URLs, without a request
    // to the server.
    EXPECT_EQ(storage->DownloadCertificate("ftp://127.0.0.1/a.cer", none), KErrNetworkUrl);
    EXPECT_EQ(storage->DownloadCertificate(nullptr, none), KErrNetworkUrl);
    // None of the four failed downloads has touched the out pointer.
    EXPECT_EQ(none, nullptr);
}

TEST_F(DataStorageNetwork, ProxyNameNeedNotOutliveTheCall)
{
    const Bytes a = Fixture("a.der");
    CLoopbackServer server(
        [&](const TSeenRequest&) { return HttpAnswer(200, std::string(a.begin(), a.end())); }, 1);
    TStorage storage = NewStorage();
    ASSERT_EQ(storage->ConnectNetwork(), KErrNone);
    // The string is a temporary that dies at the end of this statement, so the download below
    // cannot lean on the pointer passed here.
    storage->SetNetworkProxy(("127.0.0.1:" + std::to_string(server.Port())).c_str());
    CBaseCertificate* downloaded = nullptr;
    // Names under .invalid are reserved and do not resolve, so success means that the request went
    // to the proxy.
    ASSERT_EQ(storage->DownloadCertificate("http://ca.invalid/a.cer", downloaded), KErrNone);
    TOwned<CBaseCertificate> certificate(downloaded);
    EXPECT_EQ(Der(*certificate), a);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // A client sends a proxy the absolute URL as the target, not just the path, which confirms the
    // route taken.
    EXPECT_EQ(requests[0].iTarget, "http://ca.invalid/a.cer");
}

} // namespace
