/*
 * Reads, compares and writes the identifier octets of an ASN.1 element. DecodeL parses them
 * through ReadASN1Identifier and keeps the length it found, while NewL stores the shortest length
 * for the number. IsMinimal compares that stored iTagLength with MinimalTagLength, so a decoded
 * tag remembers padding octets that its number alone would not show. EncodeTag works from class,
 * form and number and ignores the stored length.
 */
#include <memory>

#include "kvcommon/asn1tag.h"

namespace {

constexpr TUint8 KLongTagNumber = 0x1F;
constexpr TInt KMaxTagNumberOctets = 5;

// As DER writes it: a number below 31 in the first octet, a larger one in
// as few octets as it needs.
TInt MinimalTagLength(TUint32 aNumber) noexcept
{
    // Number 30 gives 1, 31 gives 2 and 128 gives 3: the lead octet plus one for each started
    // group of seven bits.
    TInt length = 1;
    if (aNumber >= KLongTagNumber) {
        for (TUint32 rest = aNumber; rest != 0; rest >>= 7)
            ++length;
    }
    return length;
}

} // namespace

CASN1TagData* CASN1TagData::NewL(TInt32 aClass, TBool aConstructed, TUint32 aNumber, TInt32 aKind)
{
    CASN1TagData* self = new CASN1TagData;
    self->iClass = TUint8(aClass);
    self->iConstructed = aConstructed;
    self->iNumber = aNumber;
    self->iKind = TInt16(aKind);
    self->TagLength();
    return self;
}

CASN1TagData* CASN1TagData::NewEmptyL()
{
    return new CASN1TagData;
}

void CASN1TagData::Assign(const CASN1TagData& aOther) noexcept
{
    iNumber = aOther.iNumber;
    iKind = aOther.iKind;
    iClass = aOther.iClass;
    iTagLength = aOther.iTagLength;
    iConstructed = aOther.iConstructed;
}

CASN1TagData* CASN1TagData::CloneL() const
{
    CASN1TagData* copy = NewL(iClass, iConstructed, iNumber, iKind);
    // NewL has just set the shortest length; the source's own is put back so that IsMinimal
    // answers alike for both.
    copy->iTagLength = iTagLength;
    return copy;
}

void CASN1TagData::Release()
{
    delete this;
}

TBool CASN1TagData::Matches(TInt32 aClass, TBool aConstructed, TUint32 aNumber) const noexcept
{
    // iKind and iTagLength take no part, so a number read in a longer form than needed still
    // matches.
    return iClass == aClass && iConstructed == aConstructed && iNumber == aNumber;
}

TBool CASN1TagData::Matches(const CASN1TagData& aOther) const noexcept
{
    return Matches(aOther.iClass, aOther.iConstructed, aOther.iNumber);
}

TInt ReadASN1Identifier(const TUint8* aData, TInt aLength, TUint32& aNumber) noexcept
{
    if (aData == nullptr || aLength < 1)
        return 0;
    TUint32 number = aData[0] & 0x1Fu;
    TInt length = 1;
    if (number == KLongTagNumber) {
        number = 0;
        for (;;) {
            // At most five octets may follow the first, enough for 32 bits in groups of seven.
            // Input that ends inside the number gives 0 too.
            if (length > KMaxTagNumberOctets || length >= aLength)
                return 0;
            const TUint8 octet = aData[length++];
            // A number beyond 32 bits would alias onto a small tag.
            if ((number >> 25) != 0)
                return 0;
            number = (number << 7) | (octet & 0x7Fu);
            if ((octet & 0x80) == 0)
                break;
        }
    }
    aNumber = number;
    return length;
}

TBool CASN1TagData::DecodeL(const TUint8* aData, TInt aLength, TInt& aTagLength) noexcept
{
    TUint32 number = 0;
    const TInt length = ReadASN1Identifier(aData, aLength, number);
    // No field and no output has been touched yet, so a failed decode leaves the tag as it was.
    if (length == 0)
        return false;
    iClass = TUint8(aData[0] & 0xC0);
    iConstructed = (aData[0] & 0x20) != 0;
    iNumber = number;
    iTagLength = TUint8(length);
    aTagLength = length;
    ResolveKind();
    return true;
}

TInt CASN1TagData::TagLength() noexcept
{
    // Replaces the length DecodeL stored, after which IsMinimal holds whatever was read.
    iTagLength = TUint8(MinimalTagLength(iNumber));
    return iTagLength;
}

TBool CASN1TagData::IsMinimal() const noexcept
{
    return iTagLength == MinimalTagLength(iNumber);
}

TBool CASN1TagData::EncodeTag(CBufData& aBuffer, TInt& aPosition) const noexcept
{
    TUint8 octets[KASN1MaxTagLength];
    const TUint8 form = iConstructed ? 0x20 : 0x00;
    TInt count = 0;
    if (iNumber < KLongTagNumber) {
        octets[count++] = TUint8(iClass | form | iNumber);
    } else {
        octets[count++] = TUint8(iClass | form | KLongTagNumber);
        TInt groups = 0;
        for (TUint32 rest = iNumber; rest != 0; rest >>= 7)
            ++groups;
        for (TInt i = groups - 1; i >= 0; --i) {
            const TUint8 group = TUint8((iNumber >> (7 * i)) & 0x7F);
            // The high bit says that another octet follows: number 201 with class 0x80, not
            // constructed, becomes 0x9F 0x81 0x49.
            octets[count++] = i > 0 ? TUint8(group | 0x80) : group;
        }
    }
    if (!aBuffer.WriteAt(aPosition, octets, count))
        return false;
    aPosition += count;
    return true;
}
