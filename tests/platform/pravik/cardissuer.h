// What an issuer puts on the virtual card in the suite's pcscd: a PIN, the
// user's key with its chain and the offline-message key with its
// certificate, in the layout the security module reads (its
// card/cardlink.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardeno/appletsync.h"
#include "rsacheck.h"
#include "testpki.h"

namespace cardtest {

constexpr Cardeno::EObjectID KUserChain = Cardeno::EObjectID(1);
constexpr Cardeno::EObjectID KOffMsgCertificate = Cardeno::EObjectID(2);

struct TIssuedCard
{
    testpki::TIdentity iUser;
    testpki::TIdentity iOffMsg;
};

namespace issuer {

inline const TUint8* Data(const std::string& aText)
{
    return reinterpret_cast<const TUint8*>(aText.data());
}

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
inline testpki::TKey NewCardKey(CZebAppletSync& aClient, int aIndex, int aBits)
{
    TKeyWait wait;
    aClient.GenKeyPairRSAL(&wait, aIndex, 0, aBits);
    EXPECT_EQ(wait.Wait(), 0x9000);
    TBytes modulus(258);
    int length = int(modulus.size());
    EXPECT_EQ(aClient.GetPublicKeyRSAL(aIndex, modulus.data(), length), 0x9000);
    modulus.resize(std::size_t(length));
    return testpki::TKey(PublicKey(modulus), testpki::TKeyFree());
}

inline void Store(CZebAppletSync& aClient, const std::string& aPin, Cardeno::EObjectID aObject,
                  const std::vector<std::vector<unsigned char>>& aCertificates)
{
    std::vector<unsigned char> data;
    for (const auto& der : aCertificates)
        data.insert(data.end(), der.begin(), der.end());
    // Room to spare, zero-filled, as an issuer sizes the object.
    const unsigned size = unsigned(data.size() + 64);
    ASSERT_EQ(aClient.CreateObjectL(aObject, Cardeno::ENoPin, Cardeno::EUserPin, size), 0x9000);
    ASSERT_EQ(aClient.WriteObjectDataL(aObject, Cardeno::EUserPin, Data(aPin), TInt(aPin.size()),
                                       data.data(), TInt(data.size())),
              0x9000);
}

} // namespace issuer

// Personalises the card in the reader the card library's settings name;
// aUserAddress and aOffMsgAddress name the owners of the login key's and the
// offline-message key's certificates (empty: no such key).
inline void IssueCard(const testpki::TIdentity& aAuthority, const std::string& aPin,
                      const std::string& aUserAddress, const std::string& aOffMsgAddress,
                      int aBits, TIssuedCard& aCard)
{
    std::unique_ptr<CZebAppletSync> client(CZebAppletSync::NewL());
    const TBytes puk = Hex("38 37 36 35 34 33 32 31");
    ASSERT_EQ(client->InitializeCardL(issuer::Data(aPin), TInt(aPin.size()), puk.data(),
                                      TInt(puk.size())),
              0x9000);
    ASSERT_EQ(client->VerifyPINL(Cardeno::EUserPin, issuer::Data(aPin), TInt(aPin.size())),
              0x9000);
    if (!aUserAddress.empty()) {
        aCard.iUser = testpki::NewIdentityForKey(aAuthority, aUserAddress,
                                                 issuer::NewCardKey(*client, 0, aBits));
        issuer::Store(*client, aPin, KUserChain, aCard.iUser.ChainDer());
    }
    if (!aOffMsgAddress.empty()) {
        aCard.iOffMsg = testpki::NewIdentityForKey(aAuthority, aOffMsgAddress,
                                                   issuer::NewCardKey(*client, 1, aBits));
        issuer::Store(*client, aPin, KOffMsgCertificate, {aCard.iOffMsg.Der()});
    }
    ASSERT_EQ(client->LogOutL(), 0x9000);
}

} // namespace cardtest
