/*
 * Converts session identifiers between a struct of numbers, a flat array of 16 bytes and
 * hexadecimal text, and draws fresh ones from the kernel's random source. The byte array is the
 * common form: both struct conversions and the text parser use the same order, with the first
 * three numbers least significant byte first, so an identifier read from text equals the one
 * converted from the struct. The functions share no state.
 */
#include <sys/random.h>

#include <cerrno>

#include "kordel/textconv.h"
#include "kvcommon/leave.h"
#include "guidtext.h"

TGuid GuidFromWindows(const _T_GUID& aGuid) noexcept
{
    TGuid guid;
    for (TInt i = 0; i < 4; ++i)
        guid.iBytes[i] = TUint8(aGuid.Data1 >> (8 * i));
    guid.iBytes[4] = TUint8(aGuid.Data2);
    guid.iBytes[5] = TUint8(aGuid.Data2 >> 8);
    guid.iBytes[6] = TUint8(aGuid.Data3);
    guid.iBytes[7] = TUint8(aGuid.Data3 >> 8);
    for (TInt i = 0; i < 8; ++i)
        guid.iBytes[8 + i] = aGuid.Data4[i];
    return guid;
}

_T_GUID GuidToWindows(const TGuid& aGuid) noexcept
{
    _T_GUID guid;
    for (TInt i = 0; i < 4; ++i)
        guid.Data1 |= TUint32(aGuid.iBytes[i]) << (8 * i);
    guid.Data2 = TUint16(aGuid.iBytes[4] | aGuid.iBytes[5] << 8);
    guid.Data3 = TUint16(aGuid.iBytes[6] | aGuid.iBytes[7] << 8);
    for (TInt i = 0; i < 8; ++i)
        guid.Data4[i] = aGuid.iBytes[8 + i];
    return guid;
}

TGuid NewGuid()
{
    TGuid guid;
    TInt filled = 0;
    // getrandom may return fewer bytes than asked for, so the loop continues behind those already
    // filled.
    while (filled < TInt(sizeof(guid.iBytes))) {
        const ssize_t got = getrandom(guid.iBytes + filled, sizeof(guid.iBytes) - size_t(filled), 0);
        if (got < 0) {
            // A signal before any byte arrived is no failure; the same request is repeated.
            if (errno == EINTR)
                continue;
            User::Leave(KErrGeneral);
        }
        filled += TInt(got);
    }
    // Version 4 in the high nibble of the third number, variant 10 in the
    // first byte of the last eight.
    guid.iBytes[7] = TUint8((guid.iBytes[7] & 0x0f) | 0x40);
    // Keeps the low six bits and forces the top two: 0xff becomes 0xbf and 0x00 becomes 0x80.
    guid.iBytes[8] = TUint8((guid.iBytes[8] & 0x3f) | 0x80);
    return guid;
}

namespace {

TInt HexDigit(TText16 aUnit) noexcept
{
    if (aUnit >= u'0' && aUnit <= u'9')
        return aUnit - u'0';
    if (aUnit >= u'a' && aUnit <= u'f')
        return aUnit - u'a' + 10;
    if (aUnit >= u'A' && aUnit <= u'F')
        return aUnit - u'A' + 10;
    return -1;
}

} // namespace

TGuid ParseGuidText(const TDesC16& aText)
{
    // Only the exact 8-4-4-4-12 form is read: a shorter or malformed text
    // gives the null identifier rather than digits read past its end.
    static constexpr TInt KLength = 36;
    // Maps each byte pair of the text to its place: 00112233-4455-6677 is stored as 33 22 11 00 55
    // 44 77 66.
    static constexpr TInt KOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    TGuid guid;
    if (aText.Length() != KLength)
        return TGuid();
    const TText16* text = aText.Ptr();
    TInt position = 0;
    for (TInt i = 0; i < 16; ++i) {
        if (position == 8 || position == 13 || position == 18 || position == 23) {
            if (text[position] != u'-')
                return TGuid();
            ++position;
        }
        const TInt high = HexDigit(text[position]);
        // The length check keeps this in bounds: the last pair is at 34 and 35.
        const TInt low = HexDigit(text[position + 1]);
        if (high < 0 || low < 0)
            return TGuid();
        guid.iBytes[KOrder[i]] = TUint8(high << 4 | low);
        position += 2;
    }
    return guid;
}
