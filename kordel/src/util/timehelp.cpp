/*
 * Fills time values from the system clock, capped at KTimeDataMax, or from 20-character UTC text,
 * whose separators and digit groups must all pass before any parsed field is set.
 */
#include "kordel/timehelp.h"

#include <ctime>

TInt CopyTimeDataCapped(STimeData& aDestination, const STimeData& aSource) noexcept
{
    aDestination = aSource;
    if (aDestination.Compare(KTimeDataMax) > 0)
        aDestination = KTimeDataMax;
    // 0 means the result equals KTimeDataMax, whether it was capped or already there.
    return aDestination.Compare(KTimeDataMax) < 0 ? -1 : 0;
}

void SetUniversalTime(STimeData& aTime) noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm fields{};
    gmtime_r(&now.tv_sec, &fields);
    // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 give 2024 and 1.
    const STimeData read(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                         fields.tm_hour, fields.tm_min, fields.tm_sec,
                         TInt32(now.tv_nsec / 1000000));
    CopyTimeDataCapped(aTime, read);
}

namespace {

// The digits of aText from aFirst, aCount of them; -1 for a non-digit.
TInt32 Digits(const TUint8* aText, TInt aFirst, TInt aCount) noexcept
{
    TInt32 value = 0;
    for (TInt i = aFirst; i < aFirst + aCount; ++i) {
        if (aText[i] < '0' || aText[i] > '9')
            return -1;
        value = value * 10 + (aText[i] - '0');
    }
    return value;
}

} // namespace

TBool ParseServerTime(const TDesC8& aText, STimeData& aTime) noexcept
{
    // Reset first, so refused text leaves a default time, not the caller's old one.
    aTime = STimeData();
    constexpr TInt KLength = 20;
    const TUint8* text = aText.Ptr();
    // The length test must come first: it keeps the fixed positions within the text.
    if (aText.Length() != KLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return false;
    const TInt32 fields[6] = {Digits(text, 0, 4),  Digits(text, 5, 2),  Digits(text, 8, 2),
                              Digits(text, 11, 2), Digits(text, 14, 2), Digits(text, 17, 2)};
    for (TInt32 field : fields) {
        if (field < 0)
            return false;
    }
    aTime.Set(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    return true;
}
