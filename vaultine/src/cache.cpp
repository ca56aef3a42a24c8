/*
 * Keeps a fixed number of slots, each empty or holding an adapter the cache owns, with a parallel
 * list of last-use times. Look-ups walk the slots in order and pass a hit through Used, which
 * stamps it with the clock, so Add can evict the entry unused for longest. Adapters handed out by
 * the find methods still belong to the cache and stay valid only until they are evicted or
 * removed.
 */
#include "vaultine/cache.h"

#include <ctime>

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

// Walks all slots, the empty ones included. HasMore looks ahead for a filled slot, so Current may
// still point to a null entry, for example when slot 0 is empty and slot 1 filled; callers must
// check for it.
class CCache::CCacheIterator final : public IIterator<IDataAdapter*>
{
public:
    explicit CCacheIterator(CCache& aCache) noexcept : iCache(aCache) {}
    IDataAdapter** Current() override { return &iCache.iSlots[std::size_t(iPosition)]; }
    bool HasMore() override
    {
        for (TInt i = iPosition; i < iCache.Capacity(); ++i)
            if (iCache.iSlots[std::size_t(i)] != nullptr)
                return true;
        return false;
    }
    void Next() override { ++iPosition; }
    void Release() override { delete this; }

private:
    ~CCacheIterator() override = default;
    CCache& iCache;
    TInt iPosition = 0;
};

TInt64 CCache::SystemSeconds() noexcept
{
    return TInt64(std::time(nullptr));
}

CCache* CCache::NewL(TInt aKeyColumn, TInt aCapacity, TClock aClock)
{
    // Add falls back on slot 0 when nothing is free, so at least one slot must exist.
    if (aCapacity <= 0)
        User::Leave(KErrOverflow);
    THeldPtr<CCache> cache(new CCache(aKeyColumn, aClock));
    cache->iSlots.assign(std::size_t(aCapacity), nullptr);
    cache->iLastUse.assign(std::size_t(aCapacity), aClock());
    return cache.release();
}

CCache::~CCache()
{
    for (IDataAdapter* entry : iSlots)
        if (entry != nullptr)
            entry->Release();
}

IDataAdapter* CCache::Used(TInt aSlot) noexcept
{
    iLastUse[std::size_t(aSlot)] = iClock();
    return iSlots[std::size_t(aSlot)];
}

// Takes ownership of aAdapter in every case. When an equal entry is already held, that entry is
// kept and refreshed and aAdapter is released, so the caller must not use its pointer afterwards.
void CCache::Add(IDataAdapter* aAdapter)
{
    if (aAdapter == nullptr)
        return;
    const TInt count = Capacity();
    for (TInt i = 0; i < count; ++i) {
        if (iSlots[std::size_t(i)] != nullptr && iSlots[std::size_t(i)]->IsEqual(*aAdapter)) {
            Used(i);
            aAdapter->Release();
            return;
        }
    }
    TInt slot = -1;
    for (TInt i = 0; i < count && slot < 0; ++i)
        if (iSlots[std::size_t(i)] == nullptr)
            slot = i;
    if (slot < 0) {
        slot = 0;
        // Only a stamp strictly older than the current time replaces the default of slot 0. With
        // stamps 100, 90, 95 and a clock of 100, slot 1 is evicted; when all were used in the
        // current second, slot 0 goes.
        TInt64 oldest = iClock();
        for (TInt i = 0; i < count; ++i) {
            if (iLastUse[std::size_t(i)] < oldest) {
                oldest = iLastUse[std::size_t(i)];
                slot = i;
            }
        }
        iSlots[std::size_t(slot)]->Release();
    }
    iSlots[std::size_t(slot)] = aAdapter;
    Used(slot);
}

// Releases the first equal entry and empties its slot. The old time stamp may stay, since Add
// fills empty slots before it compares times.
TInt CCache::Remove(IDataAdapter& aAdapter)
{
    for (IDataAdapter*& entry : iSlots) {
        if (entry != nullptr && entry->IsEqual(aAdapter)) {
            entry->Release();
            entry = nullptr;
            return KErrNone;
        }
    }
    return KErrNotFound;
}

IDataAdapter* CCache::FindEqual(IDataAdapter& aAdapter)
{
    for (TInt i = 0; i < Capacity(); ++i)
        if (iSlots[std::size_t(i)] != nullptr && iSlots[std::size_t(i)]->IsEqual(aAdapter))
            return Used(i);
    return nullptr;
}

// Compares integers by value and byte strings by content; a key column of another type never
// matches. Leaves when the entry cannot give its key, which FindByKey traps.
TBool CCache::HasKey(IDataAdapter& aEntry, TFieldValue aKey)
{
    const IDataAdapter::DATATYPE type = aEntry.ColumnType(iKeyColumn);
    if (type != IDataAdapter::EDataInt && type != IDataAdapter::EDataId &&
        type != IDataAdapter::EDataBytes)
        return false;
    TFieldValue value = nullptr;
    if (aEntry.GetField(value, iKeyColumn) != KErrNone)
        User::Leave(KErrNotFound);
    if (type != IDataAdapter::EDataBytes)
        return FieldInt(value) == FieldInt(aKey);
    auto* bytes = static_cast<CKVString*>(value);
    const TBool equal =
        bytes != nullptr && aKey != nullptr && bytes->IsEqual(*static_cast<CKVString*>(aKey));
    // The byte string that GetField handed over is released here, after the comparison; aKey
    // remains the caller's.
    ReleaseFieldValue(type, value);
    return equal;
}

IDataAdapter* CCache::FindByKey(TFieldValue aKey)
{
    for (TInt i = 0; i < Capacity(); ++i) {
        IDataAdapter* entry = iSlots[std::size_t(i)];
        if (entry == nullptr)
            continue;
        TBool found = false;
        // A key that cannot be read ends the search.
        if (TrapLeave([&] { found = HasKey(*entry, aKey); }) != KErrNone)
            return nullptr;
        if (found)
            return Used(i);
    }
    return nullptr;
}

IIterator<IDataAdapter*>* CCache::NewIterator()
{
    return new CCacheIterator(*this);
}
