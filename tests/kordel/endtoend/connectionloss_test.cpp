// Losing the connection to the loopback server, made by the server itself or
// by a proxy between it and the client, in each phase of a user's life: what
// the client hears, in order, that every request is answered once, and how
// long it takes until the user is registered again (each row goes to the
// test's output).
#include "endtoend_fixture.h"

#include <chrono>
#include <iostream>

#include "kordel/envelopeids.h"
#include "kordel/zebuser.h"
#include "tcpproxy.h"

using namespace endtoend;

namespace {

using namespace std::chrono_literals;
using TStates = std::vector<TInt64>;

const std::u16string KPassword16(KPassword.begin(), KPassword.end());
constexpr TInt64 KRegistered = 2;
constexpr TInt64 KResuming = 3;
constexpr TInt64 KConnecting = 4;
constexpr TInt64 KAuthenticated = 6;
constexpr TInt64 KClosed = 7;
// The server's resume time in the rows that outlast it.
const std::string KShortResume = "resume_seconds = 1\n";

class ConnectionLossTest : public EndToEndTest
{
protected:
    // The server, a proxy in front of it, and alice started behind the
    // proxy; aServer goes to the server's [server] table.
    void StartAlice(const std::string& aServer = {})
    {
        StartServer({"alice@localhost", "bob@localhost"}, {}, aServer);
        iProxy = std::make_unique<servertest::TTcpProxy>(iServer->Port());
        iAlice = NewUser("alice@localhost");
        iAlice->UseServerPort(iProxy->Port());
        ASSERT_TRUE(iAlice->Start());
    }
    void LogInAlice(const std::string& aServer = {})
    {
        StartAlice(aServer);
        const auto login = iAlice->LogInWithPassword(KPassword16);
        ASSERT_TRUE(login);
        ASSERT_EQ(login->Number(0), 1);
        ASSERT_TRUE(iAlice->Wait(EAppExGetContactsServiceCnf));
        ASSERT_TRUE(iAlice->RunUntil([&] { return iAlice->Engine().QueuedCount() == 0; }));
        iAlice->ClearEvents();
    }
    void EndRow()
    {

        EXPECT_TRUE(iAlice->Stop());
        iAlice.reset();
        iProxy.reset();
        iServer.reset();
    }
    // The connection states the client heard, in order.
    TStates States() const
    {
        TStates states;
        for (const TClientEvent& event : iAlice->Events()) {
            if (event.iId == EAppExConnectionStateChangedInd)
                states.push_back(event.Number(0));
        }
        return states;
    }
    std::size_t Count(TInt aId) const
    {
        std::size_t count = 0;
        for (const TClientEvent& event : iAlice->Events())
            count += event.iId == aId ? 1 : 0;
        return count;
    }
    TBool Registered() const
    {
        return iAlice->Engine().GetUser().State() == CZebUser::EOnline &&
               iAlice->Engine().QueuedCount() == 0;
    }
    bool WaitForState(TInt64 aState, std::chrono::milliseconds aBound = KWaitBound)
    {
        return iAlice
            ->Wait(EAppExConnectionStateChangedInd,
                   [&](const TClientEvent& aEvent) { return aEvent.Number(0) == aState; }, aBound)
            .has_value();
    }
    // Registered again, at the server too: it answers, once, what needs the
    // registration.
    void ExpectWorkingConnection()
    {
        const auto contacts = iAlice->Wait(EAppExGetContactsServiceCnf);
        ASSERT_TRUE(contacts);
        EXPECT_EQ(contacts->Number(0), 1);
        const std::size_t before = Count(EAppExCheckConnectionCnf);
        iAlice->Manager().CheckConnectionL(nullptr);
        const auto check = iAlice->Wait(EAppExCheckConnectionCnf);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->Number(0), 1);
        iAlice->RunUntil([] { return false; }, 200ms);
        EXPECT_EQ(Count(EAppExCheckConnectionCnf), before + 1);
    }
    static void Row(const char* aPhase, const char* aFault, const char* aOutcome,
                    std::chrono::steady_clock::time_point aSince)
    {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - aSince);
        std::cout << "connection loss | " << aPhase << " | " << aFault << " | " << aOutcome
                  << " | " << took.count() << " ms\n";
    }

    std::unique_ptr<servertest::TTcpProxy> iProxy;
    std::unique_ptr<TClientUser> iAlice;
};

TEST_F(ConnectionLossTest, IdleUserWhoseConnectionDropsIsResumed)
{
    struct TCase
    {
        const char* iFault;
        bool iByServer;
        // Idle time before the loss, beyond the server's resume time: the
        // time counts from the loss.
        std::chrono::milliseconds iUpFor;
    };
    const TCase cases[] = {
        {"the server closes the connection", true, 0ms},
        {"the proxy drops the connection", false, 0ms},
        {"the proxy drops it after a longer idle time than the resume time", false, 1500ms},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iFault);
        LogInAlice(KShortResume);
        iAlice->RunUntil([] { return false; }, c.iUpFor);
        const auto lost = std::chrono::steady_clock::now();
        if (c.iByServer)
            iServer->Command("drop alice@localhost");
        else
            iProxy->DropAll();
        ASSERT_TRUE(WaitForState(KAuthenticated));
        ASSERT_TRUE(iAlice->RunUntil([&] { return Registered(); }));
        Row("idle", c.iFault, "resumed", lost);
        EXPECT_EQ(States(), (TStates{KResuming, KAuthenticated}));
        EXPECT_EQ(Count(EAppExGetContactsServiceCnf), 1u);
        // Back on a new connection through the proxy.
        EXPECT_EQ(iProxy->Accepted(), 2u);
        ExpectWorkingConnection();
        EndRow();
    }
}

TEST_F(ConnectionLossTest, IdleUserWhoseTrafficStallsBrieflyKeepsItsConnectionAndRequest)
{
    LogInAlice();
    const auto stalled = std::chrono::steady_clock::now();
    iProxy->Stall();
    iAlice->Manager().CheckConnectionL(nullptr);
    iAlice->RunUntil([] { return false; }, 1000ms);
    EXPECT_EQ(Count(EAppExCheckConnectionCnf), 0u);
    iProxy->Resume();
    const auto check = iAlice->Wait(EAppExCheckConnectionCnf);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->Number(0), 1);
    Row("idle", "the proxy stalls for 1 s", "kept, the request answered after it", stalled);
    iAlice->RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(Count(EAppExCheckConnectionCnf), 1u);
    EXPECT_EQ(States(), TStates{});
    EXPECT_EQ(iProxy->Accepted(), 1u);
    EndRow();
}

TEST_F(ConnectionLossTest, IdleUserCutOffLongerThanTheResumeTimeLogsInAutomatically)
{
    LogInAlice(KShortResume);
    const auto lost = std::chrono::steady_clock::now();
    // The network goes: the connection drops and nothing gets through for
    // longer than the server keeps the session.
    iProxy->Stall();
    iProxy->DropAll();
    iAlice->RunUntil([] { return false; }, 2000ms);
    iProxy->Resume();
    // The reconnect is refused; 2000 ms later the automatic login runs.
    ASSERT_TRUE(WaitForState(KRegistered, 20000ms));
    ASSERT_TRUE(iAlice->RunUntil([&] { return Registered(); }));
    Row("idle", "the network is cut off for 2 s (resume time 1 s)", "automatic login", lost);
    EXPECT_EQ(States(), (TStates{KResuming, KConnecting, KAuthenticated, KRegistered}));
    EXPECT_EQ(Count(EAppExDeregisterByServerInd), 0u);
    ExpectWorkingConnection();

    // The automatic login left a session to resume after the next loss.
    iAlice->ClearEvents();
    iProxy->DropAll();
    ASSERT_TRUE(WaitForState(KAuthenticated));
    ASSERT_TRUE(iAlice->RunUntil([&] { return Registered(); }));
    EXPECT_EQ(States(), (TStates{KResuming, KAuthenticated}));
    ExpectWorkingConnection();
    EndRow();
}

TEST_F(ConnectionLossTest, IdleUserWhoseServerRestartsLogsInAutomatically)
{
    LogInAlice();
    const auto lost = std::chrono::steady_clock::now();
    ASSERT_TRUE(iServer->Stop());
    // The resumption finds no server and ends without a report.
    ASSERT_TRUE(WaitForState(KResuming));
    ASSERT_TRUE(iAlice->RunUntil([&] { return iAlice->Engine().QueuedCount() == 0; }));
    EXPECT_EQ(iAlice->Engine().GetUser().State(), CZebUser::EOffline);

    // The server is back, on another port behind the same proxy, after a
    // second; the client asks to reconnect.
    iAlice->RunUntil([] { return false; }, 1000ms);
    ASSERT_TRUE(iServer->Start());
    iProxy->SetTarget(iServer->Port());
    iAlice->Manager().GetSessionsL(nullptr, false);
    // The restarted server holds no session to resume; 2000 ms after its
    // refusal the automatic login runs, with the key of the last login,
    // which the server kept.
    ASSERT_TRUE(WaitForState(KRegistered, 20000ms));
    ASSERT_TRUE(iAlice->RunUntil([&] { return Registered(); }));
    Row("idle", "the server is stopped for 1 s", "automatic login once asked to reconnect", lost);
    EXPECT_EQ(States(), (TStates{KResuming, KResuming, KConnecting, KAuthenticated, KRegistered}));
    EXPECT_EQ(Count(EAppExDeregisterByServerInd), 0u);
    EXPECT_GT(iAlice->Engine().GetUser().Name()->Length(), 0);
    ExpectWorkingConnection();
    EndRow();
}

// A login is no session to resume: a lost connection ends it with the
// closed-connection report alone, and the user may log in again at once.
TEST_F(ConnectionLossTest, LoginWhoseConnectionIsLostAtThePasswordPromptEndsOnce)
{
    struct TCase
    {
        const char* iFault;
        bool iDrop;
    };
    const TCase cases[] = {
        {"the proxy drops the connection", true},
        {"the proxy stalls for 1 s", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iFault);
        StartAlice();
        const std::string port = std::to_string(iProxy->Port());
        const std::u16string address =
            std::u16string(iAlice->Address().Ptr(), std::size_t(iAlice->Address().Length())) +
            u":" + std::u16string(port.begin(), port.end());
        iAlice->Manager().LoginProtocolServiceL(
            nullptr, TPtrC16(address.data(), TInt(address.size())), false, TPtrC16());
        ASSERT_TRUE(iAlice->Wait(EAppExUserAcceptCertWithNamePasswInd));
        iAlice->ClearEvents();
        const auto lost = std::chrono::steady_clock::now();
        if (c.iDrop)
            iProxy->DropAll();
        else
            iProxy->Stall();
        iAlice->Manager().UserAcceptCertWithNamePasswL(
            nullptr, TPtrC16(KPassword16.data(), TInt(KPassword16.size())), true);
        if (c.iDrop) {
            ASSERT_TRUE(WaitForState(KClosed));
            ASSERT_TRUE(iAlice->RunUntil([&] { return iAlice->Engine().QueuedCount() == 0; }));
            Row("during login", c.iFault, "closed-connection report", lost);
            EXPECT_EQ(States(), TStates{KClosed});
            EXPECT_EQ(Count(EAppExLoginProtocolServiceCnf), 0u);
            EXPECT_EQ(iAlice->Engine().GetUser().State(), CZebUser::EOffline);
            const auto again = iAlice->LogInWithPassword(KPassword16);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->Number(0), 1);
        } else {
            iAlice->RunUntil([] { return false; }, 1000ms);
            iProxy->Resume();
            const auto login = iAlice->Wait(EAppExLoginProtocolServiceCnf);
            ASSERT_TRUE(login);
            EXPECT_EQ(login->Number(0), 1);
            Row("during login", c.iFault, "logged in after it", lost);
            ASSERT_TRUE(iAlice->RunUntil([&] { return Registered(); }));
            EXPECT_EQ(States(), TStates{KRegistered});
        }
        iAlice->RunUntil([] { return false; }, 200ms);
        EXPECT_EQ(Count(EAppExLoginProtocolServiceCnf), 1u);
        ExpectWorkingConnection();
        EndRow();
    }
}

TEST_F(ConnectionLossTest, LoginWhileTheServerIsGoneIsAnsweredAndALaterOneWorks)
{
    StartAlice();
    ASSERT_TRUE(iServer->Stop());
    const auto lost = std::chrono::steady_clock::now();
    const auto refused = iAlice->LogInWithPassword(KPassword16);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->Number(0), 1);
    EXPECT_EQ(iAlice->Engine().GetUser().State(), CZebUser::EOffline);
    Row("during login", "the server is stopped", "refused at once", lost);

    ASSERT_TRUE(iServer->Start());
    iProxy->SetTarget(iServer->Port());
    const auto login = iAlice->LogInWithPassword(KPassword16);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->Number(0), 1);
    EXPECT_EQ(Count(EAppExLoginProtocolServiceCnf), 2u);
    EndRow();
}

} // namespace
