// Date-time helpers of the manager over the base library's capped record.
#pragma once

#include "kvcommon/des.h"
#include "kvcommon/timedata.h"

// Copies every field of aSource, then caps aDestination. Returns -1 when the
// copied value is earlier than the cap, 0 when it is the cap or was capped.
TInt CopyTimeDataCapped(STimeData& aDestination, const STimeData& aSource) noexcept;

// Sets aTime to the system clock in UTC, to the millisecond, capped.
void SetUniversalTime(STimeData& aTime) noexcept;

// Reads a server time, "YYYY-MM-DDTHH:MM:SSZ" (20 characters), into aTime,
// capped, millisecond 0. False for any other text, and aTime is then zero.
TBool ParseServerTime(const TDesC8& aText, STimeData& aTime) noexcept;
