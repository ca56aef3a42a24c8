/*
 * Converts the content octets of ASN.1 boolean, integer, bit string and time elements to plain
 * values and back. The integer and bit string getters read the octets in place and refuse an unfit
 * length with false or null, while the setters prepare the octets first and hand them to
 * SetOctetsL. Integers of both widths share one pair of helpers. A bit string starts with an octet
 * counting the unused bits at its end, which the methods here split off or put in front.
 */
#include "kvcommon/asn1values.h"
#include "kvcommon/numconv.h"

namespace {

// Minimal two's-complement big-endian octets of a signed number.
void SetSignedValueL(CASN1Prvok& aElement, TInt64 aValue)
{
    TUint8 octets[8];
    for (TInt i = 0; i < 8; ++i)
        octets[i] = TUint8(TUint64(aValue) >> (8 * (7 - i)));
    TInt first = 0;
    // A leading octet goes only while the next one still carries the same sign: 128 stays 00 80,
    // but -128 shrinks to 80. Stopping at index 7 leaves one octet for 0 and -1.
    while (first < 7 && ((octets[first] == 0x00 && (octets[first + 1] & 0x80) == 0) ||
                         (octets[first] == 0xFF && (octets[first + 1] & 0x80) != 0)))
        ++first;
    aElement.SetOctetsL(octets + first, 8 - first);
}

// Big-endian octets, sign-extended from the first one.
TBool GetSignedValue(const CASN1Prvok& aElement, TInt aMaxOctets, TInt64& aValue) noexcept
{
    aValue = 0;
    const TInt length = aElement.ValueLength();
    if (length < 1 || length > aMaxOctets)
        return false;
    const TUint8* octets = aElement.ValuePtr();
    // Starting from all ones keeps a short negative number negative: FF 7F comes out as -129. The
    // work is done unsigned so that the shifts are well defined.
    TUint64 value = (octets[0] & 0x80) != 0 ? ~TUint64(0) : 0;
    for (TInt i = 0; i < length; ++i)
        value = (value << 8) | octets[i];
    aValue = TInt64(value);
    return true;
}

TUint8 ReverseBits(TUint8 aOctet) noexcept
{
    TUint8 reversed = 0;
    for (TInt i = 0; i < 8; ++i)
        reversed = TUint8(reversed | (((aOctet >> i) & 1u) << (7 - i)));
    return reversed;
}

} // namespace

TInt CASN1UniBoolean::CheckValue() const
{
    // Only the two DER octets pass. An octet such as 0x01 fails here, and GetBool reads it as
    // false.
    return ValueLength() == 1 && (ValuePtr()[0] == 0x00 || ValuePtr()[0] == 0xFF) ? 1 : 0;
}

TBool CASN1UniBoolean::GetBool() const noexcept
{
    return ValueLength() > 0 && ValuePtr()[0] == 0xFF;
}

void CASN1UniBoolean::SetBool(TBool aValue)
{
    const TUint8 octet = aValue ? 0xFF : 0x00;
    SetOctetsL(&octet, 1);
}

TInt CASN1UniInteger::CheckValue() const
{
    return ValueLength() >= 1 ? 1 : 0;
}

void CASN1UniInteger::SetInt(TInt32 aValue)
{
    SetSignedValueL(*this, aValue);
}

void CASN1UniInteger::SetInt64(TInt64 aValue)
{
    SetSignedValueL(*this, aValue);
}

TBool CASN1UniInteger::GetInt(TInt32& aValue) const noexcept
{
    TInt64 value = 0;
    // Four octets at most, so the cast below loses nothing. A longer value is refused even if its
    // number is small, and aValue is then 0.
    const TBool ok = GetSignedValue(*this, 4, value);
    aValue = TInt32(value);
    return ok;
}

TBool CASN1UniInteger::GetInt64(TInt64& aValue) const noexcept
{
    return GetSignedValue(*this, 8, aValue);
}

TBool CASN1UniBitString::CheckBits(const TUint8* aValue, TInt aLength) const noexcept
{
    if (aLength < 2)
        return true;
    const TUint8 unused = aValue[0];
    // Recorded before the verdict, so a string that fails the test below still changes
    // iUnusedBits.
    iUnusedBits = unused;
    // The range test comes first and keeps the shift small. With 3 unused bits the mask is 7: a
    // last octet of 0xA8 passes, 0xA4 does not.
    return unused < 8 && (aValue[aLength - 1] & ((1u << unused) - 1u)) == 0;
}

TInt CASN1UniBitString::CheckValue() const
{
    return CheckBits(ValuePtr(), ValueLength()) ? 1 : -1;
}

CBufData* CASN1UniBitString::GetBitsL(TInt& aUnused) const
{
    if (ValueLength() < 2)
        return nullptr;
    aUnused = ValuePtr()[0];
    return CBufData::NewFromDataL(ValuePtr() + 1, ValueLength() - 1);
}

TBool CASN1UniBitString::GetBitsAsInt(TUint32& aWord, TInt& aUnused) const noexcept
{
    const TInt length = ValueLength();
    if (length < 1 || length > 5)
        return false;
    TUint32 word = 0;
    // Bit 0 of a bit string is the top bit of its first octet, so each octet is reversed to make
    // string bit n word bit n. Content 05 A0 gives the word 5.
    for (TInt i = 1; i < length; ++i)
        word |= TUint32(ReverseBits(ValuePtr()[i])) << (8 * (i - 1));
    aWord = word;
    aUnused = ValuePtr()[0];
    return true;
}

TBool CASN1UniBitString::SetBitsL(const TUint8* aBits, TInt aLength, TInt aUnused)
{
    const TInt length = aLength > 0 ? aLength : 0;
    THeldPtr<CBufData> value(CBufData::NewL(1 + length));
    value->Ptr()[0] = TUint8(aUnused);
    value->WriteAt(1, aBits, length);
    // aUnused itself is tested because the stored octet is cut to eight bits, where 256 would look
    // like 0. SetOctetsL runs only after both tests, so refused bits leave the element's octets
    // alone.
    if (aUnused < 0 || aUnused > 0xFF || !CheckBits(value->Ptr(), value->Length()))
        return false;
    SetOctetsL(value->Ptr(), value->Length());
    return true;
}

TBool CASN1UniBitString::SetBitsL(TUint32 aFlags)
{
    TInt bits = 0;
    for (TUint32 rest = aFlags; rest != 0; rest >>= 1)
        ++bits;
    TUint8 octets[4];
    const TInt count = (bits + 7) / 8;
    for (TInt i = 0; i < count; ++i)
        octets[i] = ReverseBits(TUint8(aFlags >> (8 * i)));
    // The string ends at the highest flag set: 0x100 needs 9 bits, hence octets 00 80 with 7
    // unused. The outer remainder turns 8 into 0 for full octets and for no flags at all.
    return SetBitsL(octets, count, (8 - bits % 8) % 8);
}

CBufData* CASN1UniGeneralisedTime::FormatNumberL(TInt aValue) const
{
    if (aValue < 0 || aValue > 9993)
        return nullptr;
    return FormatDecimalL(TUint64(aValue), '0', 4);
}

TBool CASN1UniGeneralisedTime::ReadNumber(TInt& aValue, TInt& aPosition) const noexcept
{
    // The sum is made in 64 bits so that a position near the top of TInt can't wrap round.
    // aPosition moves on only once the four digits have parsed.
    if (ValuePtr() == nullptr || aPosition < 0 || TInt64(aPosition) + 4 > ValueLength())
        return false;
    TUint64 value = 0;
    if (!ParseDecimal(ValuePtr() + aPosition, 4, value))
        return false;
    aValue = TInt(value);
    aPosition += 4;
    return true;
}
