// Losing the connection to the loopback server while logged in or while
// logging in: what the client hears, in order, and how long it takes until
// the user is registered again (the times go to the test's output).
#include "endtoend_fixture.h"

#include <chrono>
#include <iostream>

#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/zebuser.h"
#include "tcpproxy.h"

using namespace endtoend;

namespace {

const std::u16string KPassword16(KPassword.begin(), KPassword.end());
constexpr TInt64 KResuming = 3;
constexpr TInt64 KConnecting = 4;
constexpr TInt64 KAuthenticated = 6;

class ConnectionLossTest : public EndToEndTest
{
protected:
    // Through the proxy when aProxied.
    void LogInAlice(bool aProxied = false)
    {
        StartServer({"alice@localhost", "bob@localhost"});
        iAlice = NewUser("alice@localhost");
        if (aProxied) {
            iProxy = std::make_unique<servertest::TTcpProxy>(iServer->Port());
            iAlice->UseServerPort(iProxy->Port());
        }
        ASSERT_TRUE(iAlice->Start());
        const auto login = iAlice->LogInWithPassword(KPassword16);
        ASSERT_TRUE(login);
        ASSERT_EQ(login->Number(0), 1);
        ASSERT_TRUE(iAlice->Wait(EAppExGetContactsServiceCnf));
        ASSERT_TRUE(iAlice->RunUntil([&] { return iAlice->Engine().QueuedCount() == 0; }));
        iAlice->ClearEvents();
    }
    // The connection states the client heard, in order.
    std::vector<TInt64> States() const
    {
        std::vector<TInt64> states;
        for (const TClientEvent& event : iAlice->Events()) {
            if (event.iId == EAppExConnectionStateChangedInd)
                states.push_back(event.Number(0));
        }
        return states;
    }
    TBool Registered() const
    {
        return iAlice->Engine().GetUser().State() == CZebUser::EOnline &&
               iAlice->Engine().QueuedCount() == 0;
    }

    std::unique_ptr<servertest::TTcpProxy> iProxy;
    std::unique_ptr<TClientUser> iAlice;
};

TEST_F(ConnectionLossTest, IdleUserWhoseConnectionDropsIsResumed)
{
    struct TCase
    {
        const char* iName;
        bool iByServer;
    };
    for (const TCase& drop : {TCase{"the server", true}, TCase{"the network", false}}) {
        SCOPED_TRACE(drop.iName);
        LogInAlice(true);
        const auto lost = std::chrono::steady_clock::now();
        if (drop.iByServer)
            iServer->Command("drop alice@localhost");
        else
            iProxy->DropAll();
        ASSERT_TRUE(iAlice->Wait(EAppExConnectionStateChangedInd,
                                 [](const TClientEvent& aEvent) {
                                     return aEvent.Number(0) == KAuthenticated;
                                 }));
        ASSERT_TRUE(iAlice->RunUntil([&] { return Registered(); }));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - lost);
        std::cout << "idle, " << drop.iName << " drops the connection: resumed in "
                  << took.count() << " ms\n";
        EXPECT_EQ(States(), (std::vector<TInt64>{KResuming, KAuthenticated}));
        EXPECT_TRUE(iAlice->Wait(EAppExGetContactsServiceCnf));
        // Back on a new connection through the proxy, registered again: the
        // server answers what needs the registration.
        EXPECT_EQ(iProxy->Accepted(), 2u);
        iAlice->Manager().CheckConnectionL(nullptr);
        const auto check = iAlice->Wait(EAppExCheckConnectionCnf);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->Number(0), 1);
        EXPECT_TRUE(iAlice->Stop());
        iAlice.reset();
        iProxy.reset();
        iServer.reset();
    }
}

TEST_F(ConnectionLossTest, IdleUserWhoseServerRestartsIsToldItsStoredLoginIsGone)
{
    LogInAlice();
    const auto lost = std::chrono::steady_clock::now();
    ASSERT_TRUE(iServer->Stop());
    // The resumption finds no server and ends without a report.
    ASSERT_TRUE(iAlice->Wait(EAppExConnectionStateChangedInd,
                             [](const TClientEvent& aEvent) {
                                 return aEvent.Number(0) == KResuming;
                             }));
    ASSERT_TRUE(iAlice->RunUntil([&] { return iAlice->Engine().QueuedCount() == 0; }));
    EXPECT_EQ(iAlice->Engine().GetUser().State(), CZebUser::EOffline);

    // The server is back on another port; the client asks to reconnect.
    ASSERT_TRUE(iServer->Start());
    auto* settings = static_cast<CIniData*>(
        iAlice->Engine().Utility()->GetHandler(FourCC("KD00")));
    ASSERT_NE(settings, nullptr);
    settings->iPort = iServer->Port();
    iAlice->Manager().GetSessionsL(nullptr, false);
    // The restarted server holds no ticket: the reconnect is refused, and
    // 2000 ms later the automatic login runs. The server forgot the key of
    // the last login too, so it refuses that as well, and the client hears
    // that the stored login is gone.
    const auto deregistered = iAlice->Wait(EAppExDeregisterByServerInd, {},
                                           std::chrono::milliseconds(20000));
    ASSERT_TRUE(deregistered);
    EXPECT_EQ(deregistered->Number(0), 2);
    ASSERT_TRUE(iAlice->RunUntil([&] { return iAlice->Engine().QueuedCount() == 0; }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - lost);
    std::cout << "idle, server restarted: automatic login refused after " << took.count()
              << " ms\n";
    EXPECT_EQ(States(), (std::vector<TInt64>{KResuming, KResuming, KConnecting}));
    EXPECT_EQ(iAlice->Engine().GetUser().Name()->Length(), 0);
    EXPECT_TRUE(iAlice->Stop());
}

TEST_F(ConnectionLossTest, LoginWhileTheServerIsGoneIsAnsweredAndALaterOneWorks)
{
    StartServer({"alice@localhost"});
    iAlice = NewUser("alice@localhost");
    ASSERT_TRUE(iAlice->Start());
    ASSERT_TRUE(iServer->Stop());
    const auto refused = iAlice->LogInWithPassword(KPassword16);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->Number(0), 1);
    EXPECT_EQ(iAlice->Engine().GetUser().State(), CZebUser::EOffline);

    ASSERT_TRUE(iServer->Start());
    const auto login = iAlice->LogInWithPassword(KPassword16);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->Number(0), 1);
    EXPECT_TRUE(iAlice->Stop());
}

} // namespace
