/*
 * Checks how contacts are compared, collected and merged, and how missed events and recent-list
 * items are read and copied through their interfaces. Address comparison comes first because
 * look-up and merging find items by address, ignoring letter case. The list tests count observer
 * calls to see which changes are announced, and run cloning and appending with failing
 * allocations. The record tests fetch an interface by id, clone through it, then change or destroy
 * the source to show that the copy stands alone.
 */
#include "kordel/itemlist.h"
#include "kordel/missedevent.h"
#include "kordel/recentlistitem.h"

#include <gtest/gtest.h>

#include <memory>

#include "allocfail.h"

namespace {

struct TCountingObserver : MPttItemListObserver
{
    void ItemListChanged() override { ++iCalls; }
    TInt iCalls = 0;
};

// Builds items from an address alone. The list takes over each item it is given, so nothing is
// deleted here.
std::unique_ptr<CPttItemList> ListOf(std::initializer_list<const char16_t*> aAddresses)
{
    std::unique_ptr<CPttItemList> list(CPttItemList::NewL());
    for (const char16_t* address : aAddresses)
        list->AppendL(new TContactItem(TPtrC16(address)));
    return list;
}

TEST(AddressComparison, IgnoresLetterCaseOnly)
{
    // Case folding has to reach beyond ASCII: U+00C9 equals U+00E9, and Cyrillic U+0416 equals
    // U+0436. One extra or different letter makes two addresses differ, and two empty ones are
    // equal.
    struct TCase
    {
        const char16_t* iFirst;
        const char16_t* iSecond;
        bool iSame;
    } cases[] = {
        {u"anna@host", u"ANNA@Host", true},
        {u"\u00c9lise@h\u00f4te", u"\u00e9LISE@H\u00d4TE", true},
        {u"\u0416@host", u"\u0436@host", true},
        {u"anna@host", u"anna@hosts", false},
        {u"anna@host", u"anne@host", false},
        {u"", u"", true},
    };
    for (const auto& c : cases) {
        const TPtrC16 first(c.iFirst), second(c.iSecond);
        // The distance from the start of the array names the failing case, for example 3 for
        // anna@hosts. This works only because c is a reference into the array.
        EXPECT_EQ(c.iSame, CompareAddressesL(first, second) == 0) << int(&c - cases);
        EXPECT_EQ(c.iSame, SameAddress(first, second)) << int(&c - cases);
    }
}

TEST(PttItemList, FindsByAddressAndIndexes)
{
    auto list = ListOf({u"a@host", u"b@host"});
    ASSERT_NE(nullptr, list->FindByAddress(TPtrC16(u"B@HOST")));
    EXPECT_EQ((*list)[1], list->FindByAddress(TPtrC16(u"B@HOST")));
    EXPECT_EQ(nullptr, list->FindByAddress(TPtrC16(u"c@host")));
    // With two items the valid indexes are 0 and 1. The index operator answers null on either side
    // of that range, so callers must test the result.
    EXPECT_EQ(nullptr, (*list)[2]);
    EXPECT_EQ(nullptr, (*list)[-1]);
}

TEST(PttItemList, MergeAddsOrUpdatesAndNotifiesOnlyOnAppend)
{
    auto list = ListOf({u"a@host"});
    TCountingObserver observer;
    list->SetObserver(&observer);

    auto other = ListOf({u"A@HOST", u"new@host"});
    (*other)[0]->SetPresenceStatus(5);
    (*other)[1]->SetPresenceStatus(6);
    // A@HOST matches a@host and is updated in place, new@host is appended, so the count goes from
    // 1 to 2.
    list->MergeL(*other, TContactItem::EUpdateAll);
    ASSERT_EQ(2, list->Count());
    EXPECT_EQ(5, (*list)[0]->PresenceStatus());
    EXPECT_EQ(6, (*list)[1]->PresenceStatus());
    EXPECT_EQ(1, observer.iCalls) << "only the new item notifies";

    // Known items only: nothing appended, nobody told.
    auto unknown = ListOf({u"x@host", u"y@host"});
    list->UpdateL(*unknown, TContactItem::EUpdateAll);
    EXPECT_EQ(2, list->Count());
    (*other)[0]->SetPresenceStatus(9);
    list->UpdateL(*other, TContactItem::EUpdatePresenceStatus);
    EXPECT_EQ(9, (*list)[0]->PresenceStatus());
    EXPECT_EQ(1, observer.iCalls);

    // Replaces the contents instead of merging: a@host is gone afterwards, and two new items cause
    // a single notification, from 1 to 2.
    list->CopyL(*unknown);
    EXPECT_EQ(2, observer.iCalls);
    EXPECT_EQ(nullptr, list->FindByAddress(TPtrC16(u"a@host")));
}

TEST(PttItemList, CloneIsIndependentAndFailedCloneLeavesNothing)
{
    auto list = ListOf({u"a@host", u"b@host", u"c@host"});
    std::unique_ptr<CPttItemList> clone(CPttItemList::CloneL(*list));
    (*list)[0]->SetName(TPtrC16(u"changed"));
    list.reset();
    EXPECT_EQ(3, clone->Count());
    // The item was made without a name and reports its address as one. The rename of the source
    // must not show here.
    EXPECT_EQ(0, (*clone)[0]->Name().Compare(TPtrC16(u"a@host")));

    // If CloneL fails there is no pointer to delete, so it has to free the items copied so far
    // itself.
    kvtest::RunWithAllocFailures([&] { delete CPttItemList::CloneL(*clone); });
    // A failed append still frees the item it was given.
    kvtest::RunWithAllocFailures([&] { clone->AppendL(new TContactItem()); });
}

TEST(MissedEvent, InterfaceCopiesAndClears)
{
    STimeData late;
    late.iYear = 2050;
    std::unique_ptr<CMissedEventStM> event(CMissedEventStM::NewL(
        7, TContactItemBase(TPtrC16(u"Caller@Host"), TPtrC16(u"Caller")), late, 3));
    // The year 2050 is beyond the limit, so the stored time becomes the maximum.
    EXPECT_EQ(0, event->iTime.Compare(KTimeDataMax));

    void* out = nullptr;
    ASSERT_EQ(0, event->QueryInterface(KMissedEventInterfaceId, &out));
    auto* events = static_cast<IMOMMissedEventStM*>(out);
    EXPECT_EQ(KErrNotSupported, events->QueryInterface(KRecentListItemInterfaceId, &out));
    EXPECT_EQ(event.get(), events->GetBase());
    EXPECT_EQ(7u, events->GetId());
    EXPECT_EQ("caller@host", events->GetAddress());
    EXPECT_EQ("Caller", events->GetName());

    // The clone comes back as an interface; ownership is held through its base object, which can
    // be deleted.
    std::unique_ptr<CBase> copy(events->Clone()->GetBase());
    events->SetAddress("Other@Host");
    events->ClearState();
    EXPECT_EQ(0u, events->GetState());
    EXPECT_EQ(0, event->iContact.Address().Compare(TPtrC16(u"other@host")));
    auto* copied = static_cast<CMissedEventStM*>(copy.get());
    EXPECT_EQ(3u, copied->iState);
    EXPECT_EQ(0, copied->iContact.Address().Compare(TPtrC16(u"caller@host")));
}

TEST(RecentListItem, InterfaceReadsEveryFieldAndCopies)
{
    std::unique_ptr<CRecentListItem> item(CRecentListItem::NewL());
    EXPECT_EQ(0, item->iText->Length());
    item->iItemId = 0x1122334455667788ull;
    item->iFlagB = true;
    item->iValueF = 6;
    // Fills the bytes 00, 11 up to FF. In the text form the first three groups appear
    // byte-reversed, so 00 11 22 33 reads 33221100, and the last eight bytes keep their order.
    for (TInt i = 0; i < 16; ++i)
        item->iSession.iBytes[i] = TUint8(i * 0x11);
    item->iText.reset(HBufC16::NewL(8));
    item->iText->Des().Copy(u"\u00e9t\u00e9");
    item->iContact.Set(TPtrC16(u"X@Host"), TPtrC16(u"X"));

    void* out = nullptr;
    EXPECT_EQ(KErrNotSupported, item->QueryInterface(KMissedEventInterfaceId, &out));
    ASSERT_EQ(0, item->QueryInterface(KRecentListItemInterfaceId, &out));
    auto* recent = static_cast<IMOMRecentListItem*>(out);
    EXPECT_EQ(0x1122334455667788ull, recent->GetItemId());
    EXPECT_EQ("33221100-5544-7766-8899-aabbccddeeff", recent->GetSession());
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", recent->GetText());
    EXPECT_TRUE(recent->GetFlagB());
    EXPECT_EQ("x@host", recent->GetAddress());
    EXPECT_EQ(6u, recent->GetValueF());

    std::unique_ptr<CBase> copy(recent->Clone()->GetBase());
    // Destroying the source first shows that the copy has its own text buffer.
    item.reset();
    auto* copied = static_cast<CRecentListItem*>(copy.get());
    EXPECT_EQ(0x1122334455667788ull, copied->iItemId);
    EXPECT_EQ(0, copied->iText->Compare(TPtrC16(u"\u00e9t\u00e9")));
    EXPECT_EQ(0, copied->iContact.Name().Compare(TPtrC16(u"X")));
}

} // namespace
