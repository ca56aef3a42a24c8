#include "pkcs1der.h"

#include "kvcommon/leave.h"
#include "pelmar/asymcipher.h"

namespace Pkcs1Der {

namespace {

constexpr TUint8 KTagSequence = 0x30;
constexpr TUint8 KTagInteger = 0x02;

// The INTEGER content: the value's bytes, with a 00 in front when the top
// bit is set; zero is the single byte 00.
TInt IntegerContentSize(const CKVNumber* aNumber)
{
    if (aNumber == nullptr || aNumber->BitLength() == 0)
        return 1;
    return aNumber->ByteLength() + (aNumber->BitLength() % 8 == 0 ? 1 : 0);
}

// Reads a tag byte and a length in short or long form. Any number of length
// bytes is taken; a value beyond what the buffer can hold saturates, so
// callers compare it with what is left.
bool ReadHeader(const TUint8*& aData, TInt& aLeft, TUint8 aTag, TInt64& aLength) noexcept
{
    if (aLeft < 2 || aData[0] != aTag)
        return false;
    const TUint8 first = aData[1];
    aData += 2;
    aLeft -= 2;
    if (first < 0x80) {
        aLength = first;
        return true;
    }
    TInt count = first & 0x7F;
    if (count == 0 || count > aLeft)
        return false;
    TInt64 length = 0;
    for (; count > 0; --count, ++aData, --aLeft) {
        if (length > (TInt64(1) << 40))
            length = TInt64(1) << 40; // far beyond any buffer
        else
            length = (length << 8) | *aData;
    }
    aLength = length;
    return true;
}

} // namespace

TInt LengthFieldSize(TInt aLength) noexcept
{
    if (aLength < 128)
        return 1;
    if (aLength < 256)
        return 2;
    if (aLength < 65536)
        return 3;
    if (aLength < (1 << 24))
        return 4;
    return 5;
}

TInt ElementSize(TInt aContentLength) noexcept
{
    return 1 + LengthFieldSize(aContentLength) + aContentLength;
}

TInt IntegerElementSize(const CKVNumber* aNumber)
{
    return ElementSize(IntegerContentSize(aNumber));
}

TUint8* WriteLength(TUint8* aOut, TInt aLength) noexcept
{
    const TInt size = LengthFieldSize(aLength);
    if (size == 1) {
        *aOut++ = TUint8(aLength);
        return aOut;
    }
    *aOut++ = TUint8(0x80 + size - 1);
    for (TInt shift = 8 * (size - 2); shift >= 0; shift -= 8)
        *aOut++ = TUint8(aLength >> shift);
    return aOut;
}

TUint8* WriteInteger(TUint8* aOut, const CKVNumber* aNumber)
{
    const TInt content = IntegerContentSize(aNumber);
    *aOut++ = KTagInteger;
    aOut = WriteLength(aOut, content);
    if (aNumber == nullptr || aNumber->BitLength() == 0) {
        *aOut++ = 0;
        return aOut;
    }
    const TInt bytes = aNumber->ByteLength();
    if (content > bytes)
        *aOut++ = 0;
    // Straight into the output, so no copy of a secret is left elsewhere.
    CKVNumberImpl::ValueOf(*aNumber).WriteBytesL(aOut, bytes);
    return aOut + bytes;
}

CBufData* EncodeIntegersL(const CKVNumber* const* aNumbers, TInt aCount)
{
    TInt content = 0;
    for (TInt i = 0; i < aCount; ++i)
        content += IntegerElementSize(aNumbers[i]);
    THeldPtr<CBufData> encoding(CBufData::NewL(ElementSize(content)));
    TUint8* out = encoding->Ptr();
    *out++ = KTagSequence;
    out = WriteLength(out, content);
    for (TInt i = 0; i < aCount; ++i)
        out = WriteInteger(out, aNumbers[i]);
    return encoding.release();
}

TInt DecodeIntegers(const TUint8* aData, TInt aLength, TIntegerBytes* aOut, TInt aCount) noexcept
{
    if (aData == nullptr || aLength <= 0)
        return KErrAsymBadKeyEncoding;
    TInt left = aLength;
    TInt64 declared = 0;
    if (!ReadHeader(aData, left, KTagSequence, declared))
        return KErrAsymBadKeyEncoding;
    TInt content = declared < left ? TInt(declared) : left;
    for (TInt i = 0; i < aCount; ++i) {
        TInt64 length = 0;
        if (!ReadHeader(aData, content, KTagInteger, length) || length > content)
            return KErrAsymBadKeyEncoding;
        aOut[i] = {aData, TInt(length)};
        aData += length;
        content -= TInt(length);
    }
    return content == 0 ? KErrNone : KErrAsymBadKeyEncoding;
}

} // namespace Pkcs1Der
