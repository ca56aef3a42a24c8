// What a listener heard of the talker's clip: how closely it follows the
// clip, and how long each piece took from the talker's microphone to the
// listener's loudspeaker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speechmatch.h"

namespace demo {

// A client's audio timeline as it wrote it: for each buffer moved, its
// direction, the stream position of its first sample, its samples and when
// its period began (microseconds of the steady clock).
struct TTimeline
{
    struct TMove
    {
        bool iInput;
        std::uint64_t iFirst;
        std::uint32_t iSamples;
        std::int64_t iMicros;
    };
    std::vector<TMove> iMoves;
};

// The timeline in aPath; an empty one when there is none.
TTimeline ReadTimeline(const std::string& aPath);

// When sample aPosition of the input or output moved, in microseconds; none
// when no buffer held it. An input opened again restarts at position 0 and
// its file from the start: its last stream is meant. Output positions are
// the recording's, which keeps every output's.
std::optional<std::int64_t> TimeOf(const TTimeline& aTimeline, bool aInput,
                                   std::uint64_t aPosition);

struct THearing
{
    // The median correlation of the clip's pieces with what was heard.
    double iCorrelation = 0;
    std::vector<kvtest::TPieceMatch> iPieces;
    // The median and the largest time from mouth to ear over the pieces,
    // when both timelines held them.
    std::optional<double> iLatencyMs;
    std::optional<double> iLatencyMaxMs;
};

// Seeks each piece of the clip's speech in aHeard and times it with the
// talker's input and the listener's output timelines; the clip began aLead
// samples into the talker's input.
THearing Hear(const kvtest::TSamples& aClip, const kvtest::TSamples& aHeard,
              const TTimeline& aTalker, const TTimeline& aListener, std::size_t aLead = 0);

} // namespace demo
