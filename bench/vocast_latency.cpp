// Mouth-to-ear latency of two voice sessions on loopback UDP, with file
// devices paced in real time or, given --sound, over the sound-system
// back-end on a simulated device; given --relay, the sessions talk through
// the loopback server's voice relay instead of to each other: clicks go into
// the talker's microphone and are found again in the listener's loudspeaker
// output. Prints the median and the 95th percentile, and how many clicks
// were not heard.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cryptoapi/rtptoken.h"
#include "envoq/utility.h"
#include "fakesound.h"
#include "rtptoken.h"
#include "tardel/scheduler.h"
#include "vocast/auxfactory.h"
#include "vocast/rtpvoice.h"
#include "wavio/wavedev.h"
#include "../platform/wavio/src/wavfile.h"
#include "../pttserver/src/relay.h"

namespace {

using TClock = std::chrono::steady_clock;
using TSamples = std::vector<TInt16>;

constexpr TInt KClicks = 20;
constexpr TInt KClickEvery = 4800; // 600 ms
constexpr TInt KClickLength = 160;
constexpr TUint32 KLoopback = 0x0100007F;
const TUint8 KKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class CReports : public CQelSyncHandler
{
public:
    CReports() : CQelSyncHandler(FourCC("PT00"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        if (aEnvelope.Id() == CVocast::ERtpNotifyCanSpeak)
            iReady = true;
        if (aEnvelope.Id() == CVocast::ERtpPlayCompleteInd)
            iToneDone = true;
        return 0;
    }
    std::atomic<bool> iReady{false};
    std::atomic<bool> iToneDone{false};
};

// Runs the scheduler of this thread until aDone, checking every millisecond.
template <typename F>
void RunUntil(F aDone, std::chrono::milliseconds aLimit)
{
    const auto end = TClock::now() + aLimit;
    CActiveSchedulerWait wait;
    struct CStopper : CQelAsyncHandler
    {
        explicit CStopper(CActiveSchedulerWait& aWait) : CQelAsyncHandler(-1000, 0, nullptr), iWait(aWait) {}
        TInt ProcessMsgL(TQelEnvelope&) override
        {
            iWait.AsyncStop();
            return 0;
        }
        CActiveSchedulerWait& iWait;
    } stopper(wait);
    while (!aDone() && TClock::now() < end) {
        stopper.PostMsgL(0, nullptr, 0, 0);
        wait.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TSamples Clicks()
{
    TSamples samples(std::size_t(KClickEvery * (KClicks + 2)), 0);
    for (TInt k = 0; k < KClicks; ++k)
        for (TInt i = 0; i < KClickLength; ++i)
            samples[std::size_t(KClickEvery * (k + 1) + i)] =
                TInt16(20000 * std::sin(2 * 3.14159265 * 1000 * i / 8000.0));
    return samples;
}

double Percentile(std::vector<double> aValues, double aShare)
{
    std::sort(aValues.begin(), aValues.end());
    const std::size_t at = std::min(aValues.size() - 1, std::size_t(aShare * double(aValues.size())));
    return aValues[at];
}

} // namespace

int main(int aArgc, char** aArgv)
{
    bool sound = false;
    bool relayed = false;
    for (int i = 1; i < aArgc; ++i) {
        sound = sound || std::string(aArgv[i]) == "--sound";
        relayed = relayed || std::string(aArgv[i]) == "--relay";
    }
    // The server's relay of a call, on a thread of its own as in the server.
    asio::io_context io;
    std::shared_ptr<pttserver::TRelay> relay;
    std::thread relayThread;
    if (relayed) {
        // Talker and listener, both on this host.
        relay = std::make_shared<pttserver::TRelay>(io, "127.0.0.1", [] {
            return std::vector<asio::ip::address>(2, asio::ip::address_v4::loopback());
        });
        relay->Start();
        relayThread = std::thread([&io] {
            auto work = asio::make_work_guard(io);
            io.run();
        });
    }
    const auto dir = std::filesystem::temp_directory_path();
    // Named per process, so that runs side by side keep apart.
    const std::string tag = std::to_string(::getpid());
    const std::string input = (dir / ("vocast_latency_in_" + tag + ".wav")).string();
    const std::string output = (dir / ("vocast_latency_out_" + tag + ".wav")).string();
    {
        const TSamples clicks = Clicks();
        TWavWriter writer;
        writer.Open(input);
        writer.Append(reinterpret_cast<const TUint8*>(clicks.data()), TInt(clicks.size() * 2));
    }
    CQelUtility utility;
    CReports talkerReports;
    CReports listenerReports;
    std::unique_ptr<CKvRtpToken, void (*)(CKvRtpToken*)> talkerToken(
        CAesRtpToken::NewL(nullptr, KKey, 16), [](CKvRtpToken* aToken) { aToken->Release(); });
    std::unique_ptr<CKvRtpToken, void (*)(CKvRtpToken*)> listenerToken(
        CAesRtpToken::NewL(nullptr, KKey, 16), [](CKvRtpToken* aToken) { aToken->Release(); });
    // Keep every click: no silence rules in the way.
    SVadConfig vad;
    vad.iMuteAfterMs = 1000000;
    vad.iStopAfterMs = 1000000;

    // The simulated device: both sessions share its microphone, and each plays
    // into an output of its own, the talker's first.
    std::unique_ptr<CFakeSound> device(sound ? new CFakeSound : nullptr);
    TWaveSettings settings{sound ? TWaveSettings::ESoundSystem : TWaveSettings::EFile, input, "",
                           1.0};
    settings.iVoiceCapture = false;
    SetWaveSettings(settings);
    std::unique_ptr<CRtpVoice> talker(CRtpVoice::NewL(utility, talkerReports, 0x1111, *talkerToken,
                                                      0, CRtpVoice::EModeWatchdog, 98, nullptr,
                                                      &vad, nullptr));
    settings.iInputFile.clear();
    settings.iOutputFile = output;
    SetWaveSettings(settings);
    std::unique_ptr<CRtpVoice> listener(CRtpVoice::NewL(utility, listenerReports, 0x2222,
                                                        *listenerToken, 0, CRtpVoice::EModeWatchdog,
                                                        98, nullptr, &vad, nullptr));
    // The listener's device started playing as the session was made.
    const auto earStart = TClock::now();
    talker->Connect(KLoopback, relay ? relay->Port() : listener->LocalPort());
    listener->Connect(KLoopback, relay ? relay->Port() : talker->LocalPort());
    RunUntil([&] { return talkerReports.iReady && listenerReports.iReady; },
             std::chrono::seconds(5));
    // The relay forwards to members it has heard from: the listener makes
    // itself known with its announcement, which takes no floor.
    if (relay)
        listener->SendTalkBurstStart();
    listener->PlayTone(EToneStop);
    RunUntil([&] { return bool(listenerReports.iToneDone); }, std::chrono::seconds(5));

    STimeData now(2026, 12, 27, 12, 0, 0, 0);
    talker->StartVoiceL(now, now);
    IAuxCap* capture = talker->Factory()->GetCapture();
    RunUntil([&] { return capture->State() == IAuxCap::ECapturing; }, std::chrono::seconds(5));
    const auto mouthStart = TClock::now();
    const double spokenMs = sound ? double(device->Speak(Clicks())) / 8 : 0;
    RunUntil([] { return false; },
             std::chrono::milliseconds(1000 * KClickEvery * (KClicks + 2) / 8000 + 500));
    talker->StopVoiceL();
    talker.reset();
    const auto earEnd = TClock::now();
    listener.reset();

    TSamples heard;
    // Where the microphone heard the start of the clicks, in the time of the
    // loudspeaker's output.
    double offsetMs = spokenMs;
    if (sound) {
        heard = device->Played(1);
    } else {
        if (ReadWavFile(output, heard) != KWaveOk) {
            std::fprintf(stderr, "no output\n");
            return 1;
        }
        // A play device that ran dry leaves out of the file the time it was
        // silent, and everything after it would seem to come early.
        const double playedMs = double(heard.size()) / 8;
        const double runMs = std::chrono::duration<double, std::milli>(earEnd - earStart).count();
        if (playedMs < runMs - 40) {
            std::fprintf(stderr, "the play device ran dry: %.0f ms played in %.0f ms\n",
                         playedMs, runMs);
            return 1;
        }
        offsetMs = std::chrono::duration<double, std::milli>(mouthStart - earStart).count();
    }
    // Each click is looked for only before the next one is due, so that one
    // lost click cannot shift the others.
    std::vector<double> latencies;
    TInt lost = 0;
    for (TInt k = 0; k < KClicks; ++k) {
        // The click's own time at the microphone.
        const double mouthMs = 1000.0 * KClickEvery * (k + 1) / 8000 + offsetMs;
        const std::size_t end = std::min(heard.size(), std::size_t(mouthMs * 8) + KClickEvery);
        std::size_t at = std::size_t(std::max(0.0, mouthMs * 8));
        while (at < end && std::abs(TInt(heard[at])) < 4000)
            ++at;
        if (at < end)
            latencies.push_back(double(at) / 8 - mouthMs);
        else
            ++lost;
    }
    if (relay) {
        relay->Stop();
        io.stop();
        relayThread.join();
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
    if (latencies.empty()) {
        std::fprintf(stderr, "no click heard\n");
        return 1;
    }
    std::printf("mouth-to-ear latency%s over %zu clicks: median %.1f ms, 95th percentile %.1f ms, "
                "%d lost\n",
                relay ? " through the relay" : "", latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.95), lost);
    return 0;
}
