// The speech matching that the voice tests score by: frames that a jitter
// buffer puts in while it grows delay the speech without losing any, frames
// it drops lose some.
#include <gtest/gtest.h>

#include "speechclip.h"
#include "speechmatch.h"

namespace {

using kvtest::KFrameSamples;
using kvtest::TSamples;

// The phrase heard after aLead frames of silence, with aInserted silent
// frames put in (aInserted > 0) or aInserted frames left out (< 0) in the
// middle of each 400 ms piece.
TSamples Heard(const TSamples& aPhrase, std::size_t aLead, int aInserted)
{
    TSamples heard(aLead * KFrameSamples, 0);
    const std::size_t frames = aPhrase.size() / KFrameSamples;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const bool middle = frame >= 14 && (frame - 14) % 20 == 0;
        if (middle && aInserted < 0) {
            frame += std::size_t(-aInserted) - 1;
            continue;
        }
        if (middle)
            heard.insert(heard.end(), std::size_t(aInserted) * KFrameSamples, 0);
        const auto first = aPhrase.begin() + std::ptrdiff_t(frame * KFrameSamples);
        heard.insert(heard.end(), first, first + std::ptrdiff_t(KFrameSamples));
    }
    return heard;
}

TEST(SpeechMatchTest, FramesPutInAreForgivenFramesLeftOutAreNot)
{
    const TSamples clip = kvtest::LoadSpeechClip();
    const TSamples phrase(clip.begin(), clip.begin() + 175 * KFrameSamples);
    constexpr std::size_t KLead = 50;
    const struct
    {
        int iInserted;
        bool iWhole;
    } cases[] = {{1, true}, {2, true}, {-1, false}};
    for (const auto& each : cases) {
        const std::vector<double> scores =
            kvtest::PieceScores(phrase, 4, 84, Heard(phrase, KLead, each.iInserted),
                                (KLead - 4) * KFrameSamples);
        ASSERT_EQ(scores.size(), 4u);
        const double median = kvtest::Median(scores);
        if (each.iWhole)
            EXPECT_GT(median, 0.99) << each.iInserted << ": " << ::testing::PrintToString(scores);
        else
            EXPECT_LT(median, 0.9) << each.iInserted << ": " << ::testing::PrintToString(scores);
    }
}

} // namespace
