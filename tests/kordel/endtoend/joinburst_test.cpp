// A member invited into a call while another member talks hears the rest of
// that talk burst, not only the next one, each user in a process of its own
// with the file audio back-end.
#include <fstream>

#include "callscript.h"
#include "kordel/sessionmanager.h"
#include "speechclip.h"
#include "vocast/rtpvoice.h"

using namespace endtoend;

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> KMembers{"alice@localhost", "bob@localhost", "carol@localhost"};
// Alice's one long talk burst, which no pause ends, outlasts any join.
constexpr std::size_t KTalkSamples = 60 * 8000;
// Carol is invited 2 s into it.
constexpr std::size_t KInviteAfter = 2 * 8000;
// Where Carol's hearing is judged, in her recording from the end of her
// start tone on: past the path's delay, and well before a jitter buffer
// that nobody pulls from starts again by itself (3 s without a pull).
constexpr std::size_t KHeardFrom = std::size_t(0.6 * KAudioSpeed * 8000);
constexpr std::size_t KHeardTo = std::size_t(1.6 * KAudioSpeed * 8000);

// Whether aUser's voice leg has started its talk burst (its start tone), and
// whether that tone is over.
bool StartToneBegan(TClientUser& aUser)
{
    CRtpVoice* leg = aUser.Engine().SessionManager().VoiceLeg();
    const TUint32 began = CRtpVoice::ETalkRequested | CRtpVoice::ESending;
    return leg != nullptr && (leg->Flags() & began) != 0;
}
bool StartToneOver(TClientUser& aUser)
{
    CRtpVoice* leg = aUser.Engine().SessionManager().VoiceLeg();
    return leg != nullptr && leg->ToneGen() != nullptr && !leg->ToneGen()->IsPlaying();
}

TEST_F(CallTest, AMemberWhoJoinsDuringATalkBurstHearsTheRestOfIt)
{
    StartCallServer(KMembers);
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> homes;
    for (const std::string& address : KMembers) {
        homes.push_back(CallerDir(address));
        ASSERT_FALSE(homes.back().empty());
    }
    const std::string talk = FileIn(homes[0], "talk.wav");
    WriteTalk(talk, 0, kvtest::TalkWithoutPause(KTalkSamples));
    const std::string heard = FileIn(homes[2], "heard.wav");
    const std::string toneEnd = FileIn(homes[2], "toneend.txt");

    TUserProcess alice(*iServer, KMembers[0], homes[0],
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           TAudioPositions audio;
                           if (!LogInForCalls(aUser, talk, {}, &audio))
                               return false;
                           aTest.Tell("in");
                           if (!Await(aUser, aTest, "call"))
                               return false;
                           // Talking from her start tone's end on.
                           const auto session = Call(aUser, {u"bob@localhost"});
                           if (!session || !WaitCallState(aUser, *session, KStateInVoice) ||
                               !aUser.RunUntil([&] { return audio.Input() >= KInviteAfter; }) ||
                               !Invite(aUser, *session, {u"carol@localhost"}, KInviteToCall) ||
                               !Await(aUser, aTest, "hang up", 60s))
                               return false;
                           HangUp(aUser, *session);
                           return WaitCallState(aUser, *session, KStateEnded, 0x10) &&
                                  WaitIdle(aUser) && aUser.LogOutAndStop();
                       });
    TUserProcess bob(*iServer, KMembers[1], homes[1],
                     [&](TClientUser& aUser, TUserProcess& aTest) {
                         if (!LogInForCalls(aUser))
                             return false;
                         aTest.Tell("in");
                         const auto session = AnswerOffer(aUser, true);
                         if (!session || !WaitCallState(aUser, *session, KStateInVoice) ||
                             !Await(aUser, aTest, "hang up", 60s))
                             return false;
                         HangUp(aUser, *session);
                         return WaitCallState(aUser, *session, KStateEnded, 0x10) &&
                                WaitIdle(aUser) && aUser.LogOutAndStop();
                     });
    TUserProcess carol(
        *iServer, KMembers[2], homes[2], [&](TClientUser& aUser, TUserProcess& aTest) {
            TAudioPositions audio;
            if (!LogInForCalls(aUser, {}, heard, &audio))
                return false;
            aTest.Tell("in");
            // Invited into the call while Alice talks.
            const auto session = AnswerOffer(aUser, true);
            if (!session || !WaitCallState(aUser, *session, KStateInVoice) ||
                !aUser.RunUntil([&] { return StartToneBegan(aUser); }) ||
                !aUser.RunUntil([&] { return StartToneOver(aUser); }))
                return false;
            const TUint64 end = audio.Output();
            std::ofstream(toneEnd) << end << '\n';
            if (!aUser.RunUntil([&] { return audio.Output() >= end + KHeardTo; }))
                return false;
            aTest.Tell("listened");
            // Ended once the others have hung up.
            return WaitCallState(aUser, *session, KStateEnded) && WaitIdle(aUser) &&
                   aUser.LogOutAndStop();
        });
    // One login at a time.
    for (TUserProcess* member : {&alice, &bob, &carol}) {
        ASSERT_TRUE(member->Start());
        ASSERT_TRUE(member->WaitFor("in"));
    }
    alice.Tell("call");
    ASSERT_TRUE(carol.WaitFor("listened", 40s));
    for (TUserProcess* member : {&alice, &bob}) {
        member->Tell("hang up");
        EXPECT_TRUE(member->Join());
    }
    EXPECT_TRUE(carol.Join());

    std::size_t end = 0;
    ASSERT_TRUE(std::ifstream(toneEnd) >> end);
    const kvtest::TSamples played = ReadPlayed(heard);
    ASSERT_GE(played.size(), end + KHeardTo);
    // Alice's talk is loud in 87% of its frames.
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    const std::size_t from = (end + KHeardFrom) / kvtest::KFrameSamples;
    const std::size_t to = (end + KHeardTo) / kvtest::KFrameSamples;
    const std::size_t loud = kvtest::LoudFrames(played, from, to, kvtest::LoudLevel(clip, 4, 150));
    EXPECT_GT(loud, (to - from) * 6 / 10) << "of " << to - from << " frames";
}

} // namespace
