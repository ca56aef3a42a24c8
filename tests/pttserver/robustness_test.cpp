// What no client should send ends only that client's connection; a client
// whose server goes away hears of it.
#include <gtest/gtest.h>

#include <csignal>

#include "quellin/sipframe.h"
#include "rawclient.h"
#include "sipclient.h"

using namespace servertest;

namespace {

std::string Header(TUint32 aLength)
{
    return {char(aLength >> 24), char(aLength >> 16), char(aLength >> 8), char(aLength)};
}

std::string Request(TSipOperation aOperation, std::vector<TSipValue> aFields)
{
    return EncodeSipFrameL(
        {TSipFrameKind::ERequest, TInt(aOperation), 1, -1, std::move(aFields)});
}

// A confirmed text request of that content type, with a session id of
// aSessionLength bytes.
std::string TextRequest(const std::u16string& aType, std::size_t aSessionLength = 16)
{
    return Request(TSipOperation::ESendTextDataMtS,
                   {std::string(aSessionLength, '\0'), std::u16string(),
                    std::vector<std::u16string>(), aType, TInt64(0), std::u16string(), TInt64(0),
                    std::u16string(), std::string(), TInt64(0), TInt64(1)});
}

class ServerRobustnessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(iServer.Start());
    }

    TServerProcess iServer;
};

TEST_F(ServerRobustnessTest, BadFramesCloseOnlyTheirConnection)
{
    TSipClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));

    const std::string ping = Request(TSipOperation::ESendPingToServer, {});
    struct TCase
    {
        const char* iName;
        std::string iBytes;
        bool iFinish;
    };
    const TCase cases[] = {
        {"garbage", "this is not a frame at all", false},
        {"zero length", Header(0), false},
        {"over the limit", Header(KSipFrameLimit + 1), false},
        {"not DER", Header(4) + std::string("\x30\x80\x00\x00", 4), false},
        {"cut short", ping.substr(0, ping.size() - 2), true},
        {"cut short and silent", ping.substr(0, ping.size() - 2), false},
        {"an answer from the client",
         EncodeSipFrameL({TSipFrameKind::EAnswer, 4085, 1, 0, {}}), false},
        {"a mistyped field", Request(TSipOperation::ESetPttAddress, {TInt64(7)}), false},
        {"a missing field", Request(TSipOperation::EGetContacts, {}), false},
        {"a short session id", TextRequest(u"text/text", 4), false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        TRawClient raw(iServer.Port(), iServer.Authority());
        ASSERT_TRUE(raw.Connected());
        raw.Write(test.iBytes);
        if (test.iFinish)
            raw.Finish();
        EXPECT_TRUE(raw.ClosedByServer());
        alice.Sip().SendPingToServerL(alice.Handler(), 5000);
        EXPECT_TRUE(alice.Wait(4085));
    }
}

// A client that never reads what it asked for is let go once too much
// waits for it: here each request's answer repeats its megabyte-long content
// type, so a few requests fill the queue.
TEST_F(ServerRobustnessTest, AClientThatStopsReadingIsDisconnected)
{
    TSipClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));

    TRawClient raw(iServer.Port(), iServer.Authority(), 4096);
    ASSERT_TRUE(raw.Connected());
    const std::string request = TextRequest(std::u16string(1024 * 1024, u'x'));
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i)
        refused = !raw.Write(request);
    EXPECT_TRUE(refused);

    alice.Sip().SendPingToServerL(alice.Handler(), 5000);
    EXPECT_TRUE(alice.Wait(4085));
}

TEST_F(ServerRobustnessTest, AClientHearsThatItsServerWentAway)
{
    TSipClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    EXPECT_TRUE(iServer.Stop());
    const auto lost = alice.Wait(4031);
    ASSERT_TRUE(lost);
    EXPECT_EQ(Number(*lost, 0), TInt64(FourCC("SS30")));
    EXPECT_NE(Number(*lost, 1), 0);
    EXPECT_NE(Number(*lost, 2), 0);

    // Nothing answers now, and a new connection is refused as offline.
    alice.Sip().ReconnectSocketL(alice.Handler(), TPtrC16(u"127.0.0.1"), iServer.Port(), -1);
    const auto reconnect = alice.Wait(4024);
    ASSERT_TRUE(reconnect);
    EXPECT_EQ(Number(*reconnect, 0), 0);
    EXPECT_EQ(Number(*reconnect, 1), 1);
}

// Asking to disconnect is answered and reports no loss.
TEST_F(ServerRobustnessTest, ADisconnectTheClientAskedForIsNoLoss)
{
    TSipClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    alice.Sip().DisconnectL(alice.Handler());
    EXPECT_TRUE(alice.Wait(4022));
    EXPECT_FALSE(alice.Arrives(4031, 200));
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
}

} // namespace
