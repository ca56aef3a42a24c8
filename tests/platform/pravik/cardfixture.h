// A personalised card for the security module's card paths: the virtual
// card in the suite's pcscd, given a PIN, the user's key with its chain and
// the offline-message key with its certificate, in the layout the module
// reads (its card/cardlink.h).
#pragma once

#include <fstream>
#include <memory>

#include "cardissuer.h"
#include "offmsgfixture.h"
#include "pcscdaemon.h"
#include "virtualcard.h"

namespace cardtest {
cardsim::CPcscDaemon& Daemon();
}

inline const std::string KCardPin = "1234";
inline const std::string KCardAddress = "alice@ptt.example";

class CardTest : public OffMsgTest
{
protected:
    // Short keys keep the suite quick; the envelope test takes the largest
    // the applet makes, whose results fill a whole answer.
    static constexpr int KShortKeyBits = 1024;
    static constexpr int KLongKeyBits = 2048;

    void SetUp() override
    {
        OffMsgTest::SetUp();
        const std::string settings = iDirectory + "/cardeno-settings";
        std::ofstream(settings) << "reader=Virtual PCD 00 00\n";
        ::setenv("CARDENO_SETTINGS", settings.c_str(), 1);
        InsertCard();
    }
    void TearDown() override
    {
        RemoveCard();
        OffMsgTest::TearDown();
    }

    void InsertCard()
    {
        iCard = std::make_unique<cardsim::CVirtualCard>();
        ASSERT_TRUE(iCard->Insert(cardtest::Daemon().Port()));
        ASSERT_TRUE(cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KFirstReader, true));
    }
    void RemoveCard()
    {
        if (!iCard)
            return;
        iCard.reset();
        cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KFirstReader, false);
    }

    // What an issuer puts on the card; aOffMsgAddress names the
    // offline-message certificate's owner (empty: no such key).
    void Personalise(const std::string& aOffMsgAddress = KCardAddress,
                     int aBits = KShortKeyBits)
    {
        cardtest::TIssuedCard card;
        cardtest::IssueCard(iAuthority, KCardPin, KCardAddress, aOffMsgAddress, aBits, card);
        iUser = std::move(card.iUser);
        iOffMsg = std::move(card.iOffMsg);
    }

    TOwned<MOffMsgToken> CardToken(TKeyCallBack& aCallBack)
    {
        auto token = NewToken(KCardAddress, aCallBack);
        EXPECT_EQ(token->FindCardL(), 0);
        return token;
    }

    // Commands with instruction aIns the card was sent.
    int Sent(std::uint8_t aIns)
    {
        int count = 0;
        for (const cardtest::TBytes& command : iCard->Log())
            count += command.size() > 1 && command[1] == aIns;
        return count;
    }

    std::unique_ptr<cardsim::CVirtualCard> iCard;
    testpki::TIdentity iUser;
    testpki::TIdentity iOffMsg;
};
