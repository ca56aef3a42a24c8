/*
 * Cuts captured 8 kHz audio into fixed frames, evens out their level and stops passing them on
 * once silence has lasted long enough. Write collects units of any size in iRing, and ProcessFrame
 * takes out whole frames, runs the optional gain control and then the speech detector. Forward
 * pushes a frame to the next element; Withhold sends the owner messages instead. The counters of
 * silent frames and of time since the last end report carry over from frame to frame, so the
 * frames must be processed in order.
 */
#include "vocast/vad.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr TInt KSampleRate = 8000;
constexpr TInt KAgcSamples = 80;
constexpr TInt KEndReportRepeatMs = 3000;
// What the encoder holds back before a packet leaves: four frames.
constexpr TInt KEncoderDelayMs = 80;

} // namespace

CVAD* CVAD::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility, const SVadConfig* aVad,
                 const SAgcConfig* aAgc)
{
    std::unique_ptr<CVAD> self(new CVAD(aOwner, aUtility, aVad, aAgc));
    self->ConstructL();
    return self.release();
}

CVAD::CVAD(MEnvelopeHandler* aOwner, CQelUtility* aUtility, const SVadConfig* aVad,
           const SAgcConfig* aAgc) noexcept
    : CSyncMediaElement(KComId, aOwner, aUtility),
      iVadConfig(aVad != nullptr ? *aVad : SVadConfig()),
      iAgcConfig(aAgc != nullptr ? *aAgc : SAgcConfig())
{
}

void CVAD::ConstructL()
{
    BaseConstructL();
    iVad = WebRtcVad_Create();
    if (iVad == nullptr)
        User::Leave(KErrNoMemory);
    WebRtcVad_Init(iVad);
    WebRtcVad_set_mode(iVad, iVadConfig.iVadMode);
    if (iAgcConfig.iEnabled) {
        iAgc = WebRtcAgc_Create();
        if (iAgc == nullptr)
            User::Leave(KErrNoMemory);
        WebRtcAgc_Init(iAgc, 0, 255, KWebRtcAgcAdaptiveAnalog, KSampleRate);
        WebRtcAgc_set_config(iAgc, {TInt16(iAgcConfig.iTargetLevelDbfs),
                                    TInt16(iAgcConfig.iCompressionGainDb),
                                    TUint8(iAgcConfig.iLimiterEnable)});
    }
    iUnit = std::make_unique<CMediaData>();
}

CVAD::~CVAD()
{
    // Either pointer is still null if ConstructL left early or gain control is off.
    if (iVad != nullptr)
        WebRtcVad_Free(iVad);
    if (iAgc != nullptr)
        WebRtcAgc_Free(iAgc);
}

// The time of the audio framed so far less the encoder's delay. The subtraction wraps as unsigned
// and the cast turns it negative at the start: after 20 ms of audio the result is -60.
TInt CVAD::StreamTimeMs() const noexcept
{
    return TInt(iFramedMs.load(std::memory_order_relaxed) - TUint32(KEncoderDelayMs));
}

void CVAD::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr || aUnit->Kind() != EMediaRawSamples || aUnit->Data() == nullptr)
        return;
    // Two bytes make a sample; an odd last byte is dropped.
    const TInt samples = TInt(aUnit->Length() / 2);
    // Muted audio is framed as zeros; the capture device's unit stays as it
    // is. Units are not aligned for 16-bit access in general.
    const TBool mute = iMute.load(std::memory_order_relaxed);
    // Zeroed here and left untouched while muted, so the ring still gets the right number of
    // samples and the stream time goes on.
    TInt16 chunk[KFrameSamples] = {};
    for (TInt done = 0; done < samples;) {
        const TInt count = std::min(samples - done, KFrameSamples);
        if (!mute)
            std::memcpy(chunk, aUnit->Data() + done * 2, std::size_t(count) * 2);
        iRing.Write(chunk, count);
        done += count;
    }
    // One unit may complete no frame or several; the rest waits in the ring for the next Write.
    while (iRing.Count() >= KFrameSamples)
        ProcessFrame();
}

void CVAD::ProcessFrame()
{
    TInt16 frameA[KFrameSamples];
    TInt16 frameB[KFrameSamples];
    iRing.Read(frameA, KFrameSamples);
    // frameB is what goes out; without gain control it stays this plain copy.
    std::memcpy(frameB, frameA, sizeof frameB);
    if (iAgc != nullptr) {
        // The gain control takes 10 ms at a time, 80 samples at 8000 Hz. The halves go in order,
        // as its state and iMicLevel carry over.
        GainControl(frameA, frameB);
        GainControl(frameA + KAgcSamples, frameB + KAgcSamples);
    }
    // Withheld frames count too, so the time keeps pace with the capture.
    iFramedMs.fetch_add(KFrameMs, std::memory_order_relaxed);

    if (IsSpeech(frameB)) {
        iNonSpeechFrames = 0;
        iSinceEndReportMs = 0;
    } else {
        ++iNonSpeechFrames;
    }
    // Both limits come from the server: add them without overflow.
    const TInt64 silentMs = iNonSpeechFrames * KFrameMs;
    if (silentMs > iVadConfig.iMuteAfterMs)
        std::memset(frameB, 0, sizeof frameB);
    if (silentMs <= TInt64(iVadConfig.iMuteAfterMs) + TInt64(iVadConfig.iStopAfterMs))
        Forward(frameB);
    else
        Withhold();
}

void CVAD::GainControl(const TInt16* aIn, TInt16* aOut)
{
    TInt16 mic[KAgcSamples];
    // AddMic takes writable samples and may scale them, so it gets a copy and Process still reads
    // the original input.
    std::memcpy(mic, aIn, sizeof mic);
    TInt16* micBands[] = {mic};
    WebRtcAgc_AddMic(iAgc, micBands, 1, KAgcSamples);
    const TInt16* inBands[] = {aIn};
    TInt16* outBands[] = {aOut};
    TInt32 level = 0;
    TUint8 saturation = 0;
    WebRtcAgc_Process(iAgc, inBands, 1, KAgcSamples, outBands, iMicLevel, &level, 1,
                      &saturation);
    // The level asked for is handed back as the current one on the next call.
    iMicLevel = level;
}

TBool CVAD::IsSpeech(const TInt16* aFrame)
{
    TInt16 frameC[KFrameSamples];
    std::memcpy(frameC, aFrame, sizeof frameC);
    // Lowers only the detector's copy, so that faint noise is less likely to pass as speech: with
    // a divisor of 4 a sample of 8000 is judged as 2000. The frame sent on keeps its level.
    if (iVadConfig.iVadDivisor > 1) {
        for (TInt16& sample : frameC) {
            const TInt32 divided = TInt32(sample) / iVadConfig.iVadDivisor;
            sample = TInt16(std::clamp<TInt32>(divided, -32768, 32767));
        }
    }
    // An error counts as speech.
    return WebRtcVad_Process(iVad, KSampleRate, frameC, KFrameSamples) != 0;
}

void CVAD::Forward(const TInt16* aFrame)
{
    // Makes the next withheld frame report the end of audio at once.
    iEnded = false;
    if (iUnit->Assign(reinterpret_cast<const TUint8*>(aFrame), KFrameSamples * 2) != KErrNone)
        return;
    iUnit->SetKind(EMediaRawSamples);
    Push(iUnit.get());
}

void CVAD::Withhold()
{
    // The first withheld frame reports the end and pushes one null unit to mark it downstream.
    // Later reports come without the null: with 20 ms frames the counter must pass 3000, so the
    // next one follows after 3020 ms.
    if (!iEnded || iSinceEndReportMs > KEndReportRepeatMs) {
        Post(EVadEndOfAudio);
        if (!iEnded)
            Push(nullptr);
        iEnded = true;
        iSinceEndReportMs = 0;
    }
    iSinceEndReportMs += KFrameMs;
    Post(EVadSilenceTick);
}

void CVAD::Post(TMessage aMessage)
{
    MEnvelopeHandler* owner = Owner();
    if (owner == nullptr)
        return;
    const TInt error = TrapLeave([&] { owner->PostMsgL(aMessage, this, 0, 0); });
    if (error != KErrNone)
        ReportError(error, aMessage);
}
