/*
 * Tests a contact list that keeps its items sorted by lower-cased address, first directly and then
 * through its IMOMContactList interface. Both ways share one cursor for walking and the same
 * stored items. Status updates look an item up by address, change it in place and then call the
 * registered observer, while joins and UpdateBy change items by rules of their own. The last tests
 * cover copies made by CreateContactList, which DeleteContactList must free.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "allocfail.h"
#include "kordel/textconv.h"
#include "ombrex/contactlist.h"

namespace {

TContactItem Item(const char16_t* aAddress, TInt32 aSessionStatus = 0)
{
    TContactItem item{TPtrC16(aAddress), TPtrC16(aAddress), 0, 0, aSessionStatus, 1, 0, 0,
                      STimeData(), 0, 0};
    return item;
}

// The walk uses the list's own cursor, so it disturbs any GetFirst and GetNext sequence the caller
// has under way.
std::vector<std::string> Walk(CContactBase& aList)
{
    std::vector<std::string> addresses;
    TContactItem item;
    for (TInt found = aList.GetFirst(item); found == KErrNone; found = aList.GetNext(item))
        addresses.push_back(Utf16ToUtf8String(item.Address()));
    return addresses;
}

// The status is read inside the callback, which shows what the item held at the moment of the
// call. The start value -1 differs from the 0 that a test expects to see. The stored pointers are
// good only while the list keeps the items.
struct TCountingObserver : IMOMContactListObserver
{
    void ContactChanged(IMOMContactItem* aItem) override
    {
        iSeen.push_back(aItem);
        iStatus = aItem->GetUserSessionStatus();
    }
    std::vector<IMOMContactItem*> iSeen;
    TInt32 iStatus = -1;
};

} // namespace

TEST(ContactList, KeepsAddressOrderWithoutRegardToCaseAndEqualsInInsertionOrder)
{
    CContactList list;
    for (const char16_t* address : {u"c", u"a", u"b"})
        list.AddItem(Item(address));
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"a", "b", "c"}));

    // Addresses are stored lower-cased; both stay, the first added is found.
    CContactList names;
    // The two addresses become equal once folded, so the client type is what tells the items
    // apart. Deleting by address takes out one item, the earlier one, and the later one is then
    // found.
    TContactItem first = Item(u"Alice");
    first.SetClientType(1);
    TContactItem second = Item(u"alice");
    second.SetClientType(2);
    names.AddItem(first);
    names.AddItem(second);
    EXPECT_EQ(names.ItemCount(), 2u);
    EXPECT_EQ(names.FindByAddress(TPtrC16(u"ALICE"))->ClientType(), 1);
    names.DeleteItem(TPtrC16(u"ALICE"));
    ASSERT_EQ(names.ItemCount(), 1u);
    EXPECT_EQ(names.FindByAddress(TPtrC16(u"alice"))->ClientType(), 2);

    // Non-ASCII letters fold without a locale.
    CContactList wide;
    wide.AddItem(Item(u"\u00c9mile"));
    EXPECT_TRUE(wide.Contains(TPtrC16(u"\u00e9MILE")));
}

TEST(ContactList, SharedCursor)
{
    CContactList list;
    TContactItem item = Item(u"keep");
    // On an empty list the call fails and leaves the caller's item as it was.
    EXPECT_EQ(list.GetFirst(item), KErrNotFound);
    EXPECT_EQ(Utf16ToUtf8String(item.Address()), "keep");

    for (const char16_t* address : {u"a", u"b", u"c"})
        list.AddItem(Item(address));
    EXPECT_EQ(Walk(list).size(), 3u);
    // After the end was reported the cursor starts over at the second item.
    EXPECT_EQ(list.GetNext(item), KErrNone);
    EXPECT_EQ(Utf16ToUtf8String(item.Address()), "b");

    // The interface's item walk moves the same cursor.
    list.GetFirst(item);
    EXPECT_EQ(list.Interface().GetAllItems().size(), 3u);
    EXPECT_EQ(list.GetNext(item), KErrNone);
    EXPECT_EQ(Utf16ToUtf8String(item.Address()), "b");
}

TEST(ContactList, StatusUpdatesNotifyOnceWithTheListsOwnItem)
{
    CContactList list;
    TCountingObserver observer;
    list.RegisterObserver(&observer);
    list.AddItem(Item(u"alice", 0x13));

    // An unknown address changes nothing and must not reach the observer.
    list.ProcessStatusChanged(TPtrC16(u"nobody"), 1, 2, 3, 4, STimeData());
    EXPECT_TRUE(observer.iSeen.empty());

    list.ProcessSessionStatusChangedEx(TPtrC16(u"ALICE"), 0);
    ASSERT_EQ(observer.iSeen.size(), 1u);
    // The item goes from 0x13 to 0 before the observer runs, so the callback already reads the new
    // value.
    EXPECT_EQ(observer.iStatus, 0);
    // The interface item leads to the very object the list stores, not to a copy of it.
    EXPECT_EQ(observer.iSeen[0]->GetBase(), list.FindByAddress(TPtrC16(u"alice")));

    // The year is already capped to 2038 by the STimeData constructor, so the list receives and
    // stores the capped time.
    STimeData late(2100, 1, 1, 0, 0, 0, 0);
    list.ProcessStatusChanged(TPtrC16(u"alice"), 1, 2, 3, 4, late);
    const TContactItem* alice = list.FindByAddress(TPtrC16(u"alice"));
    EXPECT_EQ(alice->ConnectionStatus(), 1);
    EXPECT_EQ(alice->PresenceStatus(), 2);
    EXPECT_EQ(alice->ClientType(), 3);
    EXPECT_EQ(alice->LoginMethod(), 4);
    EXPECT_EQ(alice->StatusTime().iYear, 2038);
    EXPECT_EQ(observer.iSeen.size(), 2u);

    // A join sets exactly status 1 and the name, and tells nobody.
    TContactItem* joined = list.ProcessUserJoined(TPtrC16(u"alice"), TPtrC16(u"Alice A."));
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->UserSessionStatus(), 1);
    EXPECT_EQ(Utf16ToUtf8String(joined->Name()), "Alice A.");
    EXPECT_EQ(observer.iSeen.size(), 2u);
    // A join for an address that is not in the list gives null.
    EXPECT_EQ(list.ProcessUserJoined(TPtrC16(u"carol"), TPtrC16(u"C")), nullptr);
}

// The observer may call back into the list: it is called outside the lock.
TEST(ContactList, ObserverMayUseTheList)
{
    CContactList list;
    struct : IMOMContactListObserver
    {
        void ContactChanged(IMOMContactItem* aItem) override
        {
            iCount = iList->Interface().ItemCount();
            // This deletes the item behind aItem, so aItem must not be used afterwards. The list
            // in turn must not touch that item once the callback returns.
            iList->Interface().DeleteItem(aItem->GetAddress());
        }
        CContactList* iList = nullptr;
        TUint32 iCount = 0;
    } observer;
    observer.iList = &list;
    list.RegisterObserver(&observer);
    list.AddItem(Item(u"alice"));
    list.ProcessSessionStatusChangedEx(TPtrC16(u"alice"), 2);
    EXPECT_EQ(observer.iCount, 1u);
    EXPECT_EQ(list.ItemCount(), 0u);
}

TEST(ContactList, UpdateByCopiesMatchedItemsAndSetsTheGivenStatus)
{
    CContactList mine;
    mine.AddItem(Item(u"alice", 4));
    mine.AddItem(Item(u"bob", 4));
    CContactList other;
    // The incoming item carries status 0x20, but the status passed to UpdateBy replaces it: alice
    // ends with 9 and takes only her other data from here.
    TContactItem newer = Item(u"ALICE", 0x20);
    newer.SetPresenceStatus(7);
    newer.SetName(TPtrC16(u"Alice"));
    other.AddItem(newer);
    other.AddItem(Item(u"carol"));

    // Only addresses found in both lists are touched. Bob keeps status 4, and carol is not added.
    mine.UpdateBy(other, 9);
    EXPECT_EQ(mine.ItemCount(), 2u);
    const TContactItem* alice = mine.FindByAddress(TPtrC16(u"alice"));
    EXPECT_EQ(alice->PresenceStatus(), 7);
    EXPECT_EQ(Utf16ToUtf8String(alice->Name()), "Alice");
    EXPECT_EQ(alice->UserSessionStatus(), 9);
    EXPECT_EQ(mine.FindByAddress(TPtrC16(u"bob"))->UserSessionStatus(), 4);
    EXPECT_FALSE(mine.Contains(TPtrC16(u"carol")));
}

TEST(ContactList, InterfaceCopiesAndRefusesOtherObjects)
{
    CContactList source;
    source.AddItem(Item(u"b"));
    source.AddItem(Item(u"a"));
    // The copy is owned by the caller and goes back through DeleteContactList, which takes the
    // same IVoid pointer.
    IVoid* copy = CreateContactList(&source.Interface());
    auto* list = static_cast<IMOMContactList*>(copy);
    EXPECT_EQ(list->ItemCount(), 2u);
    ASSERT_NE(list->FindByAddress("A"), nullptr);
    EXPECT_EQ(list->FindByAddress("A")->GetAddress(), "a");
    EXPECT_TRUE(list->Contains("b"));
    // An invalid UTF-8 text is the empty address.
    EXPECT_FALSE(list->Contains("\xff"));
    // Once an item with an empty address is in the list, the same invalid text is found, which
    // shows that it was turned into the empty address and not simply refused.
    source.AddItem(TContactItem());
    EXPECT_TRUE(source.Interface().Contains("\xff"));

    // Implements the whole interface, but its GetBase leads to an object that is not a
    // CContactList. The other methods are stubs that only make the type complete enough to create.
    struct CStranger : CBase, IMOMContactList
    {
        TInt QueryInterface(TInt, void**) override { return KErrNotSupported; }
        CBase* GetBase() override { return this; }
        void AddItem(IMOMContactItem*) override {}
        void DeleteItem(const std::string&) override {}
        void ProcessStatusChanged(const std::string&, TInt32, TInt32, TInt32, TInt32,
                                  const STimeData&) override
        {
        }
        IMOMContactItem* ProcessUserJoined(const std::string&, const std::string&) override
        {
            return nullptr;
        }
        void ProcessSessionStatusChangedEx(const std::string&, TInt32) override {}
        IMOMContactItem* FindByAddress(const std::string&) override { return nullptr; }
        bool Contains(const std::string&) override { return false; }
        void ClearList() override {}
        TInt GetFirst(IMOMContactItem*) override { return -1; }
        TInt GetNext(IMOMContactItem*) override { return -1; }
        TUint32 ItemCount() override { return 0; }
        std::vector<IMOMContactItem*> GetAllItems() override { return {}; }
        void Copy(IMOMContactList*) override {}
        void UpdateBy(IMOMContactList*, TInt32) override {}
        void RegisterObserver(IMOMContactListObserver*) override {}
        IMOMContactListObserver* GetObserver() override { return nullptr; }
    } stranger;
    EXPECT_THROW(list->Copy(&stranger), std::bad_cast);
    // The foreign list is refused before the target is emptied, so both items are still there.
    EXPECT_EQ(list->ItemCount(), 2u);
    DeleteContactList(copy);
    DeleteContactList(nullptr);
}

TEST(ContactList, FailedCopiesLeakNothing)
{
    CContactList source;
    for (const char16_t* address : {u"c", u"a", u"b"})
        source.AddItem(Item(address));
    // Creating and deleting happen in one callable, so a run that succeeds leaves nothing
    // allocated either. The source is filled beforehand, which limits the failures to the copy;
    // with three items one can strike after some are already copied, and those must be freed.
    kvtest::RunWithAllocFailures([&] { DeleteContactList(CreateContactList(&source.Interface())); });
}
