// The voice engine's packet path per packet of four 20 ms Speex frames, side
// by side with libsrtp protecting and unprotecting a packet of the same size
// with AES_CM_128_HMAC_SHA1_32.
//
// Send: framing, composing, padding, enciphering and tagging, and the
// recycling of the packet once sent. Receive: checking, deciphering and
// splitting the payload. Both sides copy each received packet into a work
// buffer first, since both work in place.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_stats.h"
#include "rtptoken.h"
#include "vocast/auxcompositor.h"
#include "vocast/rtpcomposer.h"

namespace {

// Speex at its average bit rate gives about 15 bytes per 20 ms frame.
constexpr TInt KCodedBytes = 60;
constexpr TInt KFrames = 4;
// The payload as it travels: the audio element's header and the frames.
constexpr TInt KPayload = DataProtocol::KAudioHeaderLength + KCodedBytes;
// Packets protected ahead for the receive side, whose replay check wants
// every packet new.
constexpr std::size_t KBatch = 4096;

const TUint8 KKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct TTokenDeleter
{
    void operator()(CKvRtpToken* aToken) const noexcept { aToken->Release(); }
};
using TToken = std::unique_ptr<CKvRtpToken, TTokenDeleter>;

// Where sent datagrams go: kept, so the receive side can reuse them.
class CSink : public CMediaDataStream
{
public:
    CSink() : CMediaDataStream(nullptr) {}
    void Write(CMediaData* aUnit) override
    {
        if (iKeep != nullptr)
            iKeep->emplace_back(aUnit->Data(), aUnit->Data() + aUnit->Length());
        benchmark::DoNotOptimize(aUnit->Data());
    }
    std::vector<std::vector<TUint8>>* iKeep = nullptr;
};

// The send chain of a session: compositor, composer, socket stand-in.
struct TSender
{
    TSender()
        : iToken(CAesRtpToken::NewL(nullptr, KKey, 16)),
          iCompositor(CAuxCompositorV2::NewL(nullptr, nullptr)),
          iComposer(CRtpComposerV2::NewL(nullptr, nullptr, *iToken))
    {
        iCompositor->SetNext(iComposer.get())->SetNext(&iSink);
        iComposer->SetPtSsrc(98, 0x11223344);
        const std::vector<TUint8> coded(KCodedBytes, 0x5A);
        iCoded.Set(coded.data(), KCodedBytes, EMediaCodedVoice);
        iCoded.SetFrameCount(KFrames);
    }
    void SendOne()
    {
        iCompositor->Write(&iCoded);
        iComposer->OnPacketSent();
    }

    TToken iToken;
    CSink iSink;
    std::unique_ptr<CAuxCompositorV2> iCompositor;
    std::unique_ptr<CRtpComposerV2> iComposer;
    CMediaData iCoded;
};

// Counts the audio that comes out of the receive path.
class CCounter : public CMediaDataStream
{
public:
    CCounter() : CMediaDataStream(nullptr) {}
    void Write(CMediaData* aUnit) override { iBytes += aUnit->Length(); }
    TUint64 iBytes = 0;
};

void BM_VocastSend(benchmark::State& aState)
{
    TSender sender;
    for (auto _ : aState)
        sender.SendOne();
    aState.SetItemsProcessed(TInt64(aState.iterations()));
}

void BM_VocastReceive(benchmark::State& aState)
{
    TSender sender;
    std::vector<std::vector<TUint8>> wire;
    sender.iSink.iKeep = &wire;
    for (std::size_t i = 0; i < KBatch; ++i)
        sender.SendOne();
    TToken token(CAesRtpToken::NewL(nullptr, KKey, 16));
    CCounter counter;
    std::unique_ptr<CAuxDecompositorV2> decompositor(CAuxDecompositorV2::NewL(nullptr, nullptr));
    decompositor->SetNext(&counter);
    CMediaData payload;
    std::vector<TUint8> work(512);
    payload.Set(work.data(), 512, EMediaCodedVoice);
    std::size_t next = 0;
    TInt failures = 0;
    for (auto _ : aState) {
        const std::vector<TUint8>& datagram = wire[next];
        next = (next + 1) % KBatch;
        std::memcpy(work.data(), datagram.data(), datagram.size());
        TPtr8 view(work.data(), TInt(datagram.size()), TInt(work.size()));
        TRtpPcktBase packet(view);
        if (packet.Unprotect(*token) != KErrNone) {
            ++failures;
            continue;
        }
        payload.Assign(packet.PayloadPtr(), packet.PayloadLength());
        decompositor->Write(&payload);
    }
    if (failures > 0 || counter.iBytes != TUint64(aState.iterations()) * KCodedBytes)
        aState.SkipWithError("packets did not come through");
    aState.SetItemsProcessed(TInt64(aState.iterations()));
}

// One libsrtp session in each direction.
struct TSrtp
{
    explicit TSrtp(srtp_ssrc_type_t aDirection)
    {
        srtp_policy_t policy{};
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtcp);
        policy.ssrc.type = aDirection;
        policy.key = iKey;
        policy.window_size = 128;
        for (std::size_t i = 0; i < sizeof iKey; ++i)
            iKey[i] = TUint8(i * 7 + 1);
        iOk = srtp_create(&iSession, &policy) == srtp_err_status_ok;
    }
    ~TSrtp()
    {
        if (iOk)
            srtp_dealloc(iSession);
    }

    TUint8 iKey[30];
    srtp_t iSession = nullptr;
    bool iOk = false;
};

// An RTP packet of the same payload length as ours, with room for the tag.
struct TSrtpPacket
{
    TUint8 iBytes[KRtpHeaderLength + KPayload + 16] = {};
    int iLength = 0;

    void Fill(TUint16 aSequence)
    {
        const TUint8 header[KRtpHeaderLength] = {
            0x80, 98, TUint8(aSequence >> 8), TUint8(aSequence), 0, 0, 0, 80, 0x11, 0x22, 0x33, 0x44};
        std::memcpy(iBytes, header, sizeof header);
        std::memset(iBytes + KRtpHeaderLength, 0x5A, KPayload);
        iLength = KRtpHeaderLength + KPayload;
    }
};

void BM_SrtpProtect(benchmark::State& aState)
{
    TSrtp sender(ssrc_any_outbound);
    if (!sender.iOk) {
        aState.SkipWithError("srtp_create failed");
        return;
    }
    TSrtpPacket packet;
    TUint16 sequence = 1;
    for (auto _ : aState) {
        packet.Fill(sequence++);
        if (srtp_protect(sender.iSession, packet.iBytes, &packet.iLength) != srtp_err_status_ok) {
            aState.SkipWithError("srtp_protect failed");
            break;
        }
        benchmark::DoNotOptimize(packet.iBytes);
    }
    aState.SetItemsProcessed(TInt64(aState.iterations()));
}

void BM_SrtpUnprotect(benchmark::State& aState)
{
    TSrtp sender(ssrc_any_outbound);
    TSrtp receiver(ssrc_any_inbound);
    if (!sender.iOk || !receiver.iOk) {
        aState.SkipWithError("srtp_create failed");
        return;
    }
    std::vector<TSrtpPacket> batch(KBatch);
    TUint16 sequence = 1;
    auto protectBatch = [&] {
        for (TSrtpPacket& packet : batch) {
            packet.Fill(sequence++);
            srtp_protect(sender.iSession, packet.iBytes, &packet.iLength);
        }
    };
    protectBatch();
    TSrtpPacket work;
    std::size_t next = 0;
    for (auto _ : aState) {
        if (next == KBatch) {
            // New packets for the replay check, outside the timing.
            aState.PauseTiming();
            protectBatch();
            next = 0;
            aState.ResumeTiming();
        }
        const TSrtpPacket& packet = batch[next++];
        std::memcpy(work.iBytes, packet.iBytes, std::size_t(packet.iLength));
        work.iLength = packet.iLength;
        if (srtp_unprotect(receiver.iSession, work.iBytes, &work.iLength) != srtp_err_status_ok) {
            aState.SkipWithError("srtp_unprotect failed");
            break;
        }
        benchmark::DoNotOptimize(work.iBytes);
    }
    aState.SetItemsProcessed(TInt64(aState.iterations()));
}

BENCHMARK(BM_VocastSend);
BENCHMARK(BM_SrtpProtect);
BENCHMARK(BM_VocastReceive);
BENCHMARK(BM_SrtpUnprotect);

void PrintRatio(const benchutil::CRatioReporter& aReporter, const char* aWhat,
                const std::string& aOurs, const std::string& aTheirs)
{
    const auto ours = aReporter.iSeconds.find(aOurs);
    const auto theirs = aReporter.iSeconds.find(aTheirs);
    if (ours != aReporter.iSeconds.end() && theirs != aReporter.iSeconds.end() &&
        theirs->second > 0)
        std::printf("%s: %.2f times libsrtp's time (goal: at most 1)\n", aWhat,
                    ours->second / theirs->second);
}

} // namespace

int main(int aArgc, char** aArgv)
{
    if (srtp_init() != srtp_err_status_ok) {
        std::fprintf(stderr, "srtp_init failed\n");
        return 1;
    }
    benchmark::Initialize(&aArgc, aArgv);
    benchutil::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio(reporter, "send side (frame, compose, protect)", "BM_VocastSend", "BM_SrtpProtect");
    PrintRatio(reporter, "receive side (unprotect, parse)", "BM_VocastReceive",
               "BM_SrtpUnprotect");
    benchmark::Shutdown();
    srtp_shutdown();
    return 0;
}
