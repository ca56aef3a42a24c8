/*
 * Answers the sound back-end's PortAudio calls from a function table that leads to the one active
 * CFakeSound. Opening adds a stream, and starting gives it a thread in ClockMain, which waits for
 * each block's due time, runs the stream's callback, and feeds it from the tape or stores what it
 * wrote. iLock guards the tape, the recordings and the stream list, and is released while a
 * callback runs. The device must exist before a stream is opened, since the calls find it through
 * gActive.
 */
#include "fakesound.h"

#include <cstring>

#include "../../platform/wavio/src/soundapi.h"

struct CFakeSound::TStream
{
    TBool iInput;
    PaStreamCallback* iCallback;
    void* iUserData;
    unsigned long iFrames;
    // Index into iPlayed, not a pointer, because that vector may move its elements when another
    // output opens; unused for an input.
    std::size_t iOutput;
    std::thread iClock;
    std::condition_variable iChanged;
    TBool iStop = false;
};

namespace {

CFakeSound* gActive = nullptr;

// One sample lasts 125,000 ns, so 1 ms is 8 samples.
constexpr std::chrono::nanoseconds KSamplePeriod(1'000'000'000 / 8000);

} // namespace

struct TFakeSoundCalls
{
    static PaError Initialize() { return paNoError; }
    static PaError Terminate() { return paNoError; }
    static PaError Open(PaStream** aStream, int aInputChannels, int aOutputChannels,
                        PaSampleFormat aFormat, double aSampleRate, unsigned long aFrames,
                        PaStreamCallback* aCallback, void* aUserData)
    {
        if (aFormat != paInt16 || aSampleRate != 8000)
            return paInvalidSampleRate;
        if (aInputChannels + aOutputChannels != 1)
            return paInvalidChannelCount;
        CFakeSound& self = *gActive;
        std::lock_guard lock(self.iLock);
        const TBool input = aInputChannels == 1;
        // The stream's address becomes the caller's handle, which a std::list keeps valid while
        // others come and go. An output's index is the size of iPlayed before its own entry is
        // added below.
        CFakeSound::TStream& stream = self.iStreams.emplace_back(
            input, aCallback, aUserData, aFrames, input ? 0 : self.iPlayed.size());
        if (!input)
            self.iPlayed.emplace_back();
        *aStream = &stream;
        return paNoError;
    }
    static PaError Start(PaStream* aStream)
    {
        auto& stream = *static_cast<CFakeSound::TStream*>(aStream);
        if (stream.iClock.joinable())
            return paStreamIsNotStopped;
        stream.iStop = false;
        stream.iClock = std::thread([&stream] { gActive->ClockMain(stream); });
        return paNoError;
    }
    static PaError Abort(PaStream* aStream)
    {
        auto& stream = *static_cast<CFakeSound::TStream*>(aStream);
        if (!stream.iClock.joinable())
            return paStreamIsStopped;
        {
            // Setting the flag under the lock keeps the clock thread from missing it between its
            // check and its wait. The lock must be released before the join, as the thread needs
            // it to wake and return.
            std::lock_guard lock(gActive->iLock);
            stream.iStop = true;
        }
        stream.iChanged.notify_all();
        stream.iClock.join();
        return paNoError;
    }
    static PaError Close(PaStream* aStream)
    {
        // Joins the thread before the stream is destroyed, and before iLock is taken here, because
        // Abort locks it too. A stream already stopped is fine, so the result is ignored.
        Abort(aStream);
        CFakeSound& self = *gActive;
        std::lock_guard lock(self.iLock);
        self.iStreams.remove_if([&](const CFakeSound::TStream& aEach) { return &aEach == aStream; });
        return paNoError;
    }
};

namespace {

const TSoundApi KFakeCalls = {&TFakeSoundCalls::Initialize, &TFakeSoundCalls::Terminate,
                              &TFakeSoundCalls::Open,       &TFakeSoundCalls::Start,
                              &TFakeSoundCalls::Abort,      &TFakeSoundCalls::Close};

} // namespace

CFakeSound::CFakeSound()
{
    gActive = this;
    SetSoundApi(&KFakeCalls);
    TWaveSettings settings = iSettings;
    settings.iBackEnd = TWaveSettings::ESoundSystem;
    SetWaveSettings(settings);
}

CFakeSound::~CFakeSound()
{
    SetWaveSettings(iSettings);
    SetSoundApi(nullptr);
    gActive = nullptr;
}

TInt64 CFakeSound::Now() const
{
    return (std::chrono::steady_clock::now() - iEpoch) / KSamplePeriod;
}

TInt64 CFakeSound::Speak(std::vector<TInt16> aSamples)
{
    std::lock_guard lock(iLock);
    iTape = std::move(aSamples);
    iTapeStart = Now();
    return iTapeStart;
}

std::vector<TInt16> CFakeSound::Played(std::size_t aIndex)
{
    std::lock_guard lock(iLock);
    return aIndex < iPlayed.size() ? iPlayed[aIndex] : std::vector<TInt16>();
}

void CFakeSound::ClockMain(TStream& aStream)
{
    std::vector<TInt16> block(aStream.iFrames);
    const auto frames = TInt64(aStream.iFrames);
    std::unique_lock lock(iLock);
    // An input hands over a block once it has been recorded, an output takes
    // one just before playing it.
    for (TInt64 at = Now();; at += frames) {
        // Counted from iEpoch, so lateness does not add up. With 160 frames from sample 1000, an
        // input is due at 1160 (145 ms) and an output at 1000.
        const auto due = iEpoch + KSamplePeriod * (aStream.iInput ? at + frames : at);
        if (aStream.iChanged.wait_until(lock, due, [&] { return aStream.iStop; }))
            return;
        if (aStream.iInput) {
            for (TInt64 i = 0; i < frames; ++i) {
                const TInt64 onTape = at + i - iTapeStart;
                block[std::size_t(i)] =
                    onTape >= 0 && onTape < TInt64(iTape.size()) ? iTape[std::size_t(onTape)] : 0;
            }
        }
        lock.unlock();
        aStream.iCallback(aStream.iInput ? block.data() : nullptr,
                          aStream.iInput ? nullptr : block.data(), aStream.iFrames, nullptr, 0,
                          aStream.iUserData);
        lock.lock();
        if (!aStream.iInput) {
            // Looked up after locking again, since an Open during the callback may have moved the
            // vectors.
            std::vector<TInt16>& played = iPlayed[aStream.iOutput];
            // Fills any gap since the last block with zeros: a first block of 160 at sample 1000
            // gives 1160 samples, the first 1000 silent.
            played.resize(std::size_t(at + frames), 0);
            std::memcpy(played.data() + at, block.data(), block.size() * 2);
        }
    }
}
