/*
 * Keeps lists of contacts sorted by case-folded address, each list holding its own copies of the
 * items added to it. Client calls enter through XContactBase, which turns narrow text and
 * interface pointers into engine types and passes them to CContactBase, which works on the
 * RContactsMap beneath. iLock has to be recursive, because locked methods call others that lock
 * again. The map has a single cursor, shared by everyone who walks the list, so a walk begins with
 * GetFirst and must not be mixed with another. Status changes are made under the lock and reported
 * to the observer after it.
 */
#include "ombrex/contactlist.h"

#include <memory>
#include <mutex>

#include "kvcommon/casefold.h"
#include "textutil.h"

namespace {
// Only this many leading units of an address count. Two addresses that agree in their first 256
// units are equal to the list, even if their lengths differ.
constexpr TInt KCompareBuffer = 256;
}

// The sign gives the order and the size the one-based place of the first difference. "Bob" against
// "bOx" first differs at index 2, where b is below x, so the result is -3.
TInt CompareContactAddresses(const TContactItem& aFirst, const TContactItem& aSecond) noexcept
{
    // Locale-free folding on both sides, so the order never depends on the
    // machine's settings.
    const TPtrC16 first = aFirst.Address();
    const TPtrC16 second = aSecond.Address();
    const TInt firstLength = first.Length() < KCompareBuffer ? first.Length() : KCompareBuffer;
    const TInt secondLength = second.Length() < KCompareBuffer ? second.Length() : KCompareBuffer;
    const TInt common = firstLength < secondLength ? firstLength : secondLength;
    for (TInt i = 0; i < common; ++i) {
        const TText16 a = LowerCaseUnit(first.Ptr()[i]);
        const TText16 b = LowerCaseUnit(second.Ptr()[i]);
        // Counting from one matters: a difference at index 0 would otherwise return 0 and read as
        // equal.
        if (a != b)
            return a < b ? -(i + 1) : i + 1;
    }
    // Reached when the shorter text is a prefix of the longer, which then sorts later: "ann"
    // against "anna" gives 3 - 4 = -1.
    return firstLength - secondLength;
}

RContactsMap::RContactsMap() : iOrder(&CompareContactAddresses) {}

RContactsMap::~RContactsMap()
{
    // The map owns its items, so they go with it.
    DeleteAll();
}

void RContactsMap::InsertL(TContactItem* aItem)
{
    TInt position = 0;
    // Passing over equal items puts a duplicate behind those already there. With a, b, b, c in the
    // map, another b goes in at index 3.
    while (position < iItems.Count() && iOrder(*aItem, *iItems[position]) >= 0)
        ++position;
    iItems.InsertL(aItem, position);
}

TInt RContactsMap::Find(const TContactItem& aKey) const
{
    // Returns the first match, so among duplicates the oldest is found.
    for (TInt i = 0; i < iItems.Count(); ++i) {
        if (iItems[i] && iOrder(aKey, *iItems[i]) == 0)
            return i;
    }
    return KErrNotFound;
}

// Takes the item out without deleting it; ownership passes to the caller. The index must be valid,
// as it is not checked here.
TContactItem* RContactsMap::Remove(TInt aIndex)
{
    TContactItem* item = iItems[aIndex];
    iItems.Remove(aIndex);
    return item;
}

TContactItem* RContactsMap::First()
{
    iCursor = 0;
    return iItems.Count() ? iItems[0] : nullptr;
}

// Running off the end puts the cursor back to 0 and returns null. A further call would then give
// the item at index 1, so a new walk has to begin with First.
TContactItem* RContactsMap::Next()
{
    ++iCursor;
    if (iCursor >= iItems.Count()) {
        iCursor = 0;
        return nullptr;
    }
    return iItems[iCursor];
}

void RContactsMap::DeleteAll() noexcept
{
    iItems.ResetAndDestroy();
    iCursor = 0;
}

CContactBase::CContactBase(IMOMContactListObserver* aObserver) noexcept
    : iInterface(*this), iObserver(aObserver)
{
}

CContactBase::~CContactBase() = default;

// The order compares whole items, so the address is wrapped in a temporary one to serve as the
// key. It takes no lock itself; its callers hold iLock.
TInt CContactBase::FindIndex(const TDesC16& aAddress)
{
    const TContactItem key(aAddress);
    return iMap.Find(key);
}

void CContactBase::AddCopyL(const TContactItem& aItem)
{
    // The smart pointer owns the copy until the map has taken it, so a failed insertion does not
    // leak it.
    auto copy = std::make_unique<TContactItem>(aItem);
    iMap.InsertL(copy.get());
    copy.release();
}

// There is no test for an address already in the list: adding it twice gives two entries, and
// DeleteItem removes one of them per call.
TInt CContactBase::AddItem(const TContactItem& aItem)
{
    std::lock_guard guard(iLock);
    AddCopyL(aItem);
    return KErrNone;
}

void CContactBase::DeleteItem(const TDesC16& aAddress)
{
    std::lock_guard guard(iLock);
    const TInt index = FindIndex(aAddress);
    if (index >= 0)
        delete iMap.Remove(index);
}

// The result points at the list's own item, not at a copy. It stays valid only until that item is
// deleted or the list is cleared or refilled.
TContactItem* CContactBase::FindByAddress(const TDesC16& aAddress)
{
    std::lock_guard guard(iLock);
    const TInt index = FindIndex(aAddress);
    return index >= 0 ? iMap.At(index) : nullptr;
}

TBool CContactBase::Contains(const TDesC16& aAddress)
{
    return FindByAddress(aAddress) != nullptr;
}

void CContactBase::ClearList()
{
    std::lock_guard guard(iLock);
    iMap.DeleteAll();
}

TUint CContactBase::ItemCount()
{
    std::lock_guard guard(iLock);
    return TUint(iMap.Count());
}

namespace {

TInt Assign(const TContactItem* aFrom, TContactItem& aTo) noexcept
{
    // A null item marks the end of the walk, and aTo then keeps its previous content.
    if (!aFrom)
        return KErrNotFound;
    aTo.Set(*aFrom);
    return KErrNone;
}

} // namespace

TInt CContactBase::GetFirst(TContactItem& aItem)
{
    // The item is copied out while the lock is held, so the caller's copy survives later changes
    // to the list.
    std::lock_guard guard(iLock);
    return Assign(iMap.First(), aItem);
}

TInt CContactBase::GetNext(TContactItem& aItem)
{
    std::lock_guard guard(iLock);
    return Assign(iMap.Next(), aItem);
}

void CContactBase::Copy(CContactBase& aOther)
{
    SetContactsMap(aOther.iMap);
}

void CContactBase::Copy(RPointerArray<TContactItem>& aItems)
{
    std::lock_guard guard(iLock);
    // Locks iLock a second time on the same thread, which works only with a recursive lock.
    ClearList();
    for (TInt i = 0; i < aItems.Count(); ++i)
        AddCopyL(*aItems[i]);
}

void CContactBase::SetContactsMap(const RContactsMap& aMap)
{
    std::lock_guard guard(iLock);
    if (!iMap.IsEmpty())
        ClearList();
    // Each item is duplicated, so the two lists share nothing afterwards.
    for (TInt i = 0; i < aMap.Count(); ++i)
        AddCopyL(*aMap.At(i));
}

void CContactBase::Notify(TContactItem& aItem)
{
    // Read once, so that the test and the call below use the same pointer. A CContactList passes
    // null to its base and so stays silent.
    IMOMContactListObserver* observer = iObserver;
    if (!observer)
        return;
    void* item = nullptr;
    if (aItem.QueryInterface(KContactItemInterfaceId, &item) == KErrNone)
        observer->ContactChanged(static_cast<IMOMContactItem*>(item));
}

// Finds the item, applies aChange under the lock and then notifies once, however many fields were
// changed. An unknown address changes nothing and notifies nobody.
template <typename F>
void CContactBase::ChangeAndNotify(const TDesC16& aAddress, F aChange)
{
    TContactItem* item = nullptr;
    {
        std::lock_guard guard(iLock);
        const TInt index = FindIndex(aAddress);
        if (index < 0)
            return;
        item = iMap.At(index);
        aChange(*item);
    }
    // Outside the lock: the observer may call back into the list.
    Notify(*item);
}

void CContactBase::ProcessStatusChanged(const TDesC16& aAddress, TInt32 aConnection,
                                        TInt32 aPresence, TInt32 aClientType,
                                        TInt32 aLoginMethod, const STimeData& aTime)
{
    ChangeAndNotify(aAddress, [&](TContactItem& aItem) {
        aItem.SetConnectionStatus(aConnection);
        aItem.SetPresenceStatus(aPresence);
        aItem.SetClientType(aClientType);
        aItem.SetLoginMethod(aLoginMethod);
        aItem.SetStatusTime(aTime);
    });
}

void CContactBase::ProcessSessionStatusChangedEx(const TDesC16& aAddress, TInt32 aStatus)
{
    ChangeAndNotify(aAddress, [&](TContactItem& aItem) { aItem.SetUserSessionStatus(aStatus); });
}

// Marks a contact already in the list as joined, with status 1, and renames it. An unknown address
// is not added but gives null, and the observer is not called.
TContactItem* CContactBase::ProcessUserJoined(const TDesC16& aAddress, const TDesC16& aName)
{
    std::lock_guard guard(iLock);
    const TInt index = FindIndex(aAddress);
    if (index < 0)
        return nullptr;
    TContactItem* item = iMap.At(index);
    item->SetUserSessionStatus(1);
    item->SetName(aName);
    return item;
}

// Refreshes only contacts present in both lists; nothing is added or removed. Each lookup takes
// the other list's lock while this one is held.
void CContactBase::UpdateBy(CContactBase& aOther, TInt32 aStatus)
{
    std::lock_guard guard(iLock);
    for (TInt i = 0; i < iMap.Count(); ++i) {
        TContactItem* item = iMap.At(i);
        const TContactItem* source = aOther.FindByAddress(item->Address());
        if (!source)
            continue;
        item->Set(*source);
        // Must follow Set, so that aStatus stands whatever status the source carried.
        item->SetUserSessionStatus(aStatus);
    }
}

TInt CContactBase::XContactBase::QueryInterface(TInt aId, void** aOut)
{
    // For another id aOut is left untouched, so callers preset it or check the result.
    if (aId != KOMContactListInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMContactList*>(this);
    return KErrNone;
}

namespace {

TContactItem& ItemOf(IMOMContactItem* aItem)
{
    // A reference cast throws when the object behind the interface is not a TContactItem, so items
    // of a foreign class are refused.
    return dynamic_cast<TContactItem&>(*aItem->GetBase());
}

IMOMContactItem* InterfaceOf(TContactItem* aItem)
{
    void* out = nullptr;
    // Passing null through lets a failed lookup reach the client as a null interface.
    if (!aItem || aItem->QueryInterface(KContactItemInterfaceId, &out) != KErrNone)
        return nullptr;
    return static_cast<IMOMContactItem*>(out);
}

} // namespace

void CContactBase::XContactBase::AddItem(IMOMContactItem* aItem)
{
    iList.AddItem(ItemOf(aItem));
}

void CContactBase::XContactBase::DeleteItem(const std::string& aAddress)
{
    // The temporary wide text lives until the call has returned, which is long enough because the
    // list uses it only as a search key.
    iList.DeleteItem(NOmText::TWide(aAddress));
}

void CContactBase::XContactBase::ProcessStatusChanged(const std::string& aAddress,
                                                      TInt32 aConnection, TInt32 aPresence,
                                                      TInt32 aClientType, TInt32 aLoginMethod,
                                                      const STimeData& aTime)
{
    iList.ProcessStatusChanged(NOmText::TWide(aAddress), aConnection, aPresence, aClientType,
                               aLoginMethod, aTime);
}

IMOMContactItem* CContactBase::XContactBase::ProcessUserJoined(const std::string& aAddress,
                                                               const std::string& aName)
{
    return InterfaceOf(iList.ProcessUserJoined(NOmText::TWide(aAddress), NOmText::TWide(aName)));
}

void CContactBase::XContactBase::ProcessSessionStatusChangedEx(const std::string& aAddress,
                                                               TInt32 aStatus)
{
    iList.ProcessSessionStatusChangedEx(NOmText::TWide(aAddress), aStatus);
}

IMOMContactItem* CContactBase::XContactBase::FindByAddress(const std::string& aAddress)
{
    return InterfaceOf(iList.FindByAddress(NOmText::TWide(aAddress)));
}

bool CContactBase::XContactBase::Contains(const std::string& aAddress)
{
    return iList.Contains(NOmText::TWide(aAddress));
}

TInt CContactBase::XContactBase::GetFirst(IMOMContactItem* aItem)
{
    return iList.GetFirst(ItemOf(aItem));
}

TInt CContactBase::XContactBase::GetNext(IMOMContactItem* aItem)
{
    return iList.GetNext(ItemOf(aItem));
}

std::vector<IMOMContactItem*> CContactBase::XContactBase::GetAllItems()
{
    std::vector<IMOMContactItem*> items;
    // Moves the shared cursor, so calling this in the middle of a GetFirst and GetNext walk spoils
    // that walk. The pointers returned are the list's own items, not copies.
    for (TContactItem* item = iList.iMap.First(); item; item = iList.iMap.Next()) {
        if (IMOMContactItem* found = InterfaceOf(item))
            items.push_back(found);
    }
    return items;
}

void CContactBase::XContactBase::Copy(IMOMContactList* aOther)
{
    iList.Copy(dynamic_cast<CContactBase&>(*aOther->GetBase()));
}

void CContactBase::XContactBase::UpdateBy(IMOMContactList* aOther, TInt32 aStatus)
{
    iList.UpdateBy(dynamic_cast<CContactBase&>(*aOther->GetBase()), aStatus);
}

CContactList::CContactList() noexcept : CContactBase(nullptr) {}

CContactList::~CContactList() = default;

CContactList* CContactList::NewL()
{
    return new CContactList;
}

CContactList* CContactList::NewL(CContactList& aOther)
{
    auto self = std::unique_ptr<CContactList>(NewL());
    // The new list is held by a smart pointer during the copy, so it is deleted if copying fails.
    self->Copy(aOther);
    return self.release();
}

IVoid* CreateContactList()
{
    return &CContactList::NewL()->Interface();
}

IVoid* CreateContactList(IMOMContactList* aOther)
{
    auto& other = dynamic_cast<CContactList&>(*aOther->GetBase());
    return &CContactList::NewL(other)->Interface();
}

void DeleteContactList(IVoid* aList)
{
    if (!aList)
        return;
    // Deletes through CBase, since the pointer held by the client is only the interface inside the
    // list.
    delete aList->GetBase();
}
