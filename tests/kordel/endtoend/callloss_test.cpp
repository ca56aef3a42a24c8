// Losing the caller's server connection, through a proxy between it and the
// loopback server, while the caller talks, while it listens and right after
// it hung up: how the call ends on both sides, that the caller is resumed
// and can call again, and how long that takes (each row goes to the test's
// output).
#include <fstream>
#include <iostream>
#include <thread>

#include "callscript.h"
#include "kordel/envelopeids.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebuser.h"
#include "speechclip.h"
#include "tcpproxy.h"
#include "wavio/wavedev.h"

using namespace endtoend;

namespace {

using namespace std::chrono_literals;
using TStates = std::vector<TInt64>;
// Call states, each with its cause.
using TCallStates = std::vector<std::pair<TInt64, TInt64>>;

constexpr TInt64 KResuming = 3;
constexpr TInt64 KAuthenticated = 6;
constexpr TInt64 KUnasked = 0x40;
// Speech a little after the call's first tone, once the listener's idle
// voice leg left the floor, and going on past the drop.
constexpr std::size_t KLeadFrames = 150;
constexpr std::size_t KSpeechFrames = 300;

// The listener hears this much of the talker's speech before the drop. Its
// score shows the speech got through (tones and silence score below 0.05);
// cut off by the drop, it stays below the voice tests' 0.7.
constexpr std::size_t KHeardFrames = 80;
constexpr double KHeardScore = 0.4;
// The talker's microphone has read this far when the connection may drop:
// what the listener must hear, and a little.
constexpr TUint64 KSpokenSamples = (KLeadFrames + KHeardFrames + 20) * kvtest::KFrameSamples;

// Tells "spoken" once aAudio's microphone has read what the listener must
// hear.
bool TellSpoken(TClientUser& aUser, TUserProcess& aTest, const TAudioPositions& aAudio)
{
    if (!aUser.RunUntil([&] { return aAudio.Input() >= KSpokenSamples; }))
        return false;
    aTest.Tell("spoken");
    return true;
}

// From now on, devices opened read aInput and play into aOutput (none:
// silence, dropped).
void SpeakFrom(const std::string& aInput, const std::string& aOutput = {})
{
    TWaveSettings wave = WaveSettings();
    wave.iInputFile = aInput;
    wave.iOutputFile = aOutput;
    SetWaveSettings(wave);
}

TStates ConnectionStates(const TClientUser& aUser)
{
    TStates states;
    for (const TClientEvent& event : aUser.Events()) {
        if (event.iId == EAppExConnectionStateChangedInd)
            states.push_back(event.Number(0));
    }
    return states;
}

std::size_t Count(const TClientUser& aUser, TInt aId)
{
    std::size_t count = 0;
    for (const TClientEvent& event : aUser.Events())
        count += event.iId == aId ? 1 : 0;
    return count;
}

TCallStates CallStates(const TClientUser& aUser, const TGuid& aSession)
{
    TCallStates states;
    for (const TClientEvent& event : aUser.Events()) {
        if (event.iId == EAppExCallStateChangedInd && event.iSession == aSession)
            states.emplace_back(event.Number(0), event.Number(1));
    }
    return states;
}

bool Registered(const TClientUser& aUser)
{
    return aUser.Engine().GetUser().State() == CZebUser::EOnline &&
           aUser.Engine().QueuedCount() == 0;
}

// After a loss: resumed, no call active, and the server answers, once, what
// needs the registration.
bool ResumedAfterLoss(TClientUser& aUser)
{
    if (!aUser.Wait(EAppExConnectionStateChangedInd,
                    [](const TClientEvent& aEvent) { return aEvent.Number(0) == KAuthenticated; }) ||
        !aUser.RunUntil([&] { return Registered(aUser); }) || !WaitIdle(aUser))
        return false;
    EXPECT_EQ(ConnectionStates(aUser), (TStates{KResuming, KAuthenticated}));
    EXPECT_EQ(Count(aUser, EAppExGetContactsServiceCnf), 1u);
    aUser.Manager().CheckConnectionL(nullptr);
    const auto check = aUser.Wait(EAppExCheckConnectionCnf);
    aUser.RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(Count(aUser, EAppExCheckConnectionCnf), 1u);
    return check && check->Number(0) == 1;
}

const TCallStates KRungAndInVoice = {{KStateCalling, 0}, {2, 0}, {KStateSecured, 0},
                                     {KStateInVoice, 0}};

} // namespace

// The caller, alice, goes through the proxy; bob, whom she calls, straight
// to the server. In each phase bob takes the call, then the proxy drops
// alice's connection.
TEST_F(CallTest, CallerWhoseConnectionDropsInOrAfterACallIsResumedAndCallsAgain)
{
    StartCallServer({"alice@localhost", "bob@localhost"});
    const std::string aliceDir = CallerDir("alice@localhost");
    const std::string bobDir = CallerDir("bob@localhost");
    ASSERT_FALSE(aliceDir.empty());
    ASSERT_FALSE(bobDir.empty());
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    const kvtest::TSamples speech(clip.begin(),
                                  clip.begin() + std::min(clip.size(), KSpeechFrames * 160));
    const std::string aliceTalk = FileIn(aliceDir, "talk.wav");
    const std::string bobTalk = FileIn(bobDir, "talk.wav");
    WriteTalk(aliceTalk, KLeadFrames, speech);
    WriteTalk(bobTalk, KLeadFrames, speech);
    const std::string aliceHeard = FileIn(aliceDir, "heard.wav");
    const std::string bobHeard = FileIn(bobDir, "heard.wav");
    const std::string portFile = FileIn(aliceDir, "proxy.port");

    TUserProcess alice(
        *iServer, "alice@localhost", aliceDir, [&](TClientUser& aUser, TUserProcess& aTest) {
            // The proxy's thread starts after the fork, which wants a test
            // of one thread: its port comes through a file.
            if (!aTest.WaitFor("proxy"))
                return false;
            unsigned port = 0;
            std::ifstream(portFile) >> port;
            aUser.UseServerPort(static_cast<unsigned short>(port));
            TAudioPositions audio;
            if (!LogInForCalls(aUser, {}, {}, &audio) ||
                !aUser.RunUntil([&] { return aUser.Engine().QueuedCount() == 0; }))
                return false;
            aTest.Tell("in");
            // In a call, talking and then listening: the drop ends the call
            // as one the user did not ask to end, and the sessions resume.
            for (const char* phase : {"talking", "listening"}) {
                if (!Await(aUser, aTest, phase))
                    return false;
                const bool listening = std::string(phase) == "listening";
                SpeakFrom(listening ? std::string() : aliceTalk,
                          listening ? aliceHeard : std::string());
                aUser.ClearEvents();
                audio.Reset();
                const auto session = Call(aUser, {u"bob@localhost"});
                if (!session || !WaitCallState(aUser, *session, KStateInVoice))
                    return false;
                aTest.Tell("in voice");
                if (!listening && !TellSpoken(aUser, aTest, audio))
                    return false;
                // The end tone goes nowhere, not over what was heard.
                if (!Await(aUser, aTest, "heard"))
                    return false;
                DropPlayedAudio();
                aTest.Tell("dropped");
                if (!WaitCallState(aUser, *session, KStateEnded, KUnasked) ||
                    !ResumedAfterLoss(aUser))
                    return false;
                aTest.Tell("resumed");
                TCallStates states = KRungAndInVoice;
                states.emplace_back(KStateEnded, KUnasked);
                EXPECT_EQ(CallStates(aUser, *session), states) << phase;
                EXPECT_EQ(Count(aUser, EAppExClientInviteCnf), 1u) << phase;
                if (listening) {
                    EXPECT_GT(HeardScore(speech, 4, KHeardFrames, ReadPlayed(aliceHeard)),
                              KHeardScore);
                }
            }
            // Right after a hang-up: nothing of the call comes back, and a
            // new call works.
            if (!Await(aUser, aTest, "hang up"))
                return false;
            aUser.ClearEvents();
            const auto ended = Call(aUser, {u"bob@localhost"});
            if (!ended || !WaitCallState(aUser, *ended, KStateInVoice))
                return false;
            HangUp(aUser, *ended);
            if (!WaitCallState(aUser, *ended, KStateEnded, 0x10) || !WaitIdle(aUser))
                return false;
            aTest.Tell("hung up");
            if (!ResumedAfterLoss(aUser))
                return false;
            aTest.Tell("resumed");
            TCallStates states = KRungAndInVoice;
            states.emplace_back(KStateEnded, 0x10);
            EXPECT_EQ(CallStates(aUser, *ended), states);
            EXPECT_EQ(aUser.Engine().SessionManager().FindSession(*ended), nullptr);
            if (!Await(aUser, aTest, "again"))
                return false;
            const auto again = Call(aUser, {u"bob@localhost"});
            if (!again || !WaitCallState(aUser, *again, KStateInVoice))
                return false;
            HangUp(aUser, *again);
            return WaitCallState(aUser, *again, KStateEnded, 0x10) && WaitIdle(aUser) &&
                   aUser.LogOutAndStop();
        });
    TUserProcess bob(
        *iServer, "bob@localhost", bobDir, [&](TClientUser& aUser, TUserProcess& aTest) {
            TAudioPositions audio;
            if (!aTest.WaitFor("log in") || !LogInForCalls(aUser, {}, {}, &audio))
                return false;
            aTest.Tell("in");
            // Each call alice makes: bob takes it, and it ends for him too.
            for (const char* phase : {"talking", "listening", "hang up", "again"}) {
                const std::string step = phase;
                SpeakFrom(step == "listening" ? bobTalk : std::string(),
                          step == "talking" ? bobHeard : std::string());
                aUser.ClearEvents();
                audio.Reset();
                aTest.Tell("ready");
                const auto session = AnswerOffer(aUser, true);
                if (!session || !WaitCallState(aUser, *session, KStateInVoice))
                    return false;
                aTest.Tell("in voice");
                if (step == "listening" && !TellSpoken(aUser, aTest, audio))
                    return false;
                if (step == "talking" || step == "listening") {
                    if (!Await(aUser, aTest, "heard"))
                        return false;
                    DropPlayedAudio();
                    aTest.Tell("dropped");
                }
                if (!WaitCallState(aUser, *session, KStateEnded) || !WaitIdle(aUser))
                    return false;
                aTest.Tell("ended");
                // The server ends the session for him, whether alice's
                // connection went or she hung up.
                const TCallStates states = CallStates(aUser, *session);
                EXPECT_EQ(states.back().second & 0x10, 0x10) << phase;
                EXPECT_EQ(states.size(), 4u) << phase;
            }
            return aUser.LogOutAndStop();
        });
    ASSERT_TRUE(alice.Start());
    ASSERT_TRUE(bob.Start());
    servertest::TTcpProxy proxy(iServer->Port());
    std::ofstream(portFile) << proxy.Port() << "\n";
    // One login at a time.
    alice.Tell("proxy");
    ASSERT_TRUE(alice.WaitFor("in"));
    bob.Tell("log in");
    ASSERT_TRUE(bob.WaitFor("in"));
    const auto row = [](const char* aPhase, const char* aOutcome,
                        std::chrono::steady_clock::time_point aSince) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - aSince);
        std::cout << "connection loss | " << aPhase << " | the proxy drops the connection | "
                  << aOutcome << " | " << took.count() << " ms\n";
    };
    for (const char* phase : {"talking", "listening"}) {
        SCOPED_TRACE(phase);
        ASSERT_TRUE(bob.WaitFor("ready"));
        alice.Tell(phase);
        ASSERT_TRUE(bob.WaitFor("in voice"));
        ASSERT_TRUE(alice.WaitFor("in voice"));
        // Into the talker's speech, after what the listener must hear (the
        // audio runs late under load: the talker's microphone tells), and
        // time for the relay and the listener's jitter buffer.
        ASSERT_TRUE((std::string(phase) == "talking" ? alice : bob).WaitFor("spoken"));
        std::this_thread::sleep_for(500ms);
        alice.Tell("heard");
        bob.Tell("heard");
        ASSERT_TRUE(alice.WaitFor("dropped"));
        ASSERT_TRUE(bob.WaitFor("dropped"));
        const auto lost = std::chrono::steady_clock::now();
        proxy.DropAll();
        ASSERT_TRUE(alice.WaitFor("resumed"));
        row(std::string("in a call while ").append(phase).c_str(),
            "call ended (cause 0x40, bob 0x11), resumed", lost);
        ASSERT_TRUE(bob.WaitFor("ended"));
    }
    ASSERT_TRUE(bob.WaitFor("ready"));
    alice.Tell("hang up");
    ASSERT_TRUE(bob.WaitFor("in voice"));
    ASSERT_TRUE(alice.WaitFor("hung up"));
    const auto lost = std::chrono::steady_clock::now();
    proxy.DropAll();
    ASSERT_TRUE(alice.WaitFor("resumed"));
    row("right after a hang-up", "resumed, no call left", lost);
    ASSERT_TRUE(bob.WaitFor("ended"));
    ASSERT_TRUE(bob.WaitFor("ready"));
    alice.Tell("again");
    ASSERT_TRUE(bob.WaitFor("in voice"));
    ASSERT_TRUE(bob.WaitFor("ended"));
    EXPECT_TRUE(alice.Join());
    EXPECT_TRUE(bob.Join());
    // Bob heard alice talk before her connection dropped.
    EXPECT_GT(HeardScore(speech, 4, KHeardFrames, ReadPlayed(bobHeard)), KHeardScore);
    EXPECT_EQ(proxy.Accepted(), 4u);
}
