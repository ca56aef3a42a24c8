// Import, export and delete of the token, and the manager's refusals while
// a set-up or another token operation runs.
#include "setup_fixture.h"

#include "kordel/clientrequests.h"
#include "kordel/serviceids.h"

namespace setuptest {
namespace {


// A response event reduced to what the tests compare. Success is iOk 1 with iCause 0, a refusal
// iOk 0 with iCause 1. The defaulted comparison lets whole lists be checked at once.
struct TAnswer
{
    TInt iId;
    TUint32 iOk;
    TUint32 iCause;
    bool operator==(const TAnswer&) const = default;
};

// Runs the three token operations as a logged-in client would ask for them. Each outcome is seen
// in two places that must be checked apart: the response in Answers and the token report in
// Reports, which some refusals leave out.
class TokenServicesTest : public SetupTest
{
protected:
    void SetUp() override
    {
        // The base has to build the manager and the client before anyone can log in.
        SetupTest::SetUp();
        LogIn(1);
    }
    void HoldToken(const char* aText)
    {
        CBaseCryptoObject* token = iToken;
        // The text is the partial password kept with the token. An empty one gives a holder that
        // has a token object but counts as not set up.
        iHolder->SetTokenL(token, TPtrC8(aText), nullptr);
    }
    std::vector<TAnswer> Answers() const
    {
        std::vector<TAnswer> answers;
        for (const auto& event : iClient.iEvents) {
            // Other events, the token reports among them, arrive in the same list and are left
            // out; the order of the responses is kept.
            if (event.iId == EAppExImportTokenRsp || event.iId == EAppExExportTokenRsp ||
                event.iId == EAppExDeleteTokenRsp)
                answers.push_back({event.iId, event.iA, event.iB});
        }
        return answers;
    }
    void Import(const char16_t* aPath)
    {
        Post(EAppExImportTokenInd, CAppExImportTokenInd::NewL(TPtrC16(aPath)));
    }
    void Export(const char16_t* aPath)
    {
        Post(EAppExExportTokenInd, CAppExExportTokenInd::NewL(TPtrC16(aPath)));
    }
    void Delete() { Post(EAppExDeleteTokenInd, CAppExDeleteTokenInd::NewL()); }
};

TEST_F(TokenServicesTest, ExportWritesTheHeldTokenToTheNamedFile)
{
    struct TCase
    {
        const char* iName;
        const char* iText;
        TInt iResult;
        std::vector<TAnswer> iAnswers;
        TReports iReports;
        TLog iLog;
    };
    const TCase cases[] = {
        {"exported", "pp", 0, {{EAppExExportTokenRsp, 1, 0}}, {{24, 1}},
         {"token export /tmp/t\xc3\xa9.p12"}},
        {"token refuses", "pp", -5258, {{EAppExExportTokenRsp, 0, 1}}, {{25, 1}},
         {"token export /tmp/t\xc3\xa9.p12"}},
        {"not set up", "", 0, {{EAppExExportTokenRsp, 0, 1}}, {}, {}},
    };
    // A path with a zero inside would name another file.
    const std::u16string cut(u"/tmp/a\0b.p12", 12);
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        HoldToken(row.iText);
        iToken->iExportResult = row.iResult;
        iClient.iEvents.clear();
        iLog.clear();
        Export(u"/tmp/t\u00e9.p12");
        EXPECT_EQ(Answers(), row.iAnswers);
        EXPECT_EQ(Reports(), row.iReports);
        EXPECT_EQ(iLog, row.iLog);
    }
    // The last row left an empty partial password. Putting "pp" back, with the export result still
    // 0, leaves the path as the one reason for the refusal.
    HoldToken("pp");
    iClient.iEvents.clear();
    iLog.clear();
    Post(EAppExExportTokenInd,
         CAppExExportTokenInd::NewL(TPtrC16(cut.data(), TInt(cut.size()))));
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExExportTokenRsp, 0, 1}}));
    EXPECT_EQ(Reports(), (TReports{{25, 1}}));
    // The path is refused before the token is called, so no file under the shortened name "/tmp/a"
    // is written.
    EXPECT_TRUE(iLog.empty());
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(TokenServicesTest, DeleteRemovesTheStoredTokenAndTheHolderKeepsTheObject)
{
    // With no token held there is nothing to delete: the request is answered as refused and,
    // unlike an export that is not set up, also reported.
    Delete();
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExDeleteTokenRsp, 0, 1}}));
    EXPECT_EQ(Reports(), (TReports{{23, 1}}));

    iClient.iEvents.clear();
    HoldToken("pp");
    Delete();
    EXPECT_EQ(iLog, TLog{"token delete"});
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExDeleteTokenRsp, 1, 0}}));
    EXPECT_EQ(Reports(), (TReports{{22, 1}}));
    // Deleting acts on the stored token; the holder's object and its partial password "pp" stay as
    // they were.
    EXPECT_EQ(iHolder->Token(), iToken);
    EXPECT_EQ(Text(iHolder->TokenData()->Ptr(), iHolder->TokenData()->Length()), "pp");
}

TEST_F(TokenServicesTest, ImportReplacesTheHeldTokenOnlyWithAFileItTakes)
{
    HoldToken("pp");
    iToken->iStored = true;
    iToken->iImportResult = -5250;
    Import(u"/tmp/bad.p12");
    // Nothing is deleted first: the token in use survives a bad file.
    EXPECT_EQ(iLog, TLog{"token import /tmp/bad.p12"});
    EXPECT_TRUE(iToken->iStored);
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExImportTokenRsp, 0, 1}}));
    EXPECT_EQ(Reports(), (TReports{{21, 1}}));

    iClient.iEvents.clear();
    iLog.clear();
    iToken->iImportResult = 0;
    Import(u"/tmp/good.p12");
    EXPECT_EQ(iLog, TLog{"token import /tmp/good.p12"});
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExImportTokenRsp, 1, 0}}));
    EXPECT_EQ(Reports(), (TReports{{20, 1}}));
    // The held token lives on after the import service is gone, so it must not keep a callback to
    // it, nor may a key object made for the import remain.
    EXPECT_EQ(iToken->iCallBack, nullptr);
    EXPECT_EQ(iToken->iLiveKeys, 0);
    EXPECT_EQ(iManager->AgentCount(), 1);
}

TEST_F(TokenServicesTest, ImportWithoutAHeldTokenUsesAnObjectOfItsOwn)
{
    Import(u"");
    // With no token held, the import makes its own object, names the user, imports and releases
    // it. The holder stays empty, so an import alone does not complete a set-up.
    EXPECT_EQ(iLog, (TLog{"token user alice@ptt.example", "token import ", "token released"}));
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExImportTokenRsp, 1, 0}}));
    EXPECT_EQ(Reports(), (TReports{{20, 1}}));
    EXPECT_EQ(iHolder->Token(), nullptr);

    iClient.iEvents.clear();
    // A token object held without a partial password is a different case from none at all: no
    // object of its own is made and the import is refused.
    HoldToken("");
    Import(u"/tmp/good.p12");
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExImportTokenRsp, 0, 1}}));
    EXPECT_EQ(Reports(), (TReports{{21, 1}}));
}

TEST_F(TokenServicesTest, TokenRequestsAreRefusedWhileTheSetUpIsActive)
{
    Post(EInitOffMsgSecurityInd,
         CInitOffMsgSecurityInd::NewL(NServiceId::KLogin, 1, TPtrC16()));
    // The set-up is now waiting for its partial password, which is the state that has to block the
    // three requests.
    ASSERT_EQ(iManager->QueuedCount(), 1);
    Import(u"/tmp/a.p12");
    Export(u"/tmp/a.p12");
    Delete();
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExImportTokenRsp, 0, 1},
                                               {EAppExExportTokenRsp, 0, 1},
                                               {EAppExDeleteTokenRsp, 0, 1}}));
    // The refused import gives report 21 and the refused delete 23, while the refused export gives
    // a response and no report.
    EXPECT_EQ(Reports(), (TReports{{21, 1}, {23, 1}}));
    // The refusals leave the waiting set-up in the queue, and the empty log shows that the token
    // was not touched.
    EXPECT_EQ(iManager->QueuedCount(), 1);
    EXPECT_TRUE(iLog.empty());
}

TEST_F(TokenServicesTest, WhileTheSetUpAgentRunsItTakesTheImportAndOthersAreRefused)
{
    // A token with its partial password is held, so a refusal below comes from the running agent
    // and not from a missing token.
    HoldToken("pp");
    StartSoftwareAgent("pp", NServiceId::KLogin, 1);
    ASSERT_TRUE(AgentRuns());
    iClient.iEvents.clear();
    iLog.clear();
    Export(u"/tmp/a.p12");
    Delete();
    EXPECT_EQ(Answers(), (std::vector<TAnswer>{{EAppExExportTokenRsp, 0, 1},
                                               {EAppExDeleteTokenRsp, 0, 1}}));
    iClient.iEvents.clear();
    iToken->iImportResult = -5250;
    Import(u"/tmp/a.p12");
    // No import service: the agent imported, and only its report comes.
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(Reports(), (TReports{{21, 1}}));
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

} // namespace
} // namespace setuptest
