// A fixed number of data adapters kept in front of a store's back-ends; when
// full, the least recently used one makes room.
#pragma once

#include <vector>

#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"
#include "vaultine/dataadapter.h"
#include "vaultine/vector.h"

class CCache final : public CKVBase
{
public:
    // Seconds since 1970.
    using TClock = TInt64 (*)() noexcept;
    static TInt64 SystemSeconds() noexcept;

    // aCapacity (above 0, else KErrOverflow) empty slots whose last use is
    // now.
    static CCache* NewL(TInt aKeyColumn, TInt aCapacity, TClock aClock = &SystemSeconds);
    // Releases the adapters held.
    ~CCache() override;
    void Release() override { delete this; }

    // Takes aAdapter: an equal entry is only marked used (and aAdapter
    // released); otherwise it fills the first empty slot or replaces the
    // least recently used entry, the lowest slot on a tie. Comparing can
    // leave; the cache is then unchanged and aAdapter still the caller's.
    void Add(IDataAdapter* aAdapter);
    // Releases the first entry equal to aAdapter; 0, or KErrNotFound.
    TInt Remove(IDataAdapter& aAdapter);
    // The first entry equal to aAdapter, marked used; it stays the cache's.
    IDataAdapter* FindEqual(IDataAdapter& aAdapter);
    // The first entry whose key column holds aKey (an integer for int and id
    // columns, a CKVString for byte-string columns), marked used.
    IDataAdapter* FindByKey(TFieldValue aKey);
    // Walks the slots, empty ones included; the caller releases it.
    IIterator<IDataAdapter*>* NewIterator();
    TInt KeyColumn() const noexcept { return iKeyColumn; }
    TInt Capacity() const noexcept { return TInt(iSlots.size()); }

private:
    class CCacheIterator;
    CCache(TInt aKeyColumn, TClock aClock) noexcept : iKeyColumn(aKeyColumn), iClock(aClock) {}
    TBool HasKey(IDataAdapter& aEntry, TFieldValue aKey);
    IDataAdapter* Used(TInt aSlot) noexcept;

    TInt iKeyColumn;
    TClock iClock;
    std::vector<IDataAdapter*> iSlots;
    std::vector<TInt64> iLastUse;
};
