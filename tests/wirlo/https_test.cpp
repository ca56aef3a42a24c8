// Downloads over TLS from a loopback server whose certificates come from a
// test authority made with the openssl tool: a verified peer serves the file,
// every peer that fails verification is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "allocfail.h"
#include "kvcommon/leave.h"
#include "loopbackserver.h"
#include "wirlo/network.h"

namespace {

namespace fs = std::filesystem;

// One file for the requests, the authority's database and the certificates'
// extensions; leaf certificates name the loopback host or another one.
const char KAuthorityConfig[] = R"([ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ authority ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ ca ]
default_ca = signer
[ signer ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[ any ]
commonName = supplied
[ loopback ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
[ elsewhere ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:elsewhere.invalid,IP:127.0.0.2
)";

// The second literal must stay separate: written as one, the escape \x0a would swallow the "ce" of
// "certificate" as more hex digits. The length of 4 is the count of bytes before the text.
const std::string KFile = std::string("0\x82\x01\x0a", 4) + "certificate over tls";

// The directory with keys and certificates is made once for the suite, because the openssl runs
// are slow and the tests just read from it. The network object is new for each test, so a CA file
// or connection set up in one does not reach the next.
class WirloHttps : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/wirlo-tls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        iDir = new fs::path(pattern);
        std::ofstream(*iDir / "authority.cnf") << KAuthorityConfig;
        // The signing command expects its database and serial file to exist, even when nothing has
        // been issued. Each temporary stream closes at the end of its statement, so the content is
        // on disk before openssl starts.
        std::ofstream(*iDir / "index.txt");
        std::ofstream(*iDir / "serial") << "01\n";
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // Two unrelated self-signed authorities: "ca" is the one the good case trusts, "other"
        // supplies a signer or a trust file that does not fit.
        for (const char* name : {"ca", "other"})
            ASSERT_TRUE(Run("openssl req -x509 -config authority.cnf -extensions authority" + key +
                            " -days 2 -keyout " + name + ".key -out " + name + ".pem -subj /CN=" +
                            name + "-authority"));
        // One key and one request serve all four leaves, which is why Identity can pair any of the
        // certificates with server.key. The common name is localhost in all of them, also in
        // "elsewhere"; what differs there is the alternative names.
        ASSERT_TRUE(Run("openssl req -new -config authority.cnf" + key +
                        " -keyout server.key -out server.csr -subj /CN=localhost"));
        struct TLeaf
        {
            const char* iName;
            const char* iAuthority;
            const char* iExtensions;
            const char* iValidity;
        };
        const TLeaf leaves[] = {
            {"good", "ca", "loopback", "-days 2"},
            {"elsewhere", "ca", "elsewhere", "-days 2"},
            {"expired", "ca", "loopback", "-startdate 20200101000000Z -enddate 20200102000000Z"},
            {"stranger", "other", "loopback", "-days 2"},
        };
        // Signing uses "openssl ca" because it accepts explicit start and end dates, which the
        // expired leaf needs. "ca" issues three certificates for the same subject and all four
        // share one index.txt, so the configuration has to say unique_subject = no.
        for (const TLeaf& leaf : leaves)
            ASSERT_TRUE(Run(std::string("openssl ca -batch -notext -config authority.cnf -cert ") +
                            leaf.iAuthority + ".pem -keyfile " + leaf.iAuthority +
                            ".key -in server.csr -extensions " + leaf.iExtensions + " " +
                            leaf.iValidity + " -out " + leaf.iName + ".pem"))
                << leaf.iName;
    }

    static void TearDownTestSuite()
    {
        fs::remove_all(*iDir);
        delete iDir;
        iDir = nullptr;
    }

    // Proxy variables inherited from the environment could send the loopback requests elsewhere,
    // so they go before the network object is made.
    void SetUp() override
    {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        iNetwork.reset(static_cast<CImplNetwork*>(CImplNetwork::NewL(nullptr)));
    }

    // The cd happens in the child shell, so the relative names in the configuration resolve in the
    // suite's directory while the test process stays where it was. The result is true just when
    // both the cd and the command exit with 0; the output is discarded.
    static bool Run(const std::string& aCommand)
    {
        const std::string line = "cd '" + iDir->string() + "' && " + aCommand + " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    static std::string File(const char* aName) { return (*iDir / aName).string(); }

    static TTlsIdentity Identity(const char* aCertificate)
    {
        return {File(aCertificate), File("server.key")};
    }

    static std::string Text(const CKVString& aString)
    {
        return std::string(reinterpret_cast<const char*>(aString.Ptr()),
                           std::size_t(aString.Length()));
    }

    // Static because SetUpTestSuite fills it before a fixture object exists.
    static fs::path* iDir;
    THeldPtr<CImplNetwork> iNetwork;
};

fs::path* WirloHttps::iDir = nullptr;

THttpHandler Serving(const std::string& aBody)
{
    // The body is captured by copy: the server's thread calls the handler long after this function
    // has returned.
    return [aBody](const TSeenRequest&) { return HttpAnswer(200, aBody); };
}

TEST_F(WirloHttps, VerifiedPeerServesTheFileByAddressAndByName)
{
    const TTlsIdentity identity = Identity("good.pem");
    // The server closes after each answer, so two downloads need two connections, and the limit of
    // 2 leaves none to spare.
    CLoopbackServer server(Serving(KFile), 2, &identity);
    iNetwork->SetCaFileL(File("ca.pem").c_str());
    const std::string port = std::to_string(server.Port());

    THeldPtr<CBufData> out(CBufData::NewL(0));
    ASSERT_EQ(iNetwork->DownloadToStreamL(server.Url("/certs/a.cer?id=7").c_str(), *out, true,
                                          nullptr),
              KErrNone);
    EXPECT_EQ(Text(*out), KFile);
    // Starts as a failure, so the check below passes just when DownloadL has written KErrNone
    // itself.
    TInt error = -1;
    const std::string byName = "https://localhost:" + port + "/b";
    THeldPtr<CKVString> named(iNetwork->DownloadL(byName.c_str(), &error));
    ASSERT_EQ(error, KErrNone);
    EXPECT_EQ(Text(*named), KFile);

    // Both values can be read without waiting: the server counts the handshake and stores the
    // request before it sends the answer that the client already has.
    EXPECT_EQ(server.Handshakes(), 2);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].iTarget, "/certs/a.cer?id=7");
    EXPECT_EQ(requests[1].iTarget, "/b");
}

// Each row breaks one condition of the good case: an address or name that the certificate does not
// list, dates long past, a signer that is not the trusted one (seen from both sides), the system's
// store, which does not know the fresh authority, and a CA file that does not exist. The second
// row also shows that the common name localhost does not count when the alternative names say
// otherwise.
TEST_F(WirloHttps, PeersThatFailVerificationAreRefused)
{
    struct TCase
    {
        const char* iCertificate;
        const char* iHost;
        const char* iTrusted; // null: the system's store
    };
    // In this order the null case also shows that a named file can be undone.
    const TCase cases[] = {
        {"elsewhere.pem", "127.0.0.1", "ca.pem"},
        {"elsewhere.pem", "localhost", "ca.pem"},
        {"expired.pem", "127.0.0.1", "ca.pem"},
        {"stranger.pem", "127.0.0.1", "ca.pem"},
        {"good.pem", "127.0.0.1", "other.pem"},
        {"good.pem", "localhost", nullptr},
        {"good.pem", "127.0.0.1", "missing.pem"},
    };
    for (const TCase& c : cases) {
        const std::string label = std::string(c.iCertificate) + " at " + c.iHost + " trusting " +
                                  (c.iTrusted ? c.iTrusted : "the system");
        const TTlsIdentity identity = Identity(c.iCertificate);
        // A new server, with a new port and a limit of one connection, for each row; its
        // destructor joins the thread before the next row begins.
        CLoopbackServer server(Serving(KFile), 1, &identity);
        iNetwork->SetCaFileL(c.iTrusted ? File(c.iTrusted).c_str() : nullptr);
        const std::string url =
            std::string("https://") + c.iHost + ":" + std::to_string(server.Port()) + "/a.cer";
        THeldPtr<CBufData> out(CBufData::NewL(0));
        EXPECT_EQ(iNetwork->DownloadToStreamL(url.c_str(), *out, true, nullptr),
                  KErrNetworkFailure)
            << label;
        // A failed request keeps its connection, so it is closed here and the next row has to
        // connect and verify anew.
        iNetwork->Close();
        // Refused before the request: nothing was asked of that peer. (The
        // host name is checked once the handshake is through.)
        EXPECT_EQ(out->Length(), 0) << label;
        EXPECT_TRUE(server.Requests().empty()) << label;
    }
}

TEST_F(WirloHttps, DownloadSurvivesAllocationFailures)
{
    const TTlsIdentity identity = Identity("good.pem");
    // An attempt that gets as far as connecting uses up one of the 200 connections, so the number
    // of failures has to stay below 200 for a last attempt to be answered. The final check holds
    // that margin.
    CLoopbackServer server(Serving(KFile), 200, &identity);
    const std::string url = server.Url("/a.cer");
    iNetwork->SetCaFileL(File("ca.pem").c_str());
    THeldPtr<CBufData> out(CBufData::NewL(0));
    const int failures = kvtest::RunWithAllocFailures(
        [&] {
            // A failed request keeps its connection; the caller closes it.
            struct TCloser
            {
                CImplNetwork& iNetwork;
                // Runs on both ways out of the lambda, by return or by a leave, since a leave is a
                // thrown exception.
                ~TCloser() { iNetwork.Close(); }
            } closer{*iNetwork};
            // Turns a returned error code into a leave, so a failed allocation reaches the helper
            // in the same way whether the download reports it or throws it.
            User::LeaveIfError(iNetwork->DownloadToStreamL(url.c_str(), *out, true, nullptr));
        },
        [&] { EXPECT_EQ(out->Length(), 0); });
    // All attempts share this buffer, so equality also shows that no bytes of a failed attempt
    // stayed in front of the file.
    EXPECT_EQ(Text(*out), KFile);
    EXPECT_LT(failures, 200);
}

} // namespace
