// A group call of three through the loopback server's relay, each member in
// a process of its own with the file audio back-end: each talks the speech
// clip in turn, muted otherwise as a push-to-talk key leaves it, and the two
// others hear the talker.
#include <fstream>
#include <iostream>
#include <thread>

#include "callscript.h"
#include "speechclip.h"

using namespace endtoend;

namespace {

using namespace std::chrono_literals;

// Each member's microphone: silence, then the clip's first phrase again and
// again, each time after a short quiet.
constexpr std::size_t KLeadFrames = 100;
constexpr std::size_t KQuietFrames = 30;
constexpr std::size_t KPhraseFrames = 175;
constexpr std::size_t KCycleFrames = KQuietFrames + KPhraseFrames;
constexpr std::size_t KCycles = 20;
// A talker unmutes this far into a quiet at the latest.
constexpr std::size_t KLateFrames = 10;
// What the listeners' recordings are scored against: the phrase's speech.
constexpr std::size_t KSpeechFirst = 4;
constexpr std::size_t KSpeechEnd = 150;
constexpr double KHeardThreshold = 0.7;

constexpr std::size_t KMembers = 3;
// The others' logins, answers and turns come between a member's steps.
constexpr std::chrono::milliseconds KStepBound = 60s;
const char* const KAddresses[KMembers] = {"alice@localhost", "bob@localhost", "carol@localhost"};

struct TMember
{
    std::size_t iIndex = 0;
    std::string iDirectory;
    std::string Talk() const { return iDirectory + "/talk.wav"; }
    std::string Heard() const { return iDirectory + "/heard.wav"; }
    // Where its recording stood as each turn began, and after the last.
    std::string Cuts() const { return iDirectory + "/cuts.txt"; }
};

void Mute(TClientUser& aUser, bool aMute)
{
    aUser.Manager().MuteAudioL(nullptr, aMute);
}

// Unmuted from the start of a quiet of the microphone's file until the
// phrase after it has been recorded.
bool TalkOnePhrase(TClientUser& aUser, const TAudioPositions& aAudio)
{
    constexpr TUint64 lead = KLeadFrames * kvtest::KFrameSamples;
    constexpr TUint64 cycle = KCycleFrames * kvtest::KFrameSamples;
    const TUint64 at = aAudio.Input();
    TUint64 start = lead;
    if (at > lead) {
        const TUint64 into = (at - lead) % cycle;
        start = into <= KLateFrames * kvtest::KFrameSamples ? at : at - into + cycle;
    }
    if (!aUser.RunUntil([&] { return aAudio.Input() >= start; }))
        return false;
    Mute(aUser, false);
    const bool spoken = aUser.RunUntil([&] { return aAudio.Input() >= start + cycle; });
    Mute(aUser, true);
    return spoken;
}

// One member's part: in the call (Alice calls the others), muted; at each
// turn it notes where its recording stands and, on its own, talks; then
// Alice and Bob hang up in turn, which ends Carol's call.
bool TakePart(TClientUser& aUser, TUserProcess& aTest, const TMember& aMe)
{
    TAudioPositions audio;
    // An offer waits for its answer as long as the steps take.
    if (!LogInForCalls(aUser, aMe.Talk(), aMe.Heard(), &audio) ||
        !SetAnsweringTimeout(aUser, TUint32(KStepBound.count())))
        return false;
    aTest.Tell("in");
    std::optional<TGuid> session;
    if (aMe.iIndex == 0) {
        if (!Await(aUser, aTest, "call", KStepBound))
            return false;
        session = Call(aUser, {u"bob@localhost", u"carol@localhost"});
    } else {
        // Carol answers once Bob is in: a member still without the call key
        // may answer her blocks with none.
        if (!Await(aUser, aTest, "answer", KStepBound))
            return false;
        session = AnswerOffer(aUser, true);
    }
    if (!session || !WaitCallState(aUser, *session, KStateInVoice))
        return false;
    Mute(aUser, true);
    aTest.Tell("muted");

    std::vector<TUint64> cuts;
    for (std::size_t turn = 0; turn < KMembers; ++turn) {
        if (!Await(aUser, aTest, "turn", KStepBound))
            return false;
        cuts.push_back(audio.Output());
        if (turn != aMe.iIndex) {
            aTest.Tell("cut");
        } else {
            if (!TalkOnePhrase(aUser, audio))
                return false;
            aTest.Tell("talked");
        }
    }
    if (!Await(aUser, aTest, "over", KStepBound))
        return false;
    cuts.push_back(audio.Output());
    std::ofstream file(aMe.Cuts());
    for (TUint64 cut : cuts)
        file << cut << '\n';
    file.close();
    // An end tone goes nowhere, not over what was heard.
    DropPlayedAudio();
    aTest.Tell("cut");

    if (aMe.iIndex + 1 < KMembers) {
        if (!Await(aUser, aTest, "hang up", KStepBound))
            return false;
        HangUp(aUser, *session);
        if (!WaitCallState(aUser, *session, KStateEnded, 0x10))
            return false;
        aTest.Tell("hung up");
    } else if (!WaitCallState(aUser, *session, KStateEnded, -1, 20s)) {
        return false;
    }
    return WaitIdle(aUser) && aUser.LogOutAndStop();
}

std::vector<std::size_t> ReadCuts(const std::string& aPath)
{
    std::vector<std::size_t> cuts;
    std::ifstream file(aPath);
    for (std::size_t cut = 0; file >> cut;)
        cuts.push_back(cut);
    return cuts;
}

TEST_F(CallTest, ThreeMembersTalkInTurnAndTheOthersHearEachTalker)
{
    StartCallServer({KAddresses, KAddresses + KMembers});
    ASSERT_FALSE(HasFailure());
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    const kvtest::TSamples phrase(clip.begin(), clip.begin() + KPhraseFrames * 160);
    kvtest::TSamples cycles;
    for (std::size_t i = 0; i < KCycles; ++i) {
        cycles.insert(cycles.end(), KQuietFrames * kvtest::KFrameSamples, 0);
        cycles.insert(cycles.end(), phrase.begin(), phrase.end());
    }
    std::vector<TMember> members(KMembers);
    std::vector<std::unique_ptr<TUserProcess>> processes;
    for (std::size_t i = 0; i < KMembers; ++i) {
        members[i].iIndex = i;
        members[i].iDirectory = CallerDir(KAddresses[i]);
        ASSERT_FALSE(members[i].iDirectory.empty());
        WriteTalk(members[i].Talk(), KLeadFrames, cycles);
        processes.push_back(std::make_unique<TUserProcess>(
            *iServer, KAddresses[i], members[i].iDirectory,
            [&, i](TClientUser& aUser, TUserProcess& aTest) {
                return TakePart(aUser, aTest, members[i]);
            }));
    }
    // One login at a time.
    for (auto& process : processes) {
        ASSERT_TRUE(process->Start());
        ASSERT_TRUE(process->WaitFor("in"));
    }
    processes[0]->Tell("call");
    processes[1]->Tell("answer");
    ASSERT_TRUE(processes[1]->WaitFor("muted", 20s));
    processes[2]->Tell("answer");
    ASSERT_TRUE(processes[2]->WaitFor("muted", 20s));
    ASSERT_TRUE(processes[0]->WaitFor("muted", 20s));
    for (std::size_t talker = 0; talker < KMembers; ++talker) {
        for (std::size_t listener = 0; listener < KMembers; ++listener) {
            if (listener == talker)
                continue;
            processes[listener]->Tell("turn");
            ASSERT_TRUE(processes[listener]->WaitFor("cut"));
        }
        processes[talker]->Tell("turn");
        ASSERT_TRUE(processes[talker]->WaitFor("talked", 20s));
        // The talker's last words reach the others, and the floor is free.
        std::this_thread::sleep_for(1s);
    }
    for (auto& process : processes) {
        process->Tell("over");
        ASSERT_TRUE(process->WaitFor("cut"));
    }
    for (std::size_t i = 0; i + 1 < KMembers; ++i) {
        processes[i]->Tell("hang up");
        EXPECT_TRUE(processes[i]->WaitFor("hung up"));
    }
    for (auto& process : processes)
        EXPECT_TRUE(process->Join(20s));

    for (std::size_t listener = 0; listener < KMembers; ++listener) {
        const kvtest::TSamples heard = ReadPlayed(members[listener].Heard());
        const std::vector<std::size_t> cuts = ReadCuts(members[listener].Cuts());
        ASSERT_EQ(cuts.size(), KMembers + 1) << KAddresses[listener];
        for (std::size_t talker = 0; talker < KMembers; ++talker) {
            if (talker == listener)
                continue;
            const std::size_t end = std::min(cuts[talker + 1], heard.size());
            const kvtest::TSamples turn(heard.begin() + std::ptrdiff_t(std::min(cuts[talker], end)),
                                        heard.begin() + std::ptrdiff_t(end));
            const double score = HeardScore(phrase, KSpeechFirst, KSpeechEnd, turn);
            std::cout << KAddresses[listener] << " heard " << KAddresses[talker] << ": " << score
                      << "\n";
            EXPECT_GT(score, KHeardThreshold) << KAddresses[listener] << " hearing " << KAddresses[talker] << " in samples "
                << cuts[talker] << " to " << end << " of " << heard.size();
        }
    }
}

} // namespace
