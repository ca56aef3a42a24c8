/*
 * Orders and bounds calendar times, and compares and wipes raw bytes. The STimeData constructor
 * and Set store their fields and then call Cap, which uses Compare to keep the value from passing
 * KTimeDataMax.
 */
#include "kvcommon/timedata.h"

#include <cstring>

STimeData::STimeData(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour, TInt32 aMinute,
                     TInt32 aSecond, TInt32 aMillisecond) noexcept
    : iYear(aYear), iMonth(aMonth), iDay(aDay), iHour(aHour), iMinute(aMinute), iSecond(aSecond),
      iMillisecond(aMillisecond)
{
    Cap();
}

// Returns -1 while the stored time lies below KTimeDataMax and 0 when it has reached it.
// iMillisecond keeps its earlier value unless Cap replaces the whole time.
TInt STimeData::Set(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour, TInt32 aMinute,
                    TInt32 aSecond) noexcept
{
    iYear = aYear;
    iMonth = aMonth;
    iDay = aDay;
    iHour = aHour;
    iMinute = aMinute;
    iSecond = aSecond;
    Cap();
    return Compare(KTimeDataMax) < 0 ? -1 : 0;
}

TInt STimeData::Compare(const STimeData& aOther) const noexcept
{
    const TInt32 mine[] = {iYear, iMonth, iDay, iHour, iMinute, iSecond, iMillisecond};
    const TInt32 theirs[] = {aOther.iYear,   aOther.iMonth,  aOther.iDay,
                             aOther.iHour,   aOther.iMinute, aOther.iSecond,
                             aOther.iMillisecond};
    // The first field that differs decides, so 2023-12-31 sorts before 2024-01-01 although its
    // month and day are larger.
    for (int i = 0; i < 7; ++i) {
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i] ? -1 : 1;
    }
    return 0;
}

void STimeData::Cap() noexcept
{
    if (Compare(KTimeDataMax) > 0)
        *this = KTimeDataMax;
}

TInt CompareBytes(const void* aFirst, TInt aFirstLength, const void* aSecond,
                  TInt aSecondLength) noexcept
{
    if (aFirstLength < 0)
        return -1;
    if (aSecondLength < 0)
        return 1;
    const TInt common = aFirstLength < aSecondLength ? aFirstLength : aSecondLength;
    // With no common bytes memcmp is skipped, so an empty range may come with a null pointer.
    if (common > 0) {
        const int order = std::memcmp(aFirst, aSecond, static_cast<std::size_t>(common));
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    // When the common part is equal, the shorter range sorts first.
    if (aFirstLength == aSecondLength)
        return 0;
    return aFirstLength < aSecondLength ? -1 : 1;
}

void WipeBytes(void* aData, TInt aLength) noexcept
{
    if (aData == nullptr || aLength <= 0)
        return;
    // Unlike memset, never dropped as a dead store before a free.
    explicit_bzero(aData, static_cast<std::size_t>(aLength));
}
