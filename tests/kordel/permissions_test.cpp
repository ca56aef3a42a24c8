/*
 * Checks how a permission list is parsed, searched and applied to the manager. The plain tests get
 * a parsed CPermissions from ParsedL and ask it for entries, indexes and a login level. The
 * fixture tests start the manager first, then hand it either a parsed list or raw text with a
 * separator. For the control flags, AllOff fixes the posting order once, and With and OffWith
 * change single entries of a copy, so each table row states just its differences.
 */
#include <memory>
#include <set>

#include "kordel/permissions.h"
#include "manager_fixture.h"

using namespace managertest;
using envoqtest::RunPending;

namespace {

// A trace label of a UTF-16 literal (non-ASCII units shown as '?').
std::string Label(const char16_t* aText)
{
    // One character is added per UTF-16 unit, so a surrogate pair would show as two question
    // marks.
    std::string label;
    for (const char16_t* p = aText; *p != 0; ++p)
        label += *p < 0x80 ? char(*p) : '?';
    return label;
}

std::unique_ptr<CPermissions> ParsedL(const char16_t* aText, const char16_t* aSeparator = u";")
{
    // The unique_ptr takes the object before ParseL runs, so an exception thrown while parsing
    // still frees it.
    std::unique_ptr<CPermissions> permissions(
        CPermissions::NewL(TPtrC16(aText), TPtrC16(aSeparator)));
    permissions->ParseL();
    return permissions;
}

TEST(Permissions, MatchingNeedsTheWholeKey)
{
    // A name matches when it ends the part of the entry before the colon, with surrounding white
    // space dropped. So "application/callx:5" fails on the extra x and "foo:application/call"
    // fails because the name stands in the value, while a leading x before "application/gps" does
    // no harm. Of two matching entries the first index is returned.
    const struct
    {
        const char16_t* iList;
        const char* iName;
        TInt iIndex;
    } cases[] = {
        {u"application/call:5", "application/call", 0},
        {u"application/callx:5", "application/call", -1},
        {u"application/conference:", "application/conference", 0},
        {u"xapplication/gps:1", "application/gps", 0},
        {u"application/gps", "application/gps", 0},
        {u"application/gpsx", "application/gps", -1},
        {u"foo:application/call", "application/call", -1},
        {u"application/offmsg-file-transfer:3;application/offmsg", "application/offmsg", 1},
        {u"a;application/msc;application/msc:2", "application/msc", 1},
        {u" application/msc : 1 ;\t\r\n", "application/msc", 0},
        {u"", "application/msc", -1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        EXPECT_EQ(ParsedL(test.iList)->Find(TPtrC8(test.iName)), test.iIndex);
    }
}

TEST(Permissions, EntriesTakeAnyLength)
{
    // The key with its colon has 19 units, and 300 digits bring the entry to 319, so an entry held
    // in a 256-unit buffer would fail the length check.
    std::u16string list = u"app/LifespanValues:";
    list.append(300, u'7');
    const auto permissions = ParsedL(list.c_str());
    ASSERT_EQ(permissions->Count(), 1);
    EXPECT_EQ(permissions->Entry(0).Length(), TInt(list.size()));
}

TEST(Permissions, LevelFollowsTheOffMsgFeatures)
{
    // An off-message feature alone gives level 1, and application/msc raises that to 2 but gives
    // nothing by itself. The last row shows that a longer name such as "application/offmsgx" does
    // not count as the feature.
    const struct
    {
        const char16_t* iList;
        TInt iLevel;
    } cases[] = {
        {u"application/msc;application/call", 0},
        {u"application/offmsg", 1},
        {u"application/conf-file-transfer", 1},
        {u"application/offmsg;application/msc", 2},
        {u"application/offmsgx;application/msc", 0},
    };
    for (const auto& test : cases)
        EXPECT_EQ(ParsedL(test.iList)->GetLoginMethod(), test.iLevel) << Label(test.iList);
}

// Mirrors one EAppExSetControlFlagsInd event: the kind is compared with iA, the state with iB and
// the parameter with iText.
struct TFlag
{
    TUint32 iKind;
    bool iEnabled;
    std::u16string iParameter;
};

struct TCase
{
    const char16_t* iList;
    // Of the ids the permissions set, those enabled.
    std::set<TInt> iEnabled;
    // The nine flags in the order posted.
    std::vector<TFlag> iFlags;
};

std::vector<TFlag> AllOff()
{
    std::vector<TFlag> flags;
    // The kinds are not in numeric order and 8 does not occur. Events are compared by index, so
    // this sequence is itself part of what is tested.
    for (TUint32 kind : {0u, 1u, 3u, 2u, 4u, 5u, 7u, 9u, 6u})
        flags.push_back({kind, false, u""});
    return flags;
}

// Works on a copy, so calls can be nested. A kind that is not in the list changes nothing and
// gives no error.
std::vector<TFlag> With(std::vector<TFlag> aFlags, TUint32 aKind, const std::u16string& aParameter)
{
    for (TFlag& flag : aFlags) {
        if (flag.iKind == aKind)
            flag = {aKind, true, aParameter};
    }
    return aFlags;
}

// A feature that is present but not allowed still passes its parameter on.
std::vector<TFlag> OffWith(std::vector<TFlag> aFlags, TUint32 aKind,
                           const std::u16string& aParameter)
{
    // The enabled state stays as it was: "application/offmsg-file-transfer:3" alone posts kind 5
    // as off, with parameter 3.
    for (TFlag& flag : aFlags) {
        if (flag.iKind == aKind)
            flag.iParameter = aParameter;
    }
    return aFlags;
}

TEST_F(ManagerTest, PermissionsEnableTheirServicesAndPostNineControlFlags)
{
    // Each of these ids is checked in every case, so one that is absent from a row's iEnabled must
    // be disabled.
    const TInt KSetIds[] = {4, 26, 31, 32, 33, 38, 39, 40, 41, 42, 54, 69, 70, 71, 72};
    const TCase cases[] = {
        {u"", {}, AllOff()},
        {u"application/conference:x", {4, 69, 70, 71, 72}, With(With(AllOff(), 1, u"x"), 3, u"")},
        {u"application/call", {4, 70}, With(AllOff(), 3, u"")},
        {u"application/call;application/conference", {4, 69, 70, 71, 72},
         With(With(AllOff(), 1, u""), 3, u"")},
        {u"application/conf-file-transfer", {38, 39, 40, 41, 54}, With(AllOff(), 2, u"")},
        {u"application/offmsg-file-transfer:3", {}, OffWith(AllOff(), 5, u"3")},
        {u"application/offmsg;application/offmsg-file-transfer:3", {31, 32, 33, 38, 39, 40, 41},
         With(With(AllOff(), 4, u""), 5, u"3")},
        {u"xapplication/gps:1", {42}, With(AllOff(), 7, u"1")},
        {u"application/gpsx;application/callx:5", {}, AllOff()},
        {u" application/msc : a ;\tapp/LifespanValues:10,20\r\n; application/presencestatus",
         {26}, With(With(With(AllOff(), 0, u"a"), 9, u"10,20"), 6, u"")},
    };
    StartAndInitialiseL();
    for (const TCase& test : cases) {
        SCOPED_TRACE(Label(test.iList));
        // Ids 12 and 50 are disabled first, so finding them enabled later proves that
        // ProcessPermissionsL did it.
        iManager->DisableServiceId(12);
        iManager->DisableServiceId(50);
        iClient.iEvents.clear();
        const auto permissions = ParsedL(test.iList);
        iManager->ProcessPermissionsL(*permissions);
        RunPending();
        for (TInt number : KSetIds) {
            EXPECT_EQ(iManager->IsServiceIdDisabled(NServiceId::FromNumber(number)),
                      test.iEnabled.count(number) == 0)
                << number;
        }
        // Every other id is enabled again.
        EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT12")));
        EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT50")));
        const auto flags = iClient.Events(EAppExSetControlFlagsInd);
        // The loop below indexes the nine expected flags by the number of events, so a wrong count
        // has to end the test here.
        ASSERT_EQ(flags.size(), 9u);
        // The total is nine too, so the client got no other kind of event.
        EXPECT_EQ(iClient.iEvents.size(), 9u);
        for (std::size_t i = 0; i < flags.size(); ++i) {
            EXPECT_EQ(flags[i].iA, test.iFlags[i].iKind) << i;
            EXPECT_EQ(flags[i].iB, test.iFlags[i].iEnabled) << i;
            EXPECT_EQ(flags[i].iText, test.iFlags[i].iParameter) << i;
        }
    }
}

TEST_F(ManagerTest, PermissionTextIsHeldAndReadBack)
{
    StartAndInitialiseL();
    // An empty list and an empty separator are both refused, and neither attempt leaves
    // permissions held.
    EXPECT_EQ(iManager->SetPermissionsL(TPtrC16(), TPtrC16(u";")), -1);
    EXPECT_EQ(iManager->SetPermissionsL(TPtrC16(u"a"), TPtrC16()), -1);
    EXPECT_EQ(iManager->Permissions(), nullptr);
    EXPECT_EQ(iManager->FindInPermissionsL(TPtrC16(u"a")), -1);

    // The separator is '|', so the semicolon in the AgcConfig entry belongs to its value.
    ASSERT_EQ(iManager->SetPermissionsL(
                  TPtrC16(u"app/VadConfig:5000,5000,10,3|app/AgcConfig:5000;5000|x:1:2|"
                          u"big:4294967296|plain|é:ü"),
                  TPtrC16(u"|")),
              0);
    // An absent entry and one without a value both give error 0 and no numbers. A value that is
    // not a comma list of numbers gives -2, as does 4294967296, which is 2^32 and too large for 32
    // bits. The raw value can still be read in the -2 cases.
    const struct
    {
        const char16_t* iName;
        std::vector<TInt> iNumbers;
        TInt iError;
        std::u16string iValue;
    } cases[] = {
        {u"app/VadConfig", {5000, 5000, 10, 3}, 0, u"5000,5000,10,3"},
        {u"app/AgcConfig", {}, -2, u"5000;5000"},
        {u"x", {}, -2, u"1:2"},
        {u"big", {}, -2, u"4294967296"},
        {u"plain", {}, 0, u""},
        {u"absent", {}, 0, u""},
        {u"é", {}, -2, u"ü"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(Label(test.iName));
        // No row expects 1, so a call that left the error unset would be noticed.
        TInt error = 1;
        std::unique_ptr<CArrayFixFlat<TInt>> numbers(
            iManager->FindPermissionL(TPtrC16(test.iName), error));
        EXPECT_EQ(error, test.iError);
        std::vector<TInt> found;
        for (TInt i = 0; i < numbers->Count(); ++i)
            found.push_back((*numbers)[i]);
        EXPECT_EQ(found, test.iNumbers);
        // An absent name must yield an empty buffer and not null, since the next line reads
        // through the pointer.
        std::unique_ptr<HBufC16> value(iManager->GetPermissionValueL(TPtrC16(test.iName)));
        EXPECT_EQ(std::u16string(value->Ptr(), value->Length()), test.iValue);
    }
    // A second list replaces the first.
    ASSERT_EQ(iManager->SetPermissionsL(TPtrC16(u"plain"), TPtrC16(u";")), 0);
    EXPECT_EQ(iManager->FindInPermissionsL(TPtrC16(u"app/VadConfig")), -1);
    EXPECT_EQ(iManager->FindInPermissionsL(TPtrC16(u"plain")), 0);
}

} // namespace
