/*
 * Converts between numbers, text and byte strings: hex, padded decimal, base-128 groups and arrays
 * with one octet per bit, with two helpers that shift bytes inside a buffer. Base-128 data has its
 * most significant group first, 7 bits to an octet; the encoders set the top bit on all octets but
 * the last, and the decoders ignore it. Functions that return a CBufData hand a new buffer to the
 * caller.
 */
#include "kvcommon/numconv.h"

#include <cstring>
#include <memory>

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/numtext.h"

namespace {

// Five groups of 7 bits are enough for 32; when five are given, only the low 4 bits of the first
// survive the shifts.
constexpr TInt KMaxBase128Octets = 5;

} // namespace

char HexDigit(TUint8 aByte, TBool aHigh) noexcept
{
    const TUint8 nibble = aHigh ? TUint8(aByte >> 4) : TUint8(aByte & 0x0F);
    return "0123456789ABCDEF"[nibble];
}

TBool BytesToHex(const TUint8* aData, TInt aLength, char* aText, TInt aTextLength) noexcept
{
    // The text size must match exactly, and no terminator is written.
    if (aLength < 0 || TInt64(aTextLength) != 2 * TInt64(aLength))
        return false;
    for (TInt i = 0; i < aLength; ++i) {
        *aText++ = HexDigit(aData[i], true);
        *aText++ = HexDigit(aData[i], false);
    }
    return true;
}

TBool BytesToHexSpaced(const TUint8* aData, TInt aLength, char* aText,
                       TInt aTextLength) noexcept
{
    // Three octets need 8 characters, two spaces included. An empty input is refused.
    if (aLength <= 0 || TInt64(aTextLength) != 3 * TInt64(aLength) - 1)
        return false;
    for (TInt i = 0; i < aLength; ++i) {
        if (i > 0)
            *aText++ = ' ';
        *aText++ = HexDigit(aData[i], true);
        *aText++ = HexDigit(aData[i], false);
    }
    return true;
}

CBufData* FormatDecimalL(TUint64 aValue, TUint8 aFill, TInt aWidth)
{
    TUint8 digits[KMaxDecimalDigits];
    const TInt count = FormatDecimalDigits(aValue, digits);
    // A value wider than aWidth is not cut: 42 with width 5 and fill '0' gives 00042, and 12345
    // with width 3 stays 12345.
    const TInt length = aWidth > count ? aWidth : count;
    CBufData* text = CBufData::NewL(length);
    TUint8* out = text->Ptr();
    std::memset(out, aFill, std::size_t(length - count));
    std::memcpy(out + (length - count), digits, std::size_t(count));
    return text;
}

// aValue is written only on success; empty text succeeds with 0.
TBool ParseDecimal(const TUint8* aText, TInt aLength, TUint64& aValue) noexcept
{
    TUint64 value = 0;
    for (TInt i = 0; i < aLength; ++i) {
        const TUint8 c = aText[i];
        if (c < '0' || c > '9')
            return false;
        const TUint64 digit = TUint64(c - '0');
        // Tests value * 10 + digit against the maximum without overflowing: after
        // 1844674407370955161 a 5 is accepted and a 6 refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    aValue = value;
    return true;
}

TUint32 Base128Decode(const TUint8* aData, TInt aLength)
{
    if (aData == nullptr || aLength <= 0)
        return 0;
    if (aLength > KMaxBase128Octets)
        User::Leave(KErrBase128TooLong);
    TUint32 value = 0;
    for (TInt i = 0; i < aLength; ++i)
        value = (value << 7) | (aData[i] & 0x7Fu);
    return value;
}

// 300 is written as 0x82 0x2C and aPosition moves on by 2. If the groups do not fit, -1 is
// returned and neither buffer nor position changes. Zero still takes one group.
TInt Base128EncodeTo(TUint32 aValue, CBufData& aBuffer, TInt& aPosition) noexcept
{
    TInt count = 1;
    for (TUint32 rest = aValue >> 7; rest != 0; rest >>= 7)
        ++count;
    if (aPosition < 0 || TInt64(aPosition) + count > aBuffer.Length())
        return -1;
    TUint8* out = aBuffer.Ptr() + aPosition;
    for (TInt i = count - 1; i >= 0; --i) {
        const TUint8 group = TUint8((aValue >> (7 * i)) & 0x7F);
        *out++ = i > 0 ? TUint8(group | 0x80) : group;
    }
    aPosition += count;
    return count;
}

CBufData* Base128ToBinaryL(const CKVString& aString)
{
    const TInt length = aString.Length();
    if (length <= 0)
        return nullptr;
    const TUint8* in = aString.Ptr();
    // 7 bits per octet, packed from the least significant end.
    const TInt64 size = (TInt64(length) * 7 + 7) / 8;
    std::unique_ptr<TUint8[]> bytes(new TUint8[std::size_t(size)]());
    TInt64 out = size;
    TUint32 accumulator = 0;
    TInt bits = 0;
    // For 0x82 0x2C, 0x2C fills 7 bits and adding 2 << 7 makes 0x12C in 14 bits, so 0x2C is stored
    // last and the remaining 6 bits give 0x01 before it.
    for (TInt i = length - 1; i >= 0; --i) {
        accumulator |= TUint32(in[i] & 0x7F) << bits;
        bits += 7;
        while (bits >= 8) {
            bytes[std::size_t(--out)] = TUint8(accumulator);
            accumulator >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0 && out > 0)
        bytes[std::size_t(--out)] = TUint8(accumulator);
    // Leading zero octets are dropped, but one octet stays for the value zero.
    TInt64 first = 0;
    while (first < size - 1 && bytes[std::size_t(first)] == 0)
        ++first;
    return CBufData::NewFromDataL(bytes.get() + first, TInt(size - first));
}

CBufData* BinaryToBase128L(const CKVString& aString)
{
    const TInt length = aString.Length();
    if (length <= 0)
        return nullptr;
    const TUint8* in = aString.Ptr();
    TInt first = 0;
    while (first < length - 1 && in[first] == 0)
        ++first;
    // Counts significant bits only, so no empty leading group appears: 0x01 0x2C has 8 + 1 = 9
    // bits, which need 2 groups.
    TInt64 bits = TInt64(length - first - 1) * 8;
    for (TUint8 top = in[first]; top != 0; top = TUint8(top >> 1))
        ++bits;
    if (bits == 0)
        bits = 1; // zero is one group
    const TInt64 groups = (bits + 6) / 7;
    // Bit k of the number, counted from the least significant end.
    auto bitAt = [&](TInt64 k) -> TUint8 {
        const TInt64 byte = length - 1 - k / 8;
        return byte >= first ? TUint8((in[byte] >> (k % 8)) & 1) : TUint8(0);
    };
    CBufData* result = CBufData::NewL(TInt(groups));
    TUint8* out = result->Ptr();
    for (TInt64 g = 0; g < groups; ++g) {
        TUint8 group = 0;
        for (TInt b = 6; b >= 0; --b)
            group = TUint8((group << 1) | bitAt(7 * g + b));
        out[groups - 1 - g] = g == 0 ? group : TUint8(group | 0x80);
    }
    return result;
}

// The least significant bit comes first: 5 gives 1, 0, 1 and then 29 zeros.
CBufData* IntToBitsL(TUint32 aValue)
{
    CBufData* bits = CBufData::NewL(32);
    for (TInt i = 0; i < 32; ++i)
        bits->Ptr()[i] = TUint8((aValue >> i) & 1u);
    return bits;
}

TUint32 BitsToInt(const CKVString& aString) noexcept
{
    // Octets past 32 are ignored, since a shift by 32 or more is undefined; missing ones count as
    // zero bits.
    const TInt count = aString.Length() < 32 ? aString.Length() : 32;
    TUint32 value = 0;
    for (TInt i = 0; i < count; ++i) {
        if (aString.Ptr()[i] != 0)
            value |= 1u << i;
    }
    return value;
}

TInt ByteCount(TUint32 aValue) noexcept
{
    if (aValue < 0x100u)
        return 1;
    if (aValue < 0x10000u)
        return 2;
    if (aValue < 0x1000000u)
        return 3;
    return 4;
}

// The length stays fixed, so the last byte is lost, and the byte at aIndex remains for the caller
// to overwrite: ABCD with index 1 becomes ABBC.
void OpenGap(TInt aIndex, CBufData& aString) noexcept
{
    const TInt length = aString.Length();
    if (aIndex < 0 || aIndex >= length - 1)
        return;
    TUint8* data = aString.Ptr();
    std::memmove(data + aIndex + 1, data + aIndex, std::size_t(length - aIndex - 1));
}

// The last byte stays behind as a duplicate: ABCD with index 1 becomes ACDD. An index at the last
// byte or outside changes nothing.
void CloseGap(TInt aIndex, CBufData& aString) noexcept
{
    const TInt length = aString.Length();
    if (aIndex < 0 || aIndex >= length - 1)
        return;
    TUint8* data = aString.Ptr();
    std::memmove(data + aIndex, data + aIndex + 1, std::size_t(length - aIndex - 1));
}
