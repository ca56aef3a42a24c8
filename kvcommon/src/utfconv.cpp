/*
 * Converts between UTF-8 and 16-bit units, with one unit for each decoded character, so four-byte
 * UTF-8 forms are refused. Both Buf functions read the capacity from aCount and write the
 * resulting length back to it. With a null output they only count, so a caller can size a buffer
 * first and convert in a second call.
 */
#include "kvcommon/utfconv.h"

namespace {

constexpr bool IsContinuation(TUint8 aByte) noexcept
{
    return (aByte & 0xC0) == 0x80;
}

// Decodes the character at aInput[*aPosition]; advances the position.
TInt DecodeOne(const TUint8* aInput, TInt aLength, TInt* aPosition, TText16* aUnit) noexcept
{
    const TInt at = *aPosition;
    const TUint8 b = aInput[at];
    // Counts the bytes behind the lead byte; each branch tests it before looking ahead, so a
    // character cut off at the end is refused and not read past the input.
    const TInt left = aLength - at - 1;
    if (b < 0x80) {
        *aUnit = b;
        *aPosition = at + 1;
        return KErrNone;
    }
    if (b < 0xC2 || b > 0xEF)
        return KErrUtfMalformed; // a continuation, an overlong C0/C1, or a four-byte form
    if (b < 0xE0) {
        if (left < 1 || !IsContinuation(aInput[at + 1]))
            return KErrUtfMalformed;
        *aUnit = TText16(((b & 0x1F) << 6) | (aInput[at + 1] & 0x3F));
        *aPosition = at + 2;
        return KErrNone;
    }
    if (left < 2 || !IsContinuation(aInput[at + 1]) || !IsContinuation(aInput[at + 2]))
        return KErrUtfMalformed;
    const TUint8 c1 = aInput[at + 1];
    const TUint8 c2 = aInput[at + 2];
    // Refuses three-byte forms of values below 0x800, the surrogates D800 to DFFF, and the values
    // FFFE and FFFF.
    if ((b == 0xE0 && c1 < 0xA0) || (b == 0xED && c1 >= 0xA0) ||
        (b == 0xEF && c1 == 0xBF && c2 >= 0xBE))
        return KErrUtfMalformed;
    *aUnit = TText16(((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
    *aPosition = at + 3;
    return KErrNone;
}

} // namespace

TInt Utf8ToUtf16Buf(const TUint8* aInput, TInt aLength, TText16* aOutput, TInt* aCount) noexcept
{
    if (aInput == nullptr || aCount == nullptr)
        return KErrUtfArgument;
    const TInt capacity = *aCount;
    *aCount = 0;
    TInt position = 0;
    while (position < aLength) {
        // Capacity matters only with a real output buffer. On this or a decoding error *aCount
        // holds the number of units finished before it.
        if (aOutput != nullptr && *aCount >= capacity)
            return KErrUtfNoRoom;
        TText16 unit = 0;
        const TInt result = DecodeOne(aInput, aLength, &position, &unit);
        if (result != KErrNone)
            return result;
        if (aOutput != nullptr)
            aOutput[*aCount] = unit;
        ++*aCount;
    }
    return KErrNone;
}

TInt Utf16ToUtf8Buf(const TText16* aInput, TInt aLength, TUint8* aOutput, TInt* aCount) noexcept
{
    // A missing pointer is refused as in the other direction rather than read.
    if (aInput == nullptr || aCount == nullptr)
        return KErrUtfArgument;
    const TInt capacity = *aCount;
    TInt position = 0;
    for (TInt i = 0; i < aLength; ++i) {
        if (aOutput == nullptr) {
            position += Utf8UnitLength(aInput[i]);
            continue;
        }
        // Tested before the write, so no character is stored in part. Unlike the other direction,
        // a lack of room reports a count of 0.
        if (position + Utf8UnitLength(aInput[i]) > capacity) {
            *aCount = 0;
            return KErrUtfNoRoom;
        }
        AppendUtf8Unit(aInput[i], aOutput, &position);
    }
    *aCount = position;
    return KErrNone;
}

void AppendUtf8Unit(TText16 aUnit, TUint8* aBuffer, TInt* aPosition) noexcept
{
    // There is no room check here, so the caller must have up to three bytes free at *aPosition.
    TUint8* out = aBuffer + *aPosition;
    if (aUnit < 0x80) {
        out[0] = TUint8(aUnit);
    } else if (aUnit < 0x800) {
        out[0] = TUint8(0xC0 | (aUnit >> 6));
        out[1] = TUint8(0x80 | (aUnit & 0x3F));
    } else {
        // For example, 0x20AC is split into 4, 12 and 6 bits of payload and becomes E2 82 AC.
        out[0] = TUint8(0xE0 | (aUnit >> 12));
        out[1] = TUint8(0x80 | ((aUnit >> 6) & 0x3F));
        out[2] = TUint8(0x80 | (aUnit & 0x3F));
    }
    *aPosition += Utf8UnitLength(aUnit);
}
