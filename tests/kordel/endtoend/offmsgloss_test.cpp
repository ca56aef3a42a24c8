// Offline messages while the connection to the loopback server is lost:
// during a send, during a fetch, during an attachment's download. Nothing is
// lost and nothing arrives twice.
#include "offmsgfixture.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "kordel/envelopeids.h"
#include "tcpproxy.h"

using namespace endtoend;

namespace {

constexpr std::chrono::milliseconds KScriptBound{60000};
constexpr TInt64 KAuthenticated = 6;
const std::u16string KText = u"the road is closed past the bridge";

// Keeps the user whose connection is cut in the test's own process, behind a proxy that the test
// can stall, slow down or break. The other users run in processes of their own and reach the
// server directly, so a loss never touches them.
class OffMsgLossTest : public OffMsgEndToEndTest
{
protected:
    // aAddress in the test's process, through the proxy.
    void LogInThroughProxy(const std::string& aAddress)
    {
        // The order matters: the proxy needs the running server's port, and the user must be given
        // the proxy's port before the login starts its engine.
        iProxy = std::make_unique<servertest::TTcpProxy>(iServer->Port());
        iUser = std::make_unique<TClientUser>(*iServer, aAddress, iSecurityDirs.at(aAddress));
        iUser->UseServerPort(iProxy->Port());
        ASSERT_TRUE(LogInWithToken(*iUser));
    }
    // No test logs in again after a loss, so reaching this state shows that the client reconnected
    // by itself.
    bool Resumed()
    {
        return iUser
            ->Wait(EAppExConnectionStateChangedInd,
                   [](const TClientEvent& aEvent) { return aEvent.Number(0) == KAuthenticated; })
            .has_value();
    }
    // The loss: the network breaks, and is there again at once.
    std::chrono::steady_clock::time_point DropAll()
    {
        // Taken before the break, so the times printed later include the reconnection.
        const auto lost = std::chrono::steady_clock::now();
        iProxy->DropAll();
        // Lifts whatever hold the test had set, a throttle or a stall, so that the new connection
        // can carry traffic.
        iProxy->Throttle(0, 0);
        iProxy->Resume();
        return lost;
    }

    // aScript in aAddress's process, to its end.
    bool Runs(const std::string& aAddress, TUserProcess::TScript aScript)
    {
        auto user = NewUserProcess(aAddress, std::move(aScript));
        return user->Start() && user->Join(KScriptBound);
    }

    // Declared before iUser and so destroyed after it: the user's connection goes before the proxy
    // does.
    std::unique_ptr<servertest::TTcpProxy> iProxy;
    std::unique_ptr<TClientUser> iUser;
};

// Bob makes his token and goes; back on "come back", he fetches and finds
// what the test expects, once.
TUserProcess::TScript AwayThenFetches(std::size_t aExpected)
{
    // aExpected is captured by value because the script runs after this function has returned.
    return [aExpected](TClientUser& aUser, TUserProcess& aTest) {
        if (!LogInWithToken(aUser) || !aUser.LogOut())
            return false;
        aTest.Tell("away");
        if (!aTest.WaitFor("come back", KScriptBound))
            return false;
        // Without this, the end of the first login's drain could pass for the end of the second
        // one.
        aUser.ClearEvents();
        if (!aUser.LogInWithPins({KPin}) || !Drained(aUser))
            return false;
        const std::vector<TUint32> ids = ReceivedIds(aUser);
        // A message that arrived twice under two ids shows up here as one too many.
        EXPECT_EQ(ids.size(), aExpected);
        for (TUint32 id : ids) {
            const auto message = Received(aUser, id);
            EXPECT_TRUE(message && TextOf(*message) == KText);
        }
        return aUser.LogOut() && aUser.Stop();
    };
}

long long MillisecondsSince(std::chrono::steady_clock::time_point aStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - aStart)
        .count();
}

TEST_F(OffMsgLossTest, ASendCutOffBeforeOrAfterTheServerTookItArrivesOnce)
{
    StartServerFor({"alice@localhost", "bob@localhost"});
    auto bob = NewUserProcess("bob@localhost", AwayThenFetches(2));
    ASSERT_TRUE(bob->Start());
    ASSERT_TRUE(bob->WaitFor("away", KScriptBound));
    LogInThroughProxy("alice@localhost");
    // Requests left over from the login would otherwise blur the byte counts below or be caught in
    // the stall.
    ASSERT_TRUE(iUser->RunUntil([&] { return iUser->Engine().QueuedCount() == 0; }));
    struct TCase
    {
        const char* iName;
        // The server took the message and its answer was lost; else the
        // request never reached the server.
        bool iAnswerLost;
    };
    for (const TCase& loss : {TCase{"request lost", false}, TCase{"answer lost", true}}) {
        SCOPED_TRACE(loss.iName);
        // The proxy's counts keep growing over both rounds, so each round measures from its own
        // start.
        const std::size_t toServer = iProxy->ToServer();
        const std::size_t toClient = iProxy->ToClient();
        // Stalled before the send, so nothing of the request gets through. SendText still returns,
        // as the local id does not depend on the server.
        if (!loss.iAnswerLost)
            iProxy->Stall();
        const std::vector<TUint32> local = SendText(*iUser, {u"bob@localhost"}, KText);
        ASSERT_EQ(local.size(), 1u);
        if (loss.iAnswerLost) {
            // The certificate's answer through, then the rest held while the
            // message goes to the server.
            ASSERT_TRUE(iUser->RunUntil([&] { return iProxy->ToClient() > toClient; }));
            // Slows only the direction to the client to a crawl; the message can still travel to
            // the server.
            iProxy->Throttle(0, 1);
            // Counted from before the send, so the bytes of the certificate request are part of
            // the 1000.
            ASSERT_TRUE(iUser->RunUntil([&] { return iProxy->ToServer() > toServer + 1000; }));
        }
        // The condition is never true, so this simply runs the engine for 300 ms, in which the
        // server can deal with what reached it.
        iUser->RunUntil([] { return false; }, std::chrono::milliseconds(300));
        const auto lost = DropAll();
        ASSERT_TRUE(Resumed());
        // Waits on the local id from before the loss: the message must be accepted under it
        // without a new SendText.
        EXPECT_NE(WaitAccepted(*iUser, local.front(), KScriptBound), 0u);
        std::cout << "send, " << loss.iName << ": accepted " << MillisecondsSince(lost)
                  << " ms after the loss\n";
    }
    // Bob returns only after both rounds, hence the 2 he expects: one message from each.
    bob->Tell("come back");
    EXPECT_TRUE(bob->Join(KScriptBound));
    EXPECT_TRUE(iUser->LogOut() && iUser->Stop());
}

TEST_F(OffMsgLossTest, AFetchCutOffInTheDrainBringsEachMessageOnce)
{
    StartServerFor({"alice@localhost", "bob@localhost"});
    const std::string sentIds = iSecurityDirs.at("alice@localhost") + "/sent-ids";
    // Bob's first login makes his token, so his key exists before Alice encrypts to it.
    ASSERT_TRUE(Runs("bob@localhost", [](TClientUser& aUser, TUserProcess&) {
        return LogInWithToken(aUser) && aUser.LogOutAndStop();
    }));
    ASSERT_TRUE(Runs("alice@localhost", [&](TClientUser& aUser, TUserProcess&) {
        if (!LogInWithToken(aUser))
            return false;
        std::vector<TUint32> ids;
        for (int i = 0; i < 3; ++i) {
            const std::vector<TUint32> local = SendText(aUser, {u"bob@localhost"}, KText);
            if (local.size() != 1)
                return false;
            // A message that was not accepted leaves 0 here, which surfaces when the received ids
            // are compared.
            ids.push_back(WaitAccepted(aUser, local.front()));
        }
        // Alice's script runs in another process, so a vector filled there would not be seen by
        // the test.
        WriteIds(sentIds, ids);
        return aUser.LogOutAndStop();
    }));
    const std::vector<TUint32> ids = ReadIds(sentIds);
    ASSERT_EQ(ids.size(), 3u);

    // The first message in, then the next fetch held in the network, which
    // breaks.
    LogInThroughProxy("bob@localhost");
    ASSERT_TRUE(iUser->Wait(EAppExGetOffMsgInd,
                            [](const TClientEvent& aEvent) { return aEvent.Number(2) != 0; }));
    iProxy->Stall();
    iUser->RunUntil([] { return false; }, std::chrono::milliseconds(1500));
    const auto lost = DropAll();
    ASSERT_TRUE(Resumed());
    // Three or more, not exactly three, so that a duplicate ends the wait too and is then caught
    // by the comparison below.
    ASSERT_TRUE(iUser->RunUntil([&] { return ReceivedIds(*iUser).size() >= 3; }, KScriptBound));
    std::cout << "fetch, next request lost: all in " << MillisecondsSince(lost)
              << " ms after the loss\n";
    // Waits for the drain's end before comparing, so that a late duplicate is counted as well.
    ASSERT_TRUE(Drained(*iUser));
    std::vector<TUint32> received = ReceivedIds(*iUser);
    // Only the received ids are sorted. The sent ones stay in sending order, so equality also
    // relies on the server giving out rising ids.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, ids);
    EXPECT_TRUE(iUser->LogOut() && iUser->Stop());
}

TEST_F(OffMsgLossTest, ADownloadCutOffHalfWayEndsWithTheWholeFile)
{
    StartServerFor({"alice@localhost", "bob@localhost"});
    const std::string file = iSecurityDirs.at("alice@localhost") + "/plan.bin";
    std::string attached(3 * 1024 * 1024, '\0');
    // The pattern shifts by one with every 4096 bytes: byte 0 is 0, while byte 4096 is 28672 + 1,
    // which is 1 in its low eight bits. A block written one place off therefore differs.
    for (std::size_t i = 0; i < attached.size(); ++i)
        attached[i] = char(i * 7 + i / 4096);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Alice's process reads it.
    std::ofstream(file, std::ios::binary).write(attached.data(), std::streamsize(attached.size()));
    ASSERT_TRUE(Runs("bob@localhost", [](TClientUser& aUser, TUserProcess&) {
        return LogInWithToken(aUser) && aUser.LogOutAndStop();
    }));
    ASSERT_TRUE(Runs("alice@localhost", [&](TClientUser& aUser, TUserProcess&) {
        if (!LogInWithToken(aUser))
            return false;
        const std::vector<TUint32> local = SendText(aUser, {u"bob@localhost"}, KText, {file});
        return local.size() == 1 && WaitAccepted(aUser, local.front(), KTransferBound) != 0 &&
               aUser.LogOutAndStop();
    }));

    LogInThroughProxy("bob@localhost");
    const auto fetched = iUser->Wait(EAppExGetOffMsgInd, [](const TClientEvent& aEvent) {
        return aEvent.Number(2) != 0;
    });
    ASSERT_TRUE(fetched);
    const TUint32 id = TUint32(fetched->Number(2));
    const auto message = Received(*iUser, id);
    ASSERT_TRUE(message && message->GetAttachmentList().Count() == 1);
    const TUint32 attachment = message->GetAttachmentList()[0]->iId;
    // A third of the file through, slowly, then the network breaks.
    iProxy->Throttle(0, 1024 * 1024);
    // Taken before the download starts. A third is 1048576 bytes, and protocol bytes count too, so
    // slightly less of the file itself has passed.
    const std::size_t toClient = iProxy->ToClient();
    const std::string target = iSecurityDirs.at("bob@localhost") + "/plan.bin";
    StartDownload(*iUser, attachment, target);
    ASSERT_TRUE(iUser->RunUntil([&] { return iProxy->ToClient() > toClient + attached.size() / 3; },
                                KTransferBound));
    const auto lost = DropAll();
    ASSERT_TRUE(Resumed());
    // The download is not requested again; the client has to finish the one it had begun.
    const std::string bytes = Downloaded(*iUser, id, attachment, target);
    // Under 100 bytes it is most likely the text naming the end state, worth printing whole; for
    // longer content only the size is shown, not megabytes of binary.
    EXPECT_TRUE(bytes == attached) << (bytes.size() < 100 ? bytes : std::to_string(bytes.size()));
    std::cout << "download, connection lost a third of the way: whole file "
              << MillisecondsSince(lost) << " ms after the loss\n";
    // The reconnection must not have brought the message a second time.
    EXPECT_EQ(ReceivedIds(*iUser), std::vector<TUint32>{id});
    EXPECT_TRUE(iUser->LogOut() && iUser->Stop());
}

} // namespace
