// A personalised card for the security module's card paths: the virtual
// card in the suite's pcscd, given a PIN, the user's key with its chain and
// the offline-message key with its certificate, in the layout the module
// reads (its card/cardlink.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "cardeno/appletsync.h"
#include "offmsgfixture.h"
#include "pcscdaemon.h"
#include "rsacheck.h"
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
    static constexpr Cardeno::EObjectID KUserChain = Cardeno::EObjectID(1);
    static constexpr Cardeno::EObjectID KOffMsgCertificate = Cardeno::EObjectID(2);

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
        std::unique_ptr<CZebAppletSync> client(CZebAppletSync::NewL());
        const cardtest::TBytes puk = cardtest::Hex("38 37 36 35 34 33 32 31");
        ASSERT_EQ(client->InitializeCardL(Bytes(KCardPin), TInt(KCardPin.size()), puk.data(),
                                          TInt(puk.size())),
                  0x9000);
        ASSERT_EQ(client->VerifyPINL(Cardeno::EUserPin, Bytes(KCardPin), TInt(KCardPin.size())),
                  0x9000);
        iUser = testpki::NewIdentityForKey(iAuthority, KCardAddress, NewCardKey(*client, 0, aBits));
        Store(*client, KUserChain, iUser.ChainDer());
        if (!aOffMsgAddress.empty()) {
            iOffMsg = testpki::NewIdentityForKey(iAuthority, aOffMsgAddress,
                                                 NewCardKey(*client, 1, aBits));
            Store(*client, KOffMsgCertificate, {iOffMsg.Der()});
        }
        ASSERT_EQ(client->LogOutL(), 0x9000);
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

private:
    class TKeyWait final : public MZebAppletSyncObServer
    {
    public:
        void GenKeyPairRSACompleted(int aStatus) override
        {
            std::lock_guard lock(iLock);
            iStatus = aStatus;
            iDone.notify_all();
        }
        void GenDHPublicKeyCompleted(int, const unsigned char*, int) override {}
        int Wait()
        {
            std::unique_lock lock(iLock);
            iDone.wait_for(lock, std::chrono::seconds(60), [&] { return iStatus != -1; });
            return iStatus;
        }

    private:
        std::mutex iLock;
        std::condition_variable iDone;
        int iStatus = -1;
    };

    // A key pair made on the card; its public half.
    testpki::TKey NewCardKey(CZebAppletSync& aClient, int aIndex, int aBits)
    {
        TKeyWait wait;
        aClient.GenKeyPairRSAL(&wait, aIndex, 0, aBits);
        EXPECT_EQ(wait.Wait(), 0x9000);
        cardtest::TBytes modulus(258);
        int length = int(modulus.size());
        EXPECT_EQ(aClient.GetPublicKeyRSAL(aIndex, modulus.data(), length), 0x9000);
        modulus.resize(std::size_t(length));
        return testpki::TKey(cardtest::PublicKey(modulus), testpki::TKeyFree());
    }

    static void Store(CZebAppletSync& aClient, Cardeno::EObjectID aObject,
                      const std::vector<std::vector<unsigned char>>& aCertificates)
    {
        std::vector<unsigned char> data;
        for (const auto& der : aCertificates)
            data.insert(data.end(), der.begin(), der.end());
        // Room to spare, zero-filled, as an issuer sizes the object.
        const unsigned size = unsigned(data.size() + 64);
        ASSERT_EQ(aClient.CreateObjectL(aObject, Cardeno::ENoPin, Cardeno::EUserPin, size),
                  0x9000);
        ASSERT_EQ(aClient.WriteObjectDataL(aObject, Cardeno::EUserPin, Bytes(KCardPin),
                                           TInt(KCardPin.size()), data.data(), TInt(data.size())),
                  0x9000);
    }
};
