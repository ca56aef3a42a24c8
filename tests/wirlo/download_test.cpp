// Downloads from a loopback server: what goes on the wire and what comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "allocfail.h"
#include "kvcommon/leave.h"
#include "kvcommon/utfconv.h"
#include "loopbackserver.h"
#include "wirlo/network.h"

namespace {

// Runs downloads against an HTTP server on the loopback address and checks both sides: the
// requests the server recorded, and the bytes, codes and connection state the client is left with.
// The fixture gives each test a fresh network object, cut off from proxies named in the
// environment. A test starts a server with a function that answers each request, sets up headers,
// proxy, timeouts or a body limit, and then downloads. Failures arrive in three forms: a code
// returned by DownloadToStreamL, a null buffer with a code stored through DownloadL's pointer, and
// a TLeave thrown by AddHeaderL.
class WirloDownload : public testing::Test
{
protected:
    void SetUp() override
    {
        // The default proxy configuration comes from the environment.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        // Made only after the variables are gone, so no inherited proxy can divert the loopback
        // requests. The cast down from NewL's result is unchecked and relies on NewL making a
        // CImplNetwork.
        iNetwork.reset(static_cast<CImplNetwork*>(CImplNetwork::NewL(nullptr)));
    }

    static std::string Text(const CKVString& aString)
    {
        // Built from pointer and length, because a body may hold zero bytes, as KCertificate does.
        return std::string(reinterpret_cast<const char*>(aString.Ptr()),
                           std::size_t(aString.Length()));
    }

    THeldPtr<CImplNetwork> iNetwork;
};

// The explicit 4 keeps the zero byte, at which a plain C string would end after three. The whole
// is 4 + 17 = 21 bytes, so a download that treats its body as text would come out short.
const std::string KCertificate = std::string("0\x82\x01\x00", 4) + "certificate bytes";

TEST_F(WirloDownload, GetKeepsPortPathAndQueryAndSendsHeadersInOrder)
{
    CLoopbackServer server([](const TSeenRequest&) { return HttpAnswer(200, KCertificate); }, 1);
    iNetwork->AddHeaderL(u"X-First", u"one");
    iNetwork->AddHeaderL(u"X-Second", u"two \u00e9");
    THeldPtr<CBufData> out(CBufData::NewL(0));
    ASSERT_EQ(iNetwork->DownloadToStreamL(server.Url("/certs/a.cer?id=7#top").c_str(), *out, true,
                                          nullptr),
              KErrNone);
    EXPECT_EQ(Text(*out), KCertificate);
    // A successful download closes its connection, unlike the failed one in
    // ErrorStatusIsAFailureAndNoDownload. The headers outlive it and still count as 2.
    EXPECT_FALSE(iNetwork->IsConnected());
    EXPECT_EQ(iNetwork->HeaderCount(), 2);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].iMethod, "GET");
    // The fragment "#top" is meant for the client alone and must not reach the server.
    EXPECT_EQ(requests[0].iTarget, "/certs/a.cer?id=7");
    std::vector<std::string> ours;
    std::string agent;
    // The client also sends headers of its own, so the order is compared only among the names that
    // begin with "X-".
    for (const auto& [name, value] : requests[0].iHeaders) {
        if (name.rfind("X-", 0) == 0)
            ours.push_back(name + ": " + value);
        if (name == "User-Agent")
            agent = value;
    }
    // Header values go out as UTF-8: the single UTF-16 unit 00E9 becomes the two bytes C3 A9.
    EXPECT_EQ(ours, (std::vector<std::string>{"X-First: one", "X-Second: two \xc3\xa9"}));
    EXPECT_EQ(agent, "KESTRUM Kevrell/1.0");
}

TEST_F(WirloDownload, PostSendsTheBody)
{
    CLoopbackServer server(
        [](const TSeenRequest& aRequest) { return HttpAnswer(200, "got " + aRequest.iBody); }, 2);
    THeldPtr<CBufData> body(CBufData::NewFromTextL("payload"));
    // Starts with text in it to show that a download appends to the buffer and does not replace
    // what it holds.
    THeldPtr<CBufData> out(CBufData::NewFromTextL("kept:"));
    ASSERT_EQ(iNetwork->DownloadToStreamL(server.Url("/post").c_str(), *out, false, body.get()),
              KErrNone);
    EXPECT_EQ(Text(*out), "kept:got payload");
    // A POST with a null body is still a POST and arrives with an empty body.
    ASSERT_EQ(iNetwork->DownloadToStreamL(server.Url("/post").c_str(), *out, false, nullptr),
              KErrNone);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].iMethod, "POST");
    EXPECT_EQ(requests[0].iBody, "payload");
    EXPECT_EQ(requests[1].iMethod, "POST");
    EXPECT_EQ(requests[1].iBody, "");
}

TEST_F(WirloDownload, ErrorStatusIsAFailureAndNoDownload)
{
    CLoopbackServer server(
        [](const TSeenRequest&) { return HttpAnswer(404, "<html>Not found</html>"); }, 2);
    THeldPtr<CBufData> out(CBufData::NewL(0));
    EXPECT_EQ(iNetwork->DownloadToStreamL(server.Url("/missing").c_str(), *out, true, nullptr),
              KErrNetworkFailure);
    // The server's error page must not end up in the caller's buffer, where it could pass for the
    // wanted file.
    EXPECT_EQ(out->Length(), 0);
    // After a failed request the connection stays until closed.
    EXPECT_TRUE(iNetwork->IsConnected());

    // This second download starts while the failed one's connection is still open, so it also
    // covers a request made from that state.
    TInt error = 0;
    EXPECT_EQ(iNetwork->DownloadL(server.Url("/missing").c_str(), &error), nullptr);
    EXPECT_EQ(error, KErrNetworkFailure);
}

TEST_F(WirloDownload, FailuresAsCodes)
{
    // A port that was just listened on and is closed again.
    std::string unreachable;
    {
        CLoopbackServer closed([](const TSeenRequest&) { return HttpAnswer(200, ""); }, 0);
        unreachable = closed.Url("/a");
    }
    struct TCase
    {
        std::string iUrl;
        TInt iError;
    };
    // In order: a scheme that is not supported, text with no scheme, a port where nobody listens,
    // and a control character in the path. Only the third is a network failure; the others are
    // refused as URLs.
    const TCase cases[] = {
        {"gopher://127.0.0.1/a", KErrNetworkUrl},
        {"no url at all", KErrNetworkUrl},
        {unreachable, KErrNetworkFailure},
        {"http://127.0.0.1:8080/a\x01", KErrNetworkUrl},
    };
    for (const TCase& c : cases) {
        // Reset for each case, so a code left by the one before cannot satisfy the check.
        TInt error = 0;
        EXPECT_EQ(iNetwork->DownloadL(c.iUrl.c_str(), &error), nullptr) << c.iUrl;
        EXPECT_EQ(error, c.iError) << c.iUrl;
    }
    // Malformed UTF-8 is the converter's error.
    TInt error = 0;
    // C3 opens a two-byte sequence, but the string ends there.
    EXPECT_EQ(iNetwork->DownloadL("http://127.0.0.1/\xc3", &error), nullptr);
    EXPECT_EQ(error, KErrUtfMalformed);
    EXPECT_EQ(iNetwork->ConnectL("ftp://127.0.0.1"), KErrNetworkUrl);
    THeldPtr<CBufData> out(CBufData::NewL(0));
    // The ConnectL above was refused, so this request has no connection to go out on.
    EXPECT_EQ(iNetwork->RequestL("/a", *out, true, nullptr), KErrNetworkFailure);
}

TEST_F(WirloDownload, HttpsIsNeverSentInTheClear)
{
    CLoopbackServer server([](const TSeenRequest&) { return HttpAnswer(200, "plain"); }, 1);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/a.cer";
    THeldPtr<CBufData> out(CBufData::NewL(0));
    EXPECT_EQ(iNetwork->DownloadToStreamL(url.c_str(), *out, true, nullptr), KErrNetworkFailure);
    EXPECT_EQ(out->Length(), 0);
    EXPECT_TRUE(server.Requests().empty());
    // The client did reach the server, so the empty request list means that the TLS handshake
    // failed before any request was sent, not that nothing was tried.
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(WirloDownload, ProxyIsUsedOnlyWhileSet)
{
    CLoopbackServer server([](const TSeenRequest&) { return HttpAnswer(200, "via"); }, 2);
    const std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
    iNetwork->SetProxyName(proxy.c_str());
    THeldPtr<CBufData> out(CBufData::NewL(0));
    // Names under .invalid never resolve, so success shows that the client left the host name to
    // the proxy.
    ASSERT_EQ(iNetwork->DownloadToStreamL("http://ca.invalid:8080/a.cer?x=1", *out, true, nullptr),
              KErrNone);
    iNetwork->ClearProxyName();
    ASSERT_EQ(iNetwork->DownloadToStreamL(server.Url("/direct").c_str(), *out, true, nullptr),
              KErrNone);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // A proxy gets the whole URL as its target, while a server addressed directly gets only the
    // path.
    EXPECT_EQ(requests[0].iTarget, "http://ca.invalid:8080/a.cer?x=1");
    EXPECT_EQ(requests[1].iTarget, "/direct");
}

TEST_F(WirloDownload, SilentServerCannotBlockForever)
{
    // No answer is given to the request, so only the client's own timeouts can end the download.
    CLoopbackServer server([](const TSeenRequest&) { return std::nullopt; }, 1);
    iNetwork->SetTimeouts({1000, 1500, 1});
    THeldPtr<CBufData> out(CBufData::NewL(0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(iNetwork->DownloadToStreamL(server.Url("/slow").c_str(), *out, true, nullptr),
              KErrNetworkFailure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A body longer than the limit ends the download, whether its length is
// announced, left to the end of the connection, or sent in chunks.
TEST_F(WirloDownload, BodiesPastTheLimitAreRefused)
{
    const std::string body(5000, 'x');
    std::string chunked;
    // Chunk sizes are hexadecimal: 3e8 is 1000, so the 5000 bytes go out as five chunks, followed
    // by the zero-size chunk that ends the body.
    for (std::size_t at = 0; at < body.size(); at += 1000)
        chunked += "3e8\r\n" + body.substr(at, 1000) + "\r\n";
    chunked += "0\r\n\r\n";
    struct TCase
    {
        const char* iName;
        std::string iAnswer;
    };
    const TCase cases[] = {
        {"with its length", HttpAnswer(200, body)},
        {"to the end of the connection", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body},
        {"in chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
             chunked},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        CLoopbackServer server([&c](const TSeenRequest&) { return c.iAnswer; }, 2);
        THeldPtr<CBufData> out(CBufData::NewL(0));
        // One byte below the body's 5000, while the second round allows exactly 5000: the limit
        // itself is still accepted.
        iNetwork->SetMaxBody(4999);
        EXPECT_EQ(iNetwork->DownloadToStreamL(server.Url("/big").c_str(), *out, true, nullptr),
                  KErrNetworkTooLarge);
        // Bytes taken in before the refusal may stay in the buffer, but never more than the limit.
        EXPECT_LE(out->Length(), 4999);
        iNetwork->SetMaxBody(5000);
        // A new buffer, since downloads append and the refused one may have left bytes in out.
        THeldPtr<CBufData> whole(CBufData::NewL(0));
        EXPECT_EQ(iNetwork->DownloadToStreamL(server.Url("/big").c_str(), *whole, true, nullptr),
                  KErrNone);
        EXPECT_EQ(Text(*whole), body);
    }
}

TEST_F(WirloDownload, HeadersRefuseLineBreaksAndSurviveAllocationFailures)
{
    // A line break in a value would end the header and let the rest pass as another one. The count
    // of 0 below shows that refused headers leave nothing behind.
    EXPECT_THROW(iNetwork->AddHeaderL(u"X-A", u"v\r\nX-Injected: 1"), TLeave);
    EXPECT_THROW(iNetwork->AddHeaderL(u"", u"v"), TLeave);
    EXPECT_THROW(iNetwork->AddHeaderL(nullptr, u"v"), TLeave);
    EXPECT_EQ(iNetwork->HeaderCount(), 0);
    TInt count = 0;
    kvtest::RunWithAllocFailures(
        [&] {
            iNetwork->AddHeaderL(u"X-Long-Header-Name-Beyond-Small-Strings",
                                 u"a value long enough to need the heap");
            // Reached only when the add came through. After an add that threw, count keeps its
            // earlier value, so the check proves that the failure left no half-added header.
            count = iNetwork->HeaderCount();
        },
        [&] { EXPECT_EQ(iNetwork->HeaderCount(), count); });
    EXPECT_EQ(iNetwork->HeaderCount(), 1);
}

} // namespace
