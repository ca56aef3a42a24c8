#include "transfer/blocksizer.h"

#include <chrono>

TUint64 TBlockSizer::SteadyMicroseconds() noexcept
{
    return TUint64(std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

void TBlockSizer::Init(TUint32 aMinimum, TUint32 aMaximum, TUint32 aTargetMs,
                       TClock aClock) noexcept
{
    *this = TBlockSizer();
    iMinimum = aMinimum;
    iMaximum = aMaximum;
    iTargetMs = aTargetMs;
    iClock = aClock;
    Reset();
}

void TBlockSizer::Reset() noexcept
{
    iBlockSize = iMinimum;
    iMeasurementCount = 0;
}

void TBlockSizer::Clamp() noexcept
{
    if (iBlockSize < iMinimum)
        iBlockSize = iMinimum;
    else if (iBlockSize > iMaximum)
        iBlockSize = iMaximum;
}

void TBlockSizer::Adjust(TInt32 aPercent) noexcept
{
    // Blocks stay at most 1 MiB, so the product fits 32 bits for percents of
    // the size used here.
    const TInt32 size = TInt32(iBlockSize);
    iBlockSize = TUint32(size + size * aPercent / 100);
    Clamp();
}

void TBlockSizer::StartMeasure(TUint32 aBytes) noexcept
{
    iMeasuredBytes = aBytes;
    iStart = iClock();
    iMeter = EMeterRunning;
}

void TBlockSizer::StopMeasure() noexcept
{
    if (iMeter != EMeterRunning)
        return;
    iMeter = EMeterStopped;
    ++iMeasurementCount;
    const TUint64 micros = iClock() - iStart;
    iElapsedMs = TUint32(micros) / 1000;
    // An answer within the same millisecond counts as 1 ms, so a fast link
    // takes the largest block rather than dividing by zero.
    const TUint32 elapsed = iElapsedMs == 0 ? 1 : iElapsedMs;
    const TUint64 size = TUint64(iMeasuredBytes) * iTargetMs / elapsed;
    iBlockSize = size > iMaximum ? iMaximum : TUint32(size);
    Clamp();
}

void BalanceBlockSizes(TBlockSizer& aUp, TBlockSizer& aDown) noexcept
{
    const TInt32 d = TInt32(aUp.ElapsedMs() - aDown.ElapsedMs());
    if (d >= 0 && d <= 100) {
        aUp.Adjust(10);
        aDown.Adjust(-10);
    }
}
