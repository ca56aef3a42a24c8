// Real speech through both chains: detect, encode, frame, compose and
// protect on the sending side; check, decipher, jitter and decode on the
// receiving side.
#include <gtest/gtest.h>

#include <cmath>

#include "vocast/auxcompositor.h"
#include "vocast/rtpcomposer.h"
#include "vocast/speexcodec.h"
#include "vocast/vad.h"
#include "voicetest.h"

namespace {

using namespace voicetest;
using vocasttest::COwner;

// The send chain of a session, with a socket that keeps every datagram and
// reports each one sent at once.
class CSender : public CMediaDataStream
{
public:
    explicit CSender(CKvRtpToken& aToken)
        : CMediaDataStream(nullptr),
          iVad(CVAD::NewL(&iOwner, nullptr, nullptr, nullptr)),
          iEncoder(CSpeexCompress::NewL(&iOwner, nullptr)),
          iCompositor(CAuxCompositorV2::NewL(&iOwner, nullptr)),
          iComposer(CRtpComposerV2::NewL(&iOwner, nullptr, aToken))
    {
        iVad->SetNext(iEncoder.get())->SetNext(iCompositor.get())->SetNext(iComposer.get());
        iComposer->SetNext(this);
        iComposer->SetPtSsrc(98, 0x5151);
        const STimeData now(2026, 3, 1, 10, 0, 0, 0);
        iComposer->StartTalkBurst(now, now);
    }
    void Write(CMediaData* aUnit) override
    {
        iDatagrams.emplace_back(aUnit->Data(), aUnit->Data() + aUnit->Length());
        iUnsent = true;
    }
    void Drain()
    {
        while (iUnsent) {
            iUnsent = false;
            iComposer->OnPacketSent();
        }
    }
    void Talk(const TSamples& aSamples)
    {
        for (std::size_t at = 0; at < aSamples.size(); at += 160) {
            const std::size_t count = std::min<std::size_t>(160, aSamples.size() - at);
            WriteSamples(*iVad, aSamples.data() + at, count);
            Drain();
        }
        iEncoder->Flush();
        iCompositor->SendEndOfTalkBurst();
        Drain();
    }

    COwner iOwner;
    std::unique_ptr<CVAD> iVad;
    std::unique_ptr<CSpeexCompress> iEncoder;
    std::unique_ptr<CAuxCompositorV2> iCompositor;
    std::unique_ptr<CRtpComposerV2> iComposer;
    std::vector<TBytes> iDatagrams;
    bool iUnsent = false;
};

TEST(VoicePath, SpeechSurvivesTheRoundTrip)
{
    const TSamples clip = kvtest::LoadSpeechClip();
    vocasttest::TTokenPtr sendToken = vocasttest::NewToken();
    vocasttest::TTokenPtr receiveToken = vocasttest::NewToken();
    CSender sender(*sendToken);
    sender.Talk(clip);
    // 446 frames in packets of four; the flush sends the last two; then the
    // end element.
    ASSERT_EQ(sender.iDatagrams.size(), 111u + 1 + 1);

    COwner owner;
    TFakeClock clock;
    std::unique_ptr<CRtpDecomposer> decomposer(
        CRtpDecomposer::NewL(&owner, nullptr, *receiveToken, clock));
    CUnits played;
    decomposer->SetNext(&played);
    for (const TBytes& datagram : sender.iDatagrams)
        Receive(*decomposer, datagram);
    EXPECT_EQ(owner.Count(CRtpJitter::EJitterPacketAccepted, CRtpJitter::KComId), 113u);
    for (int pull = 0; pull < 400 && decomposer->Array().Slot(0) != nullptr; ++pull) {
        decomposer->StartPlayout(0x5151);
        decomposer->Tick();
    }
    EXPECT_EQ(decomposer->Array().Slot(0), nullptr);

    ASSERT_EQ(played.iUnits.size(), kvtest::KClipFrames);
    const TSamples out = played.Samples();
    // A 5.8 kbit/s speech codec keeps the waveform's shape, not its samples:
    // the decoded speech follows the input with a correlation above 0.7
    // (0.83 when written), and the pauses stay quiet.
    // Lags of 0 to 40 ms: the codec's delay lies within.
    EXPECT_GT(kvtest::BestCorrelation(clip, out, 0, 320), 0.7);
    for (const kvtest::TFrameRange pause : kvtest::KClipPauses) {
        EXPECT_LT(Energy(out, pause.iFirst * 160, pause.iEnd * 160),
                  Energy(clip, kvtest::KClipSpeech[0].iFirst * 160,
                         kvtest::KClipSpeech[0].iEnd * 160) /
                      1000);
    }
}

} // namespace
