// The send chain's voice-activity and gain element: regroups captured PCM
// into 20 ms frames, optionally gain-controls them, classifies each frame
// and applies the session's silence rules (zero after a while without
// speech, then stop forwarding and mark the end of the audio).
#pragma once

#include <atomic>
#include <memory>

#include "aurvel/webrtcvad.h"
#include "vocast/mediadata.h"
#include "vocast/ringbuffer.h"

struct SVadConfig
{
    TInt32 iMuteAfterMs = 5000;
    TInt32 iStopAfterMs = 5000;
    // Above 1, the copy that the detector sees is divided by it.
    TInt32 iVadDivisor = 10;
    TInt32 iVadMode = 3;
};

struct SAgcConfig
{
    bool iEnabled = false;
    TInt32 iCompressionGainDb = 12;
    TInt32 iLimiterEnable = 1;
    TInt32 iTargetLevelDbfs = 5;
};

class CVAD final : public CSyncMediaElement
{
public:
    static constexpr TUint32 KComId = FourCC("CVAD");
    static constexpr TInt KFrameSamples = 160;
    static constexpr TInt KFrameMs = 20;

    enum TMessage : TInt
    {
        EVadEndOfAudio = 0,
        EVadSilenceTick = 1,
    };

    // Null configurations take the defaults.
    static CVAD* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility, const SVadConfig* aVad,
                      const SAgcConfig* aAgc);
    ~CVAD() override;

    // Raw-sample units only; anything else, and a null unit, is ignored.
    // While muted the unit's samples are taken as zeros.
    void Write(CMediaData* aUnit) override;
    void SetMute(TBool aMute) noexcept { iMute.store(aMute, std::memory_order_relaxed); }
    // Framed time, less the 80 ms the encoder holds back in a packet.
    TInt StreamTimeMs() const noexcept;

private:
    CVAD(MEnvelopeHandler* aOwner, CQelUtility* aUtility, const SVadConfig* aVad,
         const SAgcConfig* aAgc) noexcept;
    void ConstructL();
    void ProcessFrame();
    void GainControl(const TInt16* aIn, TInt16* aOut);
    TBool IsSpeech(const TInt16* aFrame);
    void Forward(const TInt16* aFrame);
    void Withhold();
    void Post(TMessage aMessage);

    CRingBuffer16 iRing;
    WebRtcVadInst* iVad = nullptr;
    std::unique_ptr<CMediaData> iUnit;
    void* iAgc = nullptr;
    TInt32 iMicLevel = 0;
    // 64 bits: a session may stay silent long enough to overflow an int of
    // frames times 20 ms.
    TInt64 iNonSpeechFrames = 0;
    SVadConfig iVadConfig;
    SAgcConfig iAgcConfig;
    TBool iEnded = false;
    TInt iSinceEndReportMs = 0;
    std::atomic<TUint32> iFramedMs{0};
    std::atomic<TBool> iMute{false};
};
