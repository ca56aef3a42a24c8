/*
 * Compares 16-byte identifiers and writes them as text; the null test is a byte comparison with a
 * default-constructed value.
 */
#include "kordel/guid.h"

#include <cstring>

bool TGuid::operator==(const TGuid& aOther) const noexcept
{
    return std::memcmp(iBytes, aOther.iBytes, sizeof(iBytes)) == 0;
}

bool TGuid::IsNull(TInt aValue) const noexcept
{
    // A non-zero argument gives false before the bytes are looked at.
    if (aValue != 0)
        return false;
    return *this == TGuid();
}

HBufC16* TGuid::TextL() const
{
    static constexpr char KDigits[] = "0123456789abcdef";
    // Byte order of the text: the three little-endian words reversed, then
    // the rest as stored.
    static constexpr TInt KOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // Thirty-two digits and four dashes.
    HBufC16* text = HBufC16::NewL(36);
    TPtr16 des = text->Des();
    for (TInt i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            des.Append(TText16('-'));
        // Stored bytes 33 22 11 00 come out as 00112233.
        const TUint8 byte = iBytes[KOrder[i]];
        des.Append(TText16(KDigits[byte >> 4]));
        des.Append(TText16(KDigits[byte & 0x0F]));
    }
    return text;
}
