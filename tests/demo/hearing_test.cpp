// What the demo makes of a recording and two timelines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hearing.h"
#include "speechclip.h"

namespace {

// A timeline of 20 ms buffers from aFirstMicros on, without gaps.
demo::TTimeline Steady(bool aInput, std::size_t aSamples, std::int64_t aFirstMicros)
{
    demo::TTimeline timeline;
    for (std::size_t at = 0; at < aSamples; at += 160)
        timeline.iMoves.push_back(
            {aInput, at, 160, aFirstMicros + std::int64_t(at) * 125});
    return timeline;
}

TEST(Hearing, FindsTheClipInARecordingAndTimesItFromMouthToEar)
{
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    // Heard 0.7 s into the recording, which began 0.3 s after the talker's
    // microphone, with the pause between the phrases 0.2 s longer.
    constexpr std::size_t KLead = 5600;
    constexpr std::size_t KStretch = 1600;
    const std::size_t split = 200 * 160;
    kvtest::TSamples heard(KLead, 0);
    heard.insert(heard.end(), clip.begin(), clip.begin() + std::ptrdiff_t(split));
    heard.insert(heard.end(), KStretch, 0);
    heard.insert(heard.end(), clip.begin() + std::ptrdiff_t(split), clip.end());
    heard.insert(heard.end(), 8000, 0);
    const demo::TTimeline talker = Steady(true, clip.size() + 8000, 1000000);
    const demo::TTimeline listener = Steady(false, heard.size(), 1300000);

    const demo::THearing hearing = demo::Hear(clip, heard, talker, listener);
    EXPECT_GT(hearing.iCorrelation, 0.99);
    ASSERT_FALSE(hearing.iPieces.empty());
    for (const kvtest::TPieceMatch& piece : hearing.iPieces) {
        const std::size_t expected = piece.iClipAt + KLead + (piece.iClipAt >= split ? KStretch : 0);
        EXPECT_EQ(piece.iHeardAt, expected) << piece.iClipAt;
    }
    // 300 ms before the recording, 700 ms into it; 200 ms more after the
    // stretched pause.
    ASSERT_TRUE(hearing.iLatencyMs);
    EXPECT_NEAR(*hearing.iLatencyMs, 1000, 1);
    EXPECT_NEAR(*hearing.iLatencyMaxMs, 1200, 1);

    // The same, said after a second of silence at the microphone.
    const demo::THearing later =
        demo::Hear(clip, heard, Steady(true, clip.size() + 16000, 0), listener, 8000);
    ASSERT_TRUE(later.iLatencyMs);
    EXPECT_NEAR(*later.iLatencyMs, 1000, 1);
}

// A sound that matches one piece as well as the speech does, before it or
// after it (a tone, an echo), does not lead the search away from the speech.
TEST(Hearing, APieceAloneElsewhereDoesNotMisleadTheSearch)
{
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    const std::size_t first = kvtest::KClipSpeech[0].iFirst * 160;
    const kvtest::TSamples piece(clip.begin() + std::ptrdiff_t(first),
                                 clip.begin() + std::ptrdiff_t(first + 3200));
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before);
        kvtest::TSamples heard(4000, 0);
        std::size_t at = heard.size();
        if (before) {
            heard.insert(heard.end(), piece.begin(), piece.end());
            heard.insert(heard.end(), 8000, 0);
            at = heard.size();
        }
        heard.insert(heard.end(), clip.begin(), clip.end());
        heard.insert(heard.end(), 4000, 0);
        if (!before) {
            // Cut short by the recording's end.
            heard.insert(heard.end(), piece.begin(), piece.begin() + 1600);
        }
        const demo::THearing hearing = demo::Hear(clip, heard, {}, {});
        EXPECT_GT(hearing.iCorrelation, 0.99);
        ASSERT_FALSE(hearing.iPieces.empty());
        EXPECT_EQ(hearing.iPieces.front().iHeardAt, at + first);
    }
}

TEST(Hearing, SilenceIsNotHeardAndAMissingTimelineGivesNoLatency)
{
    const kvtest::TSamples clip = kvtest::LoadSpeechClip();
    const demo::THearing silence =
        demo::Hear(clip, kvtest::TSamples(clip.size() + 8000, 0), {}, {});
    EXPECT_LT(silence.iCorrelation, 0.1);
    EXPECT_FALSE(silence.iLatencyMs);
}

TEST(Hearing, ReadsATimelineAndTimesTheInputsLastStream)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("hearing_" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    {
        std::ofstream file(path);
        // An input opened twice, an output with a gap, a second output
        // mixed in behind the first's end, and a stray line.
        file << "in 0 160 1000\nin 160 160 21000\nout 0 320 5000\nnonsense\n"
                "out 320 160 90000\nin 0 160 500000\nout 400 160 95000\n";
    }
    const demo::TTimeline timeline = demo::ReadTimeline(path);
    std::remove(path.c_str());
    ASSERT_EQ(timeline.iMoves.size(), 6u);
    EXPECT_EQ(demo::TimeOf(timeline, true, 0), 500000);
    EXPECT_EQ(demo::TimeOf(timeline, true, 100), 500000 + 100 * 125);
    EXPECT_EQ(demo::TimeOf(timeline, true, 200), std::nullopt);
    EXPECT_EQ(demo::TimeOf(timeline, false, 319), 5000 + 319 * 125);
    EXPECT_EQ(demo::TimeOf(timeline, false, 350), 90000 + 30 * 125);
    EXPECT_EQ(demo::TimeOf(timeline, false, 500), 95000 + 100 * 125);
    EXPECT_EQ(demo::ReadTimeline(path + ".missing").iMoves.size(), 0u);
}

} // namespace
