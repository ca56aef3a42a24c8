// The smart-card set-up on the security module's own token, against the
// real pcscd with the virtual card: the stored PIN of a PIN login, a PIN
// the user types, wrong PINs and the card they lock. Once open, the
// holder's token opens on the card what was sealed for it.
#include "cardagent_fixture.h"
#include "cardissuer.h"
#include "cardreader.h"

namespace setuptest {
namespace {

const std::string KPin = "1234";

class CardRoadTest : public CardAgentTest
{
protected:
    void SetUp() override
    {
        iRealToken = true;
        CardAgentTest::SetUp();
        iReader = std::make_unique<cardtest::TCardInReader>("setup-card");
        ASSERT_TRUE(iReader->Insert());
        // Short keys keep the suite quick.
        cardtest::TIssuedCard card;
        cardtest::IssueCard(testpki::NewAuthority("Card Root"), KPin, "alice@ptt.example",
                            "alice@ptt.example", 1024, card);
    }
    void TearDown() override
    {
        // The manager lets go of the card before it leaves the reader.
        CardAgentTest::TearDown();
        iReader.reset();
    }
    // A fresh manager; the card stays in the reader, as it is.
    void RestartManager()
    {
        CardAgentTest::TearDown();
        CardAgentTest::SetUp();
    }
    MOffMsgToken* HeldToken() const { return dynamic_cast<MOffMsgToken*>(iHolder->Token()); }

    std::unique_ptr<cardtest::TCardInReader> iReader;
};

TEST_F(CardRoadTest, TheCardOpensWithTheRightPinAndTellsWrongAndLockedApart)
{
    struct TCase
    {
        const char* iName;
        TInt iLoginKind;
        std::vector<const char16_t*> iTyped;
        TReports iReports;
        std::vector<TInt64> iNotices;
        int iTriesLeft;
    };
    const TCase cases[] = {
        {"stored PIN", 2, {}, {}, {2}, 3},
        {"typed PIN", 1, {u"1234"}, {{28, 2}}, {3}, 3},
        {"wrong PIN", 1, {u"0000", u"1234"}, {{28, 2}, {29, 2}}, {3}, 3},
        {"locked card", 1, {u"0000", u"0001", u"0002", u"1234"},
         {{28, 2}, {29, 2}, {29, 2}, {30, 2}, {30, 2}}, {}, 0},
    };
    // In this order on one card: a right PIN gives the tries back, and the
    // lock comes last.
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.iName);
        RestartManager();
        LogInWithCard(row.iLoginKind);
        Request(NServiceId::KLogin, 1);
        for (const char16_t* pin : row.iTyped)
            TypePin(pin);
        EXPECT_EQ(Reports(), row.iReports);
        EXPECT_EQ(Notices(), row.iNotices);
        EXPECT_EQ(iReader->Card().Applet().PinTries(), row.iTriesLeft);
        ASSERT_TRUE(AgentRuns());
        if (row.iNotices.empty())
            continue;

        ChangeKey(1, "K1");
        EXPECT_EQ(Reports().back(), (TTokenReport{19, 2}));
        EXPECT_FALSE(AgentRuns());
        EXPECT_TRUE(PinCleared());
        MOffMsgToken* token = HeldToken();
        ASSERT_NE(token, nullptr);
        ASSERT_TRUE(token->HasToken());
        EXPECT_EQ(Open(*token, Seal(*token, "for alice's card")), "for alice's card");
    }
}

} // namespace
} // namespace setuptest
