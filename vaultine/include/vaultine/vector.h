// The growable array of the storage module: CVector<T> behind ICollection<T>,
// walked with IIterator<T>. Elements are plain values copied as bytes; a
// vector of pointers never releases what they point to.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

// The destructor is protected, so code holding this interface ends an iterator with Release, not
// delete.
template <typename T>
class IIterator
{
public:
    virtual T* Current() = 0;
    virtual bool HasMore() = 0;
    virtual void Next() = 0;
    virtual void Release() = 0;

protected:
    virtual ~IIterator() = default;
};

template <typename T>
class ICollection
{
public:
    virtual IIterator<T>* NewIterator() = 0;
    virtual TInt Count() const = 0;
    virtual void Add(T aElement) = 0;

protected:
    ~ICollection() = default;
};

template <typename T>
class CVector final : public ICollection<T>, public CKVBase
{
    // Reallocate, CopyTo and AppendAll move elements with memcpy, which is only valid for
    // trivially copyable types.
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Refers to the vector without owning it, so the vector must outlive the iterator. It keeps an
    // index, so growing the vector during a walk is allowed, but a pointer from Current dies with
    // the old array.
    class CVectorIterator final : public IIterator<T>
    {
    public:
        explicit CVectorIterator(CVector& aVector) noexcept : iVector(aVector) {}
        T* Current() override { return iVector.At(iPosition); }
        bool HasMore() override { return iPosition < iVector.Count(); }
        void Next() override { ++iPosition; }
        void Release() override { delete this; }

    private:
        ~CVectorIterator() override = default;
        CVector& iVector;
        TInt iPosition = 0;
    };

    // aCount uninitialised elements, room for the smallest multiple of the
    // granularity above aCount.
    static CVector* NewL(TInt aCount, TInt aGranularity)
    {
        THeldPtr<CVector> vector(new CVector(aGranularity));
        const TInt granularity = vector->iGranularity;
        // The extra step leaves spare room even when aCount is an exact multiple: with granularity
        // 4, a count of 5 gives 8 and a count of 8 gives 12.
        vector->iItems = Allocate(TInt64(granularity) * (aCount / granularity + 1));
        vector->iCapacity = granularity * (aCount / granularity + 1);
        vector->iCount = aCount;
        return vector.release();
    }
    ~CVector() override { delete[] iItems; }
    void Release() override { delete this; }

    IIterator<T>* NewIterator() override { return new CVectorIterator(*this); }
    TInt Count() const override { return iCount; }
    void Add(T aElement) override { Append(aElement); }

    void AppendAll(const CVector& aOther)
    {
        if (aOther.iCount == 0)
            return;
        const TInt old = iCount;
        const TInt count = aOther.iCount; // aOther may be this vector
        // Grow may replace iItems, so the source pointer is read only after it. When a vector is
        // appended to itself, the copy then comes from the new array.
        Grow(count);
        std::memcpy(iItems + old, aOther.iItems, sizeof(T) * std::size_t(count));
    }
    // There is no range check: aIndex must lie between 0 and Count() - 1. The pointer holds until
    // the next reallocation.
    T* At(TInt aIndex) noexcept { return iItems + aIndex; }
    const T* At(TInt aIndex) const noexcept { return iItems + aIndex; }
    TInt Set(TInt aIndex, T aElement) noexcept
    {
        iItems[aIndex] = aElement;
        return aIndex;
    }
    // Trims the capacity to the count. The granularity drops to 1, so each Append to a full vector
    // then reallocates for a single element.
    void Compact()
    {
        if (iCount != iCapacity)
            Reallocate(iCount, iCount);
        iGranularity = 1;
    }
    void CopyTo(T* aDestination, TInt aCount) const noexcept
    {
        std::memcpy(aDestination, iItems, sizeof(T) * std::size_t(aCount));
    }
    void Append(T aElement)
    {
        if (iCount == iCapacity)
            Reallocate(TInt64(iCapacity) + iGranularity, iCount);
        iItems[iCount++] = aElement;
    }
    // Elements gained by growing get no value here; the caller must set them.
    void Resize(TInt aCount)
    {
        if (aCount > iCount) {
            Grow(aCount - iCount);
            return;
        }
        // Shrinking reallocates only when the spare room is smaller than the number of elements
        // dropped. With granularity 4, going from 20 of 20 to 7 drops 13 with none spare, so the
        // new capacity is 4 * ((7 + 3) / 4 + 1) = 12.
        if (iCapacity - iCount < iCount - aCount) {
            const TInt64 n = aCount;
            Reallocate(iGranularity * ((n + n % iGranularity) / iGranularity + 1), aCount);
        }
        iCount = aCount;
    }
    // The vector must not be empty. Memory is given back each time the count reaches a multiple of
    // the granularity, which leaves the vector exactly full.
    void RemoveLast()
    {
        --iCount;
        if (iCount % iGranularity == 0)
            Reallocate(iCount, iCount);
    }
    void Grow(TInt aCount)
    {
        if (aCount == 0)
            return;
        const TInt64 m = TInt64(iCount) + aCount;
        // The new capacity is the next multiple of the granularity above m: with granularity 4, 3
        // elements plus 3 give m = 6 and a capacity of 8.
        if (TInt64(iCapacity) - iCount - aCount < 0)
            Reallocate(m + iGranularity - m % iGranularity, iCount);
        iCount = TInt(m);
    }
    // A copy of the elements only: for a vector of pointers, both vectors then point to the same
    // objects, and just one side may release them.
    CVector* CloneL() const
    {
        CVector* copy = NewL(iCount, iGranularity);
        CopyTo(copy->iItems, iCount);
        return copy;
    }
    T* Last() noexcept { return iItems + iCount - 1; }

    TInt Capacity() const noexcept { return iCapacity; }
    TInt Granularity() const noexcept { return iGranularity; }

private:
    explicit CVector(TInt aGranularity) noexcept : iGranularity(aGranularity < 1 ? 1 : aGranularity)
    {}

    // Sizes that do not fit in 32 bits fail like any failed allocation.
    static T* Allocate(TInt64 aCapacity)
    {
        // The limit is on bytes, not elements: an 8-byte element allows at most 268435455 of them.
        if (aCapacity < 0 || aCapacity * TInt64(sizeof(T)) > TInt64(INT32_MAX))
            throw std::bad_alloc();
        return new T[std::size_t(aCapacity)];
    }
    // A new array of aCapacity elements holding the first aKeep ones.
    void Reallocate(TInt64 aCapacity, TInt aKeep)
    {
        // Allocation comes first, so when it throws the old array, count and capacity are still
        // intact.
        T* items = Allocate(aCapacity);
        if (aKeep > 0)
            std::memcpy(items, iItems, sizeof(T) * std::size_t(aKeep));
        delete[] iItems;
        iItems = items;
        iCapacity = TInt(aCapacity);
    }

    TInt iCapacity = 0;
    TInt iGranularity;
    TInt iCount = 0;
    // Null until NewL has allocated, so a vector whose allocation throws can still be destroyed.
    T* iItems = nullptr;
};
