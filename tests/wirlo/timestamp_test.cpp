// Time stamps from `openssl ts` as the authority behind a loopback server,
// decoded by the outside module's decoder through the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "cryptoapi/errors.h"
#include "kvcommon/leave.h"
#include "loopbackserver.h"
#include "wirlo/network.h"
#include "wirlohost.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    // Reads raw bytes, so zeros and blanks survive. A file that cannot be opened gives an empty
    // string and no error.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& aPath, const std::string& aData)
{
    // The temporary stream closes at the end of the statement, so an openssl run started next sees
    // the whole file.
    std::ofstream(aPath, std::ios::binary) << aData;
}

// The caller's request object: hands out the DER it was given.
class CFixedRequest final : public CBaseTimeStampRequest
{
public:
    explicit CFixedRequest(std::string aDer) : CBaseTimeStampRequest(nullptr), iDer(std::move(aDer))
    {}
    // Deletes itself, so an instance has to come from new and must not live on the stack.
    void Release() override { delete this; }
    CKVString* EncodingL(TInt /*aFlags*/) override
    {
        // Makes a fresh buffer on each call and leaves iDer as it was, so one request object can
        // be sent several times.
        return CBufData::NewFromDataL(reinterpret_cast<const TUint8*>(iDer.data()),
                                      TInt(iDer.size()));
    }

private:
    std::string iDer;
};

// The relative paths work because Run changes to the test's directory first. The tool reads the
// serial file for each stamp, so SetUp has to create it.
const char KTsaConfig[] = R"([ tsa ]
default_tsa = tsa1
[ tsa1 ]
dir = .
serial = ./serial
crypto_device = builtin
signer_cert = ./tsa.pem
certs = ./ca.pem
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
)";

// Builds a complete authority for each test, because answering requests writes posted.tsq,
// reply.tsr and the serial into the directory; sharing it would let one test's files show up in
// another.
class WirloTimeStamp : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/wirlo-tsa-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        iDir = pattern;
        WriteFile(iDir / "tsa.cnf", KTsaConfig);
        WriteFile(iDir / "serial", "01\n");
        // The authority's certificate needs time stamping as its critical extended usage, or
        // openssl will not sign stamps with it.
        WriteFile(iDir / "tsa.ext",
                  "basicConstraints=CA:FALSE\nextendedKeyUsage=critical,timeStamping\n");
        WriteFile(iDir / "data.txt", "the document to stamp");
        WriteFile(iDir / "other.txt", "another document");
        const char* key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        ASSERT_TRUE(Run(std::string("openssl req -x509 ") + key +
                        " -keyout ca.key -out ca.pem -subj /CN=Test-CA -days 2"));
        // An authority that signed nothing here; it serves as the wrong root when a chain is
        // checked.
        ASSERT_TRUE(Run(std::string("openssl req -x509 ") + key +
                        " -keyout other.key -out other.pem -subj /CN=Other-CA -days 2"));
        ASSERT_TRUE(Run(std::string("openssl req ") + key +
                        " -keyout tsa.key -out tsa.csr -subj /CN=Test-TSA"));
        ASSERT_TRUE(Run("openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key "
                        "-CAcreateserial "
                        "-days 2 -extfile tsa.ext -out tsa.pem"));
        // -cert asks for the signer's certificate inside the reply, which matters because Verify
        // supplies just a root. The two queries cover different documents, so a reply to one
        // cannot match the other.
        ASSERT_TRUE(Run("openssl ts -query -data data.txt -sha256 -cert -out request.tsq"));
        ASSERT_TRUE(Run("openssl ts -query -data other.txt -sha256 -cert -out other.tsq"));
        // The roots are converted because Verify hands over the file's bytes as DER, not PEM.
        ASSERT_TRUE(Run("openssl x509 -in ca.pem -outform DER -out ca.der"));
        ASSERT_TRUE(Run("openssl x509 -in other.pem -outform DER -out other.der"));

        iHost = NewHostWith({"Wirlo.dll", "Lindor.dll"});
        iNetwork.reset(static_cast<CBaseNetwork*>(iHost->CreateObjectL(40, ECryptoTypeNetwork)));
        ASSERT_NE(iNetwork, nullptr);
    }

    void TearDown() override
    {
        // The network object goes before the host that created it, and the directory last. Servers
        // are local to the test bodies, so their threads, which use iDir through the handler, have
        // ended by now.
        iNetwork.reset();
        iHost.reset();
        fs::remove_all(iDir);
    }

    bool Run(const std::string& aCommand) const
    {
        const std::string line = "cd '" + iDir.string() + "' && " + aCommand + " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    // The authority's answer to aQueryFile, whatever was posted.
    THttpHandler Authority(const std::string& aQueryFile)
    {
        // Runs on the server's thread and holds this, so the fixture must outlive the server; the
        // file name is captured by copy.
        return [this, aQueryFile](const TSeenRequest& aRequest) -> std::optional<std::string> {
            // An empty name makes the authority answer the request just posted. Any other name
            // gives a genuine reply to a different request, whatever the client sent.
            const std::string query = aQueryFile.empty() ? "posted.tsq" : aQueryFile;
            WriteFile(iDir / "posted.tsq", aRequest.iBody);
            // The file names can be fixed because the server handles one connection at a time. If
            // the tool fails, the client gets a 500 and not a stale reply.tsr.
            if (!Run("openssl ts -reply -config tsa.cnf -queryfile " + query + " -out reply.tsr"))
                return HttpAnswer(500, "");
            return HttpAnswer(200, ReadFile(iDir / "reply.tsr"), "application/timestamp-reply");
        };
    }

    std::u16string Url(const CLoopbackServer& aServer) const
    {
        const std::string url = aServer.Url("/tsa?policy=1");
        // Widens character by character, which is correct because the URL is plain ASCII.
        return std::u16string(url.begin(), url.end());
    }

    TInt Verify(CBaseTimeStampResponse& aResponse, const char* aTrusted) const
    {
        const std::string der = ReadFile(iDir / aTrusted);
        return aResponse.VerifyChainL(reinterpret_cast<const TUint8*>(der.data()),
                                      TInt(der.size()));
    }

    fs::path iDir;
    THostPtr iHost;
    THeldPtr<CBaseNetwork> iNetwork;
};

TEST_F(WirloTimeStamp, StampsThroughTheAuthorityAndChecksTheChain)
{
    CLoopbackServer server(Authority(""), 1);
    // Added before the call to show two things: the caller's header goes out with the request, and
    // the call leaves no headers behind, neither this one nor its own.
    iNetwork->AddHeaderL(u"X-Caller", u"before");
    THeldPtr<CFixedRequest> request(new CFixedRequest(ReadFile(iDir / "request.tsq")));
    CBaseTimeStampResponse* response = nullptr;
    ASSERT_EQ(iNetwork->TimeStampUrlL(Url(server).c_str(), *request, &response), KErrNone);
    // The response arrives as a raw pointer and is the caller's to release; the holder does so
    // even if a later assertion ends the test.
    THeldPtr<CBaseTimeStampResponse> held(response);
    EXPECT_EQ(response->Type(), ECryptoTypeTimeStampResponse);
    EXPECT_FALSE(iNetwork->IsConnected());
    EXPECT_EQ(static_cast<CImplNetwork*>(iNetwork.get())->HeaderCount(), 0);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].iMethod, "POST");
    EXPECT_EQ(requests[0].iTarget, "/tsa?policy=1");
    EXPECT_EQ(requests[0].iBody, ReadFile(iDir / "request.tsq"));
    std::string contentType, caller;
    for (const auto& [name, value] : requests[0].iHeaders) {
        // The comparison is case-sensitive and the server keeps names as sent, so another spelling
        // would leave the string empty and fail the check below.
        if (name == "Content-type")
            contentType = value;
        if (name == "X-Caller")
            caller = value;
    }
    EXPECT_EQ(contentType, "application/timestamp-query");
    EXPECT_EQ(caller, "before");

    EXPECT_EQ(Verify(*response, "ca.der"), KErrNone);
    // The same token that has just passed now meets an unrelated root, so the failure comes from
    // the chain and not from the token.
    EXPECT_EQ(Verify(*response, "other.der"), KErrTimeStampUntrusted);
    TInt error = -1;
    THeldPtr<CKVString> token(response->TokenL(&error));
    ASSERT_EQ(error, KErrNone);
    EXPECT_GT(token->Length(), 100);
}

// A decoder that held a good answer keeps nothing of it once a later decode
// fails or a new request is set.
TEST_F(WirloTimeStamp, DecoderKeepsNoEarlierAnswer)
{
    // One connection for each of the two steps.
    CLoopbackServer server(Authority(""), 2);
    THeldPtr<CFixedRequest> request(new CFixedRequest(ReadFile(iDir / "request.tsq")));
    THeldPtr<CBufData> junk(CBufData::NewFromTextL("not a response"));
    const std::string other = ReadFile(iDir / "other.tsq");
    // Each step spoils a decoder in its own way; the loop gives each a newly stamped response, so
    // the second does not depend on what the first left.
    const struct
    {
        const char* iWhat;
        std::function<void(CBaseTimeStampResponse&)> iStep;
    } steps[] = {
        {"failed decode",
         [&](CBaseTimeStampResponse& aResponse) {
             EXPECT_EQ(aResponse.DecodeL(*junk), KErrTimeStampMalformed);
         }},
        {"new request",
         [&](CBaseTimeStampResponse& aResponse) {
             // The new request is well-formed, so what is lost is the earlier answer and not the
             // decoder's ability to take a request.
             aResponse.SetRequestL(reinterpret_cast<const TUint8*>(other.data()),
                                   TInt(other.size()));
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.iWhat);
        CBaseTimeStampResponse* response = nullptr;
        ASSERT_EQ(iNetwork->TimeStampUrlL(Url(server).c_str(), *request, &response), KErrNone);
        THeldPtr<CBaseTimeStampResponse> held(response);
        // Proves that the answer was good before the step; without this, the errors below could
        // come from a decoder that never worked.
        ASSERT_EQ(Verify(*response, "ca.der"), KErrNone);
        step.iStep(*response);
        EXPECT_EQ(Verify(*response, "ca.der"), KErrCryptoNotInitialised);
        // Starts as success here, so the check passes just when TokenL writes the error itself.
        TInt error = KErrNone;
        EXPECT_EQ(response->TokenL(&error), nullptr);
        EXPECT_EQ(error, KErrCryptoNotInitialised);
    }
}

TEST_F(WirloTimeStamp, ReplyToAnotherRequestIsRefused)
{
    // The reply is a properly granted and signed stamp for other.txt, so it can be refused only by
    // comparing it with the request that was sent.
    CLoopbackServer server(Authority("other.tsq"), 1);
    THeldPtr<CFixedRequest> request(new CFixedRequest(ReadFile(iDir / "request.tsq")));
    CBaseTimeStampResponse* response = nullptr;
    EXPECT_EQ(iNetwork->TimeStampUrlL(Url(server).c_str(), *request, &response),
              KErrTimeStampMismatch);
    EXPECT_EQ(response, nullptr);
    // The headers are cleared on the failing path too, so they cannot leak into a later request.
    EXPECT_EQ(static_cast<CImplNetwork*>(iNetwork.get())->HeaderCount(), 0);
}

TEST_F(WirloTimeStamp, DecoderRefusesWhatIsNoGrantedStamp)
{
    THeldPtr<CBaseTimeStampResponse> decoder(static_cast<CBaseTimeStampResponse*>(
        iHost->CreateObjectL(56, ECryptoTypeTimeStampResponse)));
    ASSERT_NE(decoder, nullptr);
    TInt error = 0;
    // Nothing has been decoded yet, so there is no token, and the null result comes with an error
    // code.
    EXPECT_EQ(decoder->TokenL(&error), nullptr);
    EXPECT_NE(error, KErrNone);
    THeldPtr<CBufData> junk(CBufData::NewFromTextL("not a response"));
    EXPECT_EQ(decoder->DecodeL(*junk), KErrTimeStampMalformed);
    // The two calls report bad input differently: DecodeL returns a code, while SetRequestL
    // leaves, which arrives as an exception.
    EXPECT_THROW(decoder->SetRequestL(junk->Ptr(), junk->Length()), TLeave);
    // A rejection: PKIStatusInfo { status 2 } alone.
    const TUint8 rejection[] = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02};
    // Unlike the junk above, these bytes are well-formed, so the decoder has to tell a refusal by
    // the authority from a reply it cannot parse.
    THeldPtr<CBufData> rejected(CBufData::NewFromDataL(rejection, sizeof(rejection)));
    EXPECT_EQ(decoder->DecodeL(*rejected), KErrTimeStampRejected);

    // An error page from the authority's server is the network's failure.
    CLoopbackServer server([](const TSeenRequest&) { return HttpAnswer(500, "busy"); }, 1);
    THeldPtr<CFixedRequest> request(new CFixedRequest(ReadFile(iDir / "request.tsq")));
    CBaseTimeStampResponse* response = nullptr;
    // The expected code shows that the status is checked before the body is decoded: "busy" given
    // to the decoder would come back as malformed.
    EXPECT_EQ(iNetwork->TimeStampUrlL(Url(server).c_str(), *request, &response),
              KErrNetworkFailure);
}

} // namespace
