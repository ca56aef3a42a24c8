// Block size of a transfer engine, adapted to the measured answer time of
// each block: a quick answer makes the next block larger, a slow one smaller.
#pragma once

#include "kvcommon/types.h"

class TBlockSizer
{
public:
    // Microseconds of a monotonic clock; tests give their own.
    using TClock = TUint64 (*)();
    static TUint64 SteadyMicroseconds() noexcept;

    void Init(TUint32 aMinimum, TUint32 aMaximum, TUint32 aTargetMs,
              TClock aClock = &SteadyMicroseconds) noexcept;
    void Reset() noexcept;
    void Clamp() noexcept;
    void Adjust(TInt32 aPercent) noexcept;
    void StartMeasure(TUint32 aBytes) noexcept;
    // Nothing unless a measurement runs.
    void StopMeasure() noexcept;

    TUint32 BlockSize() const noexcept { return iBlockSize; }
    TUint32 MeasuredBytes() const noexcept { return iMeasuredBytes; }
    TUint32 ElapsedMs() const noexcept { return iElapsedMs; }
    TUint32 MeasurementCount() const noexcept { return iMeasurementCount; }

private:
    enum TMeter : TUint32 { EMeterIdle = 0, EMeterStopped = 1, EMeterRunning = 2 };

    TUint32 iMinimum = 0;
    TUint32 iMaximum = 0;
    TUint32 iTargetMs = 0;
    TUint32 iMeter = EMeterIdle;
    TUint32 iMeasuredBytes = 0;
    TUint64 iStart = 0;
    TUint32 iElapsedMs = 0;
    TUint32 iBlockSize = 0;
    TUint32 iMeasurementCount = 0;
    TClock iClock = &SteadyMicroseconds;
};

// Parallel mode: when the upload answered at most 100 ms slower than the
// download, the upload grows by 10 % and the download shrinks by 10 %.
void BalanceBlockSizes(TBlockSizer& aUp, TBlockSizer& aDown) noexcept;

// The engines' limits and targets.
constexpr TUint32 KMinimumBlock = 4096;
constexpr TUint32 KMaximumBlock = 1048576;
constexpr TUint32 KUploadTargetMs = 2100;
constexpr TUint32 KDownloadTargetMs = 1900;
