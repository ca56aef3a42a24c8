// The platform's arrays. Element access and removal check the index and
// leave KErrIndexOutOfRange; appending a null pointer leaves KErrArgument;
// growing past 0x7fffffff elements leaves KErrTooBig. A failed append or
// insert leaves the array as it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tardel/base.h"

namespace NTardel {

constexpr std::size_t KMaxArrayCount = 0x7fffffff;

inline void CheckIndexL(TInt aIndex, std::size_t aCount)
{
    if (aIndex < 0 || std::size_t(aIndex) >= aCount)
        User::Leave(KErrIndexOutOfRange);
}

inline void CheckInsertL(TInt aPosition, std::size_t aCount)
{
    if (aCount >= KMaxArrayCount)
        User::Leave(KErrTooBig);
    if (aPosition < 0 || std::size_t(aPosition) > aCount)
        User::Leave(KErrIndexOutOfRange);
}

// Storage and checks shared by the value arrays.
template <typename T>
class TValueStore
{
public:
    TInt Count() const noexcept { return TInt(iItems.size()); }

    T& At(TInt aIndex)
    {
        CheckIndexL(aIndex, iItems.size());
        return iItems[std::size_t(aIndex)];
    }
    const T& At(TInt aIndex) const
    {
        CheckIndexL(aIndex, iItems.size());
        return iItems[std::size_t(aIndex)];
    }
    void InsertL(const T& aItem, TInt aPosition)
    {
        CheckInsertL(aPosition, iItems.size());
        iItems.insert(iItems.begin() + aPosition, aItem);
    }
    void AppendL(const T& aItem) { InsertL(aItem, Count()); }
    void RemoveL(TInt aIndex)
    {
        CheckIndexL(aIndex, iItems.size());
        iItems.erase(iItems.begin() + aIndex);
    }
    // Index of the first element equal to aItem, or KErrNotFound.
    TInt Find(const T& aItem) const
    {
        const auto found = std::find(iItems.begin(), iItems.end(), aItem);
        return found == iItems.end() ? KErrNotFound : TInt(found - iItems.begin());
    }
    void Reset() noexcept
    {
        iItems.clear();
        iItems.shrink_to_fit();
    }

    std::vector<T> iItems;
};

} // namespace NTardel

// A handle to an array of pointers. It does not own the objects unless
// ResetAndDestroy is called; Close frees the array itself.
template <typename T>
class RPointerArray
{
public:
    RPointerArray() = default;
    RPointerArray(const RPointerArray&) = delete;
    RPointerArray& operator=(const RPointerArray&) = delete;
    RPointerArray(RPointerArray&&) noexcept = default;
    RPointerArray& operator=(RPointerArray&&) noexcept = default;
    ~RPointerArray() { Close(); }

    TInt Count() const noexcept { return iStore.Count(); }
    T*& operator[](TInt aIndex) { return iStore.At(aIndex); }
    T* const& operator[](TInt aIndex) const { return iStore.At(aIndex); }

    void AppendL(T* aObject) { InsertL(aObject, Count()); }
    void InsertL(T* aObject, TInt aPosition)
    {
        if (aObject == nullptr)
            User::Leave(KErrArgument);
        iStore.InsertL(aObject, aPosition);
    }
    // Error-code forms of AppendL and InsertL.
    TInt Append(T* aObject) noexcept { return TrapLeave([&] { AppendL(aObject); }); }
    TInt Insert(T* aObject, TInt aPosition) noexcept
    {
        return TrapLeave([&] { InsertL(aObject, aPosition); });
    }
    // Takes the pointer out; the object is not deleted.
    void Remove(TInt aIndex) { iStore.RemoveL(aIndex); }
    TInt Find(const T* aObject) const { return iStore.Find(const_cast<T*>(aObject)); }

    void Reset() noexcept { iStore.Reset(); }
    void Close() noexcept { iStore.Reset(); }
    // Deletes every object, then empties the array.
    void ResetAndDestroy() noexcept
    {
        for (T* object : iStore.iItems)
            delete object;
        iStore.Reset();
    }

private:
    NTardel::TValueStore<T*> iStore;
};

// A handle to an array of values.
template <typename T>
class RArray
{
public:
    RArray() = default;
    RArray(const RArray&) = delete;
    RArray& operator=(const RArray&) = delete;
    RArray(RArray&&) noexcept = default;
    RArray& operator=(RArray&&) noexcept = default;
    ~RArray() { Close(); }

    TInt Count() const noexcept { return iStore.Count(); }
    T& operator[](TInt aIndex) { return iStore.At(aIndex); }
    const T& operator[](TInt aIndex) const { return iStore.At(aIndex); }

    void AppendL(const T& aItem) { iStore.AppendL(aItem); }
    void InsertL(const T& aItem, TInt aPosition) { iStore.InsertL(aItem, aPosition); }
    TInt Append(const T& aItem) noexcept { return TrapLeave([&] { AppendL(aItem); }); }
    void Remove(TInt aIndex) { iStore.RemoveL(aIndex); }
    TInt Find(const T& aItem) const { return iStore.Find(aItem); }

    void Reset() noexcept { iStore.Reset(); }
    void Close() noexcept { iStore.Reset(); }

private:
    NTardel::TValueStore<T> iStore;
};

// A heap array of values held in one flat block, grown by the granularity.
template <typename T>
class CArrayFixFlat : public CBase
{
public:
    explicit CArrayFixFlat(TInt aGranularity) : iGranularity(aGranularity > 0 ? aGranularity : 1)
    {
    }

    TInt Count() const noexcept { return iStore.Count(); }
    T& At(TInt aIndex) { return iStore.At(aIndex); }
    const T& At(TInt aIndex) const { return iStore.At(aIndex); }
    T& operator[](TInt aIndex) { return iStore.At(aIndex); }
    const T& operator[](TInt aIndex) const { return iStore.At(aIndex); }

    void AppendL(const T& aItem)
    {
        ReserveForOneMoreL();
        iStore.AppendL(aItem);
    }
    void InsertL(TInt aPosition, const T& aItem)
    {
        ReserveForOneMoreL();
        iStore.InsertL(aItem, aPosition);
    }
    // Removes aCount elements from aIndex; the whole range must exist.
    void Delete(TInt aIndex, TInt aCount = 1)
    {
        if (aCount < 0 || aIndex < 0 || TInt64(aIndex) + aCount > Count())
            User::Leave(KErrIndexOutOfRange);
        iStore.iItems.erase(iStore.iItems.begin() + aIndex,
                            iStore.iItems.begin() + aIndex + aCount);
    }
    TInt Find(const T& aItem) const { return iStore.Find(aItem); }
    void Reset() noexcept { iStore.Reset(); }

private:
    void ReserveForOneMoreL()
    {
        std::vector<T>& items = iStore.iItems;
        if (items.size() == items.capacity() && items.size() < NTardel::KMaxArrayCount)
            items.reserve(std::min(items.size() + std::size_t(iGranularity), NTardel::KMaxArrayCount));
    }

    TInt iGranularity;
    NTardel::TValueStore<T> iStore;
};
