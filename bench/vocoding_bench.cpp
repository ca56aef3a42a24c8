// The voice engine's coding path side by side with the bare Speex codec.
//
// Send, per 20 ms frame: voice-activity detection, gain control (on, and off
// as by default), encoding, framing, RTP composing and protection, against
// the same calls of the detector, the gain control and speex_encode_int on
// the same frames (with the bits written out every fourth frame, as any
// sender must), and against speex_encode_int alone. Receive, per packet of
// four frames: checking and deciphering, the jitter buffer's put and the
// eight 10 ms pulls and ticks that play it, splitting the payload, decoding
// and denoising, against speex_decode_int of the same packet with and
// without the denoiser. Each side alone fills the table; the ratios after
// it come from the paired benchmarks, which run the two sides in turn.
#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aurvel/webrtcvad.h"
#include "pairedratio.h"
#include "rtptoken.h"
#include "speechclip.h"
#include "vocast/auxcompositor.h"
#include "vocast/rtpcomposer.h"
#include "vocast/rtpjitter.h"
#include "vocast/rtppckt.h"
#include "vocast/speexcodec.h"
#include "vocast/vad.h"

namespace {

const TUint8 KKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr TInt KFrame = 160;
// Packets protected ahead for the receive side.
constexpr std::size_t KBatch = 2048;
// The talker's source id.
constexpr TUint32 KSsrc = 0x42;
const SVadConfig KVadConfig;

struct TTokenDeleter
{
    void operator()(CKvRtpToken* aToken) const noexcept { aToken->Release(); }
};
using TToken = std::unique_ptr<CKvRtpToken, TTokenDeleter>;

const std::vector<TInt16>& Clip()
{
    static const std::vector<TInt16> clip = kvtest::LoadSpeechClip();
    return clip;
}

// Frames of the first phrase, where every frame is speech.
std::size_t SpeechFrames()
{
    return kvtest::KClipSpeech[0].iEnd - kvtest::KClipSpeech[0].iFirst;
}
const TInt16* SpeechFrame(std::size_t aIndex)
{
    return Clip().data() + (kvtest::KClipSpeech[0].iFirst + aIndex % SpeechFrames()) * KFrame;
}

class CSink : public CMediaDataStream
{
public:
    CSink() : CMediaDataStream(nullptr) {}
    void Write(CMediaData* aUnit) override
    {
        if (aUnit != nullptr) {
            iBytes += aUnit->Length();
            ++iUnits;
        }
    }
    TUint64 iBytes = 0;
    TUint64 iUnits = 0;
};

// The send path, with and without gain control (off by default): one
// captured frame per item.
class CSendPath final : public benchutil::CBenchWork
{
public:
    explicit CSendPath(bool aGainControl)
    {
        SAgcConfig agc;
        agc.iEnabled = aGainControl;
        iVad.reset(CVAD::NewL(nullptr, nullptr, nullptr, &agc));
        iEncoder.reset(CSpeexCompress::NewL(nullptr, nullptr));
        iCompositor.reset(CAuxCompositorV2::NewL(nullptr, nullptr));
        iToken.reset(CAesRtpToken::NewL(nullptr, KKey, 16));
        iComposer.reset(CRtpComposerV2::NewL(nullptr, nullptr, *iToken));
        iComposer->SetPtSsrc(98, KSsrc);
        iVad->SetNext(iEncoder.get())
            ->SetNext(iCompositor.get())
            ->SetNext(iComposer.get())
            ->SetNext(&iSink);
        iUnit.Set(reinterpret_cast<const TUint8*>(SpeechFrame(0)), KFrame * 2, EMediaRawSamples);
    }
    void Run(std::int64_t aItems) override
    {
        for (std::int64_t i = 0; i < aItems; ++i) {
            iUnit.Assign(reinterpret_cast<const TUint8*>(SpeechFrame(iFrame++)), KFrame * 2);
            const TUint64 sent = iSink.iUnits;
            iVad->Write(&iUnit);
            // The socket stand-in has sent the datagram at once.
            if (iSink.iUnits != sent)
                iComposer->OnPacketSent();
        }
    }
    const char* Failure() const override
    {
        // A packet leaves with every fourth frame.
        return iSink.iUnits < iFrame / 4 ? "packets were not sent" : nullptr;
    }

private:
    std::unique_ptr<CVAD> iVad;
    std::unique_ptr<CSpeexCompress> iEncoder;
    std::unique_ptr<CAuxCompositorV2> iCompositor;
    TToken iToken;
    std::unique_ptr<CRtpComposerV2> iComposer;
    CSink iSink;
    CMediaData iUnit;
    std::size_t iFrame = 0;
};

// The encoder alone, or with the detector and gain-control calls the send
// path makes on each frame: the codec work of the path without its framing,
// units, packets and protection.
class CBareSend final : public benchutil::CBenchWork
{
public:
    CBareSend(bool aDetect, bool aGainControl) : iDetect(aDetect), iGainControl(aGainControl)
    {
        iState = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
        spx_int32_t rate = CSpeexCompress::KBitRate;
        speex_encoder_ctl(iState, SPEEX_SET_ABR, &rate);
        speex_bits_init(&iBits);
        iVad = WebRtcVad_Create();
        WebRtcVad_Init(iVad);
        WebRtcVad_set_mode(iVad, KVadConfig.iVadMode);
        const SAgcConfig agcConfig;
        iAgc = WebRtcAgc_Create();
        WebRtcAgc_Init(iAgc, 0, 255, KWebRtcAgcAdaptiveAnalog, 8000);
        WebRtcAgc_set_config(iAgc, {TInt16(agcConfig.iTargetLevelDbfs),
                                    TInt16(agcConfig.iCompressionGainDb),
                                    TUint8(agcConfig.iLimiterEnable)});
    }
    ~CBareSend() override
    {
        WebRtcAgc_Free(iAgc);
        WebRtcVad_Free(iVad);
        speex_bits_destroy(&iBits);
        speex_encoder_destroy(iState);
    }
    void Run(std::int64_t aItems) override
    {
        for (std::int64_t i = 0; i < aItems; ++i)
            Frame();
    }

private:
    void Frame()
    {
        TInt16 frame[KFrame], gained[KFrame], detected[KFrame];
        std::memcpy(frame, SpeechFrame(iIndex), sizeof frame);
        std::memcpy(gained, frame, sizeof gained);
        if (iGainControl) {
            for (int half = 0; half < 2; ++half) {
                TInt16 mic[KFrame / 2];
                std::memcpy(mic, frame + half * KFrame / 2, sizeof mic);
                TInt16* micBands[] = {mic};
                WebRtcAgc_AddMic(iAgc, micBands, 1, KFrame / 2);
                const TInt16* inBands[] = {frame + half * KFrame / 2};
                TInt16* outBands[] = {gained + half * KFrame / 2};
                TUint8 saturation = 0;
                WebRtcAgc_Process(iAgc, inBands, 1, KFrame / 2, outBands, iLevel, &iLevel, 1,
                                  &saturation);
            }
        }
        if (iDetect) {
            for (int i = 0; i < KFrame; ++i)
                detected[i] = TInt16(gained[i] / KVadConfig.iVadDivisor);
            benchmark::DoNotOptimize(WebRtcVad_Process(iVad, 8000, detected, KFrame));
        }
        speex_encode_int(iState, gained, &iBits);
        if (++iIndex % 4 == 0) {
            benchmark::DoNotOptimize(speex_bits_write(&iBits, iOut, sizeof iOut));
            speex_bits_reset(&iBits);
        }
    }

    const bool iDetect;
    const bool iGainControl;
    void* iState = nullptr;
    SpeexBits iBits{};
    WebRtcVadInst* iVad = nullptr;
    void* iAgc = nullptr;
    TInt32 iLevel = 0;
    char iOut[2048] = {};
    std::size_t iIndex = 0;
};

// A talker's stream as it arrives: packets of four frames of speech,
// 80 ms apart, each with one audio element.
struct TStream
{
    TStream()
    {
        TToken token(CAesRtpToken::NewL(nullptr, KKey, 16));
        std::unique_ptr<CSpeexCompress> encoder(CSpeexCompress::NewL(nullptr, nullptr));
        struct CKeep : CMediaDataStream
        {
            CKeep() : CMediaDataStream(nullptr) {}
            void Write(CMediaData* aUnit) override
            {
                iPackets.emplace_back(aUnit->Data(), aUnit->Data() + aUnit->Length());
            }
            std::vector<std::vector<TUint8>> iPackets;
        } coded;
        encoder->SetNext(&coded);
        for (std::size_t frame = 0; frame < SpeechFrames() / 4 * 4; ++frame) {
            CMediaData unit;
            unit.Set(reinterpret_cast<const TUint8*>(SpeechFrame(frame)), KFrame * 2,
                     EMediaRawSamples);
            encoder->Write(&unit);
        }
        iCoded = coded.iPackets;
        for (std::size_t i = 0; i < KBatch; ++i) {
            const std::vector<TUint8>& speex = iCoded[i % iCoded.size()];
            DataProtocol::CAudioPacket element;
            element.Set(speex.data(), TInt(speex.size()), 4, 0);
            std::unique_ptr<CRtpPckt> packet(CRtpPckt::NewL(KRtpPacketSize, 16, 0, 98,
                                                            TUint16(i), TUint32(i * 80), KSsrc));
            packet->AppendL(element.Bytes(), element.ByteCount());
            packet->ProtectL(*token);
            iWire.emplace_back(packet->Packet().Ptr(),
                               packet->Packet().Ptr() + packet->Packet().Length());
        }
    }
    std::vector<std::vector<TUint8>> iCoded;
    std::vector<std::vector<TUint8>> iWire;
};

const TStream& Stream()
{
    static const TStream stream;
    return stream;
}

// The receive path: one packet per item, played out by eight 10 ms pulls.
class CReceivePath final : public benchutil::CBenchWork
{
public:
    CReceivePath() : iToken(CAesRtpToken::NewL(nullptr, KKey, 16))
    {
        Stream();
        Restart();
    }
    // The batch's timestamps start again: so does the stream, where it can
    // outside the timing.
    void Prepare(std::int64_t aItems) override
    {
        if (iNext + std::size_t(aItems) > KBatch)
            Restart();
    }
    void Run(std::int64_t aItems) override
    {
        const TStream& stream = Stream();
        for (std::int64_t i = 0; i < aItems; ++i) {
            if (iNext == KBatch)
                Restart();
            const std::vector<TUint8>& wire = stream.iWire[iNext++];
            iDatagram.Assign(wire.data(), TInt(wire.size()));
            iDecomposer->Write(&iDatagram);
            // Each pull asks for 10 ms: eight of them play a packet's 80 ms.
            // The talker is pulled by its source id, as the mixer asks once
            // it has given audio.
            for (int pull = 0; pull < 8; ++pull) {
                iDecomposer->StartPlayout(KSsrc);
                iDecomposer->Tick();
            }
            ++iPackets;
        }
    }
    const char* Failure() const override
    {
        return iSink.iBytes < iPackets * 4 * 320 * 9 / 10 ? "packets did not play out" : nullptr;
    }

private:
    void Restart()
    {
        iDecomposer.reset(CRtpDecomposer::NewL(nullptr, nullptr, *iToken));
        iDecomposer->SetNext(&iSink);
        iNext = 0;
    }

    TToken iToken;
    CSink iSink;
    std::unique_ptr<CRtpDecomposer> iDecomposer;
    CMediaData iDatagram;
    std::size_t iNext = 0;
    TUint64 iPackets = 0;
};

// The bare decoder, and with it the denoiser the receive path runs on every
// frame: one packet per item.
class CBareReceive final : public benchutil::CBenchWork
{
public:
    explicit CBareReceive(bool aDenoise) : iDenoise(aDenoise)
    {
        iState = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
        spx_int32_t enhance = 1;
        speex_decoder_ctl(iState, SPEEX_SET_ENH, &enhance);
        speex_bits_init(&iBits);
        iDenoiser = speex_preprocess_state_init(KFrame, 8000);
        spx_int32_t on = 1;
        speex_preprocess_ctl(iDenoiser, SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
    ~CBareReceive() override
    {
        speex_preprocess_state_destroy(iDenoiser);
        speex_bits_destroy(&iBits);
        speex_decoder_destroy(iState);
    }
    void Run(std::int64_t aItems) override
    {
        const TStream& stream = Stream();
        for (std::int64_t n = 0; n < aItems; ++n) {
            // The packets travel reversed; the bare decoder reads them as
            // Speex wrote them.
            const std::vector<TUint8>& coded = stream.iCoded[iNext++ % stream.iCoded.size()];
            for (std::size_t i = 0; i < coded.size(); ++i)
                iPacket[i] = char(coded[coded.size() - 1 - i]);
            speex_bits_read_from(&iBits, iPacket, int(coded.size()));
            while (speex_decode_int(iState, &iBits, iOut) == 0) {
                if (iDenoise)
                    speex_preprocess_run(iDenoiser, iOut);
                benchmark::DoNotOptimize(iOut);
            }
        }
    }

private:
    const bool iDenoise;
    void* iState = nullptr;
    SpeexBits iBits{};
    SpeexPreprocessState* iDenoiser = nullptr;
    TInt16 iOut[KFrame] = {};
    char iPacket[2048] = {};
    std::size_t iNext = 0;
};

struct TSide
{
    const char* iName;
    benchutil::TWorkFactory iMake;
};

template <typename TWork, typename... TArgs>
benchutil::TWorkFactory Make(TArgs... aArgs)
{
    return [=] { return std::unique_ptr<benchutil::CBenchWork>(new TWork(aArgs...)); };
}

const TSide KSides[] = {
    {"SendPath", Make<CSendPath>(true)},
    {"SendPathNoAgc", Make<CSendPath>(false)},
    {"SendBareSpeex", Make<CBareSend>(false, false)},
    {"SendBareCodecWork", Make<CBareSend>(true, true)},
    {"SendBareCodecWorkNoAgc", Make<CBareSend>(true, false)},
    {"ReceivePath", Make<CReceivePath>()},
    {"ReceiveBareSpeex", Make<CBareReceive>(false)},
    {"ReceiveBareDenoise", Make<CBareReceive>(true)},
};

struct TComparison
{
    const char* iOurs;
    const char* iBare;
    const char* iGoal;
};

const TComparison KComparisons[] = {
    {"SendPath", "SendBareCodecWork", "the same codec work, goal at most 1.1"},
    {"SendPathNoAgc", "SendBareCodecWorkNoAgc", "gain control off, the default; goal at most 1.1"},
    {"SendPath", "SendBareSpeex", "encoding alone, without detector and gain control"},
    {"ReceivePath", "ReceiveBareDenoise", "the same codec work, goal at most 1.3"},
    {"ReceivePath", "ReceiveBareSpeex", "decoding alone, without the denoiser"},
};

const benchutil::TWorkFactory& Side(const char* aName)
{
    for (const TSide& side : KSides) {
        if (std::strcmp(side.iName, aName) == 0)
            return side.iMake;
    }
    std::abort();
}

std::string PairName(const TComparison& aComparison)
{
    return std::string("BM_") + aComparison.iOurs + "_vs_" + aComparison.iBare;
}

void RegisterAll()
{
    for (const TSide& side : KSides) {
        const benchutil::TWorkFactory make = side.iMake;
        benchmark::RegisterBenchmark((std::string("BM_") + side.iName).c_str(),
                                     [make](benchmark::State& aState) {
                                         benchutil::RunWork(aState, make);
                                         aState.SetItemsProcessed(TInt64(aState.iterations()));
                                     });
    }
    for (const TComparison& comparison : KComparisons)
        benchutil::RegisterPaired(PairName(comparison), Side(comparison.iOurs),
                                  Side(comparison.iBare));
}

} // namespace

int main(int aArgc, char** aArgv)
{
    benchmark::Initialize(&aArgc, aArgv);
    RegisterAll();
    benchutil::CPairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCPU time per frame or packet, median of paired slices\n");
    for (const TComparison& comparison : KComparisons) {
        const double ratio = reporter.Ratio(PairName(comparison));
        if (ratio > 0)
            std::printf("%-16s %.2f x %s (%s)\n", comparison.iOurs, ratio, comparison.iBare,
                        comparison.iGoal);
    }
    benchmark::Shutdown();
    return 0;
}
