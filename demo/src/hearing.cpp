#include "hearing.h"

#include <algorithm>
#include <cmath>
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

namespace {

// Means of KCoarse samples each, from aFirst to aEnd.
constexpr std::size_t KCoarse = 8;
std::vector<double> Coarse(const kvtest::TSamples& aSamples, std::size_t aFirst, std::size_t aEnd)
{
    std::vector<double> means;
    for (std::size_t at = aFirst; at + KCoarse <= aEnd; at += KCoarse) {
        double sum = 0;
        for (std::size_t i = at; i < at + KCoarse; ++i)
            sum += aSamples[i];
        means.push_back(sum / KCoarse);
    }
    return means;
}

// Where the clip's first phrase as a whole matches the recording best, as a
// shift of the recording against the clip: a piece of 400 ms alone may match
// a tone as well as the speech. Sought in coarse steps, which the search for
// the pieces refines.
std::size_t Anchor(const kvtest::TSamples& aClip, const kvtest::TSamples& aHeard)
{
    const std::size_t first = kvtest::KClipSpeech[0].iFirst * KFrame;
    const std::vector<double> phrase =
        Coarse(aClip, first, std::min(kvtest::KClipSpeech[0].iEnd * KFrame, aClip.size()));
    const std::vector<double> heard = Coarse(aHeard, 0, aHeard.size());
    double phraseEnergy = 0;
    for (const double value : phrase)
        phraseEnergy += value * value;
    std::size_t best = 0;
    double bestScore = 0;
    for (std::size_t at = first / KCoarse; at + phrase.size() <= heard.size(); ++at) {
        double cross = 0;
        double energy = 0;
        for (std::size_t i = 0; i < phrase.size(); ++i) {
            cross += phrase[i] * heard[at + i];
            energy += heard[at + i] * heard[at + i];
        }
        if (energy > 0 && cross / std::sqrt(phraseEnergy * energy) > bestScore) {
            bestScore = cross / std::sqrt(phraseEnergy * energy);
            best = at * KCoarse - first;
        }
    }
    return best;
}

} // namespace

THearing Hear(const kvtest::TSamples& aClip, const kvtest::TSamples& aHeard,
              const TTimeline& aTalker, const TTimeline& aListener, std::size_t aLead)
{
    // Silence after the end, so that what is sought near it is scored over
    // its whole length, not on the part the recording holds.
    kvtest::TSamples heard = aHeard;
    heard.resize(aHeard.size() + kvtest::KClipSpeech[0].iEnd * KFrame, 0);
    // Pieces of 400 ms of the clip's speech; the first is sought near the
    // first phrase's place, each next one near where the one before was
    // found.
    std::vector<std::size_t> starts;
    for (const kvtest::TFrameRange range : kvtest::KClipSpeech)
        for (std::size_t frame = range.iFirst; frame + KPieceFrames <= range.iEnd;
             frame += KPieceFrames)
            starts.push_back(frame * KFrame);
    constexpr std::size_t KReach = 25 * KFrame;
    const std::size_t anchor = Anchor(aClip, heard);
    const kvtest::TPieceSearch search{anchor > KReach ? anchor - KReach : 0, anchor + KReach,
                                      KReach, KReach};
    THearing hearing;
    hearing.iPieces = kvtest::MatchPieces(aClip, heard, starts, KPieceFrames * KFrame, search);
    if (hearing.iPieces.empty())
        return hearing;
    std::vector<double> scores;
    std::vector<double> latencies;
    for (const kvtest::TPieceMatch& piece : hearing.iPieces) {
        scores.push_back(piece.iScore);
        const auto mouth = TimeOf(aTalker, true, aLead + piece.iClipAt);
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
