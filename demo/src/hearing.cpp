#include "hearing.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "speechclip.h"

namespace demo {

namespace {

constexpr std::size_t KFrame = 160; // 20 ms at 8000 samples per second
constexpr std::size_t KPieceFrames = 20;
constexpr std::uint64_t KRate = 8000;

template <typename T>
T Median(std::vector<T> aValues)
{
    std::sort(aValues.begin(), aValues.end());
    return aValues[aValues.size() / 2];
}

} // namespace

TTimeline ReadTimeline(const std::string& aPath)
{
    TTimeline timeline;
    std::ifstream file(aPath);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string direction;
        TTimeline::TMove move{};
        if (words >> direction >> move.iFirst >> move.iSamples >> move.iMicros &&
            (direction == "in" || direction == "out")) {
            move.iInput = direction == "in";
            timeline.iMoves.push_back(move);
        }
    }
    return timeline;
}

std::optional<std::int64_t> TimeOf(const TTimeline& aTimeline, bool aInput,
                                   std::uint64_t aPosition)
{
    std::optional<std::int64_t> found;
    std::uint64_t reached = 0;
    for (const TTimeline::TMove& move : aTimeline.iMoves) {
        if (move.iInput != aInput)
            continue;
        if (aInput && move.iFirst < reached)
            found.reset(); // the input opened again, from the clip's start
        reached = move.iFirst + move.iSamples;
        if (aPosition >= move.iFirst && aPosition < reached)
            found = move.iMicros + std::int64_t((aPosition - move.iFirst) * 1000000 / KRate);
    }
    return found;
}

THearing Hear(const kvtest::TSamples& aClip, const kvtest::TSamples& aHeard,
              const TTimeline& aTalker, const TTimeline& aListener)
{
    // Pieces of 400 ms of the clip's speech; the first is sought through the
    // whole recording, each next one near where the one before was found.
    std::vector<std::size_t> starts;
    for (const kvtest::TFrameRange range : kvtest::KClipSpeech)
        for (std::size_t frame = range.iFirst; frame + KPieceFrames <= range.iEnd;
             frame += KPieceFrames)
            starts.push_back(frame * KFrame);
    const kvtest::TPieceSearch search{0, aHeard.size(), 25 * KFrame, 25 * KFrame};
    THearing hearing;
    hearing.iPieces = kvtest::MatchPieces(aClip, aHeard, starts, KPieceFrames * KFrame, search);
    if (hearing.iPieces.empty())
        return hearing;
    std::vector<double> scores;
    std::vector<double> latencies;
    for (const kvtest::TPieceMatch& piece : hearing.iPieces) {
        scores.push_back(piece.iScore);
        const auto mouth = TimeOf(aTalker, true, piece.iClipAt);
        const auto ear = TimeOf(aListener, false, piece.iHeardAt);
        if (mouth && ear)
            latencies.push_back(double(*ear - *mouth) / 1000);
    }
    hearing.iCorrelation = Median(scores);
    if (!latencies.empty()) {
        hearing.iLatencyMs = Median(latencies);
        hearing.iLatencyMaxMs = *std::max_element(latencies.begin(), latencies.end());
    }
    return hearing;
}

} // namespace demo
