// How closely heard speech follows the speech that was said: normalised
// cross-correlation, and a search that finds each piece of a clip in a
// recording on its own, since a jitter buffer may stretch or drop a pause.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvtest {

using TSpeech = std::vector<int16_t>;

// The best normalised correlation of aOut against aIn (aOut[i + lag] with
// aIn[i]) at lags aFirst..aLast.
inline double BestCorrelation(const TSpeech& aIn, const TSpeech& aOut, std::size_t aFirst,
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

// Where one piece of the clip was found in the recording.
struct TPieceMatch
{
    std::size_t iClipAt;  // first sample of the piece in the clip
    std::size_t iHeardAt; // where it starts in the recording
    double iScore;        // its correlation there
};

// How far the search for each piece reaches, in shifts of the recording
// against the clip (recording position minus clip position).
struct TPieceSearch
{
    std::size_t iFirstFrom; // the first piece: from this shift ...
    std::size_t iFirstTo;   // ... to this one
    std::size_t iBack;      // each later piece: this far before the shift found last ...
    std::size_t iAhead;     // ... to this far after it
    std::size_t iStep = 4;
};

// Seeks the pieces of aLength samples that start at aStarts (ascending) of
// aClip in aHeard, each from where the one before was found.
inline std::vector<TPieceMatch> MatchPieces(const TSpeech& aClip, const TSpeech& aHeard,
                                            const std::vector<std::size_t>& aStarts,
                                            std::size_t aLength, const TPieceSearch& aSearch)
{
    std::vector<TPieceMatch> matches;
    std::size_t from = aSearch.iFirstFrom;
    std::size_t to = aSearch.iFirstTo;
    for (std::size_t start : aStarts) {
        if (start + aLength > aClip.size())
            break;
        const TSpeech piece(aClip.begin() + std::ptrdiff_t(start),
                            aClip.begin() + std::ptrdiff_t(start + aLength));
        TPieceMatch best{start, start + from, 0};
        for (std::size_t shift = from; shift <= to && start + shift < aHeard.size();
             shift += aSearch.iStep) {
            const double score = BestCorrelation(piece, aHeard, start + shift, start + shift);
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

} // namespace kvtest
