// The participants of a session, as call and invite messages carry them,
// and the address comparison that finds them.
#pragma once

#include "kordel/contactitem.h"
#include "kordel/payloadbase.h"

// Told after a list changed.
class MPttItemListObserver
{
public:
    virtual void ItemListChanged() = 0;

protected:
    ~MPttItemListObserver() = default;
};

// Descriptor comparison of lower-cased copies of both addresses: 0 when they
// name the same user.
TInt CompareAddressesL(const TDesC16& aFirst, const TDesC16& aSecond);
// The same test without copies.
bool SameAddress(const TDesC16& aFirst, const TDesC16& aSecond) noexcept;

class CPttItemList final : public CBase
{
public:
    static CPttItemList* NewL();
    static CPttItemList* CloneL(const CPttItemList& aOther);
    ~CPttItemList() override;

    // Replaces every item with a copy of aOther's, then notifies. A failed
    // copy leaves the items copied so far.
    void CopyL(const CPttItemList& aOther);

    TInt Count() const noexcept { return iItems.Count(); }
    // The item at aIndex, or null when aIndex is out of range.
    TContactItem* operator[](TInt aIndex) const noexcept;
    // Takes ownership of aItem (also when the append fails), then notifies.
    void AppendL(TContactItem* aItem);
    // The first item whose address is aAddress ignoring case, or null.
    TContactItem* FindByAddress(const TDesC16& aAddress) const noexcept;

    // Updates the item with aItem's address from aItem under aMask (see
    // TContactItem::Update); without one, a new item is updated and appended.
    void AddOrUpdateL(const TContactItem& aItem, TUint32 aMask);
    // AddOrUpdateL for every item of aOther, in order.
    void MergeL(const CPttItemList& aOther, TUint32 aMask);
    // Updates the known items only: nothing is appended, nobody notified.
    void UpdateL(const CPttItemList& aOther, TUint32 aMask) noexcept;

    // Removes and deletes the last item with aAddress (ignoring case), then
    // notifies; nothing without one.
    void RemoveByAddressL(const TDesC16& aAddress);

    // Not owned; null for none.
    void SetObserver(MPttItemListObserver* aObserver) noexcept { iObserver = aObserver; }

private:
    CPttItemList() = default;
    void Notify();

    ROwnedArray<TContactItem> iItems;
    MPttItemListObserver* iObserver = nullptr;
};
