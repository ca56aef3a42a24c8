/*
 * Implements counted strings over 8-bit and 16-bit units: read-only views, writable descriptors
 * with a fixed maximum, and a heap buffer that owns its block. The base reads its length through a
 * pointer supplied by the derived type. Methods that can grow the text check the new length before
 * they touch the data, so a leave with KErrOverflow finds the old contents intact, and they store
 * the length last. Left, Right and Mid return views into the same data, which must outlive them.
 */
#include "kvcommon/des.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "kvcommon/casefold.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/numtext.h"

namespace {

// aCount is in units, not bytes. A zero count skips memmove, so null pointers are allowed then,
// and the ranges may overlap, which Delete relies on.
template <typename T>
void CopyUnits(T* aTarget, const T* aSource, TInt aCount) noexcept
{
    if (aCount > 0)
        std::memmove(aTarget, aSource, static_cast<std::size_t>(aCount) * sizeof(T));
}

template <typename T>
TInt TextLength(const T* aText) noexcept
{
    if (aText == nullptr)
        return 0;
    TInt length = 0;
    while (aText[length] != T(0))
        ++length;
    return length;
}

} // namespace

// ---- TDesCT ----

template <typename T>
T TDesCT<T>::AtC(TInt aIndex) const
{
    if (aIndex < 0 || aIndex >= Length())
        User::Leave(KErrOverflow);
    return iData[aIndex];
}

// Out-of-range counts are clamped, whereas Mid leaves: on a 5-unit text Left(9) gives all 5 and
// Left(-1) gives none.
template <typename T>
TPtrCT<T> TDesCT<T>::Left(TInt aCount) const noexcept
{
    const TInt count = aCount < 0 ? 0 : (aCount < Length() ? aCount : Length());
    return TPtrCT<T>(iData, count);
}

template <typename T>
TPtrCT<T> TDesCT<T>::Right(TInt aCount) const noexcept
{
    const TInt count = aCount < 0 ? 0 : (aCount < Length() ? aCount : Length());
    return TPtrCT<T>(iData + (Length() - count), count);
}

template <typename T>
TPtrCT<T> TDesCT<T>::Mid(TInt aPosition, TInt aCount) const
{
    // The sum is taken in 64 bits, so two large values cannot wrap round and pass the check.
    if (aPosition < 0 || aCount < 0 || TInt64(aPosition) + aCount > Length())
        User::Leave(KErrOverflow);
    return TPtrCT<T>(iData + aPosition, aCount);
}

// The sign gives the order, and the size is one more than the index of the first difference: "abc"
// against "abd" gives -3. If one text is a prefix of the other, the size is the longer length plus
// 1, so "ab" against "abc" gives -4. Units compare as unsigned, so bytes from 0x80 up sort after
// ASCII.
template <typename T>
TInt TDesCT<T>::Compare(const TDesCT& aOther) const noexcept
{
    using TUnsigned = std::make_unsigned_t<T>;
    const TInt mine = Length();
    const TInt theirs = aOther.Length();
    const TInt common = mine < theirs ? mine : theirs;
    for (TInt p = 0; p < common; ++p) {
        const TUnsigned a = TUnsigned(iData[p]);
        const TUnsigned b = TUnsigned(aOther.iData[p]);
        if (a != b)
            return a > b ? p + 1 : -(p + 1);
    }
    if (mine == theirs)
        return 0;
    return mine > theirs ? mine + 1 : -(theirs + 1);
}

// Returns the last match found by a scan from the left that jumps past each match. "ab" in "abab"
// gives 2, but "aa" in "aaa" gives 0, as the scan resumes at 2. An empty text or pattern gives -1.
template <typename T>
TInt TDesCT<T>::Find(const TDesCT& aPattern) const noexcept
{
    const TInt length = Length();
    const TInt patternLength = aPattern.Length();
    if (length == 0 || patternLength == 0 || patternLength > length)
        return -1;
    TInt last = -1;
    TInt position = 0;
    while (position + patternLength <= length) {
        if (std::memcmp(iData + position, aPattern.iData,
                        static_cast<std::size_t>(patternLength) * sizeof(T)) == 0) {
            last = position;
            position += patternLength;
        } else {
            ++position;
        }
    }
    return last;
}

// ---- TPtrCT ----

template <typename T>
TPtrCT<T>::TPtrCT(const T* aText) noexcept
    : TDesCT<T>(&iOwnLength, const_cast<T*>(aText)), iOwnLength(TextLength(aText))
{
}

// ---- TDesT ----

template <typename T>
void TDesT<T>::CheckFitsL(TInt64 aNewLength) const
{
    // The parameter has 64 bits so that callers can add two lengths without overflow.
    if (aNewLength < 0 || aNewLength > iMaxLength)
        User::Leave(KErrOverflow);
}

// The range is not checked here, so the caller must keep it inside the data. The view's maximum
// equals its length, so it cannot grow past aCount.
template <typename T>
TPtrT<T> TDesT<T>::MidTPtr(TInt aPosition, TInt aCount) noexcept
{
    return TPtrT<T>(this->iData + aPosition, aCount, aCount);
}

template <typename T>
void TDesT<T>::Copy(const TDesCT<T>& aDes)
{
    Copy(aDes.Ptr(), aDes.Length());
}

template <typename T>
void TDesT<T>::Copy(const T* aText)
{
    Copy(aText, TextLength(aText));
}

template <typename T>
void TDesT<T>::Copy(const T* aData, TInt aLength)
{
    CheckFitsL(aLength);
    CopyUnits(this->iData, aData, aLength);
    *this->iLength = aLength;
}

template <typename T>
void TDesT<T>::Copy(const TDesCT<TText16>& aDes)
    requires std::same_as<T, TUint8>
{
    const TInt length = aDes.Length();
    CheckFitsL(length);
    const TText16* source = aDes.Ptr();
    for (TInt i = 0; i < length; ++i)
        this->iData[i] = source[i] < 0x100 ? TUint8(source[i]) : TUint8(0x01);
    *this->iLength = length;
}

template <typename T>
void TDesT<T>::Append(const TDesCT<T>& aDes)
{
    if constexpr (std::is_same_v<T, TUint8>) {
        // The byte form reports a broken descriptor on standard output.
        int report = 0;
        // Tested in this order so that the length sum is reached only with two non-null pointers.
        if (this->iData == nullptr)
            report = 372;
        else if (aDes.Ptr() == nullptr)
            report = 381;
        else if (TInt64(this->Length()) + aDes.Length() > iMaxLength)
            report = 389;
        if (report != 0) {
            std::printf("\nTDes8::Append == NULL %i", report);
            // Nothing can be written through a null pointer; a null source
            // holding nothing is a no-op, anything else does not fit.
            if (report != 389 && aDes.Length() == 0)
                return;
            User::Leave(KErrOverflow);
        }
    }
    Append(aDes.Ptr(), aDes.Length());
}

template <typename T>
void TDesT<T>::Append(const T* aData, TInt aLength)
{
    // CheckFitsL alone would let a negative count through: 5 + -2 is a valid length of 3.
    if (aLength < 0)
        User::Leave(KErrOverflow);
    const TInt length = this->Length();
    CheckFitsL(TInt64(length) + aLength);
    CopyUnits(this->iData + length, aData, aLength);
    *this->iLength = length + aLength;
}

template <typename T>
void TDesT<T>::Append(T aUnit)
{
    const TInt length = this->Length();
    CheckFitsL(TInt64(length) + 1);
    this->iData[length] = aUnit;
    *this->iLength = length + 1;
}

template <typename T>
void TDesT<T>::AppendFill(T aUnit, TInt aCount)
{
    const TInt length = this->Length();
    if (aCount < 0)
        User::Leave(KErrOverflow);
    CheckFitsL(TInt64(length) + aCount);
    for (TInt i = 0; i < aCount; ++i)
        this->iData[length + i] = aUnit;
    *this->iLength = length + aCount;
}

template <typename T>
void TDesT<T>::Fill(T aUnit, TInt aLength)
{
    CheckFitsL(aLength);
    for (TInt i = 0; i < aLength; ++i)
        this->iData[i] = aUnit;
    *this->iLength = aLength;
}

template <typename T>
void TDesT<T>::FillZ(TInt aLength)
{
    Fill(T(0), aLength);
}

// Clears only the units in use and keeps the length, so there is nothing to check.
template <typename T>
void TDesT<T>::FillZ() noexcept
{
    for (TInt i = 0; i < this->Length(); ++i)
        this->iData[i] = T(0);
}

template <typename T>
void TDesT<T>::AppendNum(TUint64 aValue)
{
    // Must have room for 20 digits, the longest decimal form of a 64-bit value.
    T digits[KMaxDecimalDigits];
    Append(digits, FormatDecimalDigits(aValue, digits));
}

template <typename T>
void TDesT<T>::Num(TUint64 aValue)
{
    T digits[KMaxDecimalDigits];
    Copy(digits, FormatDecimalDigits(aValue, digits));
}

template <typename T>
void TDesT<T>::Delete(TInt aPosition, TInt aCount)
{
    const TInt length = this->Length();
    if (aPosition < 0 || aPosition > length)
        User::Leave(KErrOverflow);
    if (aCount <= 0)
        return;
    // Clamping by subtraction avoids overflow in aPosition + aCount. For "abcdef", Delete(2, 3)
    // moves one unit from index 5 to 2, giving "abf".
    const TInt count = aCount < length - aPosition ? aCount : length - aPosition;
    CopyUnits(this->iData + aPosition, this->iData + aPosition + count,
              length - aPosition - count);
    *this->iLength = length - count;
}

template <typename T>
TInt TDesT<T>::LowerCase() noexcept
{
    const TInt length = this->Length();
    for (TInt i = 0; i < length; ++i) {
        if constexpr (std::is_same_v<T, TUint8>)
            this->iData[i] = LowerCaseByte(this->iData[i]);
        else
            this->iData[i] = LowerCaseUnit(this->iData[i]);
    }
    return length;
}

// ---- HBufCT ----

template <typename T>
HBufCT<T>::HBufCT(T* aBlock, TInt aMaxLength) noexcept
    : TDesCT<T>(&iOwnLength, aBlock), iMaxLength(aMaxLength)
{
}

template <typename T>
HBufCT<T>* HBufCT<T>::NewL(TInt aMaxLength)
{
    if (aMaxLength < 0)
        User::Leave(KErrOverflow);
    // At least one unit is allocated, even for a maximum of 0, and all are zeroed. The unique_ptr
    // frees the block if creating the header throws; it lets go once the buffer owns the block.
    std::unique_ptr<T[]> block(new T[aMaxLength > 0 ? aMaxLength : 1]());
    HBufCT* buffer = new HBufCT(block.get(), aMaxLength);
    block.release();
    return buffer;
}

template <typename T>
HBufCT<T>::~HBufCT()
{
    delete[] this->iData;
}

// The template bodies are in this source file, so other sources can link only against the unit
// types instantiated here.
template class TDesCT<TUint8>;
template class TDesCT<TText16>;
template class TPtrCT<TUint8>;
template class TPtrCT<TText16>;
template class TDesT<TUint8>;
template class TDesT<TText16>;
template class HBufCT<TUint8>;
template class HBufCT<TText16>;
