// How calls through the loopback server end otherwise than by a hang-up of
// the caller: a declined offer, an offer nobody answers, and a listener
// whose voice leg hears nothing any more.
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
                           if (!LogInForCalls(aUser))
                               return false;
                           aTest.Tell("in");
                           if (!Await(aUser, aTest, "call"))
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
    // One login at a time.
    ASSERT_TRUE(alice.Start());
    ASSERT_TRUE(alice.WaitFor("in"));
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
    // Alice talks on, without a long pause, until she hangs up: past Bob's
    // first watchdog period however late his voice starts.
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    kvtest::TSamples talk;
    for (int i = 0; i < 20; ++i)
        talk.insert(talk.end(), clip.begin() + 4 * 160, clip.begin() + 150 * 160);
    const std::string talkFile = FileIn(aliceDir, "talk.wav");
    WriteTalk(talkFile, 0, talk);

    TUserProcess alice(*iServer, "alice@localhost", aliceDir,
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           if (!LogInForCalls(aUser, talkFile))
                               return false;
                           aTest.Tell("in");
                           if (!Await(aUser, aTest, "call"))
                               return false;
                           const auto session = Call(aUser, {u"bob@localhost"});
                           if (!session || !WaitCallState(aUser, *session, KStateInVoice) ||
                               !Await(aUser, aTest, "hang up", 60s))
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
            !aUser.RunUntil([&] { return aUser.Engine().SessionManager().ReportCount() > 0; },
                            20s))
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
    // One login at a time.
    ASSERT_TRUE(alice.Start());
    ASSERT_TRUE(alice.WaitFor("in"));
    ASSERT_TRUE(bob.Start());
    ASSERT_TRUE(bob.WaitFor("in"));
    alice.Tell("call");
    // The offer, the securing, both voice legs and a watchdog period.
    ASSERT_TRUE(bob.WaitFor("hearing", 40s));
    iServer->Command("relay off");
    EXPECT_TRUE(bob.WaitFor("lost", 15s));
    iServer->Command("relay on");
    alice.Tell("hang up");
    EXPECT_TRUE(alice.Join());
    EXPECT_TRUE(bob.Join());
}

} // namespace
