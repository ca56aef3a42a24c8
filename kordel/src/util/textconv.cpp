/*
 * Converts text between UTF-16 and UTF-8. Two non-leaving converters do the work: they take the
 * output's capacity through the length argument and hand back the length written, without the
 * closing zero. The descriptor wrappers size a work area for the worst case, convert into it and
 * copy the text up to its first zero into a heap buffer that the caller owns. The std::string
 * forms keep inner zeros and answer a failure with an empty string. Malformed UTF-8 becomes
 * question marks rather than an error.
 */
#include "kordel/textconv.h"

#include <string.h>

#include <memory>

#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"

namespace {

constexpr TUint32 KReplacement = '?';

bool IsHighSurrogate(TUint32 aUnit) noexcept
{
    return aUnit >= 0xD800 && aUnit < 0xDC00;
}

bool IsLowSurrogate(TUint32 aUnit) noexcept
{
    return aUnit >= 0xDC00 && aUnit < 0xE000;
}

// The work-area size of a wrapper, refused when it would not fit a descriptor.
TInt WorkSizeL(TInt aLength, TInt aFactor)
{
    // Worked out in 64 bits so that the product cannot wrap before the check; the extra one is for
    // the closing zero. With factor 6 the longest text accepted is 357913941 units, which gives
    // exactly 0x7fffffff.
    const TInt64 size = TInt64(aLength) * aFactor + 1;
    if (aLength < 0 || size > TInt64(0x7fffffff))
        User::Leave(KErrOverflow);
    return TInt(size);
}

// Decodes the sequence that starts at aSource[0] into aCodePoint and returns
// its byte count, or 0 when the bytes there are not a well-formed sequence.
TInt DecodeSequence(const TUint8* aSource, TInt aRemaining, TUint32& aCodePoint) noexcept
{
    // Read before the count is checked, so the caller must have at least one byte remaining.
    const TUint32 lead = aSource[0];
    if (lead < 0x80) {
        aCodePoint = lead;
        return 1;
    }
    TInt count;
    TUint32 minimum;
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        // The smallest value that needs this many bytes: C0 AF decodes to 0x2F, falls below 0x80
        // and is refused.
        minimum = 0x80;
        aCodePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        minimum = 0x800;
        aCodePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        minimum = 0x10000;
        aCodePoint = lead & 0x07;
    } else {
        // Continuation bytes, and the five- and six-byte forms, which can only
        // carry values beyond U+10FFFF.
        return 0;
    }
    // A sequence cut off by the end of the input is refused before its missing bytes are read.
    if (count > aRemaining)
        return 0;
    for (TInt i = 1; i < count; ++i) {
        const TUint32 next = aSource[i];
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        aCodePoint = (aCodePoint << 6) | (next & 0x3F);
    }
    // Overlong forms would let a checked text smuggle '/' or a zero through.
    if (aCodePoint < minimum || aCodePoint > 0x10FFFF ||
        (aCodePoint >= 0xD800 && aCodePoint < 0xE000))
        return 0;
    return count;
}

// Passwords and PINs are converted here too: the work area is wiped before
// it goes, so that only the result, which its holder wipes, keeps the text.
template <typename T>
class TWorkArea
{
public:
    // The elements start as zero, so the later search for a zero finds one even where nothing was
    // written.
    explicit TWorkArea(TInt aSize) : iData(new T[size_t(aSize)]()), iSize(size_t(aSize)) {}
    // explicit_bzero is used because a compiler may drop an ordinary memset on memory about to be
    // freed.
    ~TWorkArea()
    {
        ::explicit_bzero(iData, iSize * sizeof(T));
        delete[] iData;
    }
    // A copy would free the same block twice.
    TWorkArea(const TWorkArea&) = delete;
    TWorkArea& operator=(const TWorkArea&) = delete;

    T* get() const noexcept { return iData; }

private:
    T* iData;
    size_t iSize;
};

template <typename T>
TInt LengthToZero(const T* aData, TInt aLength) noexcept
{
    TInt length = 0;
    while (length < aLength && aData[length] != 0)
        ++length;
    return length;
}

} // namespace

// Returns 0, or -1 for a null pointer or too little room. On -1 the length argument keeps its old
// value, though part of the output may have been written.
TInt ConvertUtf16ToUtf8(const TText16* aSource, TInt aCount, TUint8* aOutput,
                        TInt* aOutputLength) noexcept
{
    if (!aSource || !aOutput || !aOutputLength)
        return -1;
    const TInt capacity = *aOutputLength;
    TInt written = 0;
    for (TInt i = 0; i < aCount; ++i) {
        TUint32 codePoint = aSource[i];
        // A surrogate without its partner is not replaced: it goes on as a three-byte form, which
        // DecodeSequence refuses. D800 becomes ED A0 80, and converting that back gives three
        // question marks.
        if (IsHighSurrogate(codePoint) && i + 1 < aCount && IsLowSurrogate(aSource[i + 1])) {
            // D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
            codePoint = (codePoint - 0xD800) * 0x400 + (aSource[i + 1] - 0xDC00) + 0x10000;
            ++i;
        }
        // UTF-16 reaches at most U+10FFFF, so four bytes are the longest form.
        TUint8 form[4];
        TInt length;
        if (codePoint < 0x80) {
            form[0] = TUint8(codePoint);
            length = 1;
        } else if (codePoint < 0x800) {
            form[0] = TUint8(0xC0 | (codePoint >> 6));
            length = 2;
        } else if (codePoint < 0x10000) {
            form[0] = TUint8(0xE0 | (codePoint >> 12));
            length = 3;
        } else {
            form[0] = TUint8(0xF0 | (codePoint >> 18));
            length = 4;
        }
        // Filled from the back, six bits at a time; the lead byte had to be taken first because
        // this loop shifts the value away. For 0x20AC the lead is E2, then AC and 82 are stored.
        for (TInt k = length - 1; k > 0; --k) {
            form[k] = TUint8(0x80 | (codePoint & 0x3F));
            codePoint >>= 6;
        }
        // Checked for the whole form, so the output never ends in half a character.
        if (written + length > capacity)
            return -1;
        for (TInt k = 0; k < length; ++k)
            aOutput[written++] = form[k];
    }
    if (written + 1 > capacity)
        return -1;
    aOutput[written] = 0;
    *aOutputLength = written;
    return 0;
}

TInt ConvertUtf8ToUtf16(const TUint8* aSource, TInt aCount, TText16* aOutput,
                        TInt* aOutputLength) noexcept
{
    if (!aSource || !aOutput || !aOutputLength)
        return -1;
    const TInt capacity = *aOutputLength;
    TInt written = 0;
    for (TInt i = 0; i < aCount;) {
        TUint32 codePoint;
        TInt consumed = DecodeSequence(aSource + i, aCount - i, codePoint);
        if (consumed == 0) {
            codePoint = KReplacement;
            // Only one byte is skipped, so that a good character right after a broken sequence
            // survives: E2 82 41 gives two question marks and an A.
            consumed = 1;
        }
        i += consumed;
        if (codePoint > 0xFFFF) {
            if (written + 2 > capacity)
                return -1;
            // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same step:
            // 0x1F600 gives D83D, then DE00.
            aOutput[written++] = TText16((codePoint >> 10) + 0xD7C0);
            aOutput[written++] = TText16((codePoint & 0x3FF) + 0xDC00);
        } else {
            if (written + 1 > capacity)
                return -1;
            aOutput[written++] = TText16(codePoint);
        }
    }
    if (written + 1 > capacity)
        return -1;
    aOutput[written] = 0;
    *aOutputLength = written;
    return 0;
}

HBufC8* Utf16ToUtf8L(const TDesC16& aText)
{
    // More than enough: a single unit takes at most three bytes and a surrogate pair four.
    const TInt size = WorkSizeL(aText.Length(), 6);
    const TWorkArea<TUint8> work(size);
    TInt length = size;
    // The work area always has room, so the encoder cannot fail here.
    ConvertUtf16ToUtf8(aText.Length() ? aText.Ptr() : u"", aText.Length(), work.get(), &length);
    // Has room for the worst case, while its length is that of the text; a zero inside the source
    // cuts the result there.
    HBufC8* result = HBufC8::NewL(size);
    result->Des().Copy(work.get(), LengthToZero(work.get(), size));
    return result;
}

HBufC8* ConvertToUtf8L(const TDesC16& aText)
{
    return Utf16ToUtf8L(aText);
}

// The closing zero is part of the result and counts in its length.
HBufC8* Utf16ToUtf8ZL(const TDesC16& aText)
{
    std::unique_ptr<HBufC8> text(Utf16ToUtf8L(aText));
    HBufC8* result = nullptr;
    // The leave is held back so that the intermediate copy is wiped on failure too, before the
    // error is passed on.
    const TInt error = TrapLeave([&] { result = HBufC8::NewL(text->Length() + 1); });
    if (error == KErrNone) {
        TPtr8 des = result->Des();
        des.Copy(*text);
        des.Append(TUint8(0));
    }
    text->Des().FillZ();
    User::LeaveIfError(error);
    return result;
}

HBufC16* Utf8ToUtf16L(const TDesC8& aBytes)
{
    // A byte yields at most one unit, and a four-byte sequence two, so this always suffices.
    const TInt size = WorkSizeL(aBytes.Length(), 2);
    const TWorkArea<TText16> work(size);
    TInt length = size;
    // The converter refuses a null source even for a count of zero, so empty input still gets a
    // valid address.
    static const TUint8 KEmpty = 0;
    ConvertUtf8ToUtf16(aBytes.Length() ? aBytes.Ptr() : &KEmpty, aBytes.Length(), work.get(),
                       &length);
    HBufC16* result = HBufC16::NewL(size);
    result->Des().Copy(work.get(), LengthToZero(work.get(), size));
    return result;
}

HBufC16* ConvertToUtf16L(const TDesC8& aBytes)
{
    return Utf8ToUtf16L(aBytes);
}

HBufC16* KVStringToUtf16L(const CKVString* aString)
{
    // No string gives no buffer, while an empty string gives an empty one; callers must expect
    // null.
    if (!aString)
        return nullptr;
    std::unique_ptr<HBufC8> bytes(HBufC8::NewL(aString->Length()));
    if (aString->Length() > 0)
        bytes->Des().Copy(aString->Ptr(), aString->Length());
    return Utf8ToUtf16L(*bytes);
}

std::string Utf16ToUtf8String(const TDesC16& aText)
{
    const size_t size = size_t(aText.Length()) * 6 + 1;
    if (size > 0x7fffffff)
        return std::string();
    std::string work(size, '\0');
    TInt length = TInt(size);
    if (ConvertUtf16ToUtf8(aText.Length() ? aText.Ptr() : u"", aText.Length(),
                           reinterpret_cast<TUint8*>(work.data()), &length) != 0)
        return std::string();
    // Cuts off the closing zero and the unused room.
    work.resize(size_t(length));
    return work;
}

std::u16string Utf8ToWide(const std::string& aBytes)
{
    // The limit keeps the size below within a TInt: 0x3fffffff * 2 + 1 is 0x7fffffff.
    if (aBytes.empty() || aBytes.size() > 0x3fffffff)
        return std::u16string();
    const size_t size = aBytes.size() * 2 + 1;
    std::u16string work(size, u'\0');
    TInt length = TInt(size);
    if (ConvertUtf8ToUtf16(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()),
                           work.data(), &length) != 0)
        return std::u16string();
    work.resize(size_t(length));
    return work;
}

HBufC16* CopyTextL(const TDesC16& aText)
{
    HBufC16* copy = HBufC16::NewL(aText.Length());
    copy->Des().Copy(aText);
    return copy;
}

HBufC8* CopyBytesL(const TDesC8& aBytes)
{
    HBufC8* copy = HBufC8::NewL(aBytes.Length());
    copy->Des().Copy(aBytes);
    return copy;
}
