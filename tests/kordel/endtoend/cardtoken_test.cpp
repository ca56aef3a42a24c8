// The smart-card token road against the loopback server, with the virtual
// card in the suite's pcscd: a user the server grants the card logs in on
// the card, whose PIN then opens the token without asking, or logs in by
// password and types the card PIN (a wrong one first); the server's new
// shared key ends the set-up with the card's token in place.
#include <openssl/pem.h>

#include <cstdio>

#include "cardissuer.h"
#include "cardreader.h"
#include "endtoend_fixture.h"
#include "kordel/envelopeids.h"
#include "kordel/zebmemmsgbox.h"
#include "tokenenvelopes.h"

using namespace endtoend;

namespace {

const std::string KPin = "1234";
constexpr std::chrono::milliseconds KSetUpBound{20000};
constexpr TInt64 KSmartCard = 2;

class CardTokenRoadTest : public EndToEndTest
{
protected:
    void SetUp() override { ASSERT_TRUE(iReader.Insert()); }
    // The server grants alice the card; aMore is added to her entry and
    // aServer to the server's table.
    void StartWithTheCard(const std::string& aMore = {}, const std::string& aServer = {})
    {
        StartServer({},
                    "\n[[user]]\naddress = \"alice@localhost\"\n"
                    "permissions = [\"application/offmsg\", \"application/msc\"]\n"
                    "scram = \"" + servertest::TServerProcess::Verifier(KPassword) + "\"\n" +
                        aMore,
                    aServer);
    }
    // The server's own authority, which the card's login chain then ends in.
    testpki::TIdentity ServerAuthority() const
    {
        const std::filesystem::path pki = iServer->Dir() / "pki";
        testpki::TIdentity authority;
        if (FILE* file = std::fopen((pki / "authority.key").c_str(), "r")) {
            authority.iKey.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr),
                                 testpki::TKeyFree());
            std::fclose(file);
        }
        if (FILE* file = std::fopen((pki / "authority.pem").c_str(), "r")) {
            authority.iCert.reset(PEM_read_X509(file, nullptr, nullptr, nullptr),
                                  testpki::TCertFree());
            std::fclose(file);
        }
        return authority;
    }
    static bool WaitState(TClientUser& aUser, TInt64 aState)
    {
        return aUser
            .Wait(
                EAppExOffMsgsTokenStateInd,
                [aState](const TClientEvent& aEvent) {
                    return aEvent.Number(0) == aState && aEvent.Number(1) == KSmartCard;
                },
                KSetUpBound)
            .has_value();
    }
    static void TypePin(TClientUser& aUser, const char16_t* aPin)
    {
        aUser.Engine().OffMsgInterface().SetTokenPinL(nullptr, TPtrC16(aPin));
    }

    // The holder's token opens on the card what is sealed for it.
    static void ExpectTokenOpens(TClientUser& aUser)
    {
        CZebMemMsgBox* holder = aUser.Engine().MemMsgBox();
        ASSERT_NE(holder, nullptr);
        auto* token = dynamic_cast<MOffMsgToken*>(holder->Token());
        ASSERT_NE(token, nullptr);
        ASSERT_TRUE(token->HasToken());
        EXPECT_EQ(tokentest::Open(*token, tokentest::Seal(*token, "for alice's card")),
                  "for alice's card");
    }

    cardtest::TCardInReader iReader{"endtoend-card"};
};

TEST_F(CardTokenRoadTest, ACardLoginOpensTheTokenWithItsPin)
{
    StartWithTheCard("certificate_login = true\n", "login_method = \"certificate\"");
    const testpki::TIdentity authority = ServerAuthority();
    ASSERT_TRUE(authority.iKey && authority.iCert);
    cardtest::TIssuedCard card;
    cardtest::IssueCard(authority, KPin, "alice@localhost", "alice@localhost", 2048, card);
    auto alice = NewUser("alice@localhost");
    ASSERT_TRUE(alice->Start());
    const auto login = alice->LogInWithPins({u"1234"});
    ASSERT_TRUE(login);
    ASSERT_EQ(login->Number(0), 1);
    ASSERT_TRUE(WaitState(*alice, 19));
    // The login's PIN opened the card: the user was not asked for it.
    for (const TClientEvent& event : alice->Events()) {
        if (event.iId == EAppExOffMsgsTokenStateInd) {
            EXPECT_EQ(event.Number(0), 19);
        }
    }
    ExpectTokenOpens(*alice);
    EXPECT_TRUE(alice->Stop());
}

TEST_F(CardTokenRoadTest, APasswordUserOpensTheCardWithTheTypedPin)
{
    StartWithTheCard();
    // No login key on the card: the login is by password.
    cardtest::TIssuedCard card;
    cardtest::IssueCard(testpki::NewAuthority("Card Root"), KPin, "", "alice@localhost", 1024,
                        card);
    auto alice = NewUser("alice@localhost");
    ASSERT_TRUE(alice->Start());
    ASSERT_TRUE(alice->LogInWithPassword(std::u16string(KPassword.begin(), KPassword.end())));
    ASSERT_TRUE(WaitState(*alice, 28));
    TypePin(*alice, u"0000");
    ASSERT_TRUE(WaitState(*alice, 29));
    TypePin(*alice, u"1234");
    ASSERT_TRUE(WaitState(*alice, 19));
    ExpectTokenOpens(*alice);
    EXPECT_TRUE(alice->Stop());
}

} // namespace
