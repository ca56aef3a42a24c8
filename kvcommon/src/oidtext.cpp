/*
 * Turns the text of an object identifier into tag, length and content octets. EncodeOidText reads
 * the arcs in turn with ParseOidArc, packs the first two into one octet and passes each later one
 * to AppendBase128. The content grows in a local buffer, so aOutput stays untouched when a text is
 * refused with 0.
 */
#include "kvcommon/oidtext.h"

#include <cstring>
#include <limits>

namespace {

constexpr TInt KMinOidText = 7;
constexpr TInt KMaxOidText = 64;
// Two octets of the encoding go to the tag and the length.
constexpr TInt KMaxOidContent = KMaxOidEncodingLength - 2;

bool IsSeparator(char aChar) noexcept
{
    return aChar == '.' || aChar == ' ' || aChar == '\t';
}

bool IsDigit(char aChar) noexcept
{
    return aChar >= '0' && aChar <= '9';
}

// Reads one arc at aText[aPos] and the separators behind it. Returns false
// when the arc is missing, overflows 64 bits or is followed by anything but
// separators and the next arc.
bool ParseOidArc(const char* aText, TInt aLength, TInt& aPos, TUint64& aArc) noexcept
{
    if (aPos >= aLength || !IsDigit(aText[aPos]))
        return false;
    TUint64 value = 0;
    while (aPos < aLength && IsDigit(aText[aPos])) {
        const TUint64 digit = TUint64(aText[aPos] - '0');
        // Tested before the multiplication, because value * 10 + digit would otherwise wrap round
        // unnoticed.
        if (value > (std::numeric_limits<TUint64>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++aPos;
    }
    // A run of separators counts as one, and separators at the end of the text are accepted.
    while (aPos < aLength && IsSeparator(aText[aPos]))
        ++aPos;
    if (aPos < aLength && !IsDigit(aText[aPos]))
        return false;
    aArc = value;
    return true;
}

// Base-128 with the fewest octets, top bit on all but the last.
bool AppendBase128(TUint64 aValue, TUint8* aContent, TInt& aLength) noexcept
{
    // 64 bits in groups of seven need at most ten octets.
    TUint8 reversed[10];
    TInt count = 0;
    // The body runs once even for 0, which still needs one octet.
    do {
        reversed[count++] = TUint8(aValue & 0x7F);
        aValue >>= 7;
    } while (aValue != 0);
    if (aLength + count > KMaxOidContent)
        return false;
    // The groups were gathered lowest first, so they go out backwards: 840 is 6 * 128 + 72 and
    // becomes 86 48.
    for (TInt i = count - 1; i >= 0; --i)
        aContent[aLength++] = TUint8(reversed[i] | (i > 0 ? 0x80 : 0));
    return true;
}

} // namespace

TInt EncodeOidText(const char* aText, TInt aLength, TUint8* aOutput) noexcept
{
    if (aText == nullptr || aLength < KMinOidText || aLength > KMaxOidText)
        return 0;
    TInt pos = 0;
    while (pos < aLength && IsSeparator(aText[pos]))
        ++pos;

    TUint64 first = 0;
    TUint64 second = 0;
    if (!ParseOidArc(aText, aLength, pos, first) || !ParseOidArc(aText, aLength, pos, second))
        return 0;
    if (first > 2 || second < 1 || second >= (first < 2 ? 40u : 176u))
        return 0;

    TUint8 content[KMaxOidContent];
    TInt contentLength = 0;
    content[contentLength++] = TUint8(first * 40 + second);
    while (pos < aLength) {
        TUint64 arc = 0;
        if (!ParseOidArc(aText, aLength, pos, arc) || !AppendBase128(arc, content, contentLength))
            return 0;
    }
    // For "1.2.840" the output is 06 03 2A 86 48, and the result is 5.
    aOutput[0] = 0x06;
    aOutput[1] = TUint8(contentLength);
    std::memcpy(aOutput + 2, content, static_cast<std::size_t>(contentLength));
    return contentLength + 2;
}
