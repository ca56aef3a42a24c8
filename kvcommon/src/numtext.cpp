/*
 * Reads a run of UTF-16 decimal digits into a 64-bit number, taking every other unit as 0.
 */
#include "kvcommon/numtext.h"

TUint64 ParseDigits16(const TText16* aText, TInt aCount) noexcept
{
    TUint64 value = 0;
    for (TInt i = 0; i < aCount; ++i) {
        const TText16 unit = aText[i];
        const TUint64 digit = (unit >= u'1' && unit <= u'9') ? TUint64(unit - u'0') : 0;
        value = value * 10 + digit;
    }
    return value;
}
