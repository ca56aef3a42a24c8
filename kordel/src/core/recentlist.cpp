// The recent list the manager keeps for the client, and the changes the
// services make to it.
#include <utility>

#include "kordel/pttmanager.h"
#include "kordel/recentlistitem.h"

namespace {

// The hang-up bit that ends an item's ongoing mark.
constexpr TUint32 KOngoingEndedBit = 0x10;

} // namespace

// Copies the items first and swaps afterwards, so a leave during copying keeps the old list and
// its key. The copying also lets the caller keep its own items.
void CPttManager::ReplaceRecentListL(const TGuid& aKey,
                                     const RPointerArray<CRecentListItem>& aItems)
{
    ROwnedArray<CRecentListItem> copies;
    NPayload::CopyListL(copies, aItems, [](const CRecentListItem& aItem) {
        return CRecentListItem::NewL(aItem);
    });
    // Exchanges only the array contents; the former items now sit in copies and go out of scope
    // with it.
    std::swap(static_cast<RPointerArray<CRecentListItem>&>(iRecentList),
              static_cast<RPointerArray<CRecentListItem>&>(copies));
    iRecentListKey = aKey;
}

// Several items may share a session, so the loop does not stop at the first match. The client is
// sent the list once, and only if a value really changed.
void CPttManager::SetRecentValueCL(const TGuid& aSession, TUint32 aValue)
{
    TBool changed = false;
    for (TInt i = 0; i < iRecentList.Count(); ++i) {
        CRecentListItem& item = *iRecentList[i];
        if (item.iSession == aSession && item.iValueC != aValue) {
            item.iValueC = aValue;
            changed = true;
        }
    }
    if (changed)
        PttManagerInterface().GetRecentListL(iObserver);
}

void CPttManager::ClearRecentFlagBL(const TGuid& aSession, TUint32 aMask)
{
    // A mask of 0x12 contains the bit and goes on; 0x0F does not and changes nothing.
    if ((aMask & KOngoingEndedBit) == 0)
        return;
    TBool changed = false;
    for (TInt i = 0; i < iRecentList.Count(); ++i) {
        CRecentListItem& item = *iRecentList[i];
        if (item.iSession == aSession && item.iFlagB) {
            item.iFlagB = false;
            changed = true;
        }
    }
    if (changed)
        PttManagerInterface().GetRecentListL(iObserver);
}
