// The smart-card set-up agent against a scripted token and context: the
// card search, the PIN roads, the server's change of the shared key,
// cancel and timer expiries.
#include "cardagent_fixture.h"

namespace setuptest {
namespace {

constexpr TUint32 KLogin = NServiceId::KLogin;
constexpr TUint32 KKeeper = NServiceId::KGetSessions;

// Each row compares the complete record of one fresh run: what the client was told, what the
// server was told, which PINs reached the card and in what order, and whether the agent stayed to
// wait. The unlock list matters most, since it shows that no PIN is spent on the card beyond the
// ones expected.
TEST_F(CardAgentTest, TheCardIsFoundAndOpenedWithTheStoredOrATypedPin)
{
    // Triggers and PINs go in, and the last four fields are the outcome. In iReports each pair is
    // the state and the token kind, which is 2 in all these card tests.
    struct TCase
    {
        const char* iName;
        TInt iLoginKind;
        const char16_t* iStoredPin;
        TUint32 iTrigger;
        TUint32 iKind;
        const char16_t* iPinText;
        std::function<void(CFakeToken&)> iCard;
        // The PINs are typed one after another once the request has been handled, so a row with
        // two of them needs the agent to survive the first.
        std::vector<const char16_t*> iTyped;
        TReports iReports;
        // A 2 follows an unlock with the stored PIN and a 3 follows one with a PIN the user gave.
        std::vector<TInt64> iNotices;
        std::vector<std::string> iUnlocks;
        TBool iRuns;
    };
    // Rows without a change still need something to call, as an empty std::function throws when it
    // is called.
    const auto none = [](CFakeToken&) {};
    // In the row with the wrong PIN, 0000 differs from the fake's secret, so the unlock answers
    // -5232, the client gets {29, 2} and the agent waits; 1234 then opens the card and notice 3
    // goes out. The same error can end differently by step: -5243 from the search gives 27 and
    // leaves the agent running, while from the unlock it gives 4 and ends it. With card status 3
    // the stored PIN is not tried, so the only unlock is the typed one.
    const TCase cases[] = {
        {"no card answers", 2, u"1234", KLogin, 1, u"",
         [](CFakeToken& aToken) { aToken.iFindCardResult = -5243; }, {}, {{27, 2}}, {}, {}, true},
        {"the card does not report", 2, u"1234", KLogin, 1, u"",
         [](CFakeToken& aToken) { aToken.iCardReports = false; }, {}, {{27, 2}}, {}, {}, false},
        {"PIN login with the stored PIN", 2, u"1234", KLogin, 1, u"", none, {}, {}, {2},
         {"token unlock 1234"}, true},
        {"password login asks for the PIN", 1, u"", KLogin, 1, u"", none, {u"1234"},
         {{28, 2}}, {3}, {"token unlock 1234"}, true},
        {"a wrong PIN may be tried again", 1, u"", KLogin, 1, u"", none, {u"0000", u"1234"},
         {{28, 2}, {29, 2}}, {3}, {"token unlock 0000", "token unlock 1234"}, true},
        {"a wrong stored PIN asks for another", 2, u"9999", KLogin, 1, u"", none, {u"1234"},
         {{29, 2}}, {3}, {"token unlock 9999", "token unlock 1234"}, true},
        {"a locked card is told", 1, u"", KLogin, 1, u"",
         [](CFakeToken& aToken) { aToken.iUnlockResult = -5241; }, {u"1234"},
         {{28, 2}, {30, 2}}, {}, {"token unlock 1234"}, true},
        {"no more tries ends it", 1, u"", KLogin, 1, u"",
         [](CFakeToken& aToken) { aToken.iUnlockResult = -5243; }, {u"1234"},
         {{28, 2}, {4, 2}}, {}, {"token unlock 1234"}, false},
        {"no key ends it", 1, u"", KLogin, 1, u"",
         [](CFakeToken& aToken) { aToken.iUnlockResult = -5176; }, {u"1234"},
         {{28, 2}, {4, 2}}, {}, {"token unlock 1234"}, false},
        {"opened but unusable", 2, u"1234", KLogin, 1, u"",
         [](CFakeToken& aToken) { aToken.iUsable = false; }, {}, {{4, 2}}, {},
         {"token unlock 1234"}, false},
        {"card status 3", 2, u"1234", KLogin, 1, u"",
         [](CFakeToken& aToken) { aToken.iStatus = 3; }, {u"1234"}, {{8, 2}}, {3},
         {"token unlock 1234"}, true},
        {"card status beyond 8", 2, u"1234", KLogin, 1, u"",
         [](CFakeToken& aToken) { aToken.iStatus = 9; }, {}, {{4, 2}}, {}, {}, true},
        {"automatic login with the PIN gone asks", 2, u"", KKeeper, 2, u"", none, {},
         {{28, 2}}, {}, {}, true},
        {"automatic login with a PIN text uses it as typed", 2, u"", KKeeper, 2, u"1234", none,
         {}, {}, {3}, {"token unlock 1234"}, true},
        // An empty stored PIN is never tried: each try counts on the card.
        {"resumption with the PIN gone asks", 2, u"", KKeeper, 3, u"", none, {}, {{28, 2}}, {},
         {}, true},
        {"a new search with the PIN gone asks", 2, u"", KLogin, 1, u"", none, {}, {{28, 2}}, {},
         {}, true},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        // The framework has already run SetUp before the test body, and it runs TearDown after the
        // last row, so each row first takes down the fixture it finds and builds its own.
        TearDown();
        SetUp();
        LogInWithCard(row.iLoginKind, row.iStoredPin);
        // The fake reads these values when the search and the unlock call it, so they have to be
        // in place before the request.
        row.iCard(*iToken);
        Request(row.iTrigger, row.iKind, row.iPinText);
        for (const char16_t* pin : row.iTyped)
            TypePin(pin);
        EXPECT_EQ(Reports(), row.iReports);
        EXPECT_EQ(Notices(), row.iNotices);
        EXPECT_EQ(Unlocks(), row.iUnlocks);
        EXPECT_EQ(AgentRuns(), row.iRuns);
        // This holds for the rows that end as well as for those that wait: an agent must leave no
        // message behind in the queue.
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

// With iOpen set the fake's HasToken answers true, so the agent can report state 19 with no PIN
// asked for, no notice to the server and no wait for a shared key.
TEST_F(CardAgentTest, ATokenOpenAlreadyIsReadyAtOnce)
{
    struct TCase
    {
        const char* iName;
        TUint32 iTrigger;
        TUint32 iKind;
        // The three numbers come from the probe in SetUp, which prints the last as signed, so -1
        // is a field with all bits set. The 77 is the message SetUp puts in the box.
        std::vector<std::string> iSeen;
        // Only the login row expects the agent to give the token to the holder.
        TBool iHeld;
    };
    const TCase cases[] = {
        {"after a login", KLogin, 1, {"fetch 1 0 -1"}, true},
        {"for the keeper", KKeeper, 2, {"fetch 2 77 0"}, false},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        TearDown();
        SetUp();
        LogInWithCard(2);
        iToken->iOpen = true;
        Request(row.iTrigger, row.iKind);
        EXPECT_EQ(Reports(), (TReports{{19, 2}}));
        EXPECT_EQ(iSeen, row.iSeen);
        EXPECT_EQ(iHolder->Token() == iToken, row.iHeld);
        EXPECT_TRUE(Notices().empty());
        EXPECT_FALSE(AgentRuns());
        EXPECT_TRUE(PinCleared());
    }
}

// The stored PIN opens the card and the agent then waits for the server. Two changes that must not
// count come first, then the one that does, so the test shows both what keeps the wait going and
// what ends it.
TEST_F(CardAgentTest, TheNewSharedKeyEndsTheSetUpWithTheTokenAtTheHolder)
{
    struct TCase
    {
        const char* iName;
        TUint32 iTrigger;
        TUint32 iKind;
        std::vector<std::string> iSeen;
    };
    const TCase cases[] = {
        {"after a login", KLogin, 1, {"fetch 1 0 -1"}},
        {"after an automatic login", KKeeper, 2, {"fetch 2 77 0"}},
        {"after a resumption", KKeeper, 3, {}},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        TearDown();
        SetUp();
        LogInWithCard(2);
        Request(row.iTrigger, row.iKind);
        // Notice 2 proves that the card is open and the agent is waiting for the server. Without
        // it the checks that nothing has happened yet would prove nothing.
        ASSERT_EQ(Notices(), std::vector<TInt64>{2});
        // Neither another change nor a key the context refuses ends it.
        ChangeKey(2, "K1");
        // The fake now answers -1 and keeps its old key, so the agent must neither confirm the
        // change nor hand over the token.
        iContext->iRefuseKey = true;
        ChangeKey(1, "K1");
        EXPECT_TRUE(AgentRuns());
        EXPECT_TRUE(Requests(TSipOperation::EChangeSharedKeyCnf).empty());
        EXPECT_EQ(iHolder->Token(), nullptr);

        iContext->iRefuseKey = false;
        // The fake context starts with flag 1, so it is cleared here; otherwise the check for 1
        // below would pass even if nobody set it.
        iContext->iFlag = 0;
        ChangeKey(1, "K1");
        EXPECT_EQ(iContext->iKey, "K1");
        const auto confirmations = Requests(TSipOperation::EChangeSharedKeyCnf);
        ASSERT_EQ(confirmations.size(), 1u);
        EXPECT_EQ(confirmations[0].Number(0), 1);
        EXPECT_EQ(confirmations[0].Text(1), u"echo");
        EXPECT_EQ(iHolder->Token(), iToken);
        EXPECT_EQ(iHolder->TokenData()->Length(), 0);
        EXPECT_EQ(Reports(), (TReports{{19, 2}}));
        EXPECT_EQ(iContext->iFlag, 1);
        EXPECT_EQ(iSeen, row.iSeen);
        EXPECT_FALSE(AgentRuns());
        // The token outlives the agent and would call a deleted callback on its next report, so
        // the agent has to take it back before it goes.
        EXPECT_EQ(iToken->iCallBack, nullptr);
        EXPECT_TRUE(PinCleared());
        // The key copies went with the agent, but for the holder's.
        EXPECT_EQ(iToken->iLiveKeys, 1);
    }
}

// Both timers are fired in both waits. While the PIN is awaited neither has an effect; after the
// unlock 0x1000 still has none and 0x1003 ends the agent.
TEST_F(CardAgentTest, OnlyTheWaitForTheServerEndsWithTheSetUpTimer)
{
    LogInWithCard(1);
    Request(KLogin, 1);
    ASSERT_EQ(Reports(), (TReports{{28, 2}}));
    // The user takes the time the PIN needs, whatever timers expire.
    Expire(0x1000);
    Expire(0x1003);
    ASSERT_TRUE(AgentRuns());
    TypePin(u"1234");
    // This notice marks the step from the wait for the PIN to the wait for the server, so the same
    // timer means something else from here on.
    EXPECT_EQ(Notices(), std::vector<TInt64>{3});
    Expire(0x1000);
    ASSERT_TRUE(AgentRuns());
    // A server that never changes the shared key does not hold the set-up,
    // and with it the calls, for ever.
    Expire(0x1003);
    EXPECT_FALSE(AgentRuns());
    // The timeout adds no report for the client, and the token, though opened, does not reach the
    // holder.
    EXPECT_EQ(Reports(), (TReports{{28, 2}}));
    EXPECT_EQ(iHolder->Token(), nullptr);
    EXPECT_TRUE(PinCleared());
}

TEST_F(CardAgentTest, CancelAfterAFailedSearchClearsTheContextAndTellsTheServer)
{
    LogInWithCard(2);
    iToken->iFindCardResult = -5243;
    Request(KLogin, 1);
    // A failed search leaves the agent running, which is why there is still something to cancel.
    ASSERT_TRUE(AgentRuns());
    Post(EPttCancelServiceInd, nullptr);
    EXPECT_EQ(Reports(), (TReports{{27, 2}, {15, 2}}));
    // The flag is 1 in a new fake context, so a 0 shows that the agent cleared it.
    EXPECT_EQ(iContext->iFlag, 0);
    EXPECT_TRUE(PinCleared());
    EXPECT_EQ(iSeen, std::vector<std::string>{"send user/token 1 2"});
    EXPECT_FALSE(AgentRuns());

    // In any other state the cancel only ends the agent.
    TearDown();
    SetUp();
    // Login kind 1 has no stored PIN here, so the agent stops at the question for it and the
    // cancel meets that state.
    LogInWithCard(1);
    Request(KLogin, 1);
    Post(EPttCancelServiceInd, nullptr);
    EXPECT_EQ(Reports(), (TReports{{28, 2}}));
    EXPECT_EQ(iContext->iFlag, 1);
    EXPECT_TRUE(iSeen.empty());
    EXPECT_FALSE(AgentRuns());
}

// The second request must replace the waiting agent, not be dropped because one is running.
TEST_F(CardAgentTest, ANewRequestAfterAFailedSearchSearchesAgain)
{
    LogInWithCard(2);
    iToken->iFindCardResult = -5243;
    Request(KLogin, 1);
    ASSERT_TRUE(AgentRuns());
    // The card is in now.
    iToken->iFindCardResult = 0;
    Request(KLogin, 1);
    // The first agent took the stored PIN with it: the second asks for one.
    EXPECT_EQ(Reports(), (TReports{{27, 2}, {28, 2}}));
    // Two searches in the log show that the second request asked the card again and did not reuse
    // the first answer.
    EXPECT_EQ(std::count(iLog.begin(), iLog.end(), "token find card"), 2);
    EXPECT_TRUE(Unlocks().empty());
    EXPECT_TRUE(AgentRuns());
}

} // namespace
} // namespace setuptest
