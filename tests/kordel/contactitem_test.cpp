/*
 * Pins down how a contact item stores, merges and exposes its fields. Values enter through
 * constructors, setters, the masked Update or the UTF-8 interface objects, and are read back from
 * the item to see which path folds case, cuts, caps or refuses. Full gives each number field a
 * different value, so that a swapped argument shows. Interface pointers come untyped from
 * QueryInterface and write to the item that answered.
 */
#include "kordel/contactitem.h"

#include <gtest/gtest.h>

#include <string>

#include "kvcommon/leave.h"

namespace {

bool Same(const TDesC16& aText, const char16_t* aExpected)
{
    return aText.Compare(TPtrC16(aExpected)) == 0;
}

STimeData Time(TInt32 aYear)
{
    STimeData time;
    time.iYear = aYear;
    time.iMonth = 1;
    time.iDay = 1;
    return time;
}

TContactItem Full()
{
    return TContactItem(TPtrC16(u"Other@Host"), TPtrC16(u"Other Name"), 11, 12, 13, 14, 15, 16,
                        Time(2030), 17, 18);
}

TEST(ContactItem, ConstructorsLowerCaseTheAddressOnly)
{
    // Without a name of its own the item takes the address as typed, before folding.
    const TContactItem item(TPtrC16(u"Anna.B@Example.ORG"));
    EXPECT_TRUE(Same(item.Address(), u"anna.b@example.org"));
    EXPECT_TRUE(Same(item.Name(), u"Anna.B@Example.ORG"));
    EXPECT_EQ(1, item.ContactType());
    EXPECT_EQ(0u, item.SourceId());
    EXPECT_EQ(0, item.StatusTime().Compare(STimeData()));

    // Full constructor: arguments go to their fields despite the order.
    const TContactItem full = Full();
    EXPECT_TRUE(Same(full.Address(), u"other@host"));
    EXPECT_EQ(11, full.ConnectionStatus());
    EXPECT_EQ(12, full.PresenceStatus());
    EXPECT_EQ(13, full.UserSessionStatus());
    EXPECT_EQ(14, full.ContactType());
    EXPECT_EQ(15, full.ClientType());
    EXPECT_EQ(16, full.LoginMethod());
    EXPECT_EQ(17, full.InviteType());
    EXPECT_EQ(18u, full.SourceId());
}

TEST(ContactItem, LongTextsAreRefusedByConstructorsAndCutBySetters)
{
    const std::u16string longText(200, u'X');
    const TPtrC16 text(longText.data(), 200);
    EXPECT_EQ(KErrOverflow, TrapLeave([&] { TContactItemBase item(text, TPtrC16(u"n")); }));
    EXPECT_EQ(KErrOverflow, TrapLeave([&] { TContactItem item(text); }));

    // The setters keep the first 128 characters, so index 127 is the last one. The address is
    // folded on this path too, while the name keeps its capital X.
    TContactItemBase item;
    item.Set(text, text);
    EXPECT_EQ(128, item.Address().Length());
    EXPECT_EQ(u'x', item.Address().Ptr()[127]);
    EXPECT_EQ(u'X', item.Name().Ptr()[127]);
    item.SetName(TPtrC16(u"Short"));
    EXPECT_TRUE(Same(item.Name(), u"Short"));
}

TEST(ContactItem, StatusTimeIsCappedExceptByTheFullConstructor)
{
    EXPECT_EQ(0, Full().StatusTime().Compare(Time(2030)));
    // The full constructor stores 2040 as given. The setter below caps it to KTimeDataMax, and so
    // does Set when it copies from an item that holds the uncapped time.
    TContactItem late(TPtrC16(u"a"), TPtrC16(u"b"), 0, 0, 0, 0, 0, 0, Time(2040), 0, 0);
    EXPECT_EQ(2040, late.StatusTime().iYear);

    TContactItem item;
    item.SetStatusTime(Time(2040));
    EXPECT_EQ(0, item.StatusTime().Compare(KTimeDataMax));
    item.Set(late);
    EXPECT_EQ(0, item.StatusTime().Compare(KTimeDataMax));
}

TEST(ContactItem, UpdateTakesTheFieldsOfTheMask)
{
    struct TCase
    {
        TUint32 iMask;
        TContactItem iExpected;
    };
    // The item before each update, and the other item.
    TContactItem before(TPtrC16(u"mine@host"), TPtrC16(u"Mine"), 1, 2, 3, 4, 5, 6, Time(2020), 7,
                        8);
    const TContactItem other = Full();
    // Bit 0x001 rebuilds the item from the other's address alone: the name becomes other@host, the
    // contact type 1 and the source id 0, whatever the item held.
    const TContactItem resetOnly(TPtrC16(u"other@host"));
    // Each expectation is a copy of before with one change, so comparing all fields below also
    // catches an update that touches a field outside its bit.
    auto with = [&](auto aChange) {
        TContactItem item = before;
        aChange(item);
        return item;
    };
    const TCase cases[] = {
        {0x000, before},
        {0x800, before}, // bits above 0x400 are ignored
        {0x001, resetOnly},
        {0x002, with([](TContactItem& i) { i.SetName(TPtrC16(u"Other Name")); })},
        {0x004, with([](TContactItem& i) { i.SetContactType(14); })},
        {0x008, with([](TContactItem& i) { i.SetConnectionStatus(11); })},
        {0x010, with([](TContactItem& i) { i.SetPresenceStatus(12); })},
        {0x020, with([](TContactItem& i) { i.SetUserSessionStatus(13); })},
        {0x040, with([](TContactItem& i) { i.SetClientType(15); })},
        {0x080, with([](TContactItem& i) { i.SetLoginMethod(16); })},
        {0x100, with([](TContactItem& i) { i.SetStatusTime(Time(2030)); })},
        {0x200, with([](TContactItem& i) { i.SetInviteType(17); })},
        {0x400, with([](TContactItem& i) { i.SetSourceId(18); })},
        {0x7ff, other},
        // Reset first, then name and contact type.
        {0x007, [&] {
             TContactItem item = resetOnly;
             item.SetName(TPtrC16(u"Other Name"));
             item.SetContactType(14);
             return item;
         }()},
    };
    for (const auto& c : cases) {
        TContactItem item = before;
        item.Update(&other, c.iMask);
        const TContactItem& e = c.iExpected;
        SCOPED_TRACE(c.iMask);
        EXPECT_EQ(0, item.Address().Compare(e.Address()));
        EXPECT_EQ(0, item.Name().Compare(e.Name()));
        EXPECT_EQ(e.ContactType(), item.ContactType());
        EXPECT_EQ(e.ConnectionStatus(), item.ConnectionStatus());
        EXPECT_EQ(e.PresenceStatus(), item.PresenceStatus());
        EXPECT_EQ(e.UserSessionStatus(), item.UserSessionStatus());
        EXPECT_EQ(e.ClientType(), item.ClientType());
        EXPECT_EQ(e.LoginMethod(), item.LoginMethod());
        EXPECT_EQ(0, item.StatusTime().Compare(e.StatusTime()));
        EXPECT_EQ(e.InviteType(), item.InviteType());
        EXPECT_EQ(e.SourceId(), item.SourceId());
    }
}

TEST(ContactItem, UpdateEdgeCases)
{
    TContactItem item = Full();
    // A null source changes nothing, even with all eleven bits set.
    item.Update(nullptr, 0x7ff);
    EXPECT_EQ(18u, item.SourceId());

    TContactItem nameless;
    nameless.TContactItemBase::Set(TPtrC16(u"who@host"), TPtrC16());
    // An empty name at the source is replaced by the source's address. That goes into the name
    // only; the item's own address changes with bit 0x001.
    item.Update(&nameless, 0x002);
    EXPECT_TRUE(Same(item.Name(), u"who@host"));
    EXPECT_TRUE(Same(item.Address(), u"other@host"));

    // Updating an item from itself keeps what it had.
    TContactItem self = Full();
    // The mask includes the reset bit, which would wipe the name and contact type before they are
    // read if the source were not preserved first.
    self.Update(&self, 0x7ff);
    EXPECT_TRUE(Same(self.Name(), u"Other Name"));
    EXPECT_EQ(14, self.ContactType());
}

TEST(ContactItem, InterfacesAnswerTheirIdsOnly)
{
    TContactItem item = Full();
    void* out = nullptr;
    ASSERT_EQ(0, item.QueryInterface(KContactItemBaseInterfaceId, &out));
    auto* base = static_cast<IMOMContactItemBase*>(out);
    ASSERT_EQ(0, item.QueryInterface(KContactItemInterfaceId, &out));
    auto* full = static_cast<IMOMContactItem*>(out);
    EXPECT_EQ(&item, base->GetBase());
    EXPECT_EQ(&item, full->GetBase());

    // The narrow interface does not lead to the wide one, though the wide one leads back. A
    // refused query leaves the output pointer as it was, so callers must test the return code and
    // not the pointer.
    void* untouched = &item;
    EXPECT_EQ(KErrNotSupported, base->QueryInterface(KContactItemInterfaceId, &untouched));
    EXPECT_EQ(&item, untouched);
    EXPECT_EQ(0, full->QueryInterface(KContactItemBaseInterfaceId, &out));
    EXPECT_EQ(base, out);
    EXPECT_EQ(KErrNotSupported, full->QueryInterface(0x2300, &out));

    TContactItemBase plain;
    EXPECT_EQ(KErrNotSupported, plain.QueryInterface(KContactItemInterfaceId, &out));

    // A copy answers with its own interface objects.
    TContactItem copy = item;
    ASSERT_EQ(0, copy.QueryInterface(KContactItemInterfaceId, &out));
    // A back pointer copied along with the fields would lead to the original item and send later
    // writes there.
    EXPECT_EQ(&copy, static_cast<IMOMContactItem*>(out)->GetBase());
}

TEST(ContactItem, InterfaceTextsAreUtf8)
{
    // Folding reaches beyond ASCII: U+00C9, bytes C3 89, becomes U+00E9, bytes C3 A9. The
    // surrogate pair D83D DE00 comes out as one four-byte sequence.
    TContactItem item(TPtrC16(u"\u00c9ve\xD83D\xDE00@host"));
    void* out = nullptr;
    ASSERT_EQ(0, item.QueryInterface(KContactItemInterfaceId, &out));
    auto* full = static_cast<IMOMContactItem*>(out);
    EXPECT_EQ("\xC3\xA9ve\xF0\x9F\x98\x80@host", full->GetAddress());
    EXPECT_EQ("\xC3\x89ve\xF0\x9F\x98\x80@host", full->GetName());

    // C3 BC decodes to U+00FC, while the stray byte FF becomes a single question mark and decoding
    // goes on after it.
    full->SetName("Z\xC3\xBC\xFFrich");
    EXPECT_TRUE(Same(item.Name(), u"Z\u00fc?rich"));
    full->Set("NEW@Host", "New");
    EXPECT_TRUE(Same(item.Address(), u"new@host"));
    EXPECT_EQ(1, item.ContactType()) << "the text form keeps the fields";

    const STimeData late = Time(2040);
    // The fourth number is the contact type. The time is capped here, unlike in the full
    // constructor, and this form takes no source id.
    full->Set("A@b", "A", 1, 2, 3, 4, 5, 6, &late, 7);
    EXPECT_EQ(4, item.ContactType());
    EXPECT_EQ(0, item.StatusTime().Compare(KTimeDataMax));
    EXPECT_EQ(0u, item.SourceId());

    // From here out holds the source's interface while full still writes to item. The whole item
    // is taken over, source id 18 included, and a null argument is ignored.
    TContactItem source = Full();
    ASSERT_EQ(0, source.QueryInterface(KContactItemInterfaceId, &out));
    full->Set(static_cast<IMOMContactItem*>(out));
    EXPECT_EQ(18u, item.SourceId());
    full->Set(static_cast<IMOMContactItem*>(nullptr));
    EXPECT_EQ(18u, item.SourceId());

    ASSERT_EQ(0, item.QueryInterface(KContactItemBaseInterfaceId, &out));
    auto* base = static_cast<IMOMContactItemBase*>(out);
    TContactItemBase identity(TPtrC16(u"id@host"), TPtrC16(u"Id"));
    ASSERT_EQ(0, identity.QueryInterface(KContactItemBaseInterfaceId, &out));
    // Through the base interface only address and name move, so contact type 14 from Full remains.
    base->Set(static_cast<IMOMContactItemBase*>(out));
    EXPECT_TRUE(Same(item.Address(), u"id@host"));
    EXPECT_EQ(14, item.ContactType());
}

} // namespace
