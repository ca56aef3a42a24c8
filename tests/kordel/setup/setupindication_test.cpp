// The set-up indication: when the token is set up, and by which road.
#include "setup_fixture.h"

#include "kordel/serviceids.h"

namespace setuptest {
namespace {


constexpr TUint32 KLogin = NServiceId::KLogin;
constexpr TUint32 KKeeper = NServiceId::KGetSessions;

TEST_F(SetupTest, ASetUpThatCannotGoOnTellsTheServerThereIsNoToken)
{
    struct TCase
    {
        const char* iName;
        std::function<void()> iArrange;
    };
    const TCase cases[] = {
        {"not logged in", [] {}},
        {"context flag clear", [this] {
             LogIn(1);
             iContext->iFlag = 0;
         }},
        {"no message-box holder", [this] {
             LogIn(1);
             iManager->DeleteMemMsgBox();
         }},
    };
    // The rows share one fixture with no reset between them, so their order counts: "not logged
    // in" is true just as long as it runs ahead of the two rows that call LogIn.
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        row.iArrange();
        // Cleared after the arranging step, so the comparison below sees what the indication sent
        // and nothing from the log-in.
        iSeen.clear();
        Post(EInitOffMsgSecurityInd, CInitOffMsgSecurityInd::NewL(KLogin, 1, TPtrC16()));
        EXPECT_EQ(iSeen, std::vector<std::string>{"send user/token 1 1"});
        EXPECT_TRUE(Reports().empty());
        EXPECT_TRUE(Requests(TSipOperation::ESendTextDataMtS).empty());
        EXPECT_EQ(iManager->QueuedCount(), 0);
        EXPECT_FALSE(AgentRuns());
    }
}

TEST_F(SetupTest, OnlyTheMatchingPartialPasswordAnswerStartsTheSoftwareAgent)
{
    LogIn(1);
    Post(EInitOffMsgSecurityInd, CInitOffMsgSecurityInd::NewL(KLogin, 1, TPtrC16()));
    const auto requests = Requests(TSipOperation::ESendTextDataMtS);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Text(3), u"user/partialPassword");
    const TUint32 number = LastPartialPasswordRequest();

    // Two answers that must be passed over: the first has the right number but names another text,
    // the second has a number one too low. Neither ends the wait, so the queue still holds its
    // entry when the matching answer comes.
    ConfirmPartialPassword(number, "pp", 1, u"protocol/version");
    ConfirmPartialPassword(number - 1, "pp");
    EXPECT_FALSE(AgentRuns());
    EXPECT_EQ(iManager->QueuedCount(), 1);
    ConfirmPartialPassword(number, "pp");
    EXPECT_TRUE(AgentRuns());
    EXPECT_EQ(iManager->QueuedCount(), 0);
    // The agent started in the same dispatch and found nothing stored.
    EXPECT_EQ(Reports(), (TReports{{2, 1}}));
    EXPECT_NE(std::find(iLog.begin(), iLog.end(), "token user alice@ptt.example"), iLog.end());
}

TEST_F(SetupTest, ARefusedPartialPasswordStillStartsTheAgentWithoutOne)
{
    LogIn(1);
    iToken->iStored = true;
    // "pw" is the login password with nothing appended, the secret that an empty partial password
    // would give. Report 1 comes all the same.
    iToken->iSecret = "pw";
    Post(EInitOffMsgSecurityInd, CInitOffMsgSecurityInd::NewL(KLogin, 1, TPtrC16()));
    ConfirmPartialPassword(LastPartialPasswordRequest(), "ignored", 2);
    EXPECT_TRUE(AgentRuns());
    // Loaded and opened, but without a partial password the client chooses.
    EXPECT_EQ(Reports(), (TReports{{1, 1}}));
    EXPECT_TRUE(Requests(TSipOperation::ESendDataMtS).empty());
}

TEST_F(SetupTest, AResumptionWithATokenHeldReportsItReadyWithoutTheServer)
{
    LogIn(1);
    CBaseCryptoObject* token = iToken;
    // The held token with its partial password "pp" and the set context flag replace the round
    // trip: no partial password is requested and no agent starts.
    iHolder->SetTokenL(token, TPtrC8("pp"), nullptr);
    iContext->iFlag = 1;
    Post(EInitOffMsgSecurityInd, CInitOffMsgSecurityInd::NewL(KKeeper, 3, TPtrC16()));
    EXPECT_EQ(Reports(), (TReports{{19, 1}}));
    EXPECT_EQ(iSeen, std::vector<std::string>{"fetch 2 77 0"});
    EXPECT_TRUE(Requests(TSipOperation::ESendTextDataMtS).empty());
    EXPECT_FALSE(AgentRuns());
}

TEST_F(SetupTest, WithoutOfflineMessagingTheSetUpEndsSilently)
{
    // The content type given here is not one for offline messages. Unlike a set-up that cannot go
    // on, this one does not send a "user/token" notice either.
    LogIn(1, u"application/presencestatus");
    Post(EInitOffMsgSecurityInd, CInitOffMsgSecurityInd::NewL(KLogin, 1, TPtrC16()));
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(iSeen.empty());
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(SetupTest, ACancelOrTimeOutWhileThePartialPasswordIsAwaitedIsReported)
{
    LogIn(1);
    Post(EInitOffMsgSecurityInd, CInitOffMsgSecurityInd::NewL(KLogin, 1, TPtrC16()));
    Post(EPttCancelServiceInd, nullptr);
    EXPECT_EQ(Reports(), (TReports{{15, 1}}));
    EXPECT_EQ(iContext->iFlag, 0);
    EXPECT_EQ(iManager->QueuedCount(), 0);

    iClient.iEvents.clear();
    // The cancel above left the flag at 0. Without setting it again the second set-up would end at
    // once, as in the "context flag clear" row, and there would be no wait to time out.
    iContext->iFlag = 1;
    Post(EInitOffMsgSecurityInd, CInitOffMsgSecurityInd::NewL(KLogin, 1, TPtrC16()));
    // 0x1003 is the timer that ends a running agent. During the wait for the partial password it
    // changes nothing; that wait ends with 0x1000.
    Expire(0x1003);
    EXPECT_EQ(iManager->QueuedCount(), 1);
    Expire(0x1000);
    EXPECT_EQ(Reports(), (TReports{{14, 1}}));
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

} // namespace
} // namespace setuptest
