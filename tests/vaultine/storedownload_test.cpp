// Certificates downloaded over a loopback HTTP server into the store, then
// found by the cache.
#include <cstdlib>

#include "loopbackserver.h"
#include "storefixture.h"
#include "vaultine/errors.h"

namespace {

// Adds a network to the counted record file, but only when a test calls Connect(), so that the
// state before it can be tested too.
class StoreDownload : public StoreTest
{
protected:
    void SetUp() override
    {
        // The default proxy configuration comes from the environment.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        // Runs after the variables are cleared, so that the host and the stores are made in an
        // environment without a proxy.
        StoreTest::SetUp();
        AttachCountedFile();
    }
    // An ASSERT ends only this function, so tests call it inside ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    void Connect()
    {
        ASSERT_EQ(iHost->LoadModuleL("Wirlo.dll"), 0);
        ASSERT_EQ(iCertificates->ConnectNetwork(), 0);
        ASSERT_TRUE(iCertificates->HasNetwork());
    }
};

TEST_F(StoreDownload, DownloadedCertificateIsSavedAndFoundByTheCache)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const Bytes der = Fixture("b.der");
    CLoopbackServer server(
        [&](const TSeenRequest&) {
            return HttpAnswer(200, std::string(der.begin(), der.end()), "application/pkix-cert");
        },
        1);
    CBaseCertificate* raw = nullptr;
    // On success the reference in raw belongs to the test, which hands it to a holder at once.
    ASSERT_EQ(iCertificates->DownloadL(server.Url("/certs/b.der?v=2").c_str(), raw), 0);
    THeldPtr<CBaseCertificate> downloaded(raw);
    EXPECT_EQ(Encoding(*downloaded), der);
    EXPECT_EQ(server.Requests().at(0).iTarget, "/certs/b.der?v=2");

    TInt saved = -1;
    ASSERT_EQ(iCertificates->Save(*downloaded, saved), 0);
    TInt id = -7;
    ASSERT_EQ(iCertificates->FindByDigest(*ToString(OpenSslDigest("SHA256", der)), 2, id), 0);
    EXPECT_EQ(id, saved);
    // Saving went straight to the record file, as the counter stands in front of the fetcher only.
    // Zero therefore means that the digest was answered from the copy Save left in the cache.
    EXPECT_EQ(iCounting->iCalls, 0);
}

TEST_F(StoreDownload, FailuresComeBackAsCodesAndHandNothingOut)
{
    // No network object: the host offers none until its module is loaded.
    CBaseCertificate* certificate = nullptr;
    EXPECT_EQ(iCertificates->DownloadL("http://127.0.0.1:1/a.der", certificate),
              KErrStorageSeek);
    iCertificates->SetProxy("127.0.0.1:1");
    // Naming a proxy first does not help: without the module there is still no network object to
    // connect.
    EXPECT_EQ(iCertificates->ConnectNetwork(), KErrStorageSeek);
    EXPECT_FALSE(iCertificates->HasNetwork());
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Connecting again when already connected also succeeds.
    EXPECT_EQ(iCertificates->ConnectNetwork(), 0);

    CLoopbackServer server(
        [](const TSeenRequest& aRequest) {
            return aRequest.iTarget == "/missing" ? HttpAnswer(404, "no such certificate")
                                                  : HttpAnswer(200, "not a certificate");
        },
        2);
    EXPECT_EQ(iCertificates->DownloadL(server.Url("/missing").c_str(), certificate),
              KErrNetworkFailure);
    // The transfer succeeds with status 200 and the parser then refuses the body. The test fixes
    // only that the code is negative and differs from the network one.
    const TInt parseError = iCertificates->DownloadL(server.Url("/junk").c_str(), certificate);
    EXPECT_LT(parseError, 0);
    EXPECT_NE(parseError, KErrNetworkFailure);
    EXPECT_EQ(iCertificates->DownloadL("ftp://127.0.0.1/a.der", certificate), KErrNetworkUrl);
    // The same pointer went through each failed call above, so one check at the end covers them
    // all.
    EXPECT_EQ(certificate, nullptr);
}

TEST_F(StoreDownload, TheProxyReachesTheNetworkObject)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const Bytes der = Fixture("a.der");
    CLoopbackServer proxy(
        [&](const TSeenRequest&) { return HttpAnswer(200, std::string(der.begin(), der.end())); },
        1);
    // The network object keeps the name by reference.
    const std::string name = "127.0.0.1:" + std::to_string(proxy.Port());
    // The string is a local that lives to the end of the test, and so past the download that uses
    // it.
    iCertificates->SetProxy(name.c_str());
    CBaseCertificate* raw = nullptr;
    // Names under .invalid never resolve, so the download can succeed only by way of the proxy.
    ASSERT_EQ(iCertificates->DownloadL("http://ca.invalid/a.der", raw), 0);
    THeldPtr<CBaseCertificate> downloaded(raw);
    // A proxy is sent the whole URL as the request target, whereas the server in the first test
    // saw only the path and query.
    EXPECT_EQ(proxy.Requests().at(0).iTarget, "http://ca.invalid/a.der");
}

} // namespace
