// The software-token set-up agent against a scripted token and context.
#include "setup_fixture.h"

#include <cstring>

#include "allocfail.h"
#include "kordel/clientrequests.h"
#include "kordel/serviceids.h"
#include "kordel/textconv.h"
#include "offmsg/setup/setupcommon.h"

namespace setuptest {
namespace {


constexpr TUint32 KLogin = NServiceId::KLogin;
constexpr TUint32 KKeeper = NServiceId::KGetSessions;

// "user/token" notices sent straight to the server, by second number.
std::vector<TInt64> TokenNotices(const std::vector<TSipRequest>& aRequests)
{
    std::vector<TInt64> notices;
    for (const TSipRequest& request : aRequests) {
        // The operation is not specific to the token, so the name in field 3 picks out the
        // notices; field 6 then tells which notice it was.
        if (request.Text(3) == u"user/token")
            notices.push_back(request.Number(6));
    }
    return notices;
}

TEST_F(SetupTest, TheStartFindsTheStoredTokenAndOpensItOrAsksTheClient)
{
    struct TCase
    {
        const char* iName;
        std::string iPartial;
        TBool iStored;
        std::string iSecret;
        TInt iStatus;
        TBool iUsable;
        TInt iLoadResult;
        TReports iReports;
        TBool iRuns;
        std::vector<TInt64> iNotices;
    };
    // The secret tried is the login password followed by the partial one: "pw" and "pp" give
    // "pwpp". A failed load and a token that opens but is unusable end the agent; after the other
    // failures it stays, waiting for the client's choice. A non-zero status changes the report:
    // the wrong secret gives 3 with status 0 but 13 with status 4. A status of 3 gives report 8
    // even though the secret is right, and 12 falls back to report 4.
    const TCase cases[] = {
        {"no partial password", "", true, "pwpp", 0, true, 0, {{1, 1}}, true, {}},
        {"load fails", "pp", false, "", 0, true, -1, {{1, 1}}, false, {}},
        {"nothing stored", "pp", false, "", 0, true, 0, {{2, 1}}, true, {}},
        {"opens with the password", "pp", true, "pwpp", 0, true, 0, {}, true, {2}},
        {"wrong secret", "pp", true, "other", 0, true, 0, {{3, 1}}, true, {}},
        {"wrong secret with a status", "pp", true, "other", 4, true, 0, {{13, 1}}, true, {}},
        {"status 3", "pp", true, "pwpp", 3, true, 0, {{8, 1}}, true, {}},
        {"status beyond 8", "pp", true, "pwpp", 12, true, 0, {{4, 1}}, true, {}},
        {"opened but unusable", "pp", true, "pwpp", 0, false, 0, {{4, 1}}, false, {}},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        // Several rows leave an agent running, so each row starts on a fresh fixture. Tearing down
        // first keeps the calls paired with the SetUp and TearDown that the framework makes around
        // the whole test.
        TearDown();
        SetUp();
        LogIn(1);
        iToken->iStored = row.iStored;
        iToken->iSecret = row.iSecret;
        iToken->iStatus = row.iStatus;
        iToken->iUsable = row.iUsable;
        iToken->iLoadResult = row.iLoadResult;
        // The token's script must be complete by now: the agent loads and tries to open the token
        // within this call, and the checks follow directly.
        StartSoftwareAgent(row.iPartial, KLogin, 1);
        EXPECT_EQ(Reports(), row.iReports);
        EXPECT_EQ(AgentRuns(), row.iRuns);
        EXPECT_EQ(TokenNotices(Requests(TSipOperation::ESendDataMtS)), row.iNotices);
    }
}

// Covers the stretch between the opened token and the end of the set-up. OpenedL brings the agent
// to the point where it waits for the server, ChangeKey plays the server's new shared key, and
// Confirmations shows whether the agent accepted it.
class SharedKeyTest : public SetupTest
{
protected:
    // An agent that opened the token and told the server "user/token".
    void OpenedL(TUint32 aTrigger, TUint32 aKind, const std::string& aSecret = "pwpp")
    {
        LogIn(1);
        // The shared key before any change. A token whose secret is "K0pp" opens with it, which
        // the tests on automatic and later logins use.
        iContext->iKey = "K0";
        iToken->iStored = true;
        iToken->iSecret = aSecret;
        StartSoftwareAgent("pp", aTrigger, aKind);
        ASSERT_EQ(TokenNotices(Requests(TSipOperation::ESendDataMtS)), std::vector<TInt64>{2});
        // Dropping the entries of the opening lets a test compare the whole log with what the key
        // change alone did to the token.
        iLog.clear();
    }
    void ChangeKey(TUint32 aFlag, const std::string& aKey)
    {
        // The flag tells whether the key is a real change: 1 is acted on, 0 is passed over. The
        // text "echo" has no effect of its own but must come back in the confirmation.
        PostSip(EChangeSharedKeyInd, {TInt64(aFlag), std::u16string(u"echo"), aKey});
    }
    std::vector<TSipRequest> Confirmations() const
    {
        return Requests(TSipOperation::EChangeSharedKeyCnf);
    }
};

TEST_F(SharedKeyTest, AfterALoginTheTokenGoesUnderTheNewSharedKeyAndToTheHolder)
{
    OpenedL(KLogin, 1);
    ChangeKey(1, "K1");
    // The new secret is the new shared key followed by the partial password: "K1" and "pp" give
    // "K1pp". The login password is no longer part of it.
    EXPECT_EQ(iLog, TLog{"token set K1pp"});
    const auto confirmations = Confirmations();
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0].Number(0), 1);
    EXPECT_EQ(confirmations[0].Text(1), u"echo");
    EXPECT_EQ(Reports(), (TReports{{19, 1}}));
    EXPECT_EQ(iHolder->Token(), iToken);
    // The holder is given the partial password alone, not the full secret "K1pp".
    EXPECT_EQ(Text(iHolder->TokenData()->Ptr(), iHolder->TokenData()->Length()), "pp");
    EXPECT_EQ(iContext->iFlag, 1);
    EXPECT_EQ(iSeen, std::vector<std::string>{"fetch 1 0 -1"});
    EXPECT_FALSE(AgentRuns());
    // The token does not keep the callback of the agent that is gone.
    EXPECT_EQ(iToken->iCallBack, nullptr);
    // The kind stays 1, as for a token opened with the login password, although the token now lies
    // under the shared key.
    EXPECT_EQ(iManager->GetUser().TokenSecretKind(), 1);
}

TEST_F(SharedKeyTest, TheEndOfASetUpAfterALoginAsksAgainForAnUnconfirmedSubscription)
{
    OpenedL(KLogin, 1);
    Settings().iConfirmedSubscription = CIniData::KNoSubscription;
    ChangeKey(1, "K1");
    // With no subscription confirmed, the request for one follows the message fetch. The second
    // half repeats the steps with the other trigger and kind, and there the fetch is all that
    // happens.
    EXPECT_EQ(iSeen, (std::vector<std::string>{"fetch 1 0 -1", "subscribe 3"}));

    TearDown();
    SetUp();
    OpenedL(KKeeper, 3);
    Settings().iConfirmedSubscription = CIniData::KNoSubscription;
    ChangeKey(1, "K1");
    EXPECT_EQ(iSeen, std::vector<std::string>{"fetch 1 0 -1"});
}

TEST_F(SharedKeyTest, AKeyThatIsNoChangeOrIsRefusedLeavesTheAgentWaiting)
{
    OpenedL(KLogin, 1);
    // Two ways to be passed over: a flag of 0, then a key that the context refuses. Neither is
    // confirmed, reported or fatal, so the later "K2" still completes the set-up.
    ChangeKey(0, "K1");
    iContext->iRefuseKey = true;
    ChangeKey(1, "K1");
    EXPECT_TRUE(Confirmations().empty());
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(AgentRuns());
    iContext->iRefuseKey = false;
    ChangeKey(1, "K2");
    EXPECT_EQ(Reports(), (TReports{{19, 1}}));
}

TEST_F(SharedKeyTest, AFailedReprotectionKeepsTheOldKeyAndConfirmsNothing)
{
    OpenedL(KLogin, 1);
    // The re-protection fails after a valid key has arrived. The outcome must be consistent: the
    // context stays on "K0", the token on "pwpp", the holder stays empty, and the server gets no
    // confirmation that would make it count on "K1".
    iToken->iReprotectResult = -5258;
    ChangeKey(1, "K1");
    EXPECT_TRUE(Confirmations().empty());
    EXPECT_EQ(Reports(), (TReports{{4, 1}}));
    EXPECT_EQ(iContext->iKey, "K0");
    EXPECT_EQ(iToken->iSecret, "pwpp");
    EXPECT_EQ(iHolder->Token(), nullptr);
    EXPECT_FALSE(AgentRuns());
}

TEST_F(SharedKeyTest, AnUnansweredTokenNoticeTimesOut)
{
    OpenedL(KLogin, 1);
    // Another timer's expiry must leave the agent alone; the wait for the server's key ends with
    // 0x1003.
    Expire(0x1004);
    EXPECT_TRUE(AgentRuns());
    Expire(0x1003);
    EXPECT_EQ(Reports(), (TReports{{14, 1}}));
    EXPECT_FALSE(AgentRuns());
}

TEST_F(SharedKeyTest, AfterAnAutomaticLoginTheSharedKeyOpensAndTheTokenFollowsTheChange)
{
    OpenedL(KKeeper, 2, "K0pp");
    // Kind 3 marks a token that opened with the shared key, here "K0" and "pp", where the login
    // password would have given "pwpp".
    EXPECT_EQ(iManager->GetUser().TokenSecretKind(), 3);
    ChangeKey(1, "K1");
    // The key change names both the old and the new secret, whereas a token opened with the login
    // password is just set to the new one.
    EXPECT_EQ(iLog, TLog{"token change K0pp > K1pp"});
    EXPECT_EQ(Reports(), (TReports{{19, 1}}));
    EXPECT_EQ(iSeen, std::vector<std::string>{"fetch 1 0 -1"});
}

TEST_F(SharedKeyTest, TheNextLoginOpensATokenTheLastSetUpPutUnderTheSharedKey)
{
    // The login password no longer opens it; the shared key does.
    OpenedL(KLogin, 1, "K0pp");
    EXPECT_EQ(iManager->GetUser().TokenSecretKind(), 3);
    // The login password's failure to open the token is not told to the client, because the shared
    // key succeeds within the same start.
    EXPECT_TRUE(Reports().empty());
}

// Tests of what the client can do once the stored token has not opened: type a password, import a
// file, ask for a new token or cancel. InChoiceL needs a secret that neither "pwpp" nor "K0pp"
// matches, such as "tppp" or "x"; otherwise the token would open and report 3 would not come.
class ChoiceTest : public SetupTest
{
protected:
    // An agent in the choice state with the token's key object: the stored
    // token did not open with the password.
    void InChoiceL(TUint32 aTrigger, TInt aLoginKind, const std::string& aSecret)
    {
        LogIn(aLoginKind);
        iContext->iKey = "K0";
        iToken->iStored = true;
        iToken->iSecret = aSecret;
        StartSoftwareAgent("pp", aTrigger, 1);
        ASSERT_EQ(Reports(), (TReports{{3, 1}}));
        // Report 3 has been checked, so it is dropped here; later calls of Reports then show what
        // the choice led to.
        iClient.iEvents.clear();
        iLog.clear();
        iSeen.clear();
    }
    void Choose(const char16_t* aPassword)
    {
        Post(EAppExSetTokenPwdInd, CAppExSetTokenPwdInd::NewL(TPtrC16(aPassword)));
    }
};

TEST_F(ChoiceTest, ATypedPasswordOpensTheTokenAndReprotectsItAsTheTriggerAsks)
{
    struct TCase
    {
        const char* iName;
        TUint32 iTrigger;
        TInt iLoginKind;
        TLog iLog;
        TInt iSecretKind;
        std::u16string iPassword;
    };
    // The typed "tp" and the partial "pp" give "tppp", which unlocks the token in each row. What
    // follows depends on the row: a login moves the token to "pwpp", a keep-alive puts it under
    // the shared key as "K0pp", and a PIN login leaves it under "tppp". In that last case "tp"
    // becomes the user's password and the kind is 2, so the password that opens the token is the
    // one remembered.
    const TCase cases[] = {
        {"login", KLogin, 1, {"token unlock tppp", "token change tppp > pwpp"}, 1, u"pw"},
        {"keep-alive", KKeeper, 1, {"token unlock tppp", "token set K0pp"}, 1, u"pw"},
        {"pin login keeps the typed password", KLogin, 2, {"token unlock tppp"}, 2, u"tp"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        TearDown();
        SetUp();
        InChoiceL(row.iTrigger, row.iLoginKind, "tppp");
        Choose(u"tp");
        EXPECT_EQ(iLog, row.iLog);
        EXPECT_EQ(Reports(), (TReports{{19, 1}}));
        EXPECT_EQ(iHolder->Token(), iToken);
        EXPECT_EQ(iContext->iFlag, 1);
        EXPECT_EQ(iSeen, std::vector<std::string>{"fetch 1 0 -1"});
        EXPECT_EQ(iManager->GetUser().TokenSecretKind(), row.iSecretKind);
        const TPtrC16 password = iManager->GetUser().Password();
        EXPECT_EQ(std::u16string(password.Ptr(), std::size_t(password.Length())), row.iPassword);
        EXPECT_FALSE(AgentRuns());
    }
}

TEST_F(ChoiceTest, AWrongPasswordOrAFailedReprotectionLeavesTheChoiceOpen)
{
    InChoiceL(KLogin, 1, "tppp");
    // "bad" gives the secret "badpp", which does not match "tppp", so report 3 comes a second time
    // and the agent goes on waiting.
    Choose(u"bad");
    EXPECT_EQ(Reports(), (TReports{{3, 1}}));
    iToken->iReprotectResult = -5258;
    Choose(u"tp");
    // The token is still under what was typed: the user may try again.
    EXPECT_EQ(Reports(), (TReports{{3, 1}, {4, 1}}));
    EXPECT_EQ(iToken->iSecret, "tppp");
    EXPECT_EQ(iHolder->Token(), nullptr);
    EXPECT_TRUE(AgentRuns());
    // With the failure lifted, the same password works. This needs the failed attempt to have left
    // the token under "tppp". Earlier reports are still in the list, hence the look at the last
    // one.
    iToken->iReprotectResult = 0;
    Choose(u"tp");
    EXPECT_EQ(Reports().back(), (TTokenReport{19, 1}));
}

TEST_F(ChoiceTest, ANewTokenAfterAPinLoginAsksForATokenPasswordAndTheKeeperLogsOut)
{
    InChoiceL(KLogin, 2, "x");
    // After a PIN login the client is asked for a token password with report 26, and the agent
    // stays to receive it.
    Post(EAppExGenerateNewTokenInd, CAppExGenerateNewTokenInd::NewL());
    EXPECT_EQ(Reports(), (TReports{{26, 1}}));
    EXPECT_TRUE(AgentRuns());

    TearDown();
    SetUp();
    InChoiceL(KKeeper, 1, "x");
    Post(EAppExGenerateNewTokenInd, CAppExGenerateNewTokenInd::NewL());
    // The logout's handler drops every agent and resets the stack first.
    EXPECT_NE(std::find(iLog.begin(), iLog.end(), "sip reset 0"), iLog.end());
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(AgentRuns());
}

TEST_F(ChoiceTest, AFailedImportKeepsTheTokenInUse)
{
    InChoiceL(KLogin, 1, "tppp");
    iToken->iImportResult = -5250;
    Post(EAppExImportTokenInd, CAppExImportTokenInd::NewL(TPtrC16(u"/tmp/bad.p12")));
    EXPECT_EQ(iLog, TLog{"token import /tmp/bad.p12"});
    EXPECT_TRUE(iToken->iStored);
    EXPECT_EQ(Reports(), (TReports{{21, 1}}));
    EXPECT_TRUE(AgentRuns());

    // A good file is taken and opened as a stored token is.
    iToken->iImportResult = 0;
    // The imported token lies under "pwpp", the login and partial passwords joined. It therefore
    // opens without another choice, and the agent goes on to notify the server, as in the "opens
    // with the password" row.
    iToken->iImportedSecret = "pwpp";
    Post(EAppExImportTokenInd, CAppExImportTokenInd::NewL(TPtrC16(u"/tmp/good.p12")));
    EXPECT_EQ(TokenNotices(Requests(TSipOperation::ESendDataMtS)), std::vector<TInt64>{2});
}

TEST_F(ChoiceTest, ACancelInTheChoiceTellsTheServerAndEnds)
{
    InChoiceL(KLogin, 1, "x");
    Post(EPttCancelServiceInd, nullptr);
    EXPECT_EQ(Reports(), (TReports{{15, 1}}));
    // The server gets the same notice as from a set-up that cannot go on, and the context flag is
    // cleared, so a later set-up does not start from a stale flag.
    EXPECT_EQ(iSeen, std::vector<std::string>{"send user/token 1 1"});
    EXPECT_EQ(iContext->iFlag, 0);
    EXPECT_FALSE(AgentRuns());
}

TEST_F(ChoiceTest, OnlyTheSetUpTimerEndsTheAgent)
{
    InChoiceL(KLogin, 1, "x");
    // The choice state has no time-out; an expiry of the set-up timer still
    // ends the agent.
    Expire(0x1000);
    // Neither 0x1000, which times the wait for the partial password, nor 0x1002 belongs to the
    // agent.
    Expire(0x1002);
    EXPECT_TRUE(AgentRuns());
    Expire(0x1003);
    EXPECT_EQ(Reports(), (TReports{{14, 1}}));
    EXPECT_FALSE(AgentRuns());
}

// A password made into a token secret leaves no copy in the heap but the
// secret, which wipes itself, also when memory runs out half way.
TEST(TokenSecret, FromATextLeavesNoUnwipedCopy)
{
    // The accented letter takes two bytes in UTF-8, so 18 units become 19 bytes and the conversion
    // cannot just copy at the same length.
    const TPtrC16 password(u"pass-phrase-\u00e9-2468");
    const std::string utf8 = Utf16ToUtf8String(password);
    // The reference text is declared before the watch and so outlives it. Freed earlier, the
    // reference itself would be seen as an unwiped copy.
    kvtest::TFreedBytesWatch watch(utf8.data(), long(utf8.size()));
    kvtest::RunWithAllocFailures([&] {
        const NSecuritySetup::TSecret secret = NSecuritySetup::TSecret::FromTextL(password);
        // Compared in place: a string made of it here would be a copy too.
        ASSERT_EQ(secret.Length(), TInt(utf8.size()));
        EXPECT_EQ(std::memcmp(secret.Ptr(), utf8.data(), utf8.size()), 0);
    });
    EXPECT_FALSE(watch.Seen());
}

} // namespace
} // namespace setuptest
