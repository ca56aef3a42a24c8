// Resuming a session on a new connection against the real server: only with
// the ticket of the last registration or resumption, once.
#include <gtest/gtest.h>

#include <csignal>

#include "sipclient.h"

using namespace servertest;

namespace {

class ServerResumptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(iServer.Start());
    }

    TServerProcess iServer;
};

TEST_F(ServerResumptionTest, ASessionResumesOnANewConnectionAgainAndAgain)
{
    TSipClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    alice.Sip().GetSecurityProtocolL(alice.Handler(), -1);
    const auto held = alice.Wait(4080);
    ASSERT_TRUE(held);
    EXPECT_EQ(Number(*held, 0), 1);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto resumed = alice.Resume();
        ASSERT_TRUE(resumed);
        EXPECT_EQ(Number(*resumed, 0), 1);
        // The ticket stays in the stack.
        EXPECT_EQ(resumed->iFields.size(), 1u);
        alice.Sip().SecuritySynchronisationL(alice.Handler(), -1);
        const auto synchronised = alice.Wait(4053);
        ASSERT_TRUE(synchronised);
        EXPECT_EQ(Number(*synchronised, 0), 1);
        // Registered again: what needs the registration works.
        const auto contacts = alice.Contacts("alice@ptt.test");
        ASSERT_TRUE(contacts);
        EXPECT_EQ(Number(*contacts, 0), 1);
    }
}

TEST_F(ServerResumptionTest, WithoutTheTicketNothingIsResumed)
{
    TSipClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    // Another client of the same user never had the ticket.
    TSipClient other(iServer, "alice@ptt.test");
    ASSERT_TRUE(other.Connect());
    const auto refused = other.Resume();
    ASSERT_TRUE(refused);
    EXPECT_EQ(Number(*refused, 0), 2);
    other.Sip().SecuritySynchronisationL(other.Handler(), -1);
    const auto synchronised = other.Wait(4053);
    ASSERT_TRUE(synchronised);
    EXPECT_EQ(Number(*synchronised, 0), 0);
    const auto contacts = other.Contacts("alice@ptt.test");
    ASSERT_TRUE(contacts);
    EXPECT_EQ(Number(*contacts, 0), 2);

    // A restarted server holds no tickets: the client must log in again.
    ASSERT_TRUE(iServer.Stop());
    ASSERT_TRUE(iServer.Start());
    const auto afterRestart = alice.Resume();
    ASSERT_TRUE(afterRestart);
    EXPECT_EQ(Number(*afterRestart, 0), 2);
}

} // namespace
