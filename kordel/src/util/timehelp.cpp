#include "kordel/timehelp.h"

#include <ctime>

TInt CopyTimeDataCapped(STimeData& aDestination, const STimeData& aSource) noexcept
{
    aDestination = aSource;
    if (aDestination.Compare(KTimeDataMax) > 0)
        aDestination = KTimeDataMax;
    return aDestination.Compare(KTimeDataMax) < 0 ? -1 : 0;
}

void SetUniversalTime(STimeData& aTime) noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm fields{};
    gmtime_r(&now.tv_sec, &fields);
    const STimeData read(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                         fields.tm_hour, fields.tm_min, fields.tm_sec,
                         TInt32(now.tv_nsec / 1000000));
    CopyTimeDataCapped(aTime, read);
}
