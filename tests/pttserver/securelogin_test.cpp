// The security module's login object logs in to the server over "sec/lm",
// relayed by the SIP stack's network peer; only then is the address taken.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <deque>

#include <openssl/sha.h>

#include "cryptoapi/loginobject.h"
#include "cryptoapi/securitycontext.h"
#include "kordel/guid.h"
#include "pravikfixture.h"
#include "sipclient.h"

using namespace servertest;

namespace {

const std::string KPassword = "a long enough password";

// Keeps what the login object hands the login service.
class CRelayCallback final : public CClientLoginCom
{
public:
    // The callback owns itself: it must be made with new and released exactly once, and the
    // fixture keeps only a plain pointer to it.
    void Release() override { delete this; }
    TInt SendDataL(const TUint8* aData, TInt aLength) override
    {
        // Messages are copied and queued here rather than sent, so the login object's call returns
        // before Relay does any network work.
        iOutbox.emplace_back(reinterpret_cast<const char*>(aData), std::size_t(aLength));
        return 0;
    }
    TInt MethodSelectedL(TInt aMethod, CBaseCertificate*, const CKVString*) override
    {
        iMethod = aMethod;
        return 0;
    }
    TInt FinishL(TInt aResult, TInt /*aCode*/, CBaseCryptoObject* aObject) override
    {
        iResult = aResult;
        if (aObject != nullptr)
            aObject->Register();
        return 0;
    }

    std::deque<std::string> iOutbox;
    TInt iMethod = 0;
    // Starts at -1 so that a login that never finished differs from the results the tests expect,
    // 1 for success and 3 for a wrong password.
    TInt iResult = -1;
};

// Joins three parts: the login object produces messages, the callback queues them, and the client
// carries them to the server and brings the answers back. A test goes through LogIn first and then
// asks the server, over the same client, what that login has earned.
class ServerSecureLoginTest : public PravikTest
{
protected:
    void SetUp() override
    {
        PravikTest::SetUp();
        std::signal(SIGPIPE, SIG_IGN);
        // Alice is an ordinary crew member with a certificate; dave is added by hand with a
        // verifier of KPassword in its place, so he is the user who logs in by password.
        iServer = std::make_unique<TServerProcess>(
            std::vector<std::string>{"alice@ptt.test"},
            "\n[[user]]\naddress = \"dave@ptt.test\"\ngroups = [\"crew@ptt.test\"]\nscram = \"" +
                TServerProcess::Verifier(KPassword) + "\"\n");
        ASSERT_TRUE(iServer->Start());
        iClient = std::make_unique<TSipClient>(*iServer, "");
        iCallback = new CRelayCallback;
        iLogin = Create<MLoginObject>(98, ECryptoTypeLogin);
    }
    void TearDown() override
    {
        // The login object goes before the callback it was attached to, and the client before the
        // server it talks to.
        iLogin.reset();
        if (iCallback != nullptr)
            iCallback->Release();
        iClient.reset();
        iServer.reset();
        PravikTest::TearDown();
    }

    // Sends what the login object has for the server and hands it the
    // server's "sec/lm" answer, until it has nothing more to send.
    bool Relay()
    {
        // Each pass sends one message and feeds the answer to ProcessDataL, which may queue the
        // next one through SendDataL, so the loop follows the exchange for as many steps as it
        // takes.
        while (!iCallback->iOutbox.empty()) {
            const std::string message = iCallback->iOutbox.front();
            iCallback->iOutbox.pop_front();
            RSipTextList none;
            iClient->Sip().SendDataMtSL(
                iClient->Handler(), -1, TGuid(), TPtrC16(), none, TPtrC16(u"sec/lm"), 0,
                TPtrC16(), 0, TPtrC16(),
                TPtrC8(reinterpret_cast<const TUint8*>(message.data()), TInt(message.size())), 0);
            // The type is checked as well as the number 4009, so another data message arriving in
            // between is not taken for the login's answer.
            const auto answer = iClient->Wait(4009, [](const TReceived& aReceived) {
                return Text(aReceived, 0) == u"sec/lm";
            });
            // Silence after the last queued message counts as a normal end; with more still
            // waiting it is a failure.
            if (!answer)
                return iCallback->iOutbox.empty();
            const std::string& bytes = std::get<std::string>(answer->iFields.at(2));
            if (iLogin->ProcessDataL(reinterpret_cast<const TUint8*>(bytes.data()),
                                     TInt(bytes.size())) != 0)
                return false;
        }
        return true;
    }

    // The password login, to its result.
    TInt LogIn(const std::string& aName, const std::string& aPassword)
    {
        EXPECT_TRUE(iClient->Connect());
        // The callback must be attached before the login starts, because the first message already
        // goes out through it. The first Relay brings the exchange to the choice of method, which
        // must be 1 before the credentials are given.
        EXPECT_EQ(iLogin->AttachL(iCallback, 0), 0);
        EXPECT_EQ(iLogin->StartLoginL(nullptr, 0), 0);
        EXPECT_TRUE(Relay());
        EXPECT_EQ(iCallback->iMethod, 1);
        EXPECT_EQ(iLogin->SetCredentialsL(Bytes(aName), TInt(aName.size()), Bytes(aPassword),
                                          TInt(aPassword.size()), 1),
                  0);
        // The outcome of this Relay is not checked, since a refused login may end the exchange
        // early; the verdict is what FinishL stored in iResult.
        Relay();
        return iCallback->iResult;
    }

    TInt64 SetAddress(const std::u16string& aAddress)
    {
        iClient->Sip().SetPttAddressL(iClient->Handler(), -1,
                                      TPtrC16(aAddress.data(), TInt(aAddress.size())));
        const auto answer = iClient->Wait(4049);
        // -1 means that no answer came, apart from the server's own 1 for taken and 0 for refused.
        return answer ? Number(*answer, 0) : -1;
    }

    // From the address to the registration's answer.
    bool Register(const std::u16string& aAddress)
    {
        // The order is fixed: address, then crypto, which must bring both 2068 and 4030, then the
        // registration. The first step that fails ends it, so a later step never runs on a
        // half-prepared connection.
        if (SetAddress(aAddress) != 1)
            return false;
        iClient->Sip().StartCryptoL(iClient->Handler(), -1, 0);
        if (!iClient->Wait(2068) || !iClient->Wait(4030))
            return false;
        iClient->Sip().PttManagerRegisterL(iClient->Handler(), TPtrC8(), TPtrC8(), -1);
        const auto registered = iClient->Wait(4011);
        return registered && Number(*registered, 0) == 1;
    }

    // 4033's result and cause for a change to aPassword with aDigest.
    std::pair<TInt64, TInt64> ChangePassword(const std::string& aPassword,
                                             const std::string& aDigest)
    {
        const TPtrC8 none;
        iClient->Sip().ChangePasswordL(iClient->Handler(), TPtrC16(u"dave@ptt.test"), none,
                                       TPtrC8(Bytes(aPassword), TInt(aPassword.size())),
                                       TPtrC8(Bytes(aDigest), TInt(aDigest.size())), -1);
        const auto answer = iClient->Wait(4033);
        // A pair of -1 stands for no answer, so it cannot match any pair the tests expect.
        return answer ? std::make_pair(Number(*answer, 0), Number(*answer, 1))
                      : std::make_pair(TInt64(-1), TInt64(-1));
    }

    // A new client with a new login object.
    void NewClient()
    {
        // The old login object is destroyed before its callback is released. The fresh callback
        // also brings iResult back to -1, so an earlier success cannot pass for the new login's.
        iLogin.reset();
        iCallback->Release();
        iClient = std::make_unique<TSipClient>(*iServer, "");
        iCallback = new CRelayCallback;
        iLogin = Create<MLoginObject>(98, ECryptoTypeLogin);
    }

    std::unique_ptr<TServerProcess> iServer;
    std::unique_ptr<TSipClient> iClient;
    CRelayCallback* iCallback = nullptr;
    TOwned<MLoginObject> iLogin;
};

TEST_F(ServerSecureLoginTest, APasswordLoginProvesTheAddress)
{
    ASSERT_EQ(LogIn("dave@ptt.test", KPassword), 1);
    // The login proved dave, so alice's address is refused on the same connection; the refusal
    // does not spoil the claim to his own that follows.
    EXPECT_EQ(SetAddress(u"alice@ptt.test"), 0);
    EXPECT_EQ(SetAddress(u"dave@ptt.test"), 1);
}

TEST_F(ServerSecureLoginTest, AWrongPasswordProvesNothing)
{
    EXPECT_EQ(LogIn("dave@ptt.test", "not the password"), 3);
    EXPECT_EQ(SetAddress(u"dave@ptt.test"), 0);
}

std::string Sha256(const std::string& aBytes)
{
    // The digest is the 32 raw bytes, not hexadecimal text.
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(aBytes.data()), aBytes.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

TEST_F(ServerSecureLoginTest, AChangedPasswordIsTheOneTheNextLoginTakes)
{
    const std::string changed = "another long password";
    ASSERT_EQ(LogIn("dave@ptt.test", KPassword), 1);
    ASSERT_TRUE(Register(u"dave@ptt.test"));
    // The digest must be that of the new password.
    EXPECT_EQ(ChangePassword(changed, Sha256("something else")), std::make_pair(TInt64(2), TInt64(2)));
    // Result 1 with cause 0 is success. The refused attempt before it must have changed nothing,
    // and the connection must still accept a correct one.
    EXPECT_EQ(ChangePassword(changed, Sha256(changed)), std::make_pair(TInt64(1), TInt64(0)));

    NewClient();
    // The old password has to fail at once, before any restart, so the change reaches the running
    // server and not just its store.
    EXPECT_EQ(LogIn("dave@ptt.test", KPassword), 3);
    NewClient();
    EXPECT_EQ(LogIn("dave@ptt.test", changed), 1);

    // The store keeps it through a restart.
    ASSERT_TRUE(iServer->Stop());
    ASSERT_TRUE(iServer->Start());
    NewClient();
    EXPECT_EQ(LogIn("dave@ptt.test", changed), 1);
}

TEST_F(ServerSecureLoginTest, APasswordChangeNeedsThePasswordLoginOfItsConnection)
{
    // Connected and versioned, but not logged in.
    ASSERT_TRUE(iClient->Connect());
    // The digest is right here, so the refusal can only come from the missing login; its cause is
    // 1, where a wrong digest gives 2.
    EXPECT_EQ(ChangePassword("new password", Sha256("new password")),
              std::make_pair(TInt64(2), TInt64(1)));
}

} // namespace

namespace {

// The login service names the address before it gives the password: the
// address is only claimed then, and taken when the login proves it.
TEST_F(ServerSecureLoginTest, AnAddressClaimedDuringTheLoginIsTakenOnlyOnceProved)
{
    struct TCase
    {
        const char16_t* iClaimed;
        TInt64 iCrypto;
    };
    // Both claims are made during dave's login. His own ends with crypto result 1, alice's with 2.
    const TCase cases[] = {{u"dave@ptt.test", 1}, {u"alice@ptt.test", 2}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::string(test.iClaimed, test.iClaimed + 14));
        iClient = std::make_unique<TSipClient>(*iServer, "");
        // The callback is kept from one case to the next, so its queue and result are cleared by
        // hand; otherwise the first case's 1 could satisfy the second.
        iCallback->iOutbox.clear();
        iCallback->iResult = -1;
        iLogin.reset(Create<MLoginObject>(98, ECryptoTypeLogin).release());
        ASSERT_TRUE(iClient->Connect());
        ASSERT_EQ(iLogin->AttachL(iCallback, 0), 0);
        ASSERT_EQ(iLogin->StartLoginL(nullptr, 0), 0);
        ASSERT_TRUE(Relay());
        // Even alice's address is answered with 1 at this point. After a finished login the same
        // claim gets 0, as APasswordLoginProvesTheAddress shows.
        EXPECT_EQ(SetAddress(test.iClaimed), 1);
        ASSERT_EQ(iLogin->SetCredentialsL(Bytes("dave@ptt.test"), 13, Bytes(KPassword),
                                          TInt(KPassword.size()), 1),
                  0);
        Relay();
        ASSERT_EQ(iCallback->iResult, 1);
        iClient->Sip().StartCryptoL(iClient->Handler(), -1, 0);
        const auto crypto = iClient->Wait(2068);
        ASSERT_TRUE(crypto);
        // The login itself succeeds in both cases, so the false claim shows only here, when crypto
        // is started.
        EXPECT_EQ(Number(*crypto, 0), test.iCrypto);
    }
}

// The server keeps the digest of the automatic-login key, never the key,
// across a restart; the automatic login that follows needs neither an
// address claim nor a registration request to leave the user registered.
TEST_F(ServerSecureLoginTest, AnAutomaticLoginWorksAfterARestartAndRegistersTheUser)
{
    ASSERT_EQ(LogIn("dave@ptt.test", KPassword), 1);
    ASSERT_TRUE(Register(u"dave@ptt.test"));
    TOwned<MSecurityContext> context = Create<MSecurityContext>(113, ECryptoTypeSecurityContext);
    context->SetLoginPortL(iServer->Port());
    ASSERT_EQ(context->IsLoginStored(), 0);
    // Opens the store anew on each call, so it sees what the server has written by then. It gives
    // -1 when no row is found, so 32 shows both that a row exists and how long its digest is.
    const auto storedDigest = [&] {
        sqlite3* db = nullptr;
        const std::string file = (iServer->Dir() / "data" / "pttserver.db").string();
        TInt64 length = -1;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT length(digest) FROM auto_login "
                                   "WHERE address = 'dave@ptt.test'",
                                   -1, &query, nullptr) == SQLITE_OK &&
                sqlite3_step(query) == SQLITE_ROW)
                length = sqlite3_column_int64(query, 0);
            sqlite3_finalize(query);
        }
        sqlite3_close(db);
        return length;
    };
    EXPECT_EQ(storedDigest(), 32);

    ASSERT_TRUE(iServer->Stop());
    ASSERT_TRUE(iServer->Start());
    // The second round uses the same context with a new client and login object, which shows that
    // one automatic login does not use up what is stored.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        NewClient();
        ASSERT_TRUE(iClient->Connect());
        ASSERT_EQ(iLogin->AttachL(iCallback, 0), 0);
        ASSERT_EQ(iLogin->StartAutoLoginL(context.get(), nullptr), 0);
        Relay();
        ASSERT_EQ(iCallback->iResult, 1);
        iClient->Sip().StartCryptoL(iClient->Handler(), -1, 0);
        const auto crypto = iClient->Wait(2068);
        ASSERT_TRUE(crypto);
        EXPECT_EQ(Number(*crypto, 0), 1);
        const auto contacts = iClient->Contacts("dave@ptt.test");
        ASSERT_TRUE(contacts);
        EXPECT_EQ(Number(*contacts, 0), 1);
        EXPECT_EQ(storedDigest(), 32);
    }
}

} // namespace
