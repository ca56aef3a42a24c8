// Voice sessions on loopback UDP with file devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "envoq/utility.h"
#include "kvcommon/timedata.h"
#include "allocfail.h"
#include "speechclip.h"
#include "speechmatch.h"
#include "threadblocks.h"
#include "vocast/audiomixer.h"
#include "vocast/auxfactory.h"
#include "vocast/rtptone.h"
#include "vocast/rtputil.h"
#include "vocast/rtpvoice.h"
#include "vocasttest.h"
#include "wavio/wavedev.h"
#include "auxtest.h"
#include "../../platform/wavio/src/wavfile.h"

namespace {

using auxtest::RunFor;
using auxtest::RunUntil;
using kvtest::Energy;
using kvtest::FirstLoudFrame;

using TSamples = std::vector<TInt16>;
// The value suits a little-endian machine, where its bytes lie in memory as 7F 00 00 01.
constexpr TUint32 KLoopback = 0x0100007F; // 127.0.0.1 in network order
// The file devices run at twice real time: 1000 ms of waiting covers 2 s of sound, which is 100
// frames of 160 samples at 8000 Hz.
constexpr double KSpeed = 2.0;

// Records the reports of one session in order, and the ids of 2211.
class CObserver : public CQelSyncHandler
{
public:
    CObserver() : CQelSyncHandler(FourCC("PT00"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        // Reports can come from a session's timer thread while the test polls Count, so the lists
        // are touched under the lock here.
        std::lock_guard lock(iLock);
        iReports.push_back(aEnvelope.Id());
        if (const auto* indication = aEnvelope.Payload<CPttInStreamInd>()) {
            if (indication->Ids() != nullptr)
                for (TUint32 id : *indication->Ids())
                    if (id != 0)
                        iHeard.insert(id);
            // The size is taken with the zero entries included, whereas iHeard leaves them out. An
            // indication without a list counts as 0.
            iIdCounts.push_back(indication->Ids() != nullptr ? indication->Ids()->size() : 0);
        }
        return 0;
    }
    std::size_t Count(TInt aId)
    {
        std::lock_guard lock(iLock);
        return std::size_t(std::count(iReports.begin(), iReports.end(), aId));
    }
    // Whether the first reports of each of aIds came in that order.
    bool InOrder(const std::vector<TInt>& aIds)
    {
        std::lock_guard lock(iLock);
        // Holds the place of the first report of the id before. With reports A, B, A, C the first
        // places are 0, 1 and 3, so {A, B, C} is in order and {B, A} is not. An id that never came
        // fails the check.
        std::size_t previous = 0;
        for (TInt id : aIds) {
            const auto at = std::find(iReports.begin(), iReports.end(), id);
            if (at == iReports.end() || std::size_t(at - iReports.begin()) < previous)
                return false;
            previous = std::size_t(at - iReports.begin());
        }
        return true;
    }
    std::mutex iLock;
    std::vector<TInt> iReports;
    std::set<TUint32> iHeard;
    std::vector<std::size_t> iIdCounts;
};

// The process id in the name keeps test processes that run side by side from sharing files.
std::string TempPath(const std::string& aName)
{
    return (std::filesystem::temp_directory_path() /
            ("rtpvoice_" + std::to_string(::getpid()) + "_" + aName))
        .string();
}

void WriteWav(const std::string& aPath, const TSamples& aSamples)
{
    // A failed ASSERT here ends this helper but not the test that called it.
    TWavWriter writer;
    ASSERT_EQ(writer.Open(aPath), KWaveOk);
    // Append takes a count of bytes, hence two for each sample.
    writer.Append(reinterpret_cast<const TUint8*>(aSamples.data()), TInt(aSamples.size() * 2));
}

// The server's part in a group call: forwards every datagram that does not
// come from the listener to the listener, from one address.
class TRelay
{
public:
    TRelay()
    {
        iSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        // The port stays 0, so the system picks a free one. getsockname then reads it back, and
        // iPort is known before Start, so sessions can connect to it early.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(iSocket, reinterpret_cast<sockaddr*>(&address), &length);
        iPort = ntohs(address.sin_port);
    }
    ~TRelay()
    {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // socket closed, so the thread never polls a closed descriptor. A relay that was never
        // started has nothing to join.
        iStop = true;
        if (iThread.joinable())
            iThread.join();
        ::close(iSocket);
    }
    void Start(TUint16 aListenerPort)
    {
        iThread = std::thread([this, aListenerPort] {
            sockaddr_in listener{};
            listener.sin_family = AF_INET;
            listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            listener.sin_port = htons(aListenerPort);
            TUint8 datagram[2048];
            while (!iStop) {
                pollfd ready{iSocket, POLLIN, 0};
                // The wait is cut off after 20 ms so that the loop sees iStop soon even when no
                // datagram comes.
                if (::poll(&ready, 1, 20) <= 0)
                    continue;
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(iSocket, datagram, sizeof datagram, 0,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                // Everybody is on loopback, so the port alone tells who sent. Both ports are in
                // network order and compare directly. Without this test the listener's own packets
                // would come back to it.
                if (got >= 0 && from.sin_port != listener.sin_port)
                    ::sendto(iSocket, datagram, std::size_t(got), 0,
                             reinterpret_cast<sockaddr*>(&listener), sizeof listener);
            }
        });
    }
    TUint16 iPort = 0;

private:
    int iSocket = -1;
    // Written by the thread that destroys the relay and read by the relay's own, hence atomic.
    std::atomic<bool> iStop{false};
    std::thread iThread;
};

// The power of aHz in aSamples (Goertzel).
double Power(const TSamples& aSamples, std::size_t aFirst, std::size_t aEnd, double aHz)
{
    // Sampling is at 8000 Hz: for 1000 Hz the angle is an eighth of a turn and the coefficient
    // about 1.414.
    const double coefficient = 2 * std::cos(2 * 3.14159265358979 * aHz / 8000);
    double previous = 0, before = 0;
    // The end is clamped to the samples there are, and an empty range gives a power of 0.
    for (std::size_t i = aFirst; i < std::min(aEnd, aSamples.size()); ++i) {
        const double now = aSamples[i] + coefficient * previous - before;
        before = previous;
        previous = now;
    }
    // The squared magnitude is not divided by the number of samples, so only results over ranges
    // of equal length can be compared.
    return previous * previous + before * before - coefficient * previous * before;
}

TSamples Sine(double aHz, std::size_t aCount, double aAmplitude)
{
    TSamples samples(aCount, 0);
    for (std::size_t i = 0; i < aCount; ++i)
        samples[i] = TInt16(aAmplitude * std::sin(2 * 3.14159265358979 * aHz * double(i) / 8000));
    return samples;
}

// How far the output's recording has got.
struct TOutputPosition final : MWaveTimeline
{
    void OnWaveMoved(TBool aInput, TUint64 aFirst, TInt aSamples,
                     std::chrono::steady_clock::time_point /*aBegan*/) noexcept override
    {
        // Stores the end of the block, not its start: 160 samples from 320 on give 480. Movements
        // of the input are ignored.
        if (!aInput)
            iAt = std::size_t(aFirst) + std::size_t(aSamples);
    }
    // The test polls this while the device moves on, hence atomic.
    std::atomic<std::size_t> iAt{0};
};

// One session with the devices that the settings give when it is made.
struct TSession
{
    TSession(CQelUtility& aUtility, TUint32 aSsrc, const std::string& aInput,
             const std::string& aOutput, MWaveTimeline* aTimeline = nullptr)
        : iOutput(aOutput)
    {
        // SetWaveSettings changes state that all sessions share, and the session takes its devices
        // from it when made. The settings must therefore be in place before NewL, and each session
        // sets its own.
        TWaveSettings settings{TWaveSettings::EFile, aInput, aOutput, KSpeed};
        // Plain capture: the speech reaches the encoder as recorded.
        settings.iVoiceCapture = false;
        settings.iTimeline = aTimeline;
        SetWaveSettings(settings);
        iVoice.reset(CRtpVoice::NewL(aUtility, iObserver, aSsrc, *iToken, 0,
                                     CRtpVoice::EModeWatchdog, 98, nullptr, nullptr, nullptr));
    }
    ~TSession()
    {
        // The session goes before its recording is removed, so that the file is no longer in use.
        iVoice.reset();
        std::remove(iOutput.c_str());
    }
    // The tests delete iVoice before they call this, so that the recording is finished when it is
    // read.
    TSamples Played()
    {
        TSamples samples;
        EXPECT_EQ(ReadWavFile(iOutput, samples), KWaveOk);
        return samples;
    }

    std::string iOutput;
    CObserver iObserver;
    // The session refers to the observer and the token. Both are declared before iVoice, so they
    // exist when it is made and outlive it.
    vocasttest::TTokenPtr iToken = vocasttest::NewToken();
    std::unique_ptr<CRtpVoice> iVoice;
};

class RtpVoiceTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Runs after the test body, when the sessions declared there, which read these files, are
        // already gone.
        for (const std::string& path : iInputs)
            std::remove(path.c_str());
    }
    std::string Input(const std::string& aName, const TSamples& aSamples)
    {
        // The path is noted before the file is written, so a write that fails halfway is still
        // cleaned up.
        iInputs.push_back(TempPath(aName));
        WriteWav(iInputs.back(), aSamples);
        return iInputs.back();
    }
    static void Pair(TSession& aTalker, TSession& aListener)
    {
        // Connects one direction only. Tests that need both sides ready call it a second time with
        // the sessions swapped.
        aTalker.iVoice->Connect(KLoopback, aListener.iVoice->LocalPort());
    }
    // Plays a tone on the listener so that its receive path opens, as the
    // manager does at the start of a session.
    static void OpenListener(TSession& aListener)
    {
        // This tone ends by itself and then gives the completion report waited for below. A
        // repeating tone would never give it.
        aListener.iVoice->PlayTone(EToneStop);
        ASSERT_TRUE(RunUntil(
            [&] { return aListener.iObserver.Count(CVocast::ERtpPlayCompleteInd) >= 1; }));
    }
    static void Talk(TSession& aTalker, std::chrono::milliseconds aFor)
    {
        // A fixed time keeps the runs alike, with nothing taken from the machine's clock.
        STimeData now(2026, 12, 27, 12, 0, 0, 0);
        aTalker.iVoice->StartVoiceL(now, now);
        RunFor(aFor);
        aTalker.iVoice->StopVoiceL();
        // Sending has ended when the report comes, not when StopVoiceL returns. The count is never
        // reset, so a second Talk on the same session would not wait here.
        ASSERT_TRUE(RunUntil(
            [&] { return aTalker.iObserver.Count(CVocast::ERtpSendStoppedInd) >= 1; }));
    }

    CQelUtility iUtility;
    std::vector<std::string> iInputs;
};

TEST_F(RtpVoiceTest, TheListenerHearsTheTalkersSpeech)
{
    // The phrase is 248 frames of 20 ms, or 4.96 s. At twice real time it takes 2.48 s of the 3.2
    // s given to Talk below.
    const TSamples clip = kvtest::LoadSpeechClip();
    // The first phrase and its pause.
    const TSamples phrase(clip.begin(), clip.begin() + 248 * 160);
    TSession talker(iUtility, 0xA1A1A1A1, Input("speech.wav", phrase), TempPath("a.wav"));
    TSession listener(iUtility, 0xB2B2B2B2, "", TempPath("b.wav"));
    Pair(talker, listener);
    Pair(listener, talker);
    ASSERT_TRUE(RunUntil([&] {
        return talker.iObserver.Count(CVocast::ERtpNotifyCanSpeak) >= 1 &&
               listener.iObserver.Count(CVocast::ERtpNotifyCanSpeak) >= 1;
    }));
    OpenListener(listener);
    // The start tone, the phrase, and time for the network and the jitter
    // buffer, at twice real time.
    Talk(talker, std::chrono::milliseconds(3200));
    RunFor(std::chrono::milliseconds(500));

    EXPECT_TRUE(talker.iObserver.InOrder(
        {CVocast::ERtpNotifyConnect, CVocast::ERtpNotifyCanSpeak, CVocast::ERtpSendStoppedInd}));
    EXPECT_EQ(talker.iObserver.Count(CVocast::ERtpSendStoppedInd), 1u);
    EXPECT_EQ(talker.iObserver.Count(CVocast::ERtpPlayCompleteInd), 0u)
        << "the start tone ends in sending, not in a report";
    EXPECT_TRUE(listener.iObserver.InOrder(
        {CVocast::ERtpNotifyConnect, CVocast::ERtpNotifyCanSpeak, CVocast::ERtpPlayCompleteInd}));
    // The set must match exactly: the talker's id and no other, not even the listener's own.
    EXPECT_EQ(listener.iObserver.iHeard, (std::set<TUint32>{0xA1A1A1A1}));
    // An indication has ten places whatever the number of talkers, and the ones not in use hold
    // zero.
    for (std::size_t count : listener.iObserver.iIdCounts)
        EXPECT_EQ(count, 10u);

    // Both sessions end before the recording is read, so nothing is still being written to it.
    talker.iVoice.reset();
    listener.iVoice.reset();
    const TSamples heard = listener.Played();
    // After the listener's tone (ending within its first second) the first
    // loud frame is the phrase's start.
    const std::size_t onset = FirstLoudFrame(heard, 60, kvtest::LoudLevel(clip, 4, 150));
    // At least half the phrase, 124 frames, must follow the onset. A recording that broke off
    // early fails here and not as a row of low scores.
    ASSERT_LT(onset * 160 + phrase.size() / 2, heard.size());
    // The search begins 8 frames before the onset, to allow for a quiet first sound: onset 70
    // gives sample 9920. The test for more than 8 keeps the unsigned subtraction from wrapping.
    const std::vector<double> scores =
        kvtest::PieceScores(phrase, 4, 150, heard, onset > 8 ? (onset - 8) * 160 : 0);
    // The threshold of the coding path's own test, for the median piece.
    EXPECT_GT(kvtest::Median(scores), 0.7) << ::testing::PrintToString(scores);
}

TEST_F(RtpVoiceTest, AListenerWhoseVoiceStartsDuringABurstHearsTheRestOfIt)
{
    // As a member who joins a call while another talks: the listener's
    // voice leg starts (its start tone plays) while the talker's packets
    // already come in.
    TSession talker(iUtility, 0xA1A1A1A1, Input("talk.wav", kvtest::TalkWithoutPause(16 * 8000)),
                    TempPath("a.wav"));
    // Declared before the listener, so it is destroyed after the session that reports to it.
    TOutputPosition played;
    TSession listener(iUtility, 0xB2B2B2B2, "", TempPath("b.wav"), &played);
    Pair(talker, listener);
    Pair(listener, talker);
    ASSERT_TRUE(RunUntil([&] {
        return talker.iObserver.Count(CVocast::ERtpNotifyCanSpeak) >= 1 &&
               listener.iObserver.Count(CVocast::ERtpNotifyCanSpeak) >= 1;
    }));
    STimeData now(2026, 12, 27, 12, 0, 0, 0);
    talker.iVoice->StartVoiceL(now, now);
    // ESending is set once the start tone is over, so the 300 ms that follow are filled with the
    // talker's packets before the listener starts.
    ASSERT_TRUE(RunUntil([&] { return (talker.iVoice->Flags() & CRtpVoice::ESending) != 0; }));
    RunFor(std::chrono::milliseconds(300));
    listener.iVoice->StartVoiceL(now, now);
    ASSERT_TRUE(RunUntil([&] { return (listener.iVoice->Flags() & CRtpVoice::ESending) != 0; }));
    // The listener's start tone has just ended, so its recording's position, in frames, marks
    // where received speech can begin.
    const std::size_t toneEnd = played.iAt / 160;
    // Heard from past the path's delay to well before a jitter buffer that
    // nobody pulls from starts again by itself (3 s without a pull).
    const std::size_t from = toneEnd + std::size_t(KSpeed * 600 / 20);
    // 600 ms of waiting are 1200 ms of sound, or 60 frames, and 1600 ms are 160 frames. The window
    // is thus 100 frames long.
    const std::size_t to = toneEnd + std::size_t(KSpeed * 1600 / 20);
    // Waits for the output's position and not for the clock, so a slow machine still records the
    // whole window.
    ASSERT_TRUE(RunUntil([&] { return played.iAt / 160 >= to; }));
    talker.iVoice->StopVoiceL();
    listener.iVoice->StopVoiceL();
    ASSERT_TRUE(
        RunUntil([&] { return talker.iObserver.Count(CVocast::ERtpSendStoppedInd) >= 1; }));

    talker.iVoice.reset();
    listener.iVoice.reset();
    const TSamples clip = kvtest::LoadSpeechClip();
    // The talk is loud in 87% of its frames.
    const std::size_t loud =
        kvtest::LoudFrames(listener.Played(), from, to, kvtest::LoudLevel(clip, 4, 150));
    // With a window of 100 frames more than 60 must be loud, which leaves a margin below the 87 of
    // the talk itself.
    EXPECT_GT(loud, (to - from) * 6 / 10) << "of " << to - from << " frames";
}

TEST_F(RtpVoiceTest, RefusesOtherPayloadTypesAndLeavesNothing)
{
    SetWaveSettings({TWaveSettings::EFile, "", "", KSpeed});
    CObserver observer;
    vocasttest::TTokenPtr token = vocasttest::NewToken();
    for (TInt type : {0, 96, 99, 127}) {
        try {
            // Deleted at once, so that a session made against expectation does not stay behind.
            // The failure is not fatal, and the remaining types are still tried.
            delete CRtpVoice::NewL(iUtility, observer, 1, *token, 0, CRtpVoice::EModeWatchdog, type,
                                   nullptr, nullptr, nullptr);
            ADD_FAILURE() << type;
        } catch (const TLeave& leave) {
            EXPECT_EQ(leave.Code(), KErrArgument);
        }
    }
    // A refused session must also be gone from the utility's registry, where a handler left behind
    // would point to a dead object.
    EXPECT_EQ(iUtility.GetHandler(CRtpVoice::KComId), nullptr);
}

TEST_F(RtpVoiceTest, ConstructionShortOfMemoryLeavesNothingBehind)
{
    // Mark is called at the start of each attempt, and GiveBack comes first in every handler
    // below, ahead of the checks.
    vocasttest::TThreadBlocks threadBlocks;
    // Plain capture: short of memory, the voice-capture object is only left
    // out for it.
    TWaveSettings settings{TWaveSettings::EFile, "", "", KSpeed};
    settings.iVoiceCapture = false;
    SetWaveSettings(settings);
    CObserver observer;
    vocasttest::TTokenPtr token = vocasttest::NewToken();
    std::unique_ptr<CRtpVoice> voice;
    const auto construct = [&] {
        voice.reset(CRtpVoice::NewL(iUtility, observer, 0x5151, *token, 0,
                                    CRtpVoice::EModeWatchdog, 98, nullptr, nullptr, nullptr));
    };
    // Once first, so that what outlives it (tables made at first use, the
    // room of the utility's registry) is not taken for a leak.
    construct();
    voice.reset();

    const int allocations = kvtest::RunWithAllocFailures(
        [&] {
            threadBlocks.Mark();
            const auto giveBack = [&] { threadBlocks.GiveBack(); };
            try {
                construct();
            } catch (const QelException& error) {
                // The devices report the memory they lacked as their own
                // results.
                giveBack();
                // An EXPECT and not an ASSERT, so that the handler goes on to throw even when the
                // check fails.
                EXPECT_TRUE(error.iError == KWaveErrNoMemory ||
                            std::string(error.what()) == "GlobalAlloc FAILED!")
                    << error.what();
                // Lack of memory shows up here in several forms. The helper is handed either
                // bad_alloc or a leave with KErrNoMemory, so the other forms are turned into
                // bad_alloc.
                throw std::bad_alloc();
            } catch (const TLeave& leave) {
                giveBack();
                if (leave.Code() == KErrNoMemory)
                    throw;
                // The play device that could not open.
                EXPECT_EQ(leave.Code(), -8);
                throw std::bad_alloc();
            } catch (const std::bad_alloc&) {
                giveBack();
                throw;
            }
        },
        [&] {
            // voice is assigned only after NewL has returned, so it must still be empty after a
            // failed attempt.
            EXPECT_EQ(voice, nullptr);
            EXPECT_EQ(iUtility.GetHandler(CRtpVoice::KComId), nullptr);
        });
    // With no allocations counted, no failure would have been tried and the checks above would
    // prove nothing.
    EXPECT_GT(allocations, 0);
    ASSERT_NE(voice, nullptr);
    // The attempt that got all its memory must be a complete session, with its play device.
    EXPECT_NE(voice->Factory()->GetPlay(), nullptr);
    voice.reset();
    EXPECT_EQ(iUtility.GetHandler(CRtpVoice::KComId), nullptr);
}

TEST_F(RtpVoiceTest, TheWatchdogReportsLossOnceWhenNoPacketsCame)
{
    const TSamples clip = kvtest::LoadSpeechClip();
    TSession a(iUtility, 0xA1A1A1A1,
               Input("a.wav", TSamples(clip.begin(), clip.begin() + 150 * 160)),
               TempPath("a_out.wav"));
    TSession b(iUtility, 0xB2B2B2B2, "", TempPath("b_out.wav"));
    // The second interval is the watchdog's period in microseconds. At 450 ms two periods fit into
    // the 1000 ms below, so a repeated loss report would be seen.
    a.iVoice->SetIntervals(1000000, 450000);
    Pair(a, b);
    Pair(b, a);
    ASSERT_TRUE(RunUntil([&] { return a.iObserver.Count(CVocast::ERtpNotifyCanSpeak) >= 1; }));
    STimeData now(2026, 12, 27, 12, 0, 0, 0);
    // Nobody talks to a: one loss report, then the watchdog stays off.
    a.iVoice->StartVoiceL(now, now);
    RunFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(a.iObserver.Count(CVocast::ERtpConnectionLostInd), 1u);
    EXPECT_EQ(a.iObserver.Count(CVocast::ERtpInd5509), 0u);
    a.iVoice->StopVoiceL();
    ASSERT_TRUE(RunUntil([&] { return a.iObserver.Count(CVocast::ERtpSendStoppedInd) >= 1; }));

    // The watchdog stays off after its loss report.
    RunFor(std::chrono::milliseconds(600));
    // The 600 ms are longer than one period, so a watchdog still running would have reported
    // again.
    EXPECT_EQ(a.iObserver.Count(CVocast::ERtpConnectionLostInd), 1u);
}

TEST_F(RtpVoiceTest, TheWatchdogReportsEachPeriodWithPackets)
{
    TSession a(iUtility, 0xA1A1A1A1, "", TempPath("a_out.wav"));
    // Longer than the start tone (550 ms here), during which no packet
    // counts.
    a.iVoice->SetIntervals(1000000, 800000);
    // Packets as a jitter buffer reports them.
    struct CJitter : CQelSyncHandler
    {
        CJitter() : CQelSyncHandler(FourCC("CJTR"), nullptr) {}
        TInt ProcessMsgL(TQelEnvelope&) override { return 0; }
    } jitter;
    STimeData now(2026, 12, 27, 12, 0, 0, 0);
    a.iVoice->StartVoiceL(now, now);
    // Not counted while the start tone plays.
    ASSERT_TRUE(RunUntil([&] { return (a.iVoice->Flags() & CRtpVoice::ESending) != 0; }));
    // The limit keeps the loop from running forever if the reports fail to come. Two periods of
    // 800 ms fit well within 5 s.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (a.iObserver.Count(CVocast::ERtpInd5509) < 2 && std::chrono::steady_clock::now() < end) {
        // The sender's id makes this count as a packet. One every 20 ms puts many into each
        // period, so a late one does no harm.
        a.iVoice->PostMsgL(0, &jitter, 100, 0);
        RunFor(std::chrono::milliseconds(20));
    }
    EXPECT_GE(a.iObserver.Count(CVocast::ERtpInd5509), 2u);
    // No period so far may have been taken for a loss, since packets came all the time.
    EXPECT_EQ(a.iObserver.Count(CVocast::ERtpConnectionLostInd), 0u);
    // Without packets the next period reports the loss.
    ASSERT_TRUE(
        RunUntil([&] { return a.iObserver.Count(CVocast::ERtpConnectionLostInd) == 1; }));
    a.iVoice->StopVoiceL();
}

TEST_F(RtpVoiceTest, ASessionDeletedWhileItsTimerReportsGoesCleanly)
{
    SetWaveSettings({TWaveSettings::EFile, "", "", KSpeed});
    // Holds the watchdog's first report in the timer's thread until told.
    struct CHoldingObserver : CQelSyncHandler
    {
        CHoldingObserver() : CQelSyncHandler(FourCC("PT00"), nullptr) {}
        TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
        {
            if (aEnvelope.Id() != CVocast::ERtpInd5509)
                return 0;
            std::unique_lock lock(iLock);
            // Only the first report is held. Later ones return at once, so they cannot block a
            // thread again.
            if (iHeld)
                return 0;
            iHeld = true;
            iChanged.notify_all();
            // The wait gives up iLock, so the test can see iHeld and set iReleased meanwhile. The
            // limit of 10 s keeps a failed test from hanging here.
            iChanged.wait_for(lock, std::chrono::seconds(10), [&] { return iReleased; });
            return 0;
        }
        std::mutex iLock;
        std::condition_variable iChanged;
        bool iHeld = false;
        bool iReleased = false;
    } observer;
    struct CJitter : CQelSyncHandler
    {
        CJitter() : CQelSyncHandler(FourCC("CJTR"), nullptr) {}
        TInt ProcessMsgL(TQelEnvelope&) override { return 0; }
    } jitter;
    vocasttest::TTokenPtr token = vocasttest::NewToken();
    std::unique_ptr<CRtpVoice> voice(CRtpVoice::NewL(iUtility, observer, 0x7171, *token, 0,
                                                     CRtpVoice::EModeWatchdog, 98, nullptr,
                                                     nullptr, nullptr));
    // Longer than the start tone, during which no packet counts.
    voice->SetIntervals(1000000, 800000);
    STimeData now(2026, 12, 27, 12, 0, 0, 0);
    voice->StartVoiceL(now, now);
    // Packets count once the start tone has played.
    ASSERT_TRUE(RunUntil([&] { return (voice->Flags() & CRtpVoice::ESending) != 0; }));
    {
        std::unique_lock lock(observer.iLock);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!observer.iHeld && std::chrono::steady_clock::now() < end) {
            // The lock is let go for the post, because a report to the observer takes the same
            // lock and would otherwise be stuck.
            lock.unlock();
            voice->PostMsgL(0, &jitter, 100, 0);
            lock.lock();
            // Gives up the lock while waiting, and wakes early when the observer announces that it
            // holds the report.
            observer.iChanged.wait_for(lock, std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(observer.iHeld);
    }
    // The deletion waits for the callback, which goes on to re-arm its
    // timer once released.
    std::thread deleter([&] { voice.reset(); });
    // Gives the deleter time to start and run into the held callback. Released sooner, the
    // callback could be over before the deletion begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(observer.iLock);
        // Set under the lock, so the waiting observer cannot miss the change between its check and
        // its wait.
        observer.iReleased = true;
    }
    observer.iChanged.notify_all();
    // Coming back from this join is part of the test: a deletion and a callback that waited for
    // each other would hang here.
    deleter.join();
    EXPECT_EQ(iUtility.GetHandler(CRtpVoice::KComId), nullptr);
}

TEST_F(RtpVoiceTest, TakesOverATonePlayersDevicesAndGenerator)
{
    SetWaveSettings({TWaveSettings::EFile, "", "", KSpeed});
    CObserver observer;
    // A plain pointer, because NewL below takes its address, takes over the player and sets it to
    // null.
    CRtpTone* player = CRtpTone::NewL(iUtility, observer, EToneRingBack);
    // Fetched now, since the player can no longer be asked after the takeover.
    CAuxFactoryWin* factory = player->Factory();
    vocasttest::TTokenPtr token = vocasttest::NewToken();
    std::unique_ptr<CRtpVoice> voice(CRtpVoice::NewL(iUtility, observer, 7, *token, 0,
                                                     CRtpVoice::EModeWatchdog, 98, &player,
                                                     nullptr, nullptr));
    EXPECT_EQ(player, nullptr);
    EXPECT_EQ(voice->Factory(), factory);
    ASSERT_NE(voice->ToneGen(), nullptr);
    EXPECT_TRUE(voice->ToneGen()->IsPlaying()) << "the tone goes on in the session";
    // Both devices came over already open, and EConnected is still missing because no Connect has
    // been made.
    EXPECT_EQ(voice->Flags(), TUint32(CRtpVoice::EPlayOpen | CRtpVoice::ECaptureOpen));
    EXPECT_EQ(factory->GetPlay()->Owner(), voice.get());
    // Ready as soon as the socket connects.
    TSession peer(iUtility, 8, "", TempPath("peer.wav"));
    voice->Connect(KLoopback, peer.iVoice->LocalPort());
    // Checked without waiting: the devices are open already, so connecting was the last thing the
    // report needed.
    EXPECT_EQ(observer.Count(CVocast::ERtpNotifyCanSpeak), 1u);
    RunFor(std::chrono::milliseconds(100));
}

TEST_F(RtpVoiceTest, DisconnectClearsTheFlagsAndElementSendersCannotCommand)
{
    TSession a(iUtility, 0xA, "", TempPath("a_out.wav"));
    TSession b(iUtility, 0xB, "", TempPath("b_out.wav"));
    Pair(a, b);
    // Only a was connected, and it needs no answer from b to be ready.
    EXPECT_EQ(a.iVoice->Flags(),
              TUint32(CRtpVoice::EConnected | CRtpVoice::EPlayOpen | CRtpVoice::ECaptureOpen));
    EXPECT_EQ(a.iObserver.Count(CVocast::ERtpNotifyCanSpeak), 1u);
    // A command from one of the session's own elements is not executed.
    struct CFakeMixer : CQelSyncHandler
    {
        CFakeMixer() : CQelSyncHandler(CAudioMixer::KComId, nullptr) {}
        TInt ProcessMsgL(TQelEnvelope&) override { return 0; }
    } mixer;
    a.iVoice->PostMsgL(CRtpVoice::EVoiceDisconnectCmd, &mixer, 0, 0);
    // The sender carries the mixer's id, so the same command that works below must change nothing
    // here.
    EXPECT_NE(a.iVoice->Flags(), 0u);
    // Without a sender the command counts as coming from outside the session and is carried out.
    a.iVoice->PostMsgL(CRtpVoice::EVoiceDisconnectCmd, nullptr, 0, 0);
    EXPECT_EQ(a.iVoice->Flags(), 0u);
    a.iVoice->CheckReady();
    // The count is still the one from connecting: with its flags cleared the session is not ready
    // and must not say so again.
    EXPECT_EQ(a.iObserver.Count(CVocast::ERtpNotifyCanSpeak), 1u);
}

TEST_F(RtpVoiceTest, ThreeTalkersIntoOneListener)
{
    // All three tones and the 1600 Hz used for comparison make whole numbers of cycles in the one
    // second measured, so they hardly spill into each other.
    const double tones[3] = {350, 1000, 2300};
    const TUint32 ssrcs[3] = {0x1001, 0x2002, 0x3003};
    TRelay relay;
    TSession listener(iUtility, 0xB0B0, "", TempPath("group.wav"));
    std::vector<std::unique_ptr<TSession>> talkers;
    // Each talker gets 2 s of its tone, played in 1 s. Three amplitudes of 6000 add up to 18000 at
    // most, which fits into 16 bits.
    for (int i = 0; i < 3; ++i)
        talkers.push_back(std::make_unique<TSession>(
            iUtility, ssrcs[i], Input("tone" + std::to_string(i) + ".wav", Sine(tones[i], 16000, 6000)),
            TempPath("t" + std::to_string(i) + ".wav")));
    relay.Start(listener.iVoice->LocalPort());
    // The three streams reach the listener from one address, so only their ssrcs can tell them
    // apart.
    listener.iVoice->Connect(KLoopback, relay.iPort);
    for (auto& talker : talkers)
        talker->iVoice->Connect(KLoopback, relay.iPort);
    ASSERT_TRUE(RunUntil([&] {
        for (auto& talker : talkers)
            if (talker->iObserver.Count(CVocast::ERtpNotifyCanSpeak) == 0)
                return false;
        return listener.iObserver.Count(CVocast::ERtpNotifyCanSpeak) >= 1;
    }));
    // The listener's tone has to be over before the talkers start, as in the test with one talker.
    OpenListener(listener);
    STimeData now(2026, 12, 27, 12, 0, 0, 0);
    for (auto& talker : talkers)
        talker->iVoice->StartVoiceL(now, now);
    RunFor(std::chrono::milliseconds(1400));
    for (auto& talker : talkers)
        talker->iVoice->StopVoiceL();
    RunFor(std::chrono::milliseconds(300));

    EXPECT_EQ(listener.iObserver.iHeard, (std::set<TUint32>(ssrcs, ssrcs + 3)));
    for (auto& talker : talkers)
        talker->iVoice.reset();
    listener.iVoice.reset();
    const TSamples heard = listener.Played();
    // The first 60 frames, 1.2 s, are skipped so that the listener's own tone is not taken for the
    // talkers.
    const std::size_t onset = FirstLoudFrame(heard, 60, 1e6);
    // The 50 frames measured, 8000 samples, must lie wholly within the recording.
    ASSERT_LT((onset + 50) * 160, heard.size());
    // Each tone stands well above a frequency nobody sent.
    const double floor = Power(heard, onset * 160, (onset + 50) * 160, 1600);
    // The power at each tone must be more than 8 times that at 1600 Hz over the same samples, so a
    // talker lost in the mix fails by its own frequency.
    for (double hz : tones)
        EXPECT_GT(Power(heard, onset * 160, (onset + 50) * 160, hz), 8 * floor) << hz;
}

} // namespace
