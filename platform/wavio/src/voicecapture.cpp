/*
 * Records from a CWaveIn in 10 ms blocks and holds the samples until the owner polls for them. On
 * the device's thread OnWaveEvent runs each full block through WebRTC's audio processing if the
 * feature mode is on, appends it to iHeld and queues the buffer again. ProcessOutput starts the
 * recording at the first poll, then copies out what is held, oldest first. iLock guards the held
 * samples, their arrival times and the processing settings, which both sides use.
 */
#include "wavio/voicecapture.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "wavio/wavedev.h"

namespace {

constexpr TInt KFrameSamples = 80; // 10 ms
// Together 100 ms of recording, which is how long the callback may be held up before the device
// runs out of buffers.
constexpr TInt KBuffers = 10;
// What is not polled in time is dropped beyond 200 ms.
constexpr std::size_t KMaxHeld = 1600;
// Polls come every 10 ms while the owner captures; a longer gap means it
// paused, and what was recorded meanwhile is not wanted. After a pause a
// poll hands out only what arrived in the last two periods.
constexpr std::chrono::milliseconds KPollPause{50};
constexpr std::chrono::milliseconds KFreshAfterPause{20};

using TClock = std::chrono::steady_clock;

class CWebRtcVoiceCapture final : public CVoiceCapture, private MWaveCallback
{
public:
    ~CWebRtcVoiceCapture() override
    {
        // Closing hands the buffers back through the callback, which must
        // not queue them again.
        iClosing = true;
        // Done here rather than after the body, because the callbacks made while closing still use
        // iLock, iHeld and iBuffers. It is null when opening failed, and deleting null does
        // nothing.
        delete iDevice;
    }

    TBool Construct()
    {
        webrtc::Config config;
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        iApm.reset(webrtc::AudioProcessing::Create(config));
        if (!iApm)
            return false;
        if (CWaveIn::Open(iDevice, *this) != KWaveOk)
            return false;
        for (TInt i = 0; i < KBuffers; ++i) {
            // Each buffer gets its own 160 bytes of iBlock: number 3 starts at byte 480. On a
            // failure below, the destructor closes the device and so takes back the buffers
            // already queued.
            iBuffers[i] = {iBlock + 2 * KFrameSamples * i, 2 * KFrameSamples, 0, i};
            if (iDevice->AddBuffer(&iBuffers[i]) != KWaveOk)
                return false;
        }
        return true;
    }

    TInt SetProperty(TUint32 aId, const TVcValue& aValue) override
    {
        std::lock_guard lock(iLock);
        switch (aId) {
        case EVcFeatureMode:
            iFeatureMode = aValue.iValue != 0;
            break;
        case EVcNoiseSuppression:
            iNoiseSuppression = aValue.iValue != 0;
            break;
        case EVcGainControl:
            iGainControl = aValue.iValue != 0;
            break;
        case EVcCenterClip:
            // Without echo cancellation there is no residual echo to clip.
            break;
        default:
            return KVcErrInvalid;
        }
        // Everything is applied again from the stored flags, so the properties may be set in any
        // order: noise suppression chosen first takes effect once the feature mode comes on.
        return Configure();
    }

    TInt GetProperty(TUint32 aId, TVcValue& aValue) override
    {
        if (aId != EVcFrameSize)
            return KVcErrInvalid;
        aValue = {TVcValue::EInt, KFrameSamples};
        return KVcOk;
    }

    // Accepts just the format that the device records; nothing is converted.
    TInt SetOutputType(TInt aSampleRate, TInt aChannels, TInt aBitsPerSample) override
    {
        return aSampleRate == KWaveSampleRate && aChannels == 1 && aBitsPerSample == 16
                   ? KVcOk
                   : KVcErrType;
    }

    TInt ProcessOutput(MVcBuffer& aBuffer) override
    {
        if (!iStarted) {
            iStarted = true;
            iDevice->Start();
        }
        TUint8* data = nullptr;
        TInt length = 0;
        TInt room = 0;
        if (aBuffer.GetBufferAndLength(&data, &length) != KVcOk ||
            aBuffer.GetMaxLength(&room) != KVcOk || data == nullptr)
            return KVcErrInvalid;
        std::lock_guard lock(iLock);
        const TClock::time_point now = TClock::now();
        // After a gap of 70 ms, blocks that arrived more than 20 ms ago are dropped. iLastPoll
        // starts at the clock's epoch, so the first poll normally counts as one after a pause.
        if (now - iLastPoll > KPollPause)
            DropArrivedBefore(now - KFreshAfterPause);
        iLastPoll = now;
        // New samples go behind the length bytes already in the buffer. With room 320 and length 0
        // at most 160 samples fit; the rest stay held for the next poll.
        const std::size_t count = std::min(iHeld.size(), std::size_t(room - length) / 2);
        if (count == 0)
            return KVcNothing;
        for (std::size_t i = 0; i < count; ++i) {
            // Copied bytewise, since data + length need not be aligned for 16-bit samples.
            const TInt16 sample = iHeld[i];
            std::memcpy(data + length + 2 * i, &sample, 2);
        }
        DropFront(count);
        return aBuffer.SetLength(length + TInt(2 * count));
    }

private:
    // Called under iLock, as a block may be processed on the device's thread meanwhile. The &=
    // does not cut short: a step that fails does not keep the later ones from being made.
    TInt Configure()
    {
        const TBool on = iFeatureMode;
        TBool ok = iApm->high_pass_filter()->Enable(on) == 0;
        ok &= iApm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) == 0;
        ok &= iApm->noise_suppression()->Enable(on && iNoiseSuppression) == 0;
        ok &= iApm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) == 0;
        ok &= iApm->gain_control()->Enable(on && iGainControl) == 0;
        return ok ? KVcOk : KVcErrFail;
    }

    void OnWaveEvent(TWaveEvent aEvent, TWaveBuffer* aBuffer) noexcept override
    {
        // The event is tested first because EWaveOpened comes with a null buffer.
        if (aEvent != EWaveDone || aBuffer->iRecorded <= 0)
            return;
        {
            std::lock_guard lock(iLock);
            // At most 80, as no buffer has more than 160 bytes of room, so the copy fits samples.
            const TInt count = aBuffer->iRecorded / 2;
            TInt16 samples[KFrameSamples] = {};
            std::memcpy(samples, aBuffer->iData, std::size_t(count) * 2);
            // The processing takes frames of exactly 10 ms. A shorter block, such as one cut off
            // by closing, is kept as recorded.
            if (count == KFrameSamples && iFeatureMode)
                Process(samples);
            iHeld.insert(iHeld.end(), samples, samples + count);
            iArrivals.push_back({TClock::now(), std::size_t(count)});
            // Drops the oldest: 1600 held and 80 new make 1680, so the first 80 go.
            if (iHeld.size() > KMaxHeld)
                DropFront(iHeld.size() - KMaxHeld);
        }
        // Outside iLock, so the lock is not held while calling into the device.
        if (!iClosing)
            iDevice->AddBuffer(aBuffer);
    }

    // Under iLock.
    void DropFront(std::size_t aCount)
    {
        // Takes the same number off iArrivals to keep the two in step; aCount must not exceed
        // iHeld.size(). With blocks of 80 and 80, dropping 100 removes the first entry and leaves
        // 60 in the second.
        iHeld.erase(iHeld.begin(), iHeld.begin() + std::ptrdiff_t(aCount));
        while (aCount > 0) {
            TArrival& front = iArrivals.front();
            const std::size_t taken = std::min(aCount, front.iCount);
            front.iCount -= taken;
            aCount -= taken;
            if (front.iCount == 0)
                iArrivals.pop_front();
        }
    }

    void DropArrivedBefore(TClock::time_point aTime)
    {
        // Counts first and drops afterwards, because DropFront removes entries from the queue that
        // the loop walks. Entries are oldest first, so the first one recent enough ends the
        // search.
        std::size_t count = 0;
        for (const TArrival& arrival : iArrivals) {
            if (arrival.iTime >= aTime)
                break;
            count += arrival.iCount;
        }
        DropFront(count);
    }

    // Works in place on floats from -1 to 1. If the processing fails, the block stays as it was
    // recorded.
    void Process(TInt16* aSamples)
    {
        float frame[KFrameSamples];
        for (TInt i = 0; i < KFrameSamples; ++i)
            frame[i] = float(aSamples[i]) / 32768.0f;
        float* channel = frame;
        if (iApm->ProcessStream(&channel, KFrameSamples, KWaveSampleRate,
                                webrtc::AudioProcessing::kMono, KWaveSampleRate,
                                webrtc::AudioProcessing::kMono, &channel) != 0)
            return;
        // Full scale 1.0 would give 32768, one more than 16 bits hold, hence the clamp.
        for (TInt i = 0; i < KFrameSamples; ++i)
            aSamples[i] = TInt16(std::clamp(frame[i] * 32768.0f, -32768.0f, 32767.0f));
    }

    std::unique_ptr<webrtc::AudioProcessing> iApm;
    // Set once by Open and deleted by the destructor alone.
    CWaveIn* iDevice = nullptr;
    // Atomic because the destroying thread sets it while the device's thread may be reading it.
    std::atomic<TBool> iClosing{false};
    TWaveBuffer iBuffers[KBuffers];
    TUint8 iBlock[KBuffers * 2 * KFrameSamples] = {};
    std::mutex iLock;
    std::deque<TInt16> iHeld;
    // When each block of iHeld arrived, oldest first; counts sum to its size.
    struct TArrival
    {
        TClock::time_point iTime;
        std::size_t iCount;
    };
    std::deque<TArrival> iArrivals;
    TClock::time_point iLastPoll;
    TBool iFeatureMode = false;
    TBool iNoiseSuppression = false;
    TBool iGainControl = false;
    TBool iStarted = false;
};

} // namespace

std::unique_ptr<CVoiceCapture> CVoiceCapture::Create()
{
    if (!WaveSettings().iVoiceCapture)
        return nullptr;
    auto capture = std::make_unique<CWebRtcVoiceCapture>();
    if (!capture->Construct())
        return nullptr;
    return capture;
}
