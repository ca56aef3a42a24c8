// Whether played audio holds a given speech: the codec keeps the waveform's
// shape, not its samples, so speech is found by normalised correlation, each
// 400 ms piece on its own (the jitter buffer may stretch a pause).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvtest {

using TSamples = std::vector<int16_t>;

constexpr std::size_t KFrameSamples = 160;

inline double Energy(const TSamples& aSamples, std::size_t aFirst, std::size_t aEnd)
{
    double energy = 0;
    for (std::size_t i = aFirst; i < std::min(aEnd, aSamples.size()); ++i)
        energy += double(aSamples[i]) * aSamples[i];
    return energy;
}

// The best normalised correlation of aOut against aIn at lags aFirst..aLast.
inline double BestCorrelation(const TSamples& aIn, const TSamples& aOut, std::size_t aFirst,
                              std::size_t aLast)
{
    double best = 0;
    for (std::size_t lag = aFirst; lag <= aLast; ++lag) {
        double cross = 0, inEnergy = 0, outEnergy = 0;
        for (std::size_t i = 0; i < aIn.size() && i + lag < aOut.size(); ++i) {
            cross += double(aIn[i]) * aOut[i + lag];
            inEnergy += double(aIn[i]) * aIn[i];
            outEnergy += double(aOut[i + lag]) * aOut[i + lag];
        }
        if (inEnergy > 0 && outEnergy > 0)
            best = std::max(best, cross / std::sqrt(inEnergy * outEnergy));
    }
    return best;
}

// The first 20 ms frame at or after aFrom whose energy passes aLevel.
inline std::size_t FirstLoudFrame(const TSamples& aSamples, std::size_t aFrom, double aLevel)
{
    for (std::size_t frame = aFrom; (frame + 1) * KFrameSamples <= aSamples.size(); ++frame)
        if (Energy(aSamples, frame * KFrameSamples, (frame + 1) * KFrameSamples) > aLevel)
            return frame;
    return aSamples.size() / KFrameSamples;
}

// A level that the frames of aSpeech's frames [aFirst, aEnd) pass and
// silence does not: a hundredth of their mean energy.
inline double LoudLevel(const TSamples& aSpeech, std::size_t aFirst, std::size_t aEnd)
{
    return Energy(aSpeech, aFirst * KFrameSamples, aEnd * KFrameSamples) / double(aEnd - aFirst) /
           100;
}

// The scores of aSpeech's frames [aFirst, aEnd) in aHeard, 20 frames at a
// time, in order. aOffset is where aHeard's copy of aSpeech starts (an index
// of aHeard less the same index of aSpeech), a little early: each piece is
// sought up to 400 ms after the one before was found.
inline std::vector<double> PieceScores(const TSamples& aSpeech, std::size_t aFirst,
                                       std::size_t aEnd, const TSamples& aHeard,
                                       std::size_t aOffset)
{
    constexpr std::size_t KPiece = 20;
    std::vector<double> scores;
    std::size_t offset = aOffset;
    for (std::size_t chunk = aFirst; chunk + KPiece <= aEnd; chunk += KPiece) {
        const TSamples piece(aSpeech.begin() + std::ptrdiff_t(chunk * KFrameSamples),
                             aSpeech.begin() + std::ptrdiff_t((chunk + KPiece) * KFrameSamples));
        double best = 0;
        std::size_t bestOffset = offset;
        for (std::size_t at = offset; at <= offset + KPiece * KFrameSamples; at += 4) {
            const std::size_t lag = chunk * KFrameSamples + at;
            const double score = BestCorrelation(piece, aHeard, lag, lag);
            if (score > best) {
                best = score;
                bestOffset = at;
            }
        }
        scores.push_back(best);
        offset = bestOffset > 2 * KFrameSamples ? bestOffset - 2 * KFrameSamples : 0;
    }
    return scores;
}

inline double Median(std::vector<double> aValues)
{
    if (aValues.empty())
        return 0;
    std::sort(aValues.begin(), aValues.end());
    return aValues[aValues.size() / 2];
}

} // namespace kvtest
