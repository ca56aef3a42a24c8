// Choosing the reader, connecting and selecting the applet.
#include <gtest/gtest.h>

#include "allocfail.h"
#include "fakefixture.h"
#include "kvcommon/leave.h"

using namespace cardtest;
using namespace Cardeno;

namespace {

// PC/SC codes of this kind have the top bit set. The cast gives the signed value that a leave
// carries, so the two can be compared directly.
constexpr TInt KUnknownReader = TInt(0x80100009u);

// Builds a client and deletes it at once, turning a leave into a plain result: the leave code, or
// 0 when construction succeeds. Either way no client remains, so callers can check afterwards that
// nothing is still open.
TInt ConstructResult(cardsim::CFakePcsc& aPcsc, const TCardSettings& aSettings = {})
{
    return TrapLeave([&] { delete CZebAppletSync::NewL(aPcsc, aSettings); });
}

} // namespace

TEST(CardReaderChoice, ByExactNameOrTheFirstWithThatStart)
{
    struct
    {
        std::vector<std::string> iReaders;
        TInt iListResult;
        const char* iWanted;
        // Empty when the readers were listed but none fits. When the listing itself failed, the
        // wanted name comes back unchanged, and it is left to the connection to accept or refuse
        // it.
        const char* iChosen;
    } cases[] = {
        {{"Pyxolin 0"}, 0, "Pyxolin 0", "Pyxolin 0"},
        {{"Other 00 00", "Pyxolin 0"}, 0, "Pyxolin 0", "Pyxolin 0"},
        {{"Virtual PCD 00 00", "Virtual PCD 00 01"}, 0, "Virtual PCD", "Virtual PCD 00 00"},
        {{"Virtual PCD 00 00", "Virtual PCD 00 01"}, 0, "Virtual PCD 00 01", "Virtual PCD 00 01"},
        // A reader whose name only starts with the wanted one loses to an exact match.
        {{"Pyxolin 00 00", "Pyxolin 0"}, 0, "Pyxolin 0", "Pyxolin 0"},
        {{"Pyxolin 00 00"}, 0, "Pyxolin 0", "Pyxolin 00 00"},
        // Matching is case-sensitive.
        {{"pyxolin 0"}, 0, "Pyxolin 0", ""},
        {{"Other 00 00"}, 0, "Pyxolin 0", ""},
        {{}, KPcscNoReaders, "Pyxolin 0", "Pyxolin 0"},
        {{"Other 00 00"}, TInt(0x80100001u), "Pyxolin 0", "Pyxolin 0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iWanted);
        cardsim::CFakePcsc pcsc;
        pcsc.iReaders = test.iReaders;
        pcsc.iListResult = test.iListResult;
        EXPECT_EQ(CZebAppletSync::GetReaderNameL(pcsc, 1, test.iWanted), test.iChosen);
    }
}

TEST(CardConstruct, SelectsTheAppletAndClosesEverythingAtTheEnd)
{
    cardsim::CFakePcsc pcsc;
    {
        // The inner block makes the destructor run before the counts of open cards and contexts
        // are checked.
        std::unique_ptr<CZebAppletSync> client(CZebAppletSync::NewL(pcsc, {}));
        ASSERT_EQ(pcsc.Log().size(), 1u);
        // Selection by name: 04 in P1, then a length of 08 and the eight bytes of the applet's
        // identifier. It is the only command that construction sends.
        EXPECT_EQ(pcsc.Log()[0], Hex("00 A4 04 00 08 F7 03 6D C7 B7 68 F1 B5"));
        EXPECT_EQ(pcsc.iOpenCards, 1);
        EXPECT_FALSE(client->IsActive());
        EXPECT_EQ(client->Lock(), 0);
        EXPECT_EQ(client->Unlock(), 0);
    }
    EXPECT_EQ(pcsc.iOpenCards, 0);
    EXPECT_EQ(pcsc.iOpenContexts, 0);
}

TEST(CardConstruct, FailuresLeaveWithTheirCodeAndFreeEverything)
{
    struct
    {
        const char* iName;
        // Breaks one step of construction. The cases follow its order: context, choice of reader,
        // connection, then the selection of the applet, so each one has more to release than those
        // before.
        std::function<void(cardsim::CFakePcsc&)> iSetUp;
        TInt iCode;
    } cases[] = {
        {"no context", [](cardsim::CFakePcsc& p) { p.iContextResult = TInt(0x8010001Du); },
         TInt(0x8010001Du)},
        {"no such reader", [](cardsim::CFakePcsc& p) { p.iReaders = {"Other 00 00"}; },
         KUnknownReader},
        {"no card", [](cardsim::CFakePcsc& p) { p.iConnectResult = TInt(0x8010000Cu); },
         TInt(0x8010000Cu)},
        {"applet missing",
         [](cardsim::CFakePcsc& p) {
             p.SetScript([](const TBytes&) { return std::optional<TBytes>(Hex("6A 82")); });
         },
         0x6A82},
        {"short answer",
         [](cardsim::CFakePcsc& p) {
             p.SetScript([](const TBytes&) { return std::optional<TBytes>(Hex("90")); });
         },
         KErrCardShortAnswer},
        {"transport error",
         [](cardsim::CFakePcsc& p) {
             // 300 bytes are more than the 258 the client can receive.
             p.SetScript([](const TBytes&) { return std::optional<TBytes>(Filled(300)); });
         },
         KPcscInsufficientBuffer},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        cardsim::CFakePcsc pcsc;
        test.iSetUp(pcsc);
        // The leave code may come from three sources, passed on unchanged: a PC/SC error, a status
        // word such as 6A 82, or one of the client's own errors.
        EXPECT_EQ(ConstructResult(pcsc), test.iCode);
        EXPECT_EQ(pcsc.iOpenCards, 0);
        EXPECT_EQ(pcsc.iOpenContexts, 0);
    }
    // A selection answered with 0 is accepted as well.
    cardsim::CFakePcsc pcsc;
    pcsc.SetScript([](const TBytes&) { return std::optional<TBytes>(Hex("00 00")); });
    EXPECT_EQ(ConstructResult(pcsc), 0);
}

TEST(CardConstruct, ReaderSettingPicksAmongListedReaders)
{
    cardsim::CFakePcsc pcsc;
    pcsc.iReaders = {"Virtual PCD 00 00"};
    // The default settings want a reader of another name. The only reader present is not taken in
    // its place.
    EXPECT_EQ(ConstructResult(pcsc), KUnknownReader);
    TCardSettings settings;
    settings.iReader = "Virtual PCD";
    EXPECT_EQ(ConstructResult(pcsc, settings), 0);
}

TEST(CardConstruct, RunsOutOfMemoryWithoutLeaks)
{
    cardsim::CFakePcsc pcsc;
    // One fake serves all the runs, so a card or context that a failed construction did not close
    // would still be counted in the check that follows.
    kvtest::RunWithAllocFailures([&] { delete CZebAppletSync::NewL(pcsc, {}); },
                                 [&] {
                                     EXPECT_EQ(pcsc.iOpenCards, 0);
                                     EXPECT_EQ(pcsc.iOpenContexts, 0);
                                 });
}
