// Calls through the loopback server and its voice relay, each user in a
// process of its own with the file audio back-end: the members secure the
// call with their identities, and what one says the others hear.
#include <thread>

#include "callscript.h"
#include "kordel/envelopeids.h"
#include "speechclip.h"

using namespace endtoend;

namespace {

using namespace std::chrono_literals;

// The first phrase of the clip and a little of its pause.
constexpr std::size_t KPhraseFrames = 160;
// Silence before it: the capture runs from the first tone of the call on.
constexpr std::size_t KLeadFrames = 150;

TEST_F(CallTest, ACallIsRungSecuredHeardAndHungUp)
{
    std::string aliceDir;
    std::string bobDir;
    StartAliceAndBob(aliceDir, bobDir);
    ASSERT_FALSE(HasFailure());
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    const kvtest::TSamples phrase(clip.begin(), clip.begin() + KPhraseFrames * 160);
    const std::string talk = FileIn(aliceDir, "talk.wav");
    WriteTalk(talk, KLeadFrames, phrase);
    const std::string heard = FileIn(bobDir, "heard.wav");

    TUserProcess alice(*iServer, "alice@localhost", aliceDir,
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           TAudioPositions audio;
                           if (!LogInForCalls(aUser, talk, {}, &audio))
                               return false;
                           aTest.Tell("in");
                           if (!Await(aUser, aTest, "call"))
                               return false;
                           const auto session = Call(aUser, {u"bob@localhost"});
                           // Rung, secured, in the call's voice.
                           if (!session || !WaitCallState(aUser, *session, KStateCalling) ||
                               !WaitCallState(aUser, *session, 2) ||
                               !WaitCallState(aUser, *session, KStateSecured) ||
                               !WaitCallState(aUser, *session, KStateInVoice))
                               return false;
                           aTest.Tell("talking");
                           if (!aUser.RunUntil([&] {
                                   return audio.Input() >=
                                          (KLeadFrames + KPhraseFrames) * kvtest::KFrameSamples;
                               }))
                               return false;
                           aTest.Tell("spoken");
                           if (!Await(aUser, aTest, "hang up"))
                               return false;
                           HangUp(aUser, *session);
                           return WaitCallState(aUser, *session, KStateEnded, 0x10) &&
                                  WaitIdle(aUser) && aUser.LogOutAndStop();
                       });
    TUserProcess bob(*iServer, "bob@localhost", bobDir,
                     [&](TClientUser& aUser, TUserProcess& aTest) {
                         if (!LogInForCalls(aUser, {}, heard))
                             return false;
                         aTest.Tell("in");
                         const auto session = AnswerOffer(aUser, true);
                         if (!session || !WaitCallState(aUser, *session, KStateOffered) ||
                             !WaitCallState(aUser, *session, 5) ||
                             !WaitCallState(aUser, *session, KStateInVoice))
                             return false;
                         aTest.Tell("listening");
                         // The end tone goes nowhere, not over what was heard.
                         if (!Await(aUser, aTest, "heard"))
                             return false;
                         DropPlayedAudio();
                         aTest.Tell("dropped");
                         return WaitCallState(aUser, *session, KStateEnded) && WaitIdle(aUser) &&
                                aUser.LogOutAndStop();
                     });
    // One login at a time.
    ASSERT_TRUE(alice.Start());
    ASSERT_TRUE(alice.WaitFor("in"));
    ASSERT_TRUE(bob.Start());
    ASSERT_TRUE(bob.WaitFor("in"));
    alice.Tell("call");
    ASSERT_TRUE(alice.WaitFor("talking"));
    ASSERT_TRUE(bob.WaitFor("listening"));
    // Alice's phrase, and time for the relay and Bob's jitter buffer.
    ASSERT_TRUE(alice.WaitFor("spoken"));
    std::this_thread::sleep_for(1s);
    bob.Tell("heard");
    ASSERT_TRUE(bob.WaitFor("dropped"));
    alice.Tell("hang up");
    EXPECT_TRUE(alice.Join());
    EXPECT_TRUE(bob.Join());

    // The codec keeps the speech's shape: the threshold of the voice tests.
    const kvtest::TSamples played = ReadPlayed(heard);
    EXPECT_GT(HeardScore(phrase, 4, 150, played), 0.7) << played.size();
}

} // namespace
