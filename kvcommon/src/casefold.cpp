#include "kvcommon/casefold.h"

namespace {

// A range of capitals folded either by a fixed offset or, for alternating
// capital/small pairs, by setting the low bit (aligned on the capital).
struct TFoldRange
{
    TUint16 iFirst;
    TUint16 iLast;
    TInt16 iDelta;     // used when iPaired is false
    bool iPaired;      // capital at even (or odd, by iFirst) code, small next
};

constexpr TFoldRange KFoldRanges[] = {
    {0x0041, 0x005A, 32, false},
    {0x00C0, 0x00D6, 32, false},
    {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012F, 0, true},
    {0x0132, 0x0137, 0, true},
    {0x0139, 0x0148, 0, true},
    {0x014A, 0x0177, 0, true},
    {0x0179, 0x017E, 0, true},
    {0x0386, 0x0386, 38, false},
    {0x0388, 0x038A, 37, false},
    {0x038C, 0x038C, 64, false},
    {0x038E, 0x038F, 63, false},
    {0x0391, 0x03A1, 32, false},
    {0x03A3, 0x03AB, 32, false},
    {0x0400, 0x040F, 80, false},
    {0x0410, 0x042F, 32, false},
    {0x0460, 0x0481, 0, true},
    {0x048A, 0x04BF, 0, true},
    {0x04C1, 0x04CE, 0, true},
    {0x04D0, 0x052F, 0, true},
    {0x0531, 0x0556, 48, false},
    {0x1E00, 0x1E95, 0, true},
    {0x1EA0, 0x1EFF, 0, true},
    {0xFF21, 0xFF3A, 32, false},
};

} // namespace

TText16 LowerCaseUnit(TText16 aUnit) noexcept
{
    const TUint16 unit = aUnit;
    if (unit < 0x80)
        return LowerCaseByte(TUint8(unit));
    switch (unit) {
    case 0x0130: return u'i';      // capital I with dot above
    case 0x0178: return 0x00FF;    // capital Y with diaeresis
    case 0x04C0: return 0x04CF;    // palochka
    default: break;
    }
    for (const TFoldRange& range : KFoldRanges) {
        if (unit < range.iFirst || unit > range.iLast)
            continue;
        if (!range.iPaired)
            return TText16(unit + range.iDelta);
        // Capitals sit at the same parity as the range's first code.
        return ((unit - range.iFirst) % 2 == 0) ? TText16(unit + 1) : aUnit;
    }
    return aUnit;
}
