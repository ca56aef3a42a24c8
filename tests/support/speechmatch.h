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

// How many of the 20 ms frames [aFirst, aEnd) of aSamples pass aLevel.
inline std::size_t LoudFrames(const TSamples& aSamples, std::size_t aFirst, std::size_t aEnd,
                              double aLevel)
{
    std::size_t loud = 0;
    for (std::size_t frame = aFirst; frame < aEnd && (frame + 1) * KFrameSamples <= aSamples.size();
         ++frame)
        loud += Energy(aSamples, frame * KFrameSamples, (frame + 1) * KFrameSamples) > aLevel;
    return loud;
}

// A level that the frames of aSpeech's frames [aFirst, aEnd) pass and
// silence does not: a hundredth of their mean energy.
inline double LoudLevel(const TSamples& aSpeech, std::size_t aFirst, std::size_t aEnd)
{
    return Energy(aSpeech, aFirst * KFrameSamples, aEnd * KFrameSamples) / double(aEnd - aFirst) /
           100;
}

// Where one piece of a clip was found in a recording.
struct TPieceMatch
{
    std::size_t iClipAt;  // first sample of the piece in the clip
    std::size_t iHeardAt; // where it starts in the recording
    double iScore;        // its correlation there
};

// How far the search for each piece reaches, in shifts of the recording
// against the clip (recording position less clip position).
struct TPieceSearch
{
    std::size_t iFirstFrom; // the first piece: from this shift ...
    std::size_t iFirstTo;   // ... to this one
    std::size_t iBack;      // each later piece: this far before the shift found last ...
    std::size_t iAhead;     // ... to this far after it
    std::size_t iStep = 4;
    // Up to this many whole frames that the jitter buffer put in while the
    // piece played, at one point of it: the speech is all there, later.
    // A frame is a whole number of steps.
    std::size_t iInserted = 0;
};

// A piece's correlation terms against a recording at one shift, frame by
// frame.
struct TFrameTerms
{
    std::vector<double> iCross;
    std::vector<double> iHeard; // the recording's energy
};

inline TFrameTerms FrameTerms(const TSamples& aPiece, const TSamples& aHeard, std::size_t aAt)
{
    const std::size_t frames = (aPiece.size() + KFrameSamples - 1) / KFrameSamples;
    TFrameTerms terms{std::vector<double>(frames, 0), std::vector<double>(frames, 0)};
    for (std::size_t i = 0; i < aPiece.size() && aAt + i < aHeard.size(); ++i) {
        terms.iCross[i / KFrameSamples] += double(aPiece[i]) * aHeard[aAt + i];
        terms.iHeard[i / KFrameSamples] += double(aHeard[aAt + i]) * aHeard[aAt + i];
    }
    return terms;
}

// The correlation of a piece of energy aEnergy heard with aHead's terms up
// to some frame and aTail's from there on (frames put in between them): the
// best over that frame.
inline double SplitCorrelation(double aEnergy, const TFrameTerms& aHead, const TFrameTerms& aTail)
{
    double cross = 0, heard = 0;
    for (std::size_t frame = 0; frame < aTail.iCross.size(); ++frame) {
        cross += aTail.iCross[frame];
        heard += aTail.iHeard[frame];
    }
    double best = 0;
    for (std::size_t split = 0;; ++split) {
        if (aEnergy > 0 && heard > 0)
            best = std::max(best, cross / std::sqrt(aEnergy * heard));
        if (split == aHead.iCross.size())
            return best;
        cross += aHead.iCross[split] - aTail.iCross[split];
        heard += aHead.iHeard[split] - aTail.iHeard[split];
    }
}

// Seeks the pieces of aLength samples that start at aStarts (ascending) of
// aClip in aHeard, each from where the one before was found.
inline std::vector<TPieceMatch> MatchPieces(const TSamples& aClip, const TSamples& aHeard,
                                            const std::vector<std::size_t>& aStarts,
                                            std::size_t aLength, const TPieceSearch& aSearch)
{
    std::vector<TPieceMatch> matches;
    std::size_t from = aSearch.iFirstFrom;
    std::size_t to = aSearch.iFirstTo;
    for (std::size_t start : aStarts) {
        if (start + aLength > aClip.size())
            break;
        const TSamples piece(aClip.begin() + std::ptrdiff_t(start),
                             aClip.begin() + std::ptrdiff_t(start + aLength));
        TPieceMatch best{start, start + from, 0};
        double energy = 0;
        for (int16_t sample : piece)
            energy += double(sample) * sample;
        // Terms for each shift searched and the frames put in after it, each
        // worked out once.
        const std::size_t span = aSearch.iInserted * KFrameSamples / aSearch.iStep;
        std::vector<TFrameTerms> terms;
        for (std::size_t index = 0, shift = from; shift <= to && start + shift < aHeard.size();
             ++index, shift += aSearch.iStep) {
            double score = 0;
            if (aSearch.iInserted == 0) {
                score = BestCorrelation(piece, aHeard, start + shift, start + shift);
            } else {
                while (terms.size() <= index + span)
                    terms.push_back(FrameTerms(piece, aHeard,
                                               start + from + terms.size() * aSearch.iStep));
                for (std::size_t k = 0; k <= aSearch.iInserted; ++k)
                    score = std::max(score, SplitCorrelation(energy, terms[index],
                                                             terms[index + k * KFrameSamples /
                                                                               aSearch.iStep]));
            }
            if (score > best.iScore)
                best = {start, start + shift, score};
        }
        matches.push_back(best);
        const std::size_t shift = best.iHeardAt - start;
        from = shift > aSearch.iBack ? shift - aSearch.iBack : 0;
        to = shift + aSearch.iAhead;
    }
    return matches;
}

// The scores of aSpeech's frames [aFirst, aEnd) in aHeard, 20 frames at a
// time, in order. aOffset is where aHeard's copy of aSpeech starts (an index
// of aHeard less the same index of aSpeech), a little early: each piece is
// sought up to 400 ms after the one before was found. A frame or two that
// the jitter buffer puts in as it grows (a load's late packets) splits a
// piece, not its speech: each piece may be split once for them.
inline std::vector<double> PieceScores(const TSamples& aSpeech, std::size_t aFirst,
                                       std::size_t aEnd, const TSamples& aHeard,
                                       std::size_t aOffset)
{
    constexpr std::size_t KPiece = 20 * KFrameSamples;
    std::vector<std::size_t> starts;
    for (std::size_t chunk = aFirst; chunk + 20 <= aEnd; chunk += 20)
        starts.push_back(chunk * KFrameSamples);
    const TPieceSearch search{aOffset, aOffset + KPiece, 2 * KFrameSamples,
                              KPiece - 2 * KFrameSamples, 4, 2};
    std::vector<double> scores;
    for (const TPieceMatch& match : MatchPieces(aSpeech, aHeard, starts, KPiece, search))
        scores.push_back(match.iScore);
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
