// Decimal digits of descriptor texts.
#pragma once

#include "kvcommon/types.h"

// Writes the decimal digits of aValue (at least one) to aOutput, which has
// room for KMaxDecimalDigits units, and returns how many were written.
constexpr TInt KMaxDecimalDigits = 20;
template <typename T>
constexpr TInt FormatDecimalDigits(TUint64 aValue, T* aOutput) noexcept
{
    T reversed[KMaxDecimalDigits] = {};
    TInt count = 0;
    do {
        reversed[count++] = T('0' + aValue % 10);
        aValue /= 10;
    } while (aValue != 0);
    for (TInt i = 0; i < count; ++i)
        aOutput[i] = reversed[count - 1 - i];
    return count;
}

// The value of aCount UTF-16 units read as decimal digits; any unit that is
// not a digit counts as 0.
TUint64 ParseDigits16(const TText16* aText, TInt aCount) noexcept;
