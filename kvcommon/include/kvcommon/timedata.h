// The engine's one date-time value and the raw byte-string helpers.
#pragma once

#include <type_traits>

#include "kvcommon/types.h"

// Seven 32-bit fields, year first. The layout crosses library boundaries
// inside envelope payloads, so it must not change. Fields are not validated;
// only the upper cap 2038-01-19 03:14:08.000 is enforced.
struct STimeData
{
    TInt32 iYear = 0;
    TInt32 iMonth = 0;
    TInt32 iDay = 0;
    TInt32 iHour = 0;
    TInt32 iMinute = 0;
    TInt32 iSecond = 0;
    TInt32 iMillisecond = 0;

    constexpr STimeData() noexcept = default;
    STimeData(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour, TInt32 aMinute,
              TInt32 aSecond, TInt32 aMillisecond) noexcept;

    // Sets the first six fields, keeps the millisecond, then caps.
    // Returns -1 when the result is earlier than the cap, 0 when it is the cap.
    TInt Set(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour, TInt32 aMinute,
             TInt32 aSecond) noexcept;

    // -1 earlier, 0 equal, 1 later; field by field as signed values, no
    // normalisation.
    TInt Compare(const STimeData& aOther) const noexcept;

private:
    void Cap() noexcept;
};

static_assert(sizeof(STimeData) == 7 * sizeof(TInt32));
static_assert(std::is_standard_layout_v<STimeData>);

// The cap is one second after 03:14:07, written out rather than derived from
// time_t, which is 64-bit here.
inline constexpr STimeData KTimeDataMax = [] {
    STimeData t;
    t.iYear = 2038;
    t.iMonth = 1;
    t.iDay = 19;
    t.iHour = 3;
    t.iMinute = 14;
    t.iSecond = 8;
    t.iMillisecond = 0;
    return t;
}();

// Byte-string order: bytes unsigned, the shorter of two equal prefixes first.
// A negative first length sorts first (-1); else a negative second gives 1.
TInt CompareBytes(const void* aFirst, TInt aFirstLength, const void* aSecond,
                  TInt aSecondLength) noexcept;

// Zero fill that the optimiser may not drop, for secrets.
void WipeBytes(void* aData, TInt aLength) noexcept;
