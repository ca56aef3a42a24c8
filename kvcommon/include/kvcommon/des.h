// Descriptors: length-counted strings of 8-bit bytes or UTF-16 units.
//
// This is the only descriptor definition of the engine: the base library,
// the crypto modules and the platform layer all use it. A descriptor reaches
// its length through a pointer, so a TPtr made by HBufC::Des() shares the
// heap buffer's length. Every modifier checks the maximum length first and
// leaves KErrOverflow (-9) without changing anything when the result would
// not fit.
#pragma once

#include <concepts>

#include "kvcommon/types.h"

template <typename T> class TPtrCT;
template <typename T> class TPtrT;

template <typename T>
class TDesCT
{
public:
    using TUnit = T;

    TDesCT(const TDesCT&) = delete;
    TDesCT& operator=(const TDesCT&) = delete;

    TInt Length() const noexcept { return *iLength; }
    const T* Ptr() const noexcept { return iData; }

    // The unit at aIndex; leaves KErrOverflow when aIndex is out of range.
    T AtC(TInt aIndex) const;

    // Views over the first or last min(n, length) units.
    TPtrCT<T> Left(TInt aCount) const noexcept;
    TPtrCT<T> Right(TInt aCount) const noexcept;
    // aCount units from aPosition; leaves KErrOverflow when out of range.
    TPtrCT<T> Mid(TInt aPosition, TInt aCount) const;

    // Unsigned unit order. At the first difference, at position p, gives
    // p + 1 or -(p + 1); on an equal prefix 0, this length + 1 when this one
    // is longer, -(other length + 1) when shorter.
    TInt Compare(const TDesCT& aOther) const noexcept;

    // Start of the last occurrence found by a left-to-right scan that resumes
    // after each match (non-overlapping); -1 when there is none or when
    // either descriptor is empty.
    TInt Find(const TDesCT& aPattern) const noexcept;

protected:
    TDesCT(TInt* aLength, T* aData) noexcept : iLength(aLength), iData(aData) {}
    ~TDesCT() = default;

    TInt* iLength;
    T* iData;
};

template <typename T>
class TPtrCT : public TDesCT<T>
{
public:
    TPtrCT() noexcept : TDesCT<T>(&iOwnLength, nullptr) {}
    TPtrCT(const T* aData, TInt aLength) noexcept
        : TDesCT<T>(&iOwnLength, const_cast<T*>(aData)), iOwnLength(aLength)
    {
    }
    // Zero-terminated text, without its zero; null gives an empty view.
    explicit TPtrCT(const T* aText) noexcept;
    explicit TPtrCT(const char* aText) noexcept
        requires std::same_as<T, TUint8>
        : TPtrCT(reinterpret_cast<const TUint8*>(aText))
    {
    }
    // Same data; the length is taken now.
    TPtrCT(const TDesCT<T>& aDes) noexcept
        : TDesCT<T>(&iOwnLength, const_cast<T*>(aDes.Ptr())), iOwnLength(aDes.Length())
    {
    }
    TPtrCT(const TPtrCT& aOther) noexcept : TPtrCT(static_cast<const TDesCT<T>&>(aOther)) {}
    TPtrCT& operator=(const TPtrCT& aOther) noexcept
    {
        this->iData = aOther.iData;
        iOwnLength = aOther.Length();
        return *this;
    }

private:
    TInt iOwnLength = 0;
};

template <typename T>
class TDesT : public TDesCT<T>
{
public:
    using TDesCT<T>::Ptr;
    T* Ptr() noexcept { return this->iData; }
    TInt MaxLength() const noexcept { return iMaxLength; }

    // TPtr over aCount units from aPosition, length and maximum both aCount.
    // The caller keeps aPosition + aCount within the descriptor's maximum.
    TPtrT<T> MidTPtr(TInt aPosition, TInt aCount) noexcept;

    TDesT& operator=(const TDesCT<T>& aDes)
    {
        Copy(aDes);
        return *this;
    }
    TDesT& operator=(const TDesT& aDes)
    {
        Copy(aDes);
        return *this;
    }

    void Copy(const TDesCT<T>& aDes);
    void Copy(const T* aText);
    void Copy(const T* aData, TInt aLength);
    // Narrows each UTF-16 unit to one byte; units of 256 or more become 0x01.
    void Copy(const TDesCT<TText16>& aDes)
        requires std::same_as<T, TUint8>;

    void Append(const TDesCT<T>& aDes);
    void Append(const T* aData, TInt aLength);
    void Append(T aUnit);
    void AppendFill(T aUnit, TInt aCount);
    void Fill(T aUnit, TInt aLength);
    void FillZ(TInt aLength);
    // Zeroes the current contents; the length stays.
    void FillZ() noexcept;
    void AppendNum(TUint64 aValue);
    void Num(TUint64 aValue);
    // Leaves KErrOverflow when aPosition is beyond the length; aCount is cut
    // to what remains after aPosition.
    void Delete(TInt aPosition, TInt aCount);
    // Locale-independent lower-casing; returns the length.
    TInt LowerCase() noexcept;

    // Unchecked: the caller keeps the length within the maximum.
    void SetLength(TInt aLength) noexcept { *this->iLength = aLength; }
    void SetMax() noexcept { *this->iLength = iMaxLength; }
    void Zero() noexcept { *this->iLength = 0; }

protected:
    TDesT(TInt* aLength, T* aData, TInt aMaxLength) noexcept
        : TDesCT<T>(aLength, aData), iMaxLength(aMaxLength)
    {
    }
    ~TDesT() = default;

private:
    // Leaves unless aNewLength fits between 0 and the maximum.
    void CheckFitsL(TInt64 aNewLength) const;

    TInt iMaxLength;
};

template <typename T> class HBufCT;

template <typename T>
class TPtrT : public TDesT<T>
{
public:
    TPtrT(T* aData, TInt aMaxLength) noexcept : TDesT<T>(&iOwnLength, aData, aMaxLength) {}
    TPtrT(T* aData, TInt aLength, TInt aMaxLength) noexcept
        : TDesT<T>(&iOwnLength, aData, aMaxLength), iOwnLength(aLength)
    {
    }
    // A copy keeps referring to the same heap buffer's length when the source
    // does; otherwise it gets its own length word.
    TPtrT(const TPtrT& aOther) noexcept
        : TDesT<T>(aOther.iLength == &aOther.iOwnLength ? &iOwnLength : aOther.iLength,
                   aOther.iData, aOther.MaxLength()),
          iOwnLength(aOther.Length())
    {
    }
    // Assignment replaces the contents, as for every modifiable descriptor.
    TPtrT& operator=(const TPtrT& aOther)
    {
        this->Copy(aOther);
        return *this;
    }
    using TDesT<T>::operator=;

private:
    friend class HBufCT<T>;
    TPtrT(TInt* aSharedLength, T* aData, TInt aMaxLength) noexcept
        : TDesT<T>(aSharedLength, aData, aMaxLength)
    {
    }

    TInt iOwnLength = 0;
};

// Heap buffer with a fixed maximum. Write to it through Des().
template <typename T>
class HBufCT : public TDesCT<T>
{
public:
    // Empty buffer with room for aMaxLength units (a block of at least one).
    // Leaves KErrOverflow for a negative maximum.
    static HBufCT* NewL(TInt aMaxLength);
    ~HBufCT();

    TPtrT<T> Des() noexcept { return TPtrT<T>(&iOwnLength, this->iData, iMaxLength); }
    TInt MaxLength() const noexcept { return iMaxLength; }

private:
    HBufCT(T* aBlock, TInt aMaxLength) noexcept;

    TInt iMaxLength;
    TInt iOwnLength = 0;
};

using TDesC8 = TDesCT<TUint8>;
using TDesC16 = TDesCT<TText16>;
using TPtrC8 = TPtrCT<TUint8>;
using TPtrC16 = TPtrCT<TText16>;
using TDes8 = TDesT<TUint8>;
using TDes16 = TDesT<TText16>;
using TPtr8 = TPtrT<TUint8>;
using TPtr16 = TPtrT<TText16>;
using HBufC8 = HBufCT<TUint8>;
using HBufC16 = HBufCT<TText16>;

// One character value.
class TChar
{
public:
    constexpr TChar() noexcept = default;
    constexpr TChar(TUint aChar) noexcept : iChar(aChar) {}
    constexpr operator TUint() const noexcept { return iChar; }

private:
    TUint iChar = 0;
};

extern template class TDesCT<TUint8>;
extern template class TDesCT<TText16>;
extern template class TPtrCT<TUint8>;
extern template class TPtrCT<TText16>;
extern template class TDesT<TUint8>;
extern template class TDesT<TText16>;
extern template class HBufCT<TUint8>;
extern template class HBufCT<TText16>;
