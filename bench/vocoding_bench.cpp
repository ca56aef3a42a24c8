// The voice engine's coding path side by side with the bare Speex codec.
//
// Send, per 20 ms frame: voice-activity detection, gain control (on, and off
// as by default), encoding, framing, RTP composing and protection, against
// the same calls of the detector, the gain control and speex_encode_int on
// the same frames (with the bits written out every fourth frame, as any
// sender must), and against speex_encode_int alone. Receive, per packet of four frames: checking
// and deciphering, the jitter buffer's put and the eight 10 ms pulls and
// ticks that play it, splitting the payload, decoding and denoising, against
// speex_decode_int of the same packet with and without the denoiser.
#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "aurvel/webrtcvad.h"
#include "bench_stats.h"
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

// With and without gain control, which is off by default.
void SendPath(benchmark::State& aState, bool aGainControl)
{
    SAgcConfig agc;
    agc.iEnabled = aGainControl;
    std::unique_ptr<CVAD> vad(CVAD::NewL(nullptr, nullptr, nullptr, &agc));
    std::unique_ptr<CSpeexCompress> encoder(CSpeexCompress::NewL(nullptr, nullptr));
    std::unique_ptr<CAuxCompositorV2> compositor(CAuxCompositorV2::NewL(nullptr, nullptr));
    TToken token(CAesRtpToken::NewL(nullptr, KKey, 16));
    std::unique_ptr<CRtpComposerV2> composer(CRtpComposerV2::NewL(nullptr, nullptr, *token));
    composer->SetPtSsrc(98, KSsrc);
    CSink sink;
    vad->SetNext(encoder.get())
        ->SetNext(compositor.get())
        ->SetNext(composer.get())
        ->SetNext(&sink);
    CMediaData unit;
    unit.Set(reinterpret_cast<const TUint8*>(SpeechFrame(0)), KFrame * 2, EMediaRawSamples);
    std::size_t frame = 0;
    for (auto _ : aState) {
        unit.Assign(reinterpret_cast<const TUint8*>(SpeechFrame(frame++)), KFrame * 2);
        const TUint64 sent = sink.iUnits;
        vad->Write(&unit);
        // The socket stand-in has sent the datagram at once.
        if (sink.iUnits != sent)
            composer->OnPacketSent();
    }
    // A packet leaves with every fourth frame.
    if (sink.iUnits < TUint64(aState.iterations()) / 4)
        aState.SkipWithError("packets were not sent");
    aState.SetItemsProcessed(TInt64(aState.iterations()));
}

void BM_SendPath(benchmark::State& aState)
{
    SendPath(aState, true);
}

void BM_SendPathNoAgc(benchmark::State& aState)
{
    SendPath(aState, false);
}

// The encoder alone, or with the detector and gain-control calls the send
// path makes on each frame: the codec work of the path without its framing,
// units, packets and protection.
void BareSend(benchmark::State& aState, bool aDetect, bool aGainControl)
{
    void* state = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    spx_int32_t rate = CSpeexCompress::KBitRate;
    speex_encoder_ctl(state, SPEEX_SET_ABR, &rate);
    SpeexBits bits;
    speex_bits_init(&bits);
    const SVadConfig vadConfig;
    const SAgcConfig agcConfig;
    WebRtcVadInst* vad = WebRtcVad_Create();
    WebRtcVad_Init(vad);
    WebRtcVad_set_mode(vad, vadConfig.iVadMode);
    void* agc = WebRtcAgc_Create();
    WebRtcAgc_Init(agc, 0, 255, KWebRtcAgcAdaptiveAnalog, 8000);
    WebRtcAgc_set_config(agc, {TInt16(agcConfig.iTargetLevelDbfs),
                               TInt16(agcConfig.iCompressionGainDb),
                               TUint8(agcConfig.iLimiterEnable)});
    TInt32 level = 0;
    char out[2048];
    TInt16 frame[KFrame], gained[KFrame], detected[KFrame];
    std::size_t index = 0;
    for (auto _ : aState) {
        std::memcpy(frame, SpeechFrame(index), sizeof frame);
        std::memcpy(gained, frame, sizeof gained);
        if (aGainControl) {
            for (int half = 0; half < 2; ++half) {
                TInt16 mic[KFrame / 2];
                std::memcpy(mic, frame + half * KFrame / 2, sizeof mic);
                TInt16* micBands[] = {mic};
                WebRtcAgc_AddMic(agc, micBands, 1, KFrame / 2);
                const TInt16* inBands[] = {frame + half * KFrame / 2};
                TInt16* outBands[] = {gained + half * KFrame / 2};
                TUint8 saturation = 0;
                WebRtcAgc_Process(agc, inBands, 1, KFrame / 2, outBands, level, &level, 1,
                                  &saturation);
            }
        }
        if (aDetect) {
            for (int i = 0; i < KFrame; ++i)
                detected[i] = TInt16(gained[i] / vadConfig.iVadDivisor);
            benchmark::DoNotOptimize(WebRtcVad_Process(vad, 8000, detected, KFrame));
        }
        speex_encode_int(state, gained, &bits);
        if (++index % 4 == 0) {
            benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof out));
            speex_bits_reset(&bits);
        }
    }
    WebRtcAgc_Free(agc);
    WebRtcVad_Free(vad);
    speex_bits_destroy(&bits);
    speex_encoder_destroy(state);
    aState.SetItemsProcessed(TInt64(aState.iterations()));
}

void BM_SendBareSpeex(benchmark::State& aState)
{
    BareSend(aState, false, false);
}

void BM_SendBareCodecWork(benchmark::State& aState)
{
    BareSend(aState, true, true);
}

void BM_SendBareCodecWorkNoAgc(benchmark::State& aState)
{
    BareSend(aState, true, false);
}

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

void BM_ReceivePath(benchmark::State& aState)
{
    const TStream& stream = Stream();
    TToken token(CAesRtpToken::NewL(nullptr, KKey, 16));
    CSink sink;
    auto fresh = [&] {
        std::unique_ptr<CRtpDecomposer> decomposer(CRtpDecomposer::NewL(nullptr, nullptr, *token));
        decomposer->SetNext(&sink);
        return decomposer;
    };
    std::unique_ptr<CRtpDecomposer> decomposer = fresh();
    CMediaData datagram;
    datagram.Set(stream.iWire[0].data(), TInt(stream.iWire[0].size()), EMediaDatagram);
    std::size_t next = 0;
    for (auto _ : aState) {
        if (next == KBatch) {
            // The batch's timestamps start again: so does the stream.
            aState.PauseTiming();
            decomposer = fresh();
            next = 0;
            aState.ResumeTiming();
        }
        const std::vector<TUint8>& wire = stream.iWire[next++];
        datagram.Assign(wire.data(), TInt(wire.size()));
        decomposer->Write(&datagram);
        // Each pull asks for 10 ms: eight of them play a packet's 80 ms. The
        // talker is pulled by its source id, as the mixer asks once it has
        // given audio.
        for (int pull = 0; pull < 8; ++pull) {
            decomposer->StartPlayout(KSsrc);
            decomposer->Tick();
        }
    }
    if (sink.iBytes < TUint64(aState.iterations()) * 4 * 320 * 9 / 10)
        aState.SkipWithError("packets did not play out");
    aState.SetItemsProcessed(TInt64(aState.iterations()));
}

// The bare decoder, and with it the denoiser the receive path runs on every
// frame.
void BareReceive(benchmark::State& aState, bool aDenoise)
{
    const TStream& stream = Stream();
    void* state = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    spx_int32_t enhance = 1;
    speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
    SpeexBits bits;
    speex_bits_init(&bits);
    SpeexPreprocessState* denoise = speex_preprocess_state_init(KFrame, 8000);
    spx_int32_t on = 1;
    speex_preprocess_ctl(denoise, SPEEX_PREPROCESS_SET_DENOISE, &on);
    TInt16 out[KFrame];
    std::vector<char> packet(2048);
    std::size_t next = 0;
    for (auto _ : aState) {
        // The packets travel reversed; the bare decoder reads them as Speex
        // wrote them.
        const std::vector<TUint8>& coded = stream.iCoded[next++ % stream.iCoded.size()];
        for (std::size_t i = 0; i < coded.size(); ++i)
            packet[i] = char(coded[coded.size() - 1 - i]);
        speex_bits_read_from(&bits, packet.data(), int(coded.size()));
        while (speex_decode_int(state, &bits, out) == 0) {
            if (aDenoise)
                speex_preprocess_run(denoise, out);
            benchmark::DoNotOptimize(out);
        }
    }
    speex_preprocess_state_destroy(denoise);
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
    aState.SetItemsProcessed(TInt64(aState.iterations()));
}

void BM_ReceiveBareSpeex(benchmark::State& aState)
{
    BareReceive(aState, false);
}

void BM_ReceiveBareDenoise(benchmark::State& aState)
{
    BareReceive(aState, true);
}

BENCHMARK(BM_SendPath);
BENCHMARK(BM_SendPathNoAgc);
BENCHMARK(BM_SendBareSpeex);
BENCHMARK(BM_SendBareCodecWork);
BENCHMARK(BM_SendBareCodecWorkNoAgc);
BENCHMARK(BM_ReceivePath);
BENCHMARK(BM_ReceiveBareSpeex);
BENCHMARK(BM_ReceiveBareDenoise);

} // namespace

int main(int aArgc, char** aArgv)
{
    benchmark::Initialize(&aArgc, aArgv);
    benchutil::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* aOurs, const char* aBare, const char* aGoal) {
        const double ours = reporter.iSeconds[aOurs];
        const double bare = reporter.iSeconds[aBare];
        if (ours > 0 && bare > 0)
            std::printf("%-16s %.2f x %s (%s)\n", aOurs + 3, ours / bare, aBare + 3, aGoal);
    };
    ratio("BM_SendPath", "BM_SendBareCodecWork", "the same codec work, goal at most 1.1");
    ratio("BM_SendPathNoAgc", "BM_SendBareCodecWorkNoAgc",
          "gain control off, the default; goal at most 1.1");
    ratio("BM_SendPath", "BM_SendBareSpeex", "encoding alone, without detector and gain control");
    ratio("BM_ReceivePath", "BM_ReceiveBareDenoise", "the same codec work, goal at most 1.3");
    ratio("BM_ReceivePath", "BM_ReceiveBareSpeex", "decoding alone, without the denoiser");
    benchmark::Shutdown();
    return 0;
}
