/*
 * Refuses RTP sequence numbers already taken, with one sliding window for each source held in a
 * table. In iTaken bit 0 stands for iHighest, the highest number accepted so far, and higher bits
 * for the numbers behind it.
 */
#include "vocast/rtpreplay.h"

TBool TRtpReplayWindow::Accept(TUint16 aSequence) noexcept
{
    if (!iStarted) {
        iStarted = true;
        // One wrap above 0, so that numbers behind the first stay positive.
        iHighest = 0x10000u + aSequence;
        iTaken = 1;
        return true;
    }
    // The nearest extended number with these low 16 bits.
    const TInt delta = TInt16(TUint16(aSequence - TUint16(iHighest)));
    if (delta > 0) {
        // Shifting a 64-bit value by 64 or more is undefined, hence the 0.
        iTaken = delta >= KWindow ? 0 : iTaken << delta;
        iTaken |= 1;
        iHighest += TUint64(delta);
        return true;
    }
    const TInt behind = -delta;
    if (behind >= KWindow)
        return false;
    const TUint64 bit = TUint64(1) << behind;
    if ((iTaken & bit) != 0)
        return false;
    iTaken |= bit;
    return true;
}

void TRtpReplayWindow::Close() noexcept
{
    // Every number up to iHighest is now refused, while later ones still pass.
    iTaken = ~TUint64(0);
}

TRtpReplayWindow& TRtpReplayTable::For(TUint32 aSsrc) noexcept
{
    TEntry* chosen = &iEntries[0];
    // A match wins, then an unused entry, then the one used longest ago.
    for (TEntry& entry : iEntries) {
        if (entry.iUsed && entry.iSsrc == aSsrc) {
            chosen = &entry;
            break;
        }
        if (!entry.iUsed) {
            if (chosen->iUsed)
                chosen = &entry;
        } else if (chosen->iUsed && entry.iLastUse < chosen->iLastUse) {
            chosen = &entry;
        }
    }
    if (!chosen->iUsed || chosen->iSsrc != aSsrc) {
        *chosen = TEntry();
        chosen->iUsed = true;
        chosen->iSsrc = aSsrc;
    }
    chosen->iLastUse = ++iUses;
    return chosen->iWindow;
}
