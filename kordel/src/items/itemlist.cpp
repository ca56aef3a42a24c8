/*
 * Keeps an owned list of contact items that are found by address without regard to case. Lookups
 * walk the list from the start, and adding, merging and updating all build on that search. The
 * observer, if set, is told when items are added, removed or replaced as a whole, but not when an
 * item already in the list is updated.
 */
#include "kordel/itemlist.h"

#include <memory>

#include "kordel/textconv.h"
#include "kvcommon/casefold.h"

// Gives an order, not just equality, at the price of two temporary copies. It can leave when
// memory runs out, so noexcept code uses SameAddress.
TInt CompareAddressesL(const TDesC16& aFirst, const TDesC16& aSecond)
{
    std::unique_ptr<HBufC16> first(CopyTextL(aFirst));
    std::unique_ptr<HBufC16> second(CopyTextL(aSecond));
    first->Des().LowerCase();
    second->Des().LowerCase();
    return first->Compare(*second);
}

bool SameAddress(const TDesC16& aFirst, const TDesC16& aSecond) noexcept
{
    // Case folding maps one unit to one unit, so texts of different length can never match.
    if (aFirst.Length() != aSecond.Length())
        return false;
    for (TInt i = 0; i < aFirst.Length(); ++i) {
        if (LowerCaseUnit(aFirst.Ptr()[i]) != LowerCaseUnit(aSecond.Ptr()[i]))
            return false;
    }
    return true;
}

CPttItemList* CPttItemList::NewL()
{
    return new CPttItemList;
}

// The unique_ptr frees the half-filled list if copying leaves. The observer is not carried over.
CPttItemList* CPttItemList::CloneL(const CPttItemList& aOther)
{
    std::unique_ptr<CPttItemList> list(NewL());
    list->CopyL(aOther);
    return list.release();
}

CPttItemList::~CPttItemList()
{
    iObserver = nullptr;
}

void CPttItemList::CopyL(const CPttItemList& aOther)
{
    // Without this check, copying a list onto itself would destroy the items it is about to read.
    if (&aOther == this)
        return;
    iItems.ResetAndDestroy();
    // Appends directly to the array, so that the observer hears once, after the last item, and not
    // once per item.
    for (TInt i = 0; i < aOther.Count(); ++i)
        iItems.AppendOwnedL(new TContactItem(*aOther[i]));
    Notify();
}

TContactItem* CPttItemList::operator[](TInt aIndex) const noexcept
{
    return (aIndex >= 0 && aIndex < iItems.Count()) ? iItems[aIndex] : nullptr;
}

// The list takes ownership of aItem. It must not be null, since searches dereference each entry,
// and duplicates are not checked.
void CPttItemList::AppendL(TContactItem* aItem)
{
    iItems.AppendOwnedL(aItem);
    Notify();
}

TContactItem* CPttItemList::FindByAddress(const TDesC16& aAddress) const noexcept
{
    for (TInt i = 0; i < iItems.Count(); ++i) {
        if (SameAddress(iItems[i]->Address(), aAddress))
            return iItems[i];
    }
    return nullptr;
}

void CPttItemList::AddOrUpdateL(const TContactItem& aItem, TUint32 aMask)
{
    if (TContactItem* found = FindByAddress(aItem.Address())) {
        found->Update(&aItem, aMask);
        return;
    }
    auto item = std::make_unique<TContactItem>();
    item->Update(&aItem, aMask);
    AppendL(item.release());
}

void CPttItemList::MergeL(const CPttItemList& aOther, TUint32 aMask)
{
    for (TInt i = 0; i < aOther.Count(); ++i)
        AddOrUpdateL(*aOther[i], aMask);
}

// Unlike MergeL, items missing from this list are passed over and not added.
void CPttItemList::UpdateL(const CPttItemList& aOther, TUint32 aMask) noexcept
{
    for (TInt i = 0; i < aOther.Count(); ++i) {
        const TContactItem& other = *aOther[i];
        if (TContactItem* found = FindByAddress(other.Address()))
            found->Update(&other, aMask);
    }
}

void CPttItemList::RemoveByAddressL(const TDesC16& aAddress)
{
    // Searches from the end and stops at the first hit, so of two equal addresses the later one
    // goes.
    for (TInt i = iItems.Count() - 1; i >= 0; --i) {
        if (SameAddress(iItems[i]->Address(), aAddress)) {
            // aAddress is not read after this, so it may be the removed item's own address.
            delete iItems[i];
            iItems.Remove(i);
            Notify();
            return;
        }
    }
}

void CPttItemList::Notify()
{
    if (iObserver)
        iObserver->ItemListChanged();
}
