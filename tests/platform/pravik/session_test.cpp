// The security session over a software key: PIN checks and their lock, PIN
// change, the certificate and signatures that verify under it.
#include <openssl/evp.h>

#include "allocfail.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/securitysession.h"
#include "pravikfixture.h"
#include "testpki.h"

namespace {

const std::string KPin = "4711-pin";

// SetUp makes the identity in memory but writes no files, so a test can also start with an empty
// security directory.
class SecuritySessionTest : public PravikTest
{
protected:
    void SetUp() override
    {
        PravikTest::SetUp();
        iAuthority = testpki::NewAuthority("Test Root");
        iUser = testpki::NewIdentity(iAuthority, "alice@ptt.example");
    }

    TOwned<MSessionObject> Session()
    {
        return Create<MSessionObject>(101, ECryptoTypeSecuritySession);
    }

    // Writes the identity files anew on each call, with the key under KPin. A test that wants to
    // see a changed PIN on disk must therefore use Session() and PrepareL instead, or the change
    // would be overwritten.
    TOwned<MSessionObject> PreparedSession()
    {
        testpki::WriteIdentityFiles(iDirectory, iUser, KPin);
        auto session = Session();
        EXPECT_EQ(session->PrepareL(), 0);
        return session;
    }

    testpki::TIdentity iAuthority;
    testpki::TIdentity iUser;
};

TEST_F(SecuritySessionTest, WithoutIdentityFilesItIsNotReady)
{
    auto session = Session();
    EXPECT_EQ(session->PrepareL(), KErrSecurityKeyFailed);
    EXPECT_FALSE(session->IsReady());
    EXPECT_EQ(session->CertificateL(0, 0), nullptr);
    // Starts at 0 so that KErrSecurityState below can only come from SignL.
    TInt error = 0;
    EXPECT_EQ(session->SignL(Bytes("x"), 1, &error), nullptr);
    EXPECT_EQ(error, KErrSecurityState);
}

TEST_F(SecuritySessionTest, ShowsTheUserCertificateAndItsChain)
{
    auto session = PreparedSession();
    EXPECT_TRUE(session->IsReady());
    TOwned<CBaseCertificate> cert(session->CertificateL(0, 0));
    ASSERT_NE(cert, nullptr);
    TInt error = -1;
    TOwned<CKVString> der(cert->EncodingL(&error));
    EXPECT_EQ(error, 0);
    const auto expected = iUser.ChainDer();
    // The chain has two entries: index 0 is alice's certificate and index 1 is Test Root. Index 2,
    // one past the end, must give null.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        TOwned<CKVString> entry(session->SignerCertificateL(TInt(i)));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(entry->Ptr(), entry->Ptr() + entry->Length()),
                  expected[i]);
    }
    EXPECT_EQ(session->SignerCertificateL(TInt(expected.size())), nullptr);
    // CertificateL and entry 0 of the chain have to be the same certificate.
    EXPECT_EQ(std::vector<unsigned char>(der->Ptr(), der->Ptr() + der->Length()), expected[0]);
}

TEST_F(SecuritySessionTest, WrongPinsCountUpToTheLock)
{
    auto session = PreparedSession();
    // The count goes to 1 here and back to zero with the right PIN on the next line.
    EXPECT_EQ(session->SetPinL(Bytes("0000"), 4), KErrSecurityWrongSecret);
    EXPECT_EQ(session->SetPinL(Bytes(KPin), TInt(KPin.size())), 0);
    // A right PIN starts the count again.
    EXPECT_EQ(session->SetPinL(Bytes("0000"), 4), KErrSecurityWrongSecret);
    // An empty PIN counts as a wrong one, so this is the second failure since the reset. Without
    // the reset it would be the third and already report the lock.
    EXPECT_EQ(session->SetPinL(nullptr, 0), KErrSecurityWrongSecret);
    // The third failure in a row locks the session, and from then on even the right PIN is
    // answered with KErrSecurityLocked.
    EXPECT_EQ(session->SetPinL(Bytes("1111"), 4), KErrSecurityLocked);
    EXPECT_EQ(session->SetPinL(Bytes(KPin), TInt(KPin.size())), KErrSecurityLocked);
}

TEST_F(SecuritySessionTest, SignsWithTheKeyOfItsCertificate)
{
    auto session = PreparedSession();
    ASSERT_EQ(session->SetPinL(Bytes(KPin), TInt(KPin.size())), 0);
    EXPECT_TRUE(session->KeepsPin());
    const std::string data = "challenge to sign";
    TInt error = -1;
    TOwned<CKVString> signature(session->SignL(Bytes(data), TInt(data.size()), &error));
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(error, 0);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Verifies with the public key taken from the certificate the test made, independently of the
    // session, so a signature by any other key would fail.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr,
                                   X509_get0_pubkey(iUser.iCert.get())),
              1);
    EXPECT_EQ(EVP_DigestVerify(ctx, signature->Ptr(), std::size_t(signature->Length()),
                               Bytes(data), data.size()),
              1);
    EVP_MD_CTX_free(ctx);
}

TEST_F(SecuritySessionTest, ChangedPinHoldsAfterARestart)
{
    const std::string next = "new-pin-2024";
    {
        // The inner block releases this session before StartHost drops the host that created it.
        auto session = PreparedSession();
        EXPECT_EQ(session->ChangePinL(Bytes("9999"), 4, Bytes(next), TInt(next.size())),
                  KErrSecurityWrongSecret);
        // The old PIN is right here, but a new one of two characters is refused with a different
        // error than a wrong old PIN.
        EXPECT_EQ(session->ChangePinL(Bytes(KPin), TInt(KPin.size()), Bytes("12"), 2),
                  KErrSecurityKeyFailed);
        // Succeeds with KPin, which shows that the two refused changes left the old PIN in force.
        EXPECT_EQ(session->ChangePinL(Bytes(KPin), TInt(KPin.size()), Bytes(next),
                                      TInt(next.size())),
                  0);
        // KPin is no longer the PIN at this point, yet the expected error is KErrSecurityKeyFailed
        // and not KErrSecurityWrongSecret.
        EXPECT_EQ(session->ChangeSecondPinL(Bytes(KPin), TInt(KPin.size()), Bytes(next),
                                            TInt(next.size())),
                  KErrSecurityKeyFailed);
    }
    StartHost();
    auto session = Session();
    ASSERT_EQ(session->PrepareL(), 0);
    // One wrong PIN stays below the lock, so the new PIN can still be tried on the next line.
    EXPECT_EQ(session->SetPinL(Bytes(KPin), TInt(KPin.size())), KErrSecurityWrongSecret);
    EXPECT_EQ(session->SetPinL(Bytes(next), TInt(next.size())), 0);
}

TEST_F(SecuritySessionTest, AllocatingOperationsFreeWhatTheyMadeOnFailure)
{
    auto session = PreparedSession();
    // The PIN has to be in place so that SignL gets as far as signing and its allocations are
    // exercised.
    ASSERT_EQ(session->SetPinL(Bytes(KPin), TInt(KPin.size())), 0);
    // The temporary TOwned releases the certificate at the end of the statement, so a run that
    // succeeds leaves nothing behind.
    kvtest::RunWithAllocFailures([&] { TOwned<CBaseCertificate>(session->CertificateL(0, 0)); });
    kvtest::RunWithAllocFailures([&] {
        TInt error = 0;
        TOwned<CKVString>(session->SignL(Bytes("data"), 4, &error));
    });
    kvtest::RunWithAllocFailures([&] { TOwned<CKVString>(session->SignerCertificateL(1)); });
    // The session is already prepared, so this repeats PrepareL over an existing state, and the
    // second function expects the session to be ready.
    kvtest::RunWithAllocFailures([&] { session->PrepareL(); },
                                 [&] { EXPECT_TRUE(session->IsReady()); });
}

} // namespace
