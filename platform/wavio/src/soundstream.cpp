// Sound-system streams. The sound system's callback runs on a real-time
// thread: it only copies between the stream and a lock-free ring and wakes
// the device thread, which does everything else.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "soundapi.h"
#include "wavedevice.h"

namespace {

constexpr TUint64 KRingSamples = 8192; // about one second
constexpr unsigned long KFramesPerCallback = 160;

const TSoundApi KPortAudio = {&Pa_Initialize,     &Pa_Terminate,   &Pa_OpenDefaultStream,
                              &Pa_StartStream,    &Pa_AbortStream, &Pa_CloseStream};
std::atomic<const TSoundApi*> gSoundApi{&KPortAudio};

// One producer, one consumer; counts only grow.
class TSampleRing
{
public:
    TUint64 Stored() const noexcept
    {
        return iWritten.load(std::memory_order_acquire) - iRead.load(std::memory_order_acquire);
    }
    TUint64 Written() const noexcept { return iWritten.load(std::memory_order_acquire); }
    TUint64 Read() const noexcept { return iRead.load(std::memory_order_acquire); }
    TUint64 Put(const TInt16* aSamples, TUint64 aCount) noexcept
    {
        const TUint64 written = iWritten.load(std::memory_order_relaxed);
        const TUint64 count = std::min(aCount, KRingSamples - Stored());
        for (TUint64 i = 0; i < count; ++i)
            iStorage[(written + i) % KRingSamples] = aSamples != nullptr ? aSamples[i] : 0;
        iWritten.store(written + count, std::memory_order_release);
        iSignal.Signal();
        return count;
    }
    TUint64 Take(TInt16* aSamples, TUint64 aCount) noexcept
    {
        const TUint64 read = std::max(iRead.load(std::memory_order_relaxed),
                                      iSkipTo.load(std::memory_order_acquire));
        const TUint64 count = std::min(aCount, iWritten.load(std::memory_order_acquire) - read);
        for (TUint64 i = 0; i < count; ++i)
            aSamples[i] = iStorage[(read + i) % KRingSamples];
        iRead.store(read + count, std::memory_order_release);
        iSignal.Signal();
        return count;
    }
    // The consumer's next take skips what is stored now; any thread.
    void Skip() noexcept { iSkipTo.store(Written(), std::memory_order_release); }
    // Wakes the waiting side: after every move, and to interrupt it.
    TWaveSignal iSignal;

private:
    std::atomic<TUint64> iWritten{0};
    std::atomic<TUint64> iRead{0};
    std::atomic<TUint64> iSkipTo{0};
    TInt16 iStorage[KRingSamples] = {};
};

// Keeps the sound system initialised while a stream is open.
class TSoundSystem
{
public:
    explicit TSoundSystem(const TSoundApi& aApi) noexcept : iApi(aApi), iError(aApi.iInitialize())
    {
    }
    ~TSoundSystem()
    {
        if (iError == paNoError)
            iApi.iTerminate();
    }
    TSoundSystem(const TSoundSystem&) = delete;
    TSoundSystem& operator=(const TSoundSystem&) = delete;
    const TSoundApi& iApi;
    PaError iError;
};

class CSoundStream final : public MWaveStream
{
public:
    explicit CSoundStream(TBool aInput) : iSystem(SoundApi()), iInput(aInput) {}
    ~CSoundStream() override
    {
        Interrupt();
        if (iStream != nullptr) {
            iSystem.iApi.iAbortStream(iStream);
            iSystem.iApi.iCloseStream(iStream);
        }
    }

    // An output plays (silence while it has nothing) from here on; an input
    // records only between Run(true) and Run(false).
    TInt Open()
    {
        if (iSystem.iError != paNoError)
            return KWaveErrNoDriver;
        const PaError error = iSystem.iApi.iOpenDefaultStream(
            &iStream, iInput ? 1 : 0, iInput ? 0 : 1, paInt16, KWaveSampleRate,
            KFramesPerCallback, &CSoundStream::Callback, this);
        if (error != paNoError) {
            iStream = nullptr;
            return error == paSampleFormatNotSupported || error == paInvalidSampleRate
                       ? KWaveErrBadFormat
                       : KWaveErrNoDriver;
        }
        return iInput ? KWaveOk : Run(true);
    }

    TBool Paced() const noexcept override { return false; }

    TInt Run(TBool aRunning) noexcept override
    {
        if (!aRunning) {
            iSystem.iApi.iAbortStream(iStream);
            return KWaveOk;
        }
        // The callback is not running: what it stored before is from an
        // earlier start, or was recorded before this one.
        iRing.Skip();
        return iSystem.iApi.iStartStream(iStream) == paNoError ? KWaveOk : KWaveErrNoDriver;
    }

    TBool Transfer(TWaveBuffer& aBuffer, TUint64& aEnd) override
    {
        auto* samples = reinterpret_cast<TInt16*>(aBuffer.iData);
        const TUint64 count = TUint64((iInput ? aBuffer.iLength : aBuffer.iRecorded) / 2);
        const TUint64 interrupts = iInterrupts.load();
        TUint64 done = 0;
        while (done < count && iInterrupts.load() == interrupts) {
            const TUint32 seen = iRing.iSignal.Seen();
            done += iInput ? iRing.Take(samples + done, count - done)
                           : iRing.Put(samples + done, count - done);
            if (done < count)
                iRing.iSignal.Wait(seen);
        }
        if (iInput) {
            aBuffer.iRecorded = TInt(done * 2);
            return true;
        }
        // Done once the callback has taken the last of it.
        aEnd = iRing.Written();
        return false;
    }

    void Interrupt() noexcept override
    {
        ++iInterrupts;
        iRing.iSignal.Signal();
    }

    TWaveSignal* Progress() noexcept override { return iInput ? nullptr : &iRing.iSignal; }
    TUint64 Taken() const noexcept override { return iRing.Read(); }
    void Drop() noexcept override { iRing.Skip(); }

private:
    static int Callback(const void* aInput, void* aOutput, unsigned long aFrames,
                        const PaStreamCallbackTimeInfo* /*aTime*/,
                        PaStreamCallbackFlags /*aFlags*/, void* aSelf)
    {
        auto* self = static_cast<CSoundStream*>(aSelf);
        if (self->iInput) {
            // What the device thread has not taken in time is dropped.
            self->iRing.Put(static_cast<const TInt16*>(aInput), aFrames);
        } else {
            auto* out = static_cast<TInt16*>(aOutput);
            const TUint64 got = self->iRing.Take(out, aFrames);
            std::memset(out + got, 0, std::size_t(aFrames - got) * 2);
        }
        return paContinue;
    }

    TSoundSystem iSystem;
    TBool iInput;
    PaStream* iStream = nullptr;
    TSampleRing iRing;
    std::atomic<TUint64> iInterrupts{0};
};

TInt OpenSound(TBool aInput, std::unique_ptr<MWaveStream>& aStream)
{
    auto stream = std::make_unique<CSoundStream>(aInput);
    const TInt result = stream->Open();
    if (result == KWaveOk)
        aStream = std::move(stream);
    return result;
}

} // namespace

const TSoundApi& SoundApi() noexcept
{
    return *gSoundApi.load();
}

void SetSoundApi(const TSoundApi* aApi) noexcept
{
    gSoundApi.store(aApi != nullptr ? aApi : &KPortAudio);
}

TInt OpenSoundInput(std::unique_ptr<MWaveStream>& aStream)
{
    return OpenSound(true, aStream);
}

TInt OpenSoundOutput(std::unique_ptr<MWaveStream>& aStream)
{
    return OpenSound(false, aStream);
}
