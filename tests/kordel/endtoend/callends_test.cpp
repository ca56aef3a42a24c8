// How members come and go in calls through the loopback server, and how
// calls end otherwise than by a hang-up of the caller: a declined offer, an
// offer nobody answers, a member who joins back and one who leaves, the
// server's hang-up, and a listener whose voice leg hears nothing any more.
#include <thread>

#include "callscript.h"
#include "kordel/envelopeids.h"
#include "kordel/sessionmanager.h"
#include "speechclip.h"

using namespace endtoend;

namespace {

using namespace std::chrono_literals;

// The session ends and the other member declined (0x10 | 0x02).
constexpr TInt64 KDeclinedEnd = 0x12;
// The user declined (16), or did not answer (0).
constexpr TInt64 KDeclinedCause = 16;
// 'PT62' ends the session for a lost voice leg with 0x40.
constexpr TInt64 KVoiceLost = 0x40;

TEST_F(CallTest, ADeclinedAndAnUnansweredOfferEndTheCallForBoth)
{
    std::string aliceDir;
    std::string bobDir;
    StartAliceAndBob(aliceDir, bobDir);
    ASSERT_FALSE(HasFailure());
    TUserProcess alice(*iServer, "alice@localhost", aliceDir,
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           if (!LogInForCalls(aUser) || !Await(aUser, aTest, "call"))
                               return false;
                           for (int call = 0; call < 2; ++call) {
                               const auto session = Call(aUser, {u"bob@localhost"});
                               if (!session ||
                                   !WaitCallState(aUser, *session, KStateEnded, KDeclinedEnd) ||
                                   !WaitIdle(aUser))
                                   return false;
                           }
                           return aUser.LogOutAndStop();
                       });
    const auto answer = [&](TClientUser& aUser, TUserProcess& aTest) {
        if (!LogInForCalls(aUser) || !SetAnsweringTimeout(aUser, 500))
            return false;
        aTest.Tell("in");
        const auto declined = AnswerOffer(aUser, false);
        if (!declined || !WaitCallState(aUser, *declined, KStateEnded, KDeclinedCause))
            return false;
        // The second offer is left to the answering time-out.
        const auto unanswered = aUser.Wait(EAppExServerInviteInd);
        return unanswered && WaitCallState(aUser, unanswered->iSession, KStateEnded, 0) &&
               WaitIdle(aUser) && aUser.LogOutAndStop();
    };
    TUserProcess bob(*iServer, "bob@localhost", bobDir, answer);
    ASSERT_TRUE(alice.Start());
    ASSERT_TRUE(bob.Start());
    ASSERT_TRUE(bob.WaitFor("in"));
    alice.Tell("call");
    EXPECT_TRUE(alice.Join());
    EXPECT_TRUE(bob.Join());
}

TEST_F(CallTest, AListenerWhoseVoiceLegHearsNothingEndsItsCall)
{
    std::string aliceDir;
    std::string bobDir;
    StartAliceAndBob(aliceDir, bobDir);
    ASSERT_FALSE(HasFailure());
    // Alice talks on, without a long pause, until she hangs up.
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    kvtest::TSamples talk;
    for (int i = 0; i < 6; ++i)
        talk.insert(talk.end(), clip.begin() + 4 * 160, clip.begin() + 150 * 160);
    const std::string talkFile = FileIn(aliceDir, "talk.wav");
    WriteTalk(talkFile, 0, talk);

    TUserProcess alice(*iServer, "alice@localhost", aliceDir,
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           if (!LogInForCalls(aUser, talkFile) || !Await(aUser, aTest, "call"))
                               return false;
                           const auto session = Call(aUser, {u"bob@localhost"});
                           if (!session || !WaitCallState(aUser, *session, KStateInVoice) ||
                               !Await(aUser, aTest, "hang up", 30s))
                               return false;
                           HangUp(aUser, *session);
                           return WaitCallState(aUser, *session, KStateEnded) &&
                                  WaitIdle(aUser) && aUser.LogOutAndStop();
                       });
    const auto listen = [&](TClientUser& aUser, TUserProcess& aTest) {
        if (!LogInForCalls(aUser))
            return false;
        // A lost voice leg shows within 3 s, not 15: still longer than any
        // pause of Alice's, or than the floor is held by the silence Bob
        // sends first.
        aUser.Engine().SessionManager().SetVoiceWatchdog(3000000);
        aTest.Tell("in");
        const auto session = AnswerOffer(aUser, true);
        // In voice, and Alice's packets arrive (a report of the watchdog).
        if (!session || !WaitCallState(aUser, *session, KStateInVoice) ||
            !aUser.RunUntil([&] { return aUser.Engine().SessionManager().ReportCount() > 0; }))
            return false;
        aTest.Tell("hearing");
        // The session is reported ended at once, and the voice leg goes after
        // the end tone.
        if (!WaitCallState(aUser, *session, KStateEnded, KVoiceLost, 15s) || !WaitIdle(aUser))
            return false;
        aTest.Tell("lost");
        // The server ends what is left of the session with Alice's hang-up.
        const CPttSessionManager& sessions = aUser.Engine().SessionManager();
        return aUser.RunUntil([&] { return sessions.FindSession(*session) == nullptr; }) &&
               aUser.LogOutAndStop();
    };
    TUserProcess bob(*iServer, "bob@localhost", bobDir, listen);
    ASSERT_TRUE(alice.Start());
    ASSERT_TRUE(bob.Start());
    ASSERT_TRUE(bob.WaitFor("in"));
    alice.Tell("call");
    ASSERT_TRUE(bob.WaitFor("hearing"));
    iServer->Command("relay off");
    EXPECT_TRUE(bob.WaitFor("lost", 15s));
    iServer->Command("relay on");
    alice.Tell("hang up");
    EXPECT_TRUE(alice.Join());
    EXPECT_TRUE(bob.Join());
}

// Carol declines Alice's group call, joins it while it runs and leaves it
// again; the server then hangs the call up for the others.
TEST_F(CallTest, AMemberJoinsARunningCallAndLeavesItAndTheServerHangsUp)
{
    StartCallServer({"alice@localhost", "bob@localhost", "carol@localhost"});
    std::vector<std::string> directories;
    for (const char* address : {"alice@localhost", "bob@localhost", "carol@localhost"}) {
        directories.push_back(CallerDir(address));
        ASSERT_FALSE(directories.back().empty());
    }
    // The server's hang-up: the session ends, and the server ended it.
    constexpr TInt64 KServerEnded = 0x18;
    TUserProcess alice(*iServer, "alice@localhost", directories[0],
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           if (!LogInForCalls(aUser) || !Await(aUser, aTest, "call"))
                               return false;
                           const auto session =
                               Call(aUser, {u"bob@localhost", u"carol@localhost"});
                           if (!session || !WaitCallState(aUser, *session, KStateInVoice))
                               return false;
                           // Carol back in (maybe before Alice's own voice), then gone
                           // again, her leave not the session's end.
                           const auto carol = [&](TInt aId, TInt64 aFlag) {
                               for (const TClientEvent& event : aUser.Events())
                                   if (event.iId == aId && event.Text(0) == u"carol@localhost" &&
                                       event.Number(1) == aFlag)
                                       return true;
                               return false;
                           };
                           return aUser.RunUntil([&] {
                               return carol(EAppExUserJoinedInd, -1) &&
                                      carol(EAppExUserLeavedInd, 0);
                           }) && WaitCallState(aUser, *session, KStateEnded, KServerEnded) &&
                                  WaitIdle(aUser) && aUser.LogOutAndStop();
                       });
    TUserProcess bob(*iServer, "bob@localhost", directories[1],
                     [&](TClientUser& aUser, TUserProcess& aTest) {
                         if (!LogInForCalls(aUser))
                             return false;
                         aTest.Tell("in");
                         const auto session = AnswerOffer(aUser, true);
                         return session && WaitCallState(aUser, *session, KStateInVoice) &&
                                WaitCallState(aUser, *session, KStateEnded, KServerEnded) &&
                                WaitIdle(aUser) && aUser.LogOutAndStop();
                     });
    TUserProcess carol(*iServer, "carol@localhost", directories[2],
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           if (!LogInForCalls(aUser))
                               return false;
                           aTest.Tell("in");
                           const auto session = AnswerOffer(aUser, false);
                           if (!session ||
                               !WaitCallState(aUser, *session, KStateEnded, KDeclinedCause) ||
                               !Await(aUser, aTest, "join"))
                               return false;
                           // Secured by a member who holds the call key, then in voice.
                           if (!Join(aUser, *session) ||
                               !WaitCallState(aUser, *session, KStateCalling) ||
                               !WaitCallState(aUser, *session, KStateSecured) ||
                               !WaitCallState(aUser, *session, KStateInVoice))
                               return false;
                           return Leave(aUser, *session) && WaitIdle(aUser) &&
                                  aUser.LogOutAndStop();
                       });
    std::vector<TUserProcess*> members = {&alice, &bob, &carol};
    for (TUserProcess* member : members)
        ASSERT_TRUE(member->Start());
    ASSERT_TRUE(bob.WaitFor("in"));
    ASSERT_TRUE(carol.WaitFor("in"));
    alice.Tell("call");
    carol.Tell("join");
    EXPECT_TRUE(carol.Join());
    iServer->Command("hangup alice@localhost");
    EXPECT_TRUE(alice.Join());
    EXPECT_TRUE(bob.Join());
}

} // namespace
