// Contact lists: ordered, owning stores of contact items with one observer
// that hears of status changes.
#pragma once

#include <string>
#include <vector>

#include "kordel/contactitem.h"
#include "kordel/criticalsection.h"
#include "ombrex/export.h"
#include "tardel/arrays.h"

// Implemented by whoever wants to hear of changes; a list has room for one observer at a time.
class IMOMContactListObserver
{
public:
    // aItem is the list's own item; valid while the item stays in the list.
    virtual void ContactChanged(IMOMContactItem* aItem) = 0;

protected:
    // Protected and not virtual, so a list cannot delete its observer through this type; the
    // observer's lifetime stays with its owner.
    ~IMOMContactListObserver() = default;
};

// The std::string face of a contact list. CContactBase implements it through a nested adapter, so
// calls made here and calls made on the list class act on the same items.
class IMOMContactList : public IVoid
{
public:
    virtual void AddItem(IMOMContactItem* aItem) = 0;
    virtual void DeleteItem(const std::string& aAddress) = 0;
    virtual void ProcessStatusChanged(const std::string& aAddress, TInt32 aConnection,
                                      TInt32 aPresence, TInt32 aClientType, TInt32 aLoginMethod,
                                      const STimeData& aTime) = 0;
    virtual IMOMContactItem* ProcessUserJoined(const std::string& aAddress,
                                               const std::string& aName) = 0;
    virtual void ProcessSessionStatusChangedEx(const std::string& aAddress, TInt32 aStatus) = 0;
    virtual IMOMContactItem* FindByAddress(const std::string& aAddress) = 0;
    virtual bool Contains(const std::string& aAddress) = 0;
    virtual void ClearList() = 0;
    virtual TInt GetFirst(IMOMContactItem* aItem) = 0;
    virtual TInt GetNext(IMOMContactItem* aItem) = 0;
    virtual TUint32 ItemCount() = 0;
    // The vector holds plain pointers, so destroying it frees no item.
    virtual std::vector<IMOMContactItem*> GetAllItems() = 0;
    virtual void Copy(IMOMContactList* aOther) = 0;
    virtual void UpdateBy(IMOMContactList* aOther, TInt32 aStatus) = 0;
    virtual void RegisterObserver(IMOMContactListObserver* aObserver) = 0;
    virtual IMOMContactListObserver* GetObserver() = 0;

protected:
    // Keeps callers from deleting a list through its interface; a list is given back through
    // DeleteContactList.
    ~IMOMContactList() = default;
};

// Owned items kept in the order of an ordering function; a shared cursor.
class OMBREX_EXPORT RContactsMap
{
public:
    using TOrder = TInt (*)(const TContactItem&, const TContactItem&);

    RContactsMap();
    ~RContactsMap();
    // The map owns its items through plain pointers, so a memberwise copy would leave two maps
    // freeing the same items.
    RContactsMap(const RContactsMap&) = delete;
    RContactsMap& operator=(const RContactsMap&) = delete;

    // Takes the item; on a leave the caller still owns it.
    void InsertL(TContactItem* aItem);
    // The first index whose item the ordering function finds equal to aKey,
    // or KErrNotFound.
    TInt Find(const TContactItem& aKey) const;
    // Takes the item out without deleting it.
    TContactItem* Remove(TInt aIndex);
    // First and Next walk by the one cursor in the map, so a second walk started before the first
    // has ended disturbs it.
    TContactItem* First();
    TContactItem* Next();
    // Does no range check of its own: aIndex has to lie between 0 and Count() - 1, so a result of
    // Find must be tested for KErrNotFound first.
    TContactItem* At(TInt aIndex) const { return iItems[aIndex]; }
    TBool IsEmpty() const noexcept { return iItems.Count() == 0; }
    TInt Count() const noexcept { return iItems.Count(); }
    // Ends the items' lives, whereas Remove hands a single item back to the caller.
    void DeleteAll() noexcept;

private:
    RPointerArray<TContactItem> iItems;
    TInt iCursor = 0;
    // Has no default here, so the constructor must set it before an item is inserted or looked up.
    TOrder iOrder;
};

// Case-insensitive address order of contact items.
TInt CompareContactAddresses(const TContactItem& aFirst, const TContactItem& aSecond) noexcept;

// Holds the contact list itself and works on descriptors and TContactItem. iInterface shows the
// same list as an IMOMContactList, so both faces share the one map, lock and observer.
class OMBREX_EXPORT CContactBase : public CBase
{
public:
    ~CContactBase() override;

    // Takes a const reference, so the caller's item remains the caller's.
    TInt AddItem(const TContactItem& aItem);
    void DeleteItem(const TDesC16& aAddress);
    // The list's own item, or null.
    TContactItem* FindByAddress(const TDesC16& aAddress);
    TBool Contains(const TDesC16& aAddress);
    void ClearList();
    TUint ItemCount();
    TInt GetFirst(TContactItem& aItem);
    TInt GetNext(TContactItem& aItem);
    void Copy(CContactBase& aOther);
    void Copy(RPointerArray<TContactItem>& aItems);
    void SetContactsMap(const RContactsMap& aMap);
    void ProcessStatusChanged(const TDesC16& aAddress, TInt32 aConnection, TInt32 aPresence,
                              TInt32 aClientType, TInt32 aLoginMethod, const STimeData& aTime);
    void ProcessSessionStatusChangedEx(const TDesC16& aAddress, TInt32 aStatus);
    TContactItem* ProcessUserJoined(const TDesC16& aAddress, const TDesC16& aName);
    void UpdateBy(CContactBase& aOther, TInt32 aStatus);
    // Replaces the former observer without deleting it.
    void RegisterObserver(IMOMContactListObserver* aObserver) noexcept { iObserver = aObserver; }
    IMOMContactListObserver* GetObserver() const noexcept { return iObserver; }

    // The interface is a member of the list, so the reference ends with the list and must not be
    // freed by itself.
    IMOMContactList& Interface() noexcept { return iInterface; }

protected:
    // Protected, so a list can only be made through a derived class such as CContactList.
    explicit CContactBase(IMOMContactListObserver* aObserver) noexcept;

private:
    // Adapter that holds no items of its own, only a reference to its list, to which it forwards.
    class XContactBase final : public IMOMContactList
    {
    public:
        explicit XContactBase(CContactBase& aList) noexcept : iList(aList) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        // Gives the list and not the adapter, so code that holds only the interface can get back
        // to the owning object.
        CBase* GetBase() override { return &iList; }
        void AddItem(IMOMContactItem* aItem) override;
        void DeleteItem(const std::string& aAddress) override;
        void ProcessStatusChanged(const std::string& aAddress, TInt32 aConnection,
                                  TInt32 aPresence, TInt32 aClientType, TInt32 aLoginMethod,
                                  const STimeData& aTime) override;
        IMOMContactItem* ProcessUserJoined(const std::string& aAddress,
                                           const std::string& aName) override;
        void ProcessSessionStatusChangedEx(const std::string& aAddress, TInt32 aStatus) override;
        IMOMContactItem* FindByAddress(const std::string& aAddress) override;
        bool Contains(const std::string& aAddress) override;
        // No text or item has to be converted here, so the call passes straight through.
        void ClearList() override { iList.ClearList(); }
        TInt GetFirst(IMOMContactItem* aItem) override;
        TInt GetNext(IMOMContactItem* aItem) override;
        TUint32 ItemCount() override { return iList.ItemCount(); }
        std::vector<IMOMContactItem*> GetAllItems() override;
        void Copy(IMOMContactList* aOther) override;
        void UpdateBy(IMOMContactList* aOther, TInt32 aStatus) override;
        void RegisterObserver(IMOMContactListObserver* aObserver) override
        {
            iList.RegisterObserver(aObserver);
        }
        IMOMContactListObserver* GetObserver() override { return iList.GetObserver(); }

    private:
        CContactBase& iList;
    };

    TInt FindIndex(const TDesC16& aAddress);
    void AddCopyL(const TContactItem& aItem);
    void Notify(TContactItem& aItem);
    template <typename F>
    void ChangeAndNotify(const TDesC16& aAddress, F aChange);

    // Built before iLock and iMap, which works because the adapter's constructor only stores the
    // reference and does not use the list yet.
    XContactBase iInterface;
    // Declared before iMap, so the lock is built first and is still there while the map is
    // destroyed.
    CCriticalSection iLock;
    RContactsMap iMap;
    // Not owned. The observer has to outlive its registration, or be replaced before it goes away.
    IMOMContactListObserver* iObserver;
};

class OMBREX_EXPORT CContactList : public CContactBase
{
public:
    CContactList() noexcept;
    ~CContactList() override;

    static CContactList* NewL();
    // A new list holding copies of aOther's items.
    static CContactList* NewL(CContactList& aOther);
};

// A new client list, as its IMOMContactList.
OMBREX_EXPORT IVoid* CreateContactList();
// A new list with copies of aOther's items.
OMBREX_EXPORT IVoid* CreateContactList(IMOMContactList* aOther);
// Takes the IVoid that the CreateContactList functions return, so the client never has to name the
// list class.
OMBREX_EXPORT void DeleteContactList(IVoid* aList);
