#include <gtest/gtest.h>

#include "vocast/vad.h"
#include "voicetest.h"

namespace {

using namespace voicetest;
using vocasttest::COwner;

const TUint32 KVad = FourCC("CVAD");

struct TVadRig
{
    explicit TVadRig(const SVadConfig* aVad = nullptr, const SAgcConfig* aAgc = nullptr)
        : iVad(CVAD::NewL(&iOwner, nullptr, aVad, aAgc))
    {
        iVad->SetNext(&iOut);
    }
    void Frames(const TSamples& aSamples) { WriteSamples(*iVad, aSamples.data(), aSamples.size()); }

    COwner iOwner;
    CUnits iOut;
    std::unique_ptr<CVAD> iVad;
};

// Low noise that the detector, dividing by 10, sees as zeros.
TSamples Murmur(std::size_t aFrames)
{
    TSamples samples(aFrames * 160);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = TInt16(i % 2 != 0 ? 5 : -6);
    return samples;
}

bool IsZero(const TBytes& aBytes)
{
    return std::all_of(aBytes.begin(), aBytes.end(), [](TUint8 aByte) { return aByte == 0; });
}

TEST(Vad, DefaultSilenceRulesZeroThenWithholdAndReport)
{
    TVadRig rig;
    rig.Frames(Murmur(500));
    ASSERT_EQ(rig.iOut.iUnits.size(), 500u);
    // 250 frames (5000 ms) pass as they are; the 251st is the first zeroed.
    for (std::size_t frame = 0; frame < 500; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(rig.iOut.iUnits[frame].iBytes.size(), 320u);
        EXPECT_EQ(IsZero(rig.iOut.iUnits[frame].iBytes), frame >= 250);
    }
    EXPECT_EQ(rig.iOwner.Count(CVAD::EVadEndOfAudio, KVad), 0u);

    // The 501st is withheld: one report, one end mark, one tick.
    rig.Frames(Murmur(1));
    EXPECT_EQ(rig.iOut.iUnits.size(), 501u);
    EXPECT_TRUE(rig.iOut.iUnits.back().iEndMark);
    EXPECT_EQ(rig.iOwner.Count(CVAD::EVadEndOfAudio, KVad), 1u);
    EXPECT_EQ(rig.iOwner.Count(CVAD::EVadSilenceTick, KVad), 1u);

    // While withholding: a tick per frame, the report again once more than
    // 3000 ms have been counted since the last one (the 151st frame after),
    // and no further end mark.
    rig.Frames(Murmur(150));
    EXPECT_EQ(rig.iOwner.Count(CVAD::EVadEndOfAudio, KVad), 1u);
    rig.Frames(Murmur(1));
    EXPECT_EQ(rig.iOwner.Count(CVAD::EVadEndOfAudio, KVad), 2u);
    EXPECT_EQ(rig.iOwner.Count(CVAD::EVadSilenceTick, KVad), 152u);
    EXPECT_EQ(rig.iOut.iUnits.size(), 501u);
    EXPECT_EQ(rig.iOut.EndMarks(), 1u);
    EXPECT_EQ(rig.iVad->StreamTimeMs(), 652 * 20 - 80);
}

TEST(Vad, SpeechResumesForwardingAndRestartsTheSilenceTimes)
{
    const SVadConfig config{300, 100, 10, 3};
    TVadRig rig(&config);
    rig.Frames(Murmur(21));
    ASSERT_EQ(rig.iOut.EndMarks(), 1u);
    const std::size_t before = rig.iOut.iUnits.size();

    const TSamples clip = kvtest::LoadSpeechClip();
    // A stretch of the first phrase without a pause between words.
    const TSamples words(clip.begin() + 100 * 160, clip.begin() + 150 * 160);
    rig.Frames(words);
    // The first frame called speech ends the withholding (the detector may
    // take up to 100 ms to hear it); from there every frame comes through
    // untouched.
    const TSamples out = [&] {
        CUnits tail;
        tail.iUnits.assign(rig.iOut.iUnits.begin() + before, rig.iOut.iUnits.end());
        return tail.Samples();
    }();
    ASSERT_GE(out.size(), words.size() - 5 * 160);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), words.end() - TInt(out.size())));
    EXPECT_EQ(rig.iOut.EndMarks(), 1u);

    // The silence after it counts from zero again.
    const std::size_t reports = rig.iOwner.Count(CVAD::EVadEndOfAudio, KVad);
    rig.Frames(Murmur(20));
    EXPECT_EQ(rig.iOwner.Count(CVAD::EVadEndOfAudio, KVad), reports);
    rig.Frames(Murmur(1));
    EXPECT_EQ(rig.iOwner.Count(CVAD::EVadEndOfAudio, KVad), reports + 1);
    EXPECT_EQ(rig.iOut.EndMarks(), 2u);
}

TEST(Vad, FindsTheSpeechAndThePausesOfTheClip)
{
    // Zeroing after 200 ms shows where the detector found no speech.
    const SVadConfig config{200, 1'000'000, 10, 3};
    TVadRig rig(&config);
    rig.Frames(kvtest::LoadSpeechClip());
    ASSERT_EQ(rig.iOut.iUnits.size(), kvtest::KClipFrames);
    auto zeroed = [&](kvtest::TFrameRange aRange) {
        std::size_t count = 0;
        for (std::size_t frame = aRange.iFirst; frame < aRange.iEnd; ++frame)
            count += IsZero(rig.iOut.iUnits[frame].iBytes);
        return double(count) / double(aRange.iEnd - aRange.iFirst);
    };
    for (const kvtest::TFrameRange speech : kvtest::KClipSpeech)
        EXPECT_LT(zeroed(speech), 0.1);
    for (const kvtest::TFrameRange pause : kvtest::KClipPauses)
        EXPECT_GT(zeroed(pause), 0.8);
}

TEST(Vad, MutedSpeechIsSilenceToTheRules)
{
    const SVadConfig config{100, 100, 10, 3};
    TVadRig rig(&config);
    rig.iVad->SetMute(true);
    const TSamples clip = kvtest::LoadSpeechClip();
    TSamples words(clip.begin() + 10 * 160, clip.begin() + 30 * 160);
    const TSamples original = words;
    rig.Frames(words);
    // Every frame forwarded is zero, the rules withhold after 200 ms, and the
    // caller's unit is left as it was.
    ASSERT_EQ(rig.iOut.iUnits.size(), 11u);
    for (const CUnits::TUnit& unit : rig.iOut.iUnits)
        EXPECT_TRUE(unit.iEndMark || IsZero(unit.iBytes));
    EXPECT_TRUE(rig.iOut.iUnits.back().iEndMark);
    EXPECT_EQ(words, original);

    rig.iVad->SetMute(false);
    rig.Frames(words);
    EXPECT_FALSE(IsZero(rig.iOut.iUnits.back().iBytes));
}

TEST(Vad, IgnoresCodedAndNullUnitsAndRegroupsOddSizes)
{
    TVadRig rig;
    rig.iVad->Write(nullptr);
    CMediaData coded;
    const TBytes bytes(320, 0x11);
    ASSERT_EQ(coded.Set(bytes.data(), 320, EMediaCodedVoice), KErrNone);
    rig.iVad->Write(&coded);
    EXPECT_TRUE(rig.iOut.iUnits.empty());
    EXPECT_EQ(rig.iVad->StreamTimeMs(), -80);

    // Units of 100 samples come out as 160-sample frames in order.
    TSamples ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = TInt16(i);
    WriteSamples(*rig.iVad, ramp.data(), ramp.size(), 100);
    ASSERT_EQ(rig.iOut.iUnits.size(), 6u);
    const TSamples out = rig.iOut.Samples();
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ramp.begin()));
    EXPECT_EQ(rig.iVad->StreamTimeMs(), 6 * 20 - 80);
}

TEST(Vad, GainControlRaisesQuietSpeech)
{
    SAgcConfig agc;
    agc.iEnabled = true;
    const SVadConfig vad{1'000'000, 1'000'000, 10, 3};
    TVadRig rig(&vad, &agc);
    TSamples quiet = kvtest::LoadSpeechClip();
    for (TInt16& sample : quiet)
        sample = TInt16(sample / 16);
    rig.Frames(quiet);
    ASSERT_EQ(rig.iOut.iUnits.size(), kvtest::KClipFrames);
    // Compare the second phrase, once the gain has settled.
    const kvtest::TFrameRange speech = kvtest::KClipSpeech[1];
    const TSamples out = rig.iOut.Samples();
    EXPECT_GT(Energy(out, speech.iFirst * 160, speech.iEnd * 160),
              2 * Energy(quiet, speech.iFirst * 160, speech.iEnd * 160));
}

} // namespace
