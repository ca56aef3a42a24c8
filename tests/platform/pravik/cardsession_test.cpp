// The security session on the card, against the real pcscd with the
// virtual card: the user's chain comes from the card, the card checks the
// PIN, and the card's signatures verify against the user's certificate.
#include <openssl/evp.h>

#include "allocfail.h"
#include "cardfixture.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/securitysession.h"
#include "kvcommon/leave.h"
#include "login/messages.h"
#include "loginpeer.h"

namespace {

bool Verifies(X509* aCert, const std::string& aData, const CKVString& aSignature)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool good =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(aCert)) ==
            1 &&
        EVP_DigestVerify(context, aSignature.Ptr(), std::size_t(aSignature.Length()),
                         Bytes(aData), aData.size()) == 1;
    EVP_MD_CTX_free(context);
    return good;
}

class CardSessionTest : public CardTest
{
protected:
    TOwned<MSessionObject> Session()
    {
        auto session = Create<MSessionObject>(101, ECryptoTypeSecuritySession);
        EXPECT_EQ(session->PrepareL(), 0);
        EXPECT_TRUE(session->IsReady());
        return session;
    }
    // DER of the signer's certificate aIndex.
    static std::vector<TUint8> Signer(MSessionObject& aSession, TInt aIndex)
    {
        TOwned<CKVString> der(aSession.SignerCertificateL(aIndex));
        return Vector(der.get());
    }
    static TInt SetPin(MSessionObject& aSession, const std::string& aPin)
    {
        return aSession.SetPinL(Bytes(aPin), TInt(aPin.size()));
    }
    static TOwned<CKVString> Sign(MSessionObject& aSession, const std::string& aData,
                                  TInt& aError)
    {
        return TOwned<CKVString>(aSession.SignL(Bytes(aData), TInt(aData.size()), &aError));
    }
};

TEST_F(CardSessionTest, SignsOnTheCardWithTheCardsChain)
{
    Personalise();
    // A software key beside the card is not used while the card answers.
    testpki::WriteIdentityFiles(iDirectory, testpki::NewIdentity(iAuthority, KCardAddress),
                                KCardPin);
    auto session = Session();
    EXPECT_EQ(Signer(*session, 0), iUser.Der());
    EXPECT_EQ(Signer(*session, 1), iAuthority.Der());
    EXPECT_TRUE(Signer(*session, 2).empty());
    TOwned<CBaseCertificate> cert(session->CertificateL(0, 0));
    ASSERT_NE(cert, nullptr);
    TInt error = -1;
    TOwned<CKVString> der(cert->EncodingL(&error));
    EXPECT_EQ(Vector(der.get()), iUser.Der());

    EXPECT_FALSE(session->KeepsPin());
    EXPECT_EQ(Sign(*session, "transcript", error), nullptr);
    EXPECT_EQ(error, KErrSecurityState);
    EXPECT_EQ(SetPin(*session, KCardPin), 0);
    EXPECT_TRUE(session->KeepsPin());
    iCard->ClearLog();
    TOwned<CKVString> signature = Sign(*session, "transcript", error);
    ASSERT_EQ(error, 0);
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(Sent(0x52), 1);
    EXPECT_TRUE(Verifies(iUser.iCert.get(), "transcript", *signature));
    EXPECT_FALSE(Verifies(iUser.iCert.get(), "transcripT", *signature));
}

TEST_F(CardSessionTest, PinResultsComeFromTheCard)
{
    Personalise();
    auto session = Session();
    const struct
    {
        std::string iPin;
        TInt iExpected;
    } cases[] = {
        {"4321", KErrSecurityWrongSecret},
        {"4322", KErrSecurityWrongSecret},
        {KCardPin, 0},
        {"4323", KErrSecurityWrongSecret},
        {"4324", KErrSecurityWrongSecret},
        {"4325", KErrSecurityLocked},
        {KCardPin, KErrSecurityLocked},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetPin(*session, c.iPin), c.iExpected) << "PIN " << c.iPin;
        EXPECT_EQ(session->KeepsPin(), c.iExpected == 0);
    }
    TInt error = 0;
    EXPECT_EQ(Sign(*session, "data", error), nullptr);
    EXPECT_EQ(error, KErrSecurityState);
}

TEST_F(CardSessionTest, PinChangesOnTheCardOnly)
{
    Personalise();
    auto session = Session();
    EXPECT_EQ(session->ChangePinL(Bytes("0000"), 4, Bytes("5678"), 4), KErrSecurityWrongSecret);
    EXPECT_EQ(session->ChangePinL(Bytes(KCardPin), 4, Bytes("5678"), 4), 0);
    EXPECT_TRUE(session->KeepsPin());
    // The card has no second PIN the applet could change.
    EXPECT_EQ(session->ChangeSecondPinL(Bytes("5678"), 4, Bytes("8765"), 4),
              KErrSecurityKeyFailed);
    EXPECT_EQ(SetPin(*session, KCardPin), KErrSecurityWrongSecret);
    EXPECT_EQ(SetPin(*session, "5678"), 0);
    // The offline-message token shares the card's one PIN.
    TKeyCallBack callBack;
    auto token = CardToken(callBack);
    EXPECT_EQ(token->UnlockL(callBack.iKey, Bytes("5678"), 4), 0);
    // A PIN the token gave serves a session that was given none, as after a
    // password login.
    auto other = Session();
    TInt error = -1;
    TOwned<CKVString> signature = Sign(*other, "signed after the token's PIN", error);
    EXPECT_EQ(error, 0);
    ASSERT_NE(signature, nullptr);
    EXPECT_TRUE(Verifies(iUser.iCert.get(), "signed after the token's PIN", *signature));
}

TEST_F(CardSessionTest, ACardThatWentAwayIsLookedForAgain)
{
    Personalise();
    auto session = Session();
    iCard->Remove();
    ASSERT_TRUE(cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KFirstReader, false));
    EXPECT_EQ(SetPin(*session, KCardPin), KErrSecurityKeyFailed);
    EXPECT_FALSE(session->IsReady());
    // The same card back: the session takes it up again.
    ASSERT_TRUE(iCard->Insert(cardtest::Daemon().Port()));
    ASSERT_TRUE(cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KFirstReader, true));
    EXPECT_EQ(session->PrepareL(), 0);
    EXPECT_EQ(SetPin(*session, KCardPin), 0);
    TInt error = -1;
    EXPECT_NE(Sign(*session, "after the card came back", error), nullptr);
    EXPECT_EQ(error, 0);
}

TEST_F(CardSessionTest, WithoutTheCardsKeyTheSoftwareKeyServes)
{
    // A card with no user key: the card is passed over.
    testpki::TIdentity software = testpki::NewIdentity(iAuthority, KCardAddress);
    testpki::WriteIdentityFiles(iDirectory, software, "soft-pin");
    auto session = Session();
    EXPECT_EQ(Signer(*session, 0), software.Der());
    EXPECT_EQ(SetPin(*session, "soft-pin"), 0);
}

// The certificate login with the key on the card: the card checks the PIN
// and signs the login's transcript, the server checks it against the
// card's chain.
TEST_F(CardSessionTest, CertificateLoginSignsOnTheCard)
{
    Personalise();
    const testpki::TIdentity serverRoot = testpki::NewAuthority("Server Root");
    const testpki::TIdentity serverCert = testpki::NewIdentity(serverRoot, "ptt.example");
    PravikPeer::TServerIdentity identity;
    for (const auto& der : serverCert.ChainDer())
        identity.iChain.push_back(ToBytes(der));
    EVP_PKEY_up_ref(serverCert.iKey.get());
    identity.iKey.reset(serverCert.iKey.get());
    X509_up_ref(iAuthority.iCert.get());
    identity.iClientAuthorities.emplace_back(iAuthority.iCert.get());
    identity.iPreferredMethod = LoginMessages::ECertificate;
    PravikPeer::TUserDirectory users;
    users.AddCertificateUser(KCardAddress);
    PravikPeer::TLoginServer server(users, identity);

    auto session = Session();
    CTestLoginCallback callback;
    auto login = Create<MLoginObject>(98, ECryptoTypeLogin);
    ASSERT_EQ(login->AttachSessionL(&callback, session.get(), 0, 0), 0);
    ASSERT_EQ(login->StartLoginL(nullptr, 0), 0);
    ASSERT_EQ(Relay(server, *login, callback), 0);
    ASSERT_EQ(callback.iMethod, 2);
    EXPECT_EQ(login->SetPinL(Bytes("0000"), 4), KErrSecurityWrongSecret);
    iCard->ClearLog();
    EXPECT_EQ(login->SetPinL(Bytes(KCardPin), TInt(KCardPin.size())), 0);
    EXPECT_EQ(Relay(server, *login, callback), 0);
    EXPECT_EQ(callback.iResult, LoginMessages::EResultOk);
    EXPECT_EQ(Sent(0x52), 1);
    // The context the login registered with the host is the host's.
    EXPECT_NE(callback.iContext, nullptr);
}

TEST_F(CardSessionTest, AllocationFailuresLeaveNoHalfSession)
{
    Personalise();
    // Holds the card connection, which the loops below share.
    auto holder = Session();
    auto session = Create<MSessionObject>(101, ECryptoTypeSecuritySession);
    kvtest::RunWithAllocFailures([&] { User::LeaveIfError(session->PrepareL()); },
                                 [&] { EXPECT_FALSE(session->IsReady()); });
    ASSERT_EQ(SetPin(*session, KCardPin), 0);
    kvtest::RunWithAllocFailures([&] {
        TInt error = -1;
        TOwned<CKVString> signature = Sign(*session, "data", error);
        User::LeaveIfError(error);
        ASSERT_NE(signature, nullptr);
    });
}

} // namespace
