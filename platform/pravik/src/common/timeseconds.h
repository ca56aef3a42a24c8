// A date-time value as seconds since 1970 (UTC), for the certificate and
// signature times OpenSSL takes.
#pragma once

#include <cstdint>
#include <ctime>

#include "kvcommon/timedata.h"

inline std::int64_t SecondsOf(const STimeData& aTime)
{
    std::tm fields{};
    fields.tm_year = aTime.iYear - 1900;
    fields.tm_mon = aTime.iMonth - 1;
    fields.tm_mday = aTime.iDay;
    fields.tm_hour = aTime.iHour;
    fields.tm_min = aTime.iMinute;
    fields.tm_sec = aTime.iSecond;
    return std::int64_t(timegm(&fields));
}
