// Which packets of its talkers a session has taken, so that a recorded
// packet played back to it is refused: per source a sliding window over the
// extended sequence number, as SRTP receivers keep.
#pragma once

#include <array>

#include "tardel/base.h"

class TRtpReplayWindow
{
public:
    static constexpr TInt KWindow = 64;

    // Whether a packet numbered aSequence is new: ahead of the highest
    // number taken, or behind it within the window and not taken yet. A new
    // one is noted as taken.
    TBool Accept(TUint16 aSequence) noexcept;
    // The talk burst has ended: nothing numbered up to the highest number
    // taken is new any more.
    void Close() noexcept;

private:
    TBool iStarted = false;
    // Extended: it counts the wraps of the 16-bit number.
    TUint64 iHighest = 0;
    // Bit i: number iHighest - i taken.
    TUint64 iTaken = 0;
};

// The windows of the sources a session hears; when all are in use the one
// least recently used gives way.
class TRtpReplayTable
{
public:
    static constexpr TInt KSources = 64;

    TRtpReplayWindow& For(TUint32 aSsrc) noexcept;

private:
    struct TEntry
    {
        TUint32 iSsrc = 0;
        TBool iUsed = false;
        TUint64 iLastUse = 0;
        TRtpReplayWindow iWindow;
    };

    std::array<TEntry, KSources> iEntries{};
    TUint64 iUses = 0;
};
