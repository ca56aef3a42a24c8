// Clients of the network peer log in to a real server process and see each
// other's presence.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "sipclient.h"

using namespace servertest;

namespace {

// Each test runs against a server process of its own, started in SetUp, and talks to it through
// one or more TSipClient objects. A request goes out through Sip() with the client's Handler(),
// and the test then waits for a message by its numeric code, with a predicate where several
// messages share that code. Received fields are read by position, so the indexes have to follow
// the order in which the message carries them. A change of presence is looked for at the other
// client only after that client has subscribed.
class ServerLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A write to a connection the server has closed raises SIGPIPE, which by default ends the
        // whole test program; ignored, the write just fails with an error.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(iServer.Start());
    }

    TServerProcess iServer;
};

bool IsStatusOf(const TReceived& aReceived, const std::u16string& aAddress)
{
    return Text(aReceived, 0) == aAddress;
}

TEST_F(ServerLoginTest, TwoClientsLogInAndSeeEachOthersPresence)
{
    TSipClient alice(iServer, "alice@ptt.test");
    TSipClient bob(iServer, "bob@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    ASSERT_TRUE(alice.Subscribe("alice@ptt.test"));

    // Bob's registration reaches Alice as a change of his connection.
    ASSERT_TRUE(bob.LogIn("Bob@ptt.test"));
    const auto online = alice.Wait(4012, [](const TReceived& aReceived) {
        return IsStatusOf(aReceived, u"bob@ptt.test");
    });
    ASSERT_TRUE(online);
    EXPECT_EQ(Number(*online, 1), 1);
    EXPECT_EQ(std::get<std::vector<TInt64>>(online->iFields.at(5)).size(), 7u);

    const auto contacts = bob.Contacts("bob@ptt.test");
    ASSERT_TRUE(contacts);
    ASSERT_EQ(Number(*contacts, 0), 1);
    const auto& addresses = std::get<std::vector<std::u16string>>(contacts->iFields.at(3));
    const auto& connections = std::get<std::vector<TInt64>>(contacts->iFields.at(6));
    // This has to stop the test on a mismatch, since connections[0] below is taken as Alice's
    // entry through her place in this list.
    ASSERT_EQ(addresses, (std::vector<std::u16string>{u"alice@ptt.test", u"crew@ptt.test"}));
    EXPECT_EQ(connections[0], 1);
    ASSERT_TRUE(bob.Subscribe("bob@ptt.test"));

    // A presence change goes to the subscribed contact and back to its owner.
    alice.Sip().SetPresenceStatusL(alice.Handler(), -1, TPtrC16(u"busy"), 3);
    ASSERT_TRUE(alice.Wait(4073));
    const auto busy = bob.Wait(4012, [](const TReceived& aReceived) {
        return IsStatusOf(aReceived, u"alice@ptt.test");
    });
    ASSERT_TRUE(busy);
    EXPECT_EQ(Number(*busy, 2), 3);
    // Alice gets messages of code 4012 about Bob as well, so both the address and the new status 3
    // are asked for.
    ASSERT_TRUE(alice.Wait(4012, [](const TReceived& aReceived) {
        return IsStatusOf(aReceived, u"alice@ptt.test") && Number(aReceived, 2) == 3;
    }));

    // A logout is an offline contact for the other.
    alice.Sip().DeregisterL(alice.Handler(), TPtrC16(), TPtrC16(), -1);
    ASSERT_TRUE(alice.Wait(4020));
    // Bob has already been sent Alice's busy status under the same code; asking for 2 in field 1
    // passes over any message that still shows her online.
    const auto offline = bob.Wait(4012, [](const TReceived& aReceived) {
        return IsStatusOf(aReceived, u"alice@ptt.test") && Number(aReceived, 1) == 2;
    });
    EXPECT_TRUE(offline);

    // The ping is answered after the logout, so ending a registration must leave the connection
    // open.
    alice.Sip().SendPingToServerL(alice.Handler(), 5000);
    EXPECT_TRUE(alice.Wait(4085));
}

// Only the address the certificate proves can be taken, and nothing that
// needs a login is served before it.
TEST_F(ServerLoginTest, RefusesAnAddressTheClientHasNotProved)
{
    struct TCase
    {
        const char* iCertificate;
        const char* iAddress;
    };
    const TCase cases[] = {
        {"alice@ptt.test", "bob@ptt.test"},
        {"", "alice@ptt.test"},
        {"alice@ptt.test", "nobody@ptt.test"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::string(test.iCertificate) + " as " + test.iAddress);
        // A new client for each case keeps the state of one refusal from reaching the next.
        TSipClient client(iServer, test.iCertificate);
        ASSERT_TRUE(client.Connect());
        // The descriptor made from this string only points into it, so the string needs a name and
        // must outlive the call.
        const std::u16string address(test.iAddress, test.iAddress + std::strlen(test.iAddress));
        client.Sip().SetPttAddressL(client.Handler(), -1,
                                    TPtrC16(address.data(), TInt(address.size())));
        const auto answer = client.Wait(4049);
        ASSERT_TRUE(answer);
        // The refused address is answered with 0, while the two requests after it report their
        // refusal as 2.
        EXPECT_EQ(Number(*answer, 0), 0);
        client.Sip().StartCryptoL(client.Handler(), -1, 0);
        const auto crypto = client.Wait(2068);
        ASSERT_TRUE(crypto);
        EXPECT_EQ(Number(*crypto, 0), 2);
        client.Sip().PttManagerRegisterL(client.Handler(), TPtrC8(), TPtrC8(), -1);
        const auto registered = client.Wait(4011);
        ASSERT_TRUE(registered);
        EXPECT_EQ(Number(*registered, 0), 2);
    }
}

TEST_F(ServerLoginTest, TheAdministratorDeregistersOneUserAndASignalAll)
{
    TSipClient alice(iServer, "alice@ptt.test");
    TSipClient bob(iServer, "bob@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    ASSERT_TRUE(bob.LogIn("bob@ptt.test"));

    iServer.Command("deregister ALICE@ptt.test");
    const auto ended = alice.Wait(4077);
    ASSERT_TRUE(ended);
    // The code tells the causes apart: 2 when the administrator ends the registration, 1 when a
    // second login replaces it.
    EXPECT_EQ(Number(*ended, 0), 2);
    EXPECT_FALSE(bob.Arrives(4077, 200));

    // Alice is already deregistered here, so Bob is the one left to receive this.
    iServer.Signal(SIGUSR1);
    EXPECT_TRUE(bob.Wait(4077));
    // The client stays connected: its own service resets the connection.
    bob.Sip().SendPingToServerL(bob.Handler(), 5000);
    EXPECT_TRUE(bob.Wait(4085));
}

TEST_F(ServerLoginTest, ASecondLoginOfTheSameUserEndsTheFirstRegistration)
{
    TSipClient first(iServer, "alice@ptt.test");
    TSipClient second(iServer, "alice@ptt.test");
    ASSERT_TRUE(first.LogIn("alice@ptt.test"));
    ASSERT_TRUE(second.LogIn("alice@ptt.test"));
    const auto ended = first.Wait(4077);
    ASSERT_TRUE(ended);
    EXPECT_EQ(Number(*ended, 0), 1);
    // Ending the first registration must not take the second with it, though both belong to the
    // same address.
    EXPECT_TRUE(second.Contacts("alice@ptt.test"));
}

} // namespace
