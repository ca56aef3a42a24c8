// Logins against the server side of the peer library: by password (SCRAM),
// by certificate and PIN, and automatically with the stored key; refusals
// come back as the finish results the login services map, and server
// messages that are not for this login are refused.
#include <algorithm>

#include "allocfail.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/securitysession.h"
#include "loginpeer.h"

namespace {

using namespace LoginMessages;

// Compares plain bytes, so it finds only an unencoded copy of the text. An empty needle would be
// found in any haystack that is not empty, so the callers search for a real password.
bool Contains(const TBytes& aHaystack, const std::string& aNeedle)
{
    return std::search(aHaystack.begin(), aHaystack.end(), aNeedle.begin(), aNeedle.end()) !=
           aHaystack.end();
}

TEST_F(LoginTest, PasswordLoginStoresTheLoginAndNeverSendsThePassword)
{
    EXPECT_EQ(PasswordLogin("alice@ptt.example", KPassword), EResultOk);
    EXPECT_EQ(iCallback->iCode, 7);
    // The client hands its callback the server's certificate byte for byte as the server holds it.
    EXPECT_EQ(iCallback->iServerCertificate, ToBytes(iServerCert.Der()));
    EXPECT_FALSE(Contains(iCallback->iSent, KPassword));
    EXPECT_TRUE(iServer->Finished());
    ASSERT_NE(iCallback->iContext, nullptr);
    EXPECT_TRUE(iCallback->iContext->IsRegistered());
    EXPECT_EQ(iCallback->iContext->LoginMethod(), 1);
    TOwned<CKVString> address(iCallback->iContext->LoginAddressL());
    EXPECT_EQ(Text(address.get()), "alice@ptt.example");
    // A port completes what an automatic login needs.
    EXPECT_NE(iCallback->iContext->IsLoginStored(), 0);
    iCallback->iContext->SetLoginPortL(5060);
    // Zero means stored: IsLoginStored answers like an error code and not like a truth value.
    // Before the port was set the same call gave something else.
    EXPECT_EQ(iCallback->iContext->IsLoginStored(), 0);
}

TEST_F(LoginTest, RefusedPasswordLogins)
{
    struct TCase
    {
        const char* iName;
        std::string iUser;
        std::string iPassword;
        TInt iResult;
    };
    // An unknown user gets the same result as a wrong password, so the answer does not tell
    // whether an address exists. The third row uses the right password text for a user who is set
    // up for certificates.
    const TCase cases[] = {
        {"wrong password", "alice@ptt.example", "wrong horse", EResultRefused},
        {"unknown user", "nobody@ptt.example", KPassword, EResultRefused},
        {"password of a certificate user", "bob@ptt.example", KPassword, EResultRefused},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        NewLogin();
        EXPECT_EQ(PasswordLogin(c.iUser, c.iPassword), c.iResult);
        EXPECT_EQ(iCallback->iContext, nullptr);
    }
    // The failures above and two more lock the user, even with the right password.
    for (int i = 0; i < PravikPeer::TUserDirectory::KMaxFailures - 1; ++i) {
        // The table above has cost alice one failure, as its other rows concern other addresses.
        // These rounds add the rest: with a limit of 3, say, 1 + 2 reach it.
        NewLogin();
        PasswordLogin("alice@ptt.example", "guess");
    }
    NewLogin();
    // The lock has its own result, so a locked user can be told apart from a wrong password.
    EXPECT_EQ(PasswordLogin("alice@ptt.example", KPassword), EResultLocked);
}

TEST_F(LoginTest, ReplayedServerMessagesAreRefused)
{
    EXPECT_EQ(PasswordLogin("alice@ptt.example", KPassword), EResultOk);
    // A copy, because iServerMessages is cleared for each case below while the recorded messages
    // are still needed.
    const std::vector<TBytes> earlier = iServerMessages;
    ASSERT_EQ(earlier.size(), 3u);
    struct TCase
    {
        const char* iName;
        // Index into the recorded messages: 0 is the hello, 1 the SCRAM server-first and 2 the
        // finish.
        std::size_t iReplayed;
        // Server messages of the new login taken before the replay.
        std::size_t iFresh;
        TInt iExpected;
    };
    // In each row both numbers are equal, so the old message arrives just where the new login
    // expects one of its kind. It is well formed and in turn; what is wrong is that it belongs to
    // another login.
    const TCase cases[] = {
        {"server hello", 0, 0, KErrSecurityBadProof},
        {"SCRAM server-first", 1, 1, KErrSecurityBadProof},
        {"finish", 2, 2, KErrSecurityBadProof},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        NewLogin();
        iServerMessages.clear();
        ASSERT_EQ(iLogin->AttachL(iCallback.get(), 0), 0);
        ASSERT_EQ(iLogin->StartLoginL(nullptr, 0), 0);
        TBytes answer;
        // A pump by hand that stops after iFresh rounds. Each round gives the client's waiting
        // message to the server and the answer back to the client; with 0 rounds the client's
        // hello stays in the outbox.
        for (std::size_t i = 0; i < c.iFresh; ++i) {
            ASSERT_TRUE(iServer->ProcessL(iCallback->iOutbox.front().data(),
                                          iCallback->iOutbox.front().size(), answer));
            iCallback->iOutbox.pop_front();
            ASSERT_EQ(iLogin->ProcessDataL(answer.data(), TInt(answer.size())), 0);
            // Once the server's hello is in, the login waits for credentials. Setting them queues
            // the client's next message, which the second round takes from the outbox; without
            // them that outbox would be empty.
            if (i == 0) {
                ASSERT_EQ(iLogin->SetCredentialsL(Bytes("alice@ptt.example"), 17,
                                                  Bytes(KPassword), TInt(KPassword.size()), 1),
                          0);
            }
        }
        const TBytes& old = earlier[c.iReplayed];
        EXPECT_NE(iLogin->ProcessDataL(old.data(), TInt(old.size())), 0);
        EXPECT_EQ(iCallback->iResult, -1);
        // Once refused, the login takes nothing more.
        ASSERT_TRUE(iServer->ProcessL(iCallback->iOutbox.front().data(),
                                      iCallback->iOutbox.front().size(), answer));
        // This answer is genuine: the server made it from the client message still waiting in the
        // outbox. It is refused for the state of the login and not for its content, so a refusal
        // is final.
        EXPECT_EQ(iLogin->ProcessDataL(answer.data(), TInt(answer.size())), KErrSecurityState);
    }
}

TEST_F(LoginTest, MalformedServerMessagesAreRefused)
{
    ASSERT_EQ(iLogin->AttachL(iCallback.get(), 0), 0);
    ASSERT_EQ(iLogin->StartLoginL(nullptr, 0), 0);
    TBytes hello;
    ASSERT_TRUE(iServer->ProcessL(iCallback->iOutbox.front().data(),
                                  iCallback->iOutbox.front().size(), hello));
    // Two cuts of a genuine hello, one lacking only its last byte and one ending after six bytes,
    // and a message made by hand that also stops after six bytes.
    const TBytes cases[] = {
        TBytes(hello.begin(), hello.end() - 1),
        TBytes(hello.begin(), hello.begin() + 6),
        TBytes{'P', 'V', 'L', 'M', 2, 2},
    };
    for (const TBytes& bad : cases) {
        // Each case needs a login of its own, since a login that has refused a message takes no
        // other.
        TOwned<MLoginObject> login = Create<MLoginObject>(98, ECryptoTypeLogin);
        CTestLoginCallback callback;
        ASSERT_EQ(login->AttachL(&callback, 0), 0);
        ASSERT_EQ(login->StartLoginL(nullptr, 0), 0);
        EXPECT_EQ(login->ProcessDataL(bad.data(), TInt(bad.size())), KErrSecurityMalformed);
    }
    EXPECT_EQ(iLogin->ProcessDataL(nullptr, 0), KErrSecurityMalformed);
    // This login never accepted a server hello, so it is not yet at the point where credentials
    // are wanted.
    EXPECT_EQ(iLogin->SetCredentialsL(Bytes("a"), 1, Bytes("b"), 1, 1), KErrSecurityState);
}

// Adds a user's key and certificate on disk and the session that opens them with a PIN. The login
// is only lent the session, so the fixture has to keep it for as long as the login lives.
class CertificateLoginTest : public LoginTest
{
protected:
    // Returns one of two kinds of number: the error of SetPinL if the PIN is refused, otherwise
    // the finish result of the login. The files are sealed with KPin whatever aPin is, which lets
    // a test pass a wrong PIN.
    TInt CertificateLogin(const testpki::TIdentity& aUser, const std::string& aPin)
    {
        testpki::WriteIdentityFiles(iDirectory, aUser, KPin);
        iSession = Create<MSessionObject>(101, ECryptoTypeSecuritySession);
        EXPECT_EQ(iSession->PrepareL(), 0);
        // Set before any message is exchanged, so that the server asks for a certificate; the
        // callback then sees method 2 and the PIN text.
        iIdentity.iPreferredMethod = ECertificate;
        EXPECT_EQ(iLogin->AttachSessionL(iCallback.get(), iSession.get(), 0, 0), 0);
        EXPECT_EQ(iLogin->StartLoginL(nullptr, 0), 0);
        // This pump runs up to the point where the PIN is needed; the one after SetPinL carries
        // the login to its finish.
        EXPECT_EQ(Pump(), 0);
        EXPECT_EQ(iCallback->iMethod, 2);
        EXPECT_EQ(iCallback->iText, iIdentity.iPinText);
        const TInt pin = iLogin->SetPinL(Bytes(aPin), TInt(aPin.size()));
        // Leaving here keeps the login waiting for its PIN, so a test can go on with another
        // SetPinL on the same login.
        if (pin != 0)
            return pin;
        EXPECT_EQ(Pump(), 0);
        return iCallback->iResult;
    }

    // Members of a derived class are destroyed before those of its base, so without this the
    // session would go before the login that was attached to it. The login is released first, then
    // the session, then the rest.
    void TearDown() override
    {
        iLogin.reset();
        iSession.reset();
        LoginTest::TearDown();
    }

    static inline const std::string KPin = "2468";
    TOwned<MSessionObject> iSession;
};

TEST_F(CertificateLoginTest, LogsInWithTheCertificateOfTheUsersAuthority)
{
    EXPECT_EQ(CertificateLogin(testpki::NewIdentity(iUserRoot, "bob@ptt.example"), KPin),
              EResultOk);
    ASSERT_NE(iCallback->iContext, nullptr);
    EXPECT_EQ(iCallback->iContext->LoginMethod(), 2);
    TOwned<CKVString> address(iCallback->iContext->LoginAddressL());
    EXPECT_EQ(Text(address.get()), "bob@ptt.example");
}

TEST_F(CertificateLoginTest, AWrongPinMayBeTriedAgain)
{
    EXPECT_EQ(CertificateLogin(testpki::NewIdentity(iUserRoot, "bob@ptt.example"), "1357"),
              KErrSecurityWrongSecret);
    // The same login and session go on: the wrong PIN has ended neither, and no new hello is
    // needed.
    EXPECT_EQ(iLogin->SetPinL(Bytes(KPin), TInt(KPin.size())), 0);
    EXPECT_EQ(Pump(), 0);
    EXPECT_EQ(iCallback->iResult, EResultOk);
}

TEST_F(CertificateLoginTest, RefusesCertificatesTheServerDoesNotTrust)
{
    const testpki::TIdentity otherRoot = testpki::NewAuthority("Other Root");
    struct TCase
    {
        const char* iName;
        testpki::TIdentity iUser;
    };
    // Each row breaks one condition. The last two numbers bound the validity relative to now: -30
    // and -1 both lie in the past, 2 and 30 both ahead. The last certificate is in order, but
    // alice is not a certificate user.
    const TCase cases[] = {
        {"another authority", testpki::NewIdentity(otherRoot, "bob@ptt.example")},
        {"expired", testpki::NewIdentity(iUserRoot, "bob@ptt.example", -30, -1)},
        {"not yet valid", testpki::NewIdentity(iUserRoot, "bob@ptt.example", 2, 30)},
        {"no such certificate user", testpki::NewIdentity(iUserRoot, "alice@ptt.example")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        NewLogin();
        // The PIN is right in every row, so the key opens and the refusal comes from the server.
        EXPECT_EQ(CertificateLogin(c.iUser, KPin), EResultCertificateRefused);
        EXPECT_EQ(iCallback->iContext, nullptr);
    }
}

// A user who logs in by password has its software key sealed with that
// password: the accepted login opens it for signing; a key sealed with
// anything else stays shut without costing a PIN try.
TEST_F(CertificateLoginTest, APasswordLoginOpensTheKeySealedWithThePassword)
{
    const testpki::TIdentity alice = testpki::NewIdentity(iUserRoot, "alice@ptt.example");
    // A fresh login with the held session; its finish result.
    const auto logIn = [&](const std::string& aPassword) {
        NewLogin();
        EXPECT_EQ(iLogin->AttachSessionL(iCallback.get(), iSession.get(), 0, 0), 0);
        EXPECT_EQ(iLogin->StartLoginL(nullptr, 0), 0);
        EXPECT_EQ(Pump(), 0);
        // Method 1 asks for a password, where the certificate logins above see 2.
        EXPECT_EQ(iCallback->iMethod, 1);
        EXPECT_EQ(iLogin->SetCredentialsL(Bytes("alice@ptt.example"), 17, Bytes(aPassword),
                                          TInt(aPassword.size()), 1),
                  0);
        EXPECT_EQ(Pump(), 0);
        return iCallback->iResult;
    };
    struct TCase
    {
        const char* iName;
        std::string iSealedWith;
        std::string iPassword;
        TInt iResult;
        bool iOpens;
    };
    // The second row shows that a key which stays shut does not fail the login. In the third the
    // password would fit the key, but the server refuses the login, so the key stays shut: only an
    // accepted login opens it.
    const TCase cases[] = {
        {"sealed with the password", KPassword, KPassword, EResultOk, true},
        {"sealed with a PIN", KPin, KPassword, EResultOk, false},
        {"refused login", "wrong horse", "wrong horse", EResultRefused, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        testpki::WriteIdentityFiles(iDirectory, alice, c.iSealedWith);
        iSession = Create<MSessionObject>(101, ECryptoTypeSecuritySession);
        ASSERT_EQ(iSession->PrepareL(), 0);
        EXPECT_EQ(logIn(c.iPassword), c.iResult);
        EXPECT_EQ(bool(iSession->KeepsPin()), c.iOpens);
        TInt error = 0;
        // A signature is the practical proof that the key is open; otherwise the result is null
        // and the error is printed if the test fails.
        TOwned<CKVString> signature(iSession->SignL(Bytes("call key"), 8, &error));
        EXPECT_EQ(signature != nullptr, c.iOpens) << error;
    }
    // As many password logins over a PIN-sealed key as a PIN has tries
    // leave the PIN able to open it.
    testpki::WriteIdentityFiles(iDirectory, alice, KPin);
    iSession = Create<MSessionObject>(101, ECryptoTypeSecuritySession);
    ASSERT_EQ(iSession->PrepareL(), 0);
    // One session serves all three rounds, so tries counted in it would add up. If a password that
    // does not fit cost a try, the right PIN below would come too late.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(logIn(KPassword), EResultOk);
    EXPECT_EQ(iSession->SetPinL(Bytes(KPin), TInt(KPin.size())), 0);
}

TEST_F(LoginTest, AutomaticLoginUsesTheStoredKeyAfterARestart)
{
    ASSERT_EQ(PasswordLogin("alice@ptt.example", KPassword), EResultOk);
    iCallback->iContext->SetLoginPortL(5060);
    // The login is let go before the host starts again, so the rounds below depend on what was
    // stored and not on the object that stored it.
    iLogin.reset();
    StartHost();
    // The second round matters because a key serves only once: it succeeds only if the first
    // automatic login left a new key stored for it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        NewLogin();
        TOwned<MSecurityContext> context = Create<MSecurityContext>(113, ECryptoTypeSecurityContext);
        ASSERT_EQ(context->IsLoginStored(), 0);
        ASSERT_EQ(iLogin->AttachL(iCallback.get(), 0), 0);
        ASSERT_EQ(iLogin->StartAutoLoginL(context.get(), nullptr), 0);
        EXPECT_EQ(Pump(), 0);
        // Method 0 here: the user was not asked for a password or a PIN.
        EXPECT_EQ(iCallback->iMethod, 0);
        EXPECT_EQ(iCallback->iResult, EResultOk);
        EXPECT_EQ(iServer->Address(), "alice@ptt.example");
        // An automatic login keeps the method of the login that created it, here the password's 1.
        EXPECT_EQ(context->LoginMethod(), 1);
        EXPECT_FALSE(Contains(iCallback->iSent, KPassword));
    }
    // A key the server no longer knows is refused for what it is.
    iUsers.ForgetAutoLoginKey("alice@ptt.example");
    NewLogin();
    TOwned<MSecurityContext> context = Create<MSecurityContext>(113, ECryptoTypeSecurityContext);
    ASSERT_EQ(iLogin->AttachL(iCallback.get(), 0), 0);
    ASSERT_EQ(iLogin->StartAutoLoginL(context.get(), nullptr), 0);
    EXPECT_EQ(Pump(), 0);
    // This result differs from EResultRefused, so the client can tell a useless stored login from
    // a wrong password.
    EXPECT_EQ(iCallback->iResult, EResultStoredLoginInvalid);
}

// What a server keeps across a restart: the digest of each user's key, told
// to its keeper at every change, which alone lets the next automatic login
// in, once.
TEST_F(LoginTest, AutomaticLoginNeedsOnlyTheKeysDigestAtTheServer)
{
    struct TKeeper final : PravikPeer::MAutoLoginKeeper
    {
        void AutoLoginDigestChanged(const std::string& aAddress, const TSecret& aDigest) override
        {
            iAddress = aAddress;
            iDigest = aDigest;
            ++iChanges;
        }
        std::string iAddress;
        TSecret iDigest;
        int iChanges = 0;
    } keeper;
    iUsers.SetKeeper(&keeper);
    ASSERT_EQ(PasswordLogin("alice@ptt.example", KPassword), EResultOk);
    iCallback->iContext->SetLoginPortL(5060);
    EXPECT_EQ(keeper.iChanges, 1);
    EXPECT_EQ(keeper.iAddress, "alice@ptt.example");
    ASSERT_EQ(keeper.iDigest.size(), 32u);
    // A copy, because the keeper overwrites iDigest at the next change and the old value is needed
    // twice below.
    const TSecret kept = keeper.iDigest;
    const auto automaticLogin = [&] {
        NewLogin();
        TOwned<MSecurityContext> context = Create<MSecurityContext>(113, ECryptoTypeSecurityContext);
        EXPECT_EQ(iLogin->AttachL(iCallback.get(), 0), 0);
        EXPECT_EQ(iLogin->StartAutoLoginL(context.get(), nullptr), 0);
        EXPECT_EQ(Pump(), 0);
        return iCallback->iResult;
    };

    // A restarted server: only the kept digest, restored without telling
    // the keeper again.
    iUsers.SetKeeper(nullptr);
    // The keeper is detached for this step, so the count stays at 1 and the next change can only
    // come from the automatic login.
    iUsers.ForgetAutoLoginKey("alice@ptt.example");
    iUsers.RestoreAutoLoginDigest("alice@ptt.example", kept);
    iUsers.SetKeeper(&keeper);
    EXPECT_EQ(automaticLogin(), EResultOk);
    // One change came from the password login and one from the automatic login, which replaced the
    // key: the new digest differs from the kept one.
    EXPECT_EQ(keeper.iChanges, 2);
    EXPECT_EQ(keeper.iDigest.size(), 32u);
    EXPECT_FALSE(keeper.iDigest == kept);

    // Single use: the digest of the key just used lets the client's next
    // key in no more; the refusal changes nothing the keeper holds.
    iUsers.RestoreAutoLoginDigest("alice@ptt.example", kept);
    // The client holds the renewed key by now while the server is back at the digest of the used
    // one, so the two no longer match.
    EXPECT_EQ(automaticLogin(), EResultStoredLoginInvalid);
    // The keeper was attached during the restore this time, so an unchanged count also shows that
    // restoring does not tell it.
    EXPECT_EQ(keeper.iChanges, 2);
    TSecret held;
    ASSERT_TRUE(iUsers.AutoLoginDigest("alice@ptt.example", held));
    EXPECT_TRUE(held == kept);
    // The keeper is a local object, so it must be detached before it goes out of scope and leaves
    // iUsers with a dangling pointer.
    iUsers.SetKeeper(nullptr);
}

// Anyone may start an automatic login for an address he knows and send any
// proof: each is refused, and none ends the user's own automatic logins or
// locks the user.
TEST_F(LoginTest, WrongAutomaticLoginProofsLeaveTheUsersKey)
{
    ASSERT_EQ(PasswordLogin("alice@ptt.example", KPassword), EResultOk);
    iCallback->iContext->SetLoginPortL(5060);
    // One round more than the number of wrong passwords that locks a user. Each server is new but
    // shares iUsers with the fixture, so any harm would show in alice's record.
    for (int i = 0; i < PravikPeer::TUserDirectory::KMaxFailures + 1; ++i) {
        SCOPED_TRACE(i);
        PravikPeer::TLoginServer server(iUsers, iIdentity);
        TClientHello hello;
        hello.iNonce = Ossl::RandomL(KNonceLength);
        hello.iPublic = Ossl::RandomL(32);
        hello.iMethods = MethodBit(EAutoLogin);
        hello.iAddress = "Alice@ptt.example";
        const TBytes helloBytes = EncodeL(hello);
        TBytes answer;
        ASSERT_TRUE(server.ProcessL(helloBytes.data(), helloBytes.size(), answer));
        // The proof has the right form and random content, so it is refused for its value.
        const TBytes proof = EncodeL(EAutoLoginProof, Ossl::RandomL(32));
        // A wrong proof is no protocol error: ProcessL still succeeds, and the refusal travels in
        // the finish, which names no address.
        ASSERT_TRUE(server.ProcessL(proof.data(), proof.size(), answer));
        TFinish finish;
        ASSERT_TRUE(Parse(answer.data(), answer.size(), finish));
        EXPECT_EQ(finish.iResult, EResultStoredLoginInvalid);
        EXPECT_TRUE(finish.iAddress.empty());
    }
    NewLogin();
    TOwned<MSecurityContext> context = Create<MSecurityContext>(113, ECryptoTypeSecurityContext);
    ASSERT_EQ(iLogin->AttachL(iCallback.get(), 0), 0);
    ASSERT_EQ(iLogin->StartAutoLoginL(context.get(), nullptr), 0);
    EXPECT_EQ(Pump(), 0);
    // The user's key still works, so the wrong proofs did not remove it. The password login after
    // it shows that they did not count towards the lock either.
    EXPECT_EQ(iCallback->iResult, EResultOk);
    NewLogin();
    EXPECT_EQ(PasswordLogin("alice@ptt.example", KPassword), EResultOk);
}

TEST_F(LoginTest, AutomaticLoginNeedsAStoredLogin)
{
    TOwned<MSecurityContext> context = Create<MSecurityContext>(113, ECryptoTypeSecurityContext);
    ASSERT_EQ(iLogin->AttachL(iCallback.get(), 0), 0);
    EXPECT_EQ(iLogin->StartAutoLoginL(context.get(), nullptr), KErrSecurityState);
    // The attempt stops at the client: nothing is queued, so the server hears nothing of it.
    EXPECT_TRUE(iCallback->iOutbox.empty());
}

TEST_F(LoginTest, LoginsUnderAllocationFailuresFreeWhatTheyMade)
{
    // One login first, so that the server's record already holds a key.
    ASSERT_EQ(PasswordLogin("alice@ptt.example", KPassword), EResultOk);
    iLogin.reset();
    const std::string name = "alice@ptt.example";
    kvtest::RunWithAllocFailures([&] {
        // Declared before the login so that it is destroyed after it, as the login holds a pointer
        // to it. Everything a run needs is made inside the lambda and is gone when the run ends.
        CTestLoginCallback callback;
        TOwned<MLoginObject> login(
            dynamic_cast<MLoginObject*>(iHost->CreateObjectL(98, ECryptoTypeLogin)));
        PravikPeer::TLoginServer server(iUsers, iIdentity);
        auto pump = [&] {
            // Goes on until the client has nothing more to send, which is when it waits for
            // credentials or is finished. The message is popped only after the server has read it,
            // and an empty answer is not passed on.
            while (!callback.iOutbox.empty()) {
                TBytes answer;
                if (!server.ProcessL(callback.iOutbox.front().data(),
                                     callback.iOutbox.front().size(), answer))
                    throw std::runtime_error("server refused");
                callback.iOutbox.pop_front();
                if (!answer.empty() && login->ProcessDataL(answer.data(), TInt(answer.size())) != 0)
                    throw std::runtime_error("client refused");
            }
        };
        // A failed allocation may show up as a refusal at any step, so a step that goes wrong ends
        // the run with an exception and not with a failed expectation.
        if (login->AttachL(&callback, 0) != 0 || login->StartLoginL(nullptr, 0) != 0)
            throw std::runtime_error("start");
        pump();
        if (login->SetCredentialsL(Bytes(name), TInt(name.size()), Bytes(KPassword),
                                   TInt(KPassword.size()), 1) != 0)
            throw std::runtime_error("credentials");
        pump();
        if (callback.iResult != EResultOk)
            throw std::runtime_error("result");
    });
}

} // namespace
