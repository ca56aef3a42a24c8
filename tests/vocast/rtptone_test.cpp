// The tone-only player on file devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "envoq/utility.h"
#include "vocast/audioplay.h"
#include "vocast/auxfactory.h"
#include "vocast/rtptone.h"
#include "vocasttest.h"
#include "wavio/wavedev.h"
#include "auxtest.h"
#include "../../platform/wavio/src/wavfile.h"

namespace {

using auxtest::RunUntil;

using vocasttest::COwner;

class RtpToneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TWaveSettings settings{TWaveSettings::EFile, "", iOutput, 2.0};
        settings.iVoiceCapture = false;
        SetWaveSettings(settings);
    }
    void TearDown() override { std::remove(iOutput.c_str()); }

    std::string iOutput = (std::filesystem::temp_directory_path() /
                           ("rtptone_" + std::to_string(::getpid()) + ".wav"))
                              .string();
    CQelUtility iUtility;
    COwner iObserver;
};

TEST_F(RtpToneTest, PlaysTheToneOutAndReportsCompletion)
{
    std::unique_ptr<CRtpTone> player(CRtpTone::NewL(iUtility, iObserver, EToneStop));
    EXPECT_EQ(player->Flags(), TUint32(CRtpTone::EPlayOpen | CRtpTone::ECaptureOpen |
                                       CRtpTone::EConstructed));
    ASSERT_TRUE(RunUntil(
        [&] { return iObserver.Count(CVocast::ERtpPlayCompleteInd, CRtpTone::KComId) == 1; }));
    // The device's priming silence, then the 18 frames of the tone. The ring
    // is empty; the last blocks are still at the device, which writes them
    // out at its own pace, and a loaded machine may starve it into a silent
    // block between frames: compare the frames that carry sound, in order.
    const std::size_t priming = 160 * CAudioPlay::KBlocksAtDevice;
    std::unique_ptr<CToneGen> reference(CToneGen::NewL(nullptr, &iUtility));
    vocasttest::CCapture frames;
    reference->SetNext(&frames);
    reference->SelectTone(EToneStop);
    reference->Produce(18);
    std::vector<TInt16> expected;
    for (const auto& unit : frames.Units()) {
        const auto* first = reinterpret_cast<const TInt16*>(unit.iBytes.data());
        expected.insert(expected.end(), first, first + 160);
    }
    const auto sounding = [](const std::vector<TInt16>& aSamples, std::size_t aFrom) {
        std::vector<TInt16> kept;
        for (std::size_t i = aFrom; i + 160 <= aSamples.size(); i += 160) {
            const auto block = aSamples.begin() + std::ptrdiff_t(i);
            if (std::any_of(block, block + 160, [](TInt16 s) { return s != 0; }))
                kept.insert(kept.end(), block, block + 160);
        }
        return kept;
    };
    const std::vector<TInt16> tone = sounding(expected, 0);
    std::vector<TInt16> played;
    ASSERT_TRUE(RunUntil([&] {
        return ReadWavFile(iOutput, played) == KWaveOk &&
               sounding(played, priming).size() >= tone.size();
    }));
    player.reset();
    EXPECT_TRUE(std::all_of(played.begin(), played.begin() + std::ptrdiff_t(priming),
                            [](TInt16 s) { return s == 0; }));
    std::vector<TInt16> heard = sounding(played, priming);
    heard.resize(tone.size());
    EXPECT_EQ(heard, tone);
}

TEST_F(RtpToneTest, ARepeatingToneGoesOnUntilAnotherIsSelected)
{
    std::unique_ptr<CRtpTone> player(CRtpTone::NewL(iUtility, iObserver, EToneRingBack));
    // Most of the first second of "RingBack" at twice real time.
    auxtest::RunFor(std::chrono::milliseconds(400));
    EXPECT_EQ(iObserver.Count(CVocast::ERtpPlayCompleteInd, CRtpTone::KComId), 0u);
    player->PlayTone(EToneStop);
    ASSERT_TRUE(RunUntil(
        [&] { return iObserver.Count(CVocast::ERtpPlayCompleteInd, CRtpTone::KComId) == 1; }));
}

} // namespace
