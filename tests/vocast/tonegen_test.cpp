// The tone generator against the tone tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "envoq/utility.h"
#include "vocast/tonegen.h"
#include "vocasttest.h"

namespace {

using vocasttest::CCapture;

using TFrame = std::vector<TInt16>;

// Renders tones into a capture sink. The sink gathers units over a whole test, so after several
// tones the frame indices run on from one to the next. iSink is declared before iGen and therefore
// outlives it.
class ToneGenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iGen.reset(CToneGen::NewL(nullptr, &iUtility));
        iGen->SetNext(&iSink);
    }
    std::vector<TFrame> Frames()
    {
        std::vector<TFrame> frames;
        for (const CCapture::TUnit& unit : iSink.Units()) {
            const auto* first = reinterpret_cast<const TInt16*>(unit.iBytes.data());
            frames.emplace_back(first, first + unit.iBytes.size() / 2);
        }
        return frames;
    }
    // Renders frame by frame until the tone ends, at most aLimit frames.
    TInt FramesUntilEnd(TInt aLimit)
    {
        // A non-zero result from Produce means that the tone has ended, and the frame in which it
        // ends is counted. If the limit is reached first the result is -1, which matches no
        // expected length.
        for (TInt i = 1; i <= aLimit; ++i)
            if (iGen->Produce(1) != 0)
                return i;
        return -1;
    }
    // Takes frames aFirst up to but not including aEnd. Samples are widened before abs, so -32768
    // does not overflow.
    static TInt Peak(const std::vector<TFrame>& aFrames, std::size_t aFirst, std::size_t aEnd)
    {
        TInt peak = 0;
        for (std::size_t f = aFirst; f < aEnd; ++f)
            for (TInt16 sample : aFrames[f])
                peak = std::max(peak, std::abs(TInt(sample)));
        return peak;
    }

    CQelUtility iUtility;
    CCapture iSink;
    std::unique_ptr<CToneGen> iGen;
};

TEST(ToneTablesTest, NamesGainsAndClamping)
{
    const char* const names[] = {"Rejected", "Terminated", "StartTone", "StopTone",
                                 "RingBack", "Securing",   "OnHold",    "Dialing"};
    for (TInt type = 1; type <= 8; ++type)
        EXPECT_STREQ(ToneDefinition(type)->iName, names[type - 1]);
    EXPECT_EQ(ToneDefinition(0), nullptr);
    EXPECT_EQ(ToneDefinition(9), nullptr);
    // Entry n is n decibels of attenuation with 32768 as unity: 32768 * 10^(-6/20) is 16423, and
    // 60 dB leaves 33.
    EXPECT_EQ(KToneGainTable[0], 32768);
    EXPECT_EQ(KToneGainTable[6], 16423);
    EXPECT_EQ(KToneGainTable[60], 33);
    // The pairs fit a level lowered by 6 and then held within -60 to 0: 60 gives 54 and is cut to
    // 0, -9 gives -15, and -60 gives -66 and is raised to -60.
    const std::pair<TInt32, TInt32> clamps[] = {{60, 0}, {6, 0}, {0, -6}, {-9, -15}, {-60, -60}};
    for (const auto& [level, gain] : clamps)
        EXPECT_EQ(CToneGen::ClampGain(level), gain) << level;
}

TEST_F(ToneGenTest, EndingTonesLastTheirTableLength)
{
    // 20 ms frames; the last "StopTone" segment of 150 ms is rounded up.
    const std::pair<TInt32, TInt> cases[] = {{EToneRejected, 85},
                                             {EToneTerminated, 60},
                                             {EToneStart, 55},
                                             {EToneStop, 18}};
    for (const auto& [type, frames] : cases) {
        iGen->SelectTone(type);
        EXPECT_TRUE(iGen->IsPlaying());
        EXPECT_EQ(FramesUntilEnd(1000), frames) << type;
        EXPECT_FALSE(iGen->IsPlaying());
        EXPECT_NE(iGen->Produce(1), 0);
    }
    // The sum also shows that the extra Produce call after each end sent no unit.
    EXPECT_EQ(iSink.Units().size(), 85u + 60 + 55 + 18);
    for (const CCapture::TUnit& unit : iSink.Units()) {
        EXPECT_EQ(unit.iBytes.size(), 320u);
        EXPECT_EQ(unit.iSourceId, 0u);
    }
}

TEST_F(ToneGenTest, RepeatingTonesNeverEnd)
{
    for (TInt32 type : {EToneRingBack, EToneSecuring, EToneOnHold, EToneDialing}) {
        iGen->SelectTone(type);
        // 400 frames are 8 seconds, more than two rounds of the 3-second ring-back cycle.
        EXPECT_EQ(iGen->Produce(400), 0) << type;
        EXPECT_TRUE(iGen->IsPlaying());
    }
}

TEST_F(ToneGenTest, StartToneIsSilenceThenThePairAtMinus15Decibels)
{
    iGen->SelectTone(EToneStart);
    iGen->Produce(55);
    const std::vector<TFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 55u);
    EXPECT_EQ(Peak(frames, 0, 20), 0);
    // (697 Hz + 1209 Hz) / 2 peaks near 32767; -15 dB is 5827 / 32768.
    const TInt peak = Peak(frames, 21, 54);
    // The bound works out as 5826 after integer division, plus 1 for rounding. Frames 20 and 54
    // are left out of the peak because they hold the fades.
    EXPECT_LE(peak, 32767 * 5827 / 32768 + 1);
    EXPECT_GE(peak, 5000);
    // Fades of 5 ms: the first samples of the pair are far below the peak.
    EXPECT_LT(std::abs(TInt(frames[20][1])), 200);
    EXPECT_LT(std::abs(TInt(frames[54][159])), 200);
}

TEST_F(ToneGenTest, RingBackRepeatsFromTheStartAfterItsSilence)
{
    iGen->SelectTone(EToneRingBack);
    iGen->Produce(200);
    const std::vector<TFrame> frames = Frames();
    // One second of 435 Hz at -6 dB, two seconds of silence, then again.
    EXPECT_LE(Peak(frames, 0, 50), 16423);
    EXPECT_GE(Peak(frames, 0, 50), 16000);
    EXPECT_EQ(Peak(frames, 50, 150), 0);
    // Frame 150 is 3 seconds in. Equality sample for sample means that the oscillator's phase
    // starts afresh too, not just the level.
    EXPECT_TRUE(std::equal(frames.begin(), frames.begin() + 50, frames.begin() + 150));
}

TEST_F(ToneGenTest, SecuringPlaysTheDialSequenceTwicePerSegment)
{
    iGen->SelectTone(EToneSecuring);
    iGen->Produce(300);
    const std::vector<TFrame> frames = Frames();
    EXPECT_EQ(Peak(frames, 0, 40), 0);
    // The segment starts at full level and settles at -6 dB within 5 ms.
    const TInt peak = Peak(frames, 41, 80);
    EXPECT_GE(peak, 1800);
    // 3930 * 16423 / 32768 is 1969, plus 1 for rounding.
    EXPECT_LE(peak, 3930 * 16423 / 32768 + 1);
    // W6 is 400 ms, 20 frames: the second pass repeats the first (past the
    // fade-in).
    EXPECT_TRUE(std::equal(frames.begin() + 41, frames.begin() + 59, frames.begin() + 61));
    // The cycle after the opening silence is 80 frames, 40 of tone and 40 of silence, so frame 41
    // comes round again at frame 121.
    EXPECT_EQ(Peak(frames, 80, 120), 0);
    // Segments 1 and 2 repeat.
    EXPECT_TRUE(std::equal(frames.begin() + 41, frames.begin() + 120, frames.begin() + 121));
}

TEST_F(ToneGenTest, SelectingRestartsAtOnceAndNoToneRendersNothing)
{
    iGen->SelectTone(EToneRingBack);
    iGen->Produce(3);
    iGen->SelectTone(EToneStop);
    iGen->Produce(1);
    iGen->SelectTone(EToneStop);
    iGen->Produce(1);
    std::vector<TFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 5u);
    // Frames 3 and 4 are both the first frame of the stop tone. Selecting the tone that is already
    // playing must restart it, or frame 4 would carry on from frame 3.
    EXPECT_EQ(frames[3], frames[4]);
    EXPECT_NE(frames[3], frames[0]);

    // The valid types are 1 to 8; a value on either side must also stop the tone that was playing.
    for (TInt32 type : {0, 9, -1}) {
        iGen->SelectTone(type);
        EXPECT_FALSE(iGen->IsPlaying());
        EXPECT_NE(iGen->Produce(5), 0);
    }
    EXPECT_EQ(iSink.Units().size(), 5u);

    // Units written to the generator pass through unchanged.
    CMediaData unit;
    const TUint8 bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(unit.Set(bytes, 4, EMediaCodedVoice), KErrNone);
    unit.SetSourceId(77);
    // No tone is selected at this point, so the sixth unit can only be the one written here.
    iGen->Write(&unit);
    ASSERT_EQ(iSink.Units().size(), 6u);
    EXPECT_EQ(iSink.Units()[5].iSourceId, 77u);
    EXPECT_EQ(iSink.Units()[5].iBytes, (std::vector<TUint8>{1, 2, 3, 4}));
}

} // namespace
