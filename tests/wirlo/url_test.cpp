// Taking URLs apart: what goes to the server and what is refused.
#include <gtest/gtest.h>

#include "allocfail.h"
#include "cryptoapi/network.h"
#include "httpurl.h"

namespace {

struct TUrlCase
{
    const char* iUrl;
    TInt iError;
    TBool iSecure;
    const char* iHost;
    TUint16 iPort;
    const char* iPath;
    const char* iQuery;
};

const TUrlCase KCases[] = {
    {"http://ca.example:8080/certs/a.cer?id=7&x=1", KErrNone, false, "ca.example", 8080,
     "/certs/a.cer", "?id=7&x=1"},
    {"HTTPS://ca.example/crl", KErrNone, true, "ca.example", 443, "/crl", ""},
    {"http://ca.example", KErrNone, false, "ca.example", 80, "/", ""},
    {"http://ca.example?q", KErrNone, false, "ca.example", 80, "/", "?q"},
    {"http://ca.example/a#part", KErrNone, false, "ca.example", 80, "/a", ""},
    {"http://[::1]:81/x", KErrNone, false, "[::1]", 81, "/x", ""},
    {"ftp://ca.example/a", KErrNetworkUrl, false, "", 0, "", ""},
    {"gopher:ca.example", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://:80/a", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://ca.example:0/", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://ca.example:65536/", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://ca.example:8o/", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://user:secret@ca.example/", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://ca.example/a b", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://ca.example/a\r\nX-Injected: 1", KErrNetworkUrl, false, "", 0, "", ""},
    {"http://[::1/", KErrNetworkUrl, false, "", 0, "", ""},
};

TEST(WirloUrl, CracksIntoServerAndTarget)
{
    for (const TUrlCase& c : KCases) {
        THttpUrl parts;
        ASSERT_EQ(CrackHttpUrl(c.iUrl, parts), c.iError) << c.iUrl;
        if (c.iError != KErrNone)
            continue;
        EXPECT_EQ(parts.iSecure, c.iSecure) << c.iUrl;
        EXPECT_EQ(parts.iHost, c.iHost) << c.iUrl;
        EXPECT_EQ(parts.iPort, c.iPort) << c.iUrl;
        EXPECT_EQ(parts.iPath, c.iPath) << c.iUrl;
        EXPECT_EQ(parts.iQuery, c.iQuery) << c.iUrl;
    }
}

TEST(WirloUrl, ServerUrlKeepsSchemeHostAndPortOnly)
{
    THttpUrl parts;
    ASSERT_EQ(CrackHttpUrl("https://ca.example/a?b", parts), KErrNone);
    EXPECT_EQ(HttpServerUrl(parts), "https://ca.example:443");
    THttpUrl again;
    ASSERT_EQ(CrackHttpUrl(HttpServerUrl(parts), again), KErrNone);
    EXPECT_EQ(again.iPath, "/");
    EXPECT_TRUE(IsHttpTarget("/a?b=1"));
    EXPECT_FALSE(IsHttpTarget("a"));
    EXPECT_FALSE(IsHttpTarget("/a\nb"));
}

TEST(WirloUrl, CrackingSurvivesAllocationFailures)
{
    // Host, path and query all too long to sit inside their strings.
    const char* const url = "https://certificates.authority.example:8443/store/path/a.cer?"
                            "serial=0123456789abcdef";
    THttpUrl parts;
    parts.iHost = "kept.example.host.name";
    kvtest::RunWithAllocFailures([&] { CrackHttpUrl(url, parts); },
                                 [&] { EXPECT_EQ(parts.iHost, "kept.example.host.name"); });
    EXPECT_EQ(parts.iHost, "certificates.authority.example");
    EXPECT_EQ(parts.iQuery, "?serial=0123456789abcdef");
}

} // namespace
