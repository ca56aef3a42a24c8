// SHA-1 and SHA-256 with RSA: byte-equal to OpenSSL's signatures, each side
// verifying the other's, and the object's state rules.
#include <gtest/gtest.h>

#include "kvcommon/leave.h"
#include "opensslkeys.h"
#include "pelmar/asymcipher.h"
#include "signalg.h"
#include "testhost.h"

namespace {

// Signs and verifies with one RSA key held both by OpenSSL and, after a DER import, by the host's
// key objects, so each side can check the other's work. The algorithm object moves through states:
// InitSignL or InitVerifyL, then UpdateL with the data, then SignL or VerifyL. Signing leaves it
// ready for another message, whereas a failed verification ends its state.
class SignatureAlgorithm : public ::testing::Test
{
protected:
    // One key serves the whole suite. release() gives up the smart pointer's ownership, so
    // TearDownTestSuite has to free the key.
    static void SetUpTestSuite() { iKey = NewOpenSslRsaKey(2048).release(); }
    static void TearDownTestSuite() { EVP_PKEY_free(iKey); }

    // The asymmetric module's key objects, made through the host.
    THeldPtr<CBaseAsymCipherPrivateKey> PrivateKey(const TBytes& aDer)
    {
        THeldPtr<CBaseAsymCipherPrivateKey> key(dynamic_cast<CBaseAsymCipherPrivateKey*>(
            iHost.CreateObjectL(15, ECryptoTypePrivateKey)));
        EXPECT_TRUE(key);
        EXPECT_EQ(key->ImportL(aDer.data(), TInt(aDer.size())), KErrNone);
        return key;
    }
    THeldPtr<CBaseAsymCipherPublicKey> PublicKey(const TBytes& aDer)
    {
        THeldPtr<CBaseAsymCipherPublicKey> key(dynamic_cast<CBaseAsymCipherPublicKey*>(
            iHost.CreateObjectL(14, ECryptoTypePublicKey)));
        EXPECT_TRUE(key);
        EXPECT_EQ(key->ImportL(aDer.data(), TInt(aDer.size()), nullptr), KErrNone);
        return key;
    }
    // The algorithm object is created directly by its class, but the host is passed along because
    // the factory fetches its cipher and its encoding scheme there.
    THeldPtr<CSignatureAlgorithm> Algorithm(bool aSha256)
    {
        if (aSha256)
            return THeldPtr<CSignatureAlgorithm>(CSignAlgSha256WithRSA::NewL(&iHost));
        return THeldPtr<CSignatureAlgorithm>(CSignAlgSha1WithRSA::NewL(&iHost));
    }

    static inline EVP_PKEY* iKey = nullptr;
    TTestHost iHost{{"Lindor.dll", "Pelmar.dll", "Tessel.dll"}};
};

TEST_F(SignatureAlgorithm, SignaturesEqualOpenSslsAndVerifyBothWays)
{
    THeldPtr<CBaseAsymCipherPrivateKey> privateKey = PrivateKey(PrivateKeyDer(iKey));
    THeldPtr<CBaseAsymCipherPublicKey> publicKey = PublicKey(PublicKeyDer(iKey));
    const TBytes abc = {'a', 'b', 'c'};
    for (bool sha256 : {false, true}) {
        THeldPtr<CSignatureAlgorithm> algorithm = Algorithm(sha256);
        // This kind of RSA signature has no random part, so the same key and message must give
        // identical bytes on both sides.
        const TBytes expected = SignPkcs1(iKey, abc, sha256);
        ASSERT_EQ(algorithm->InitSignL(), KErrNone);
        ASSERT_EQ(algorithm->UpdateL(abc.data(), 3), KErrNone);
        TInt error = 1;
        const TBytes whole = Take(algorithm->SignL(privateKey.get(), &error, 0));
        EXPECT_EQ(error, KErrNone);
        EXPECT_EQ(whole, expected) << "sha256 " << sha256;
        // Still sign-ready: the next message needs no new InitSignL.
        for (TUint8 byte : abc)
            ASSERT_EQ(algorithm->UpdateL(&byte, 1), KErrNone);
        // Feeding single bytes gives the same signature as one call did. It also shows that SignL
        // started the digest afresh, since leftover data would have signed "abcabc".
        EXPECT_EQ(Take(algorithm->SignL(privateKey.get(), &error, 0)), expected);
        EXPECT_TRUE(VerifyPkcs1(iKey, abc, whole, sha256));

        // The same object changes from signing to verifying without being made anew.
        ASSERT_EQ(algorithm->InitVerifyL(), KErrNone);
        algorithm->UpdateL(abc.data(), 3);
        // The signature checked here is OpenSSL's own, which covers the other direction.
        EXPECT_EQ(algorithm->VerifyL(expected.data(), TInt(expected.size()), publicKey.get(), 0),
                  KErrNone);
        TBytes changed = expected;
        // Changes one bit near the front and keeps the length, so the answer is a bad signature
        // and not a length or range error.
        changed[7] ^= 0x40;
        algorithm->InitVerifyL();
        algorithm->UpdateL(abc.data(), 3);
        EXPECT_EQ(algorithm->VerifyL(changed.data(), TInt(changed.size()), publicKey.get(), 0),
                  KErrAsymBadSignature);
    }
}

TEST_F(SignatureAlgorithm, SignaturesOfTheWrongLengthOrRangeAreRefused)
{
    THeldPtr<CBaseAsymCipherPublicKey> publicKey = PublicKey(PublicKeyDer(iKey));
    THeldPtr<CSignatureAlgorithm> algorithm = Algorithm(true);
    const TBytes abc = {'a', 'b', 'c'};
    const TBytes good = SignPkcs1(iKey, abc, true);
    TBytes shortened(good.begin() + 1, good.end());
    TBytes lengthened = good;
    // The extra zero leaves the number unchanged but makes 257 bytes. Refusing it means that the
    // length itself is checked, not just the value.
    lengthened.insert(lengthened.begin(), 0);
    // The length is right for a 2048-bit key, but the value exceeds its modulus, which gets an
    // error code of its own.
    const TBytes aboveModulus(256, 0xFF);
    struct TCase
    {
        const char* iWhat;
        TBytes iSignature;
        TInt iResult;
    } cases[] = {
        {"one byte short", shortened, KErrAsymBadSignature},
        {"leading zero added", lengthened, KErrAsymBadSignature},
        {"above the modulus", aboveModulus, KErrAsymTooLarge},
        {"good", good, KErrNone},
    };
    // The good signature comes last, so it also shows that earlier refusals leave nothing behind
    // once InitVerifyL is called again.
    for (const TCase& c : cases) {
        algorithm->InitVerifyL();
        algorithm->UpdateL(abc.data(), 3);
        EXPECT_EQ(algorithm->VerifyL(c.iSignature.data(), TInt(c.iSignature.size()),
                                     publicKey.get(), 0),
                  c.iResult)
            << c.iWhat;
    }
}

TEST_F(SignatureAlgorithm, StateRules)
{
    THeldPtr<CSignatureAlgorithm> algorithm = Algorithm(true);
    EXPECT_EQ(algorithm->Type(), ECryptoTypeSignatureAlgorithm);
    const TBytes data = {1, 2, 3};
    EXPECT_EQ(algorithm->UpdateL(data.data(), 3), KErrSchemeNotInitialised);
    TInt error = 0;
    // The state is judged before the arguments: the null key is not mentioned until the object is
    // ready to sign, where the same call reports a missing argument.
    EXPECT_EQ(algorithm->SignL(nullptr, &error, 0), nullptr);
    EXPECT_EQ(error, KErrSchemeNotInitialised);

    THeldPtr<CBaseAsymCipherPublicKey> publicKey = PublicKey(PublicKeyDer(iKey));
    algorithm->InitSignL();
    // Being ready to sign does not allow verifying. The refusal keeps the signing state, because
    // the next SignL gets as far as complaining about its key.
    EXPECT_EQ(algorithm->VerifyL(data.data(), 3, publicKey.get(), 0), KErrSchemeNotInitialised);
    EXPECT_EQ(algorithm->SignL(nullptr, &error, 0), nullptr);
    EXPECT_EQ(error, KErrSchemeMissingArgument);

    algorithm->InitVerifyL();
    // A length of zero counts as a missing signature even though the pointer is valid. This
    // failure also ends the verifying state, as the next call shows.
    EXPECT_EQ(algorithm->VerifyL(data.data(), 0, publicKey.get(), 0), KErrSchemeMissingArgument);
    EXPECT_EQ(algorithm->VerifyL(data.data(), 3, publicKey.get(), 0), KErrSchemeNotInitialised)
        << "a failed verification needs a new InitVerifyL";

    // A key too short for the 51-byte SHA-256 DigestInfo.
    THeldPtr<CBaseAsymCipher> rsa(
        dynamic_cast<CBaseAsymCipher*>(iHost.CreateObjectL(16, ECryptoTypeAsymCipher)));
    CBaseAsymCipherPublicKey* smallPublic = nullptr;
    CBaseAsymCipherPrivateKey* smallPrivate = nullptr;
    // 480 bits are 60 bytes, two less than the 62 that the DigestInfo, three fixed bytes and eight
    // padding bytes need. Both keys come back as raw pointers owned by the caller, hence the two
    // holders that follow.
    ASSERT_EQ(rsa->GenerateKeyPairL(&smallPublic, &smallPrivate, 480, 0), KErrNone);
    THeldPtr<CBaseAsymCipherPublicKey> smallPublicOwner(smallPublic);
    THeldPtr<CBaseAsymCipherPrivateKey> smallPrivateOwner(smallPrivate);
    algorithm->InitSignL();
    algorithm->UpdateL(data.data(), 3);
    EXPECT_EQ(algorithm->SignL(smallPrivate, &error, 0), nullptr);
    EXPECT_EQ(error, KErrSchemeKeyTooShort);

    // A public key where a private one belongs is refused by the cipher.
    algorithm->InitSignL();
    EXPECT_EQ(algorithm->SignL(reinterpret_cast<CBaseAsymCipherPrivateKey*>(publicKey.get()),
                               &error, 0),
              nullptr);
    EXPECT_EQ(error, KErrObjectMismatch);
}

TEST_F(SignatureAlgorithm, FactoryNeedsItsObjectsFromTheHost)
{
    // Hides one needed object per round. The factory must leave with the same error whichever is
    // absent.
    for (TInt32 hidden : {16, 17, 2}) {
        // A new host for each round starts the request counts at zero and forgets what was hidden
        // before.
        TTestHost host({"Lindor.dll", "Pelmar.dll", "Tessel.dll"});
        host.Hide(hidden);
        EXPECT_EQ(TrapLeave([&] { THeldPtr<CSignAlgSha1WithRSA> a(CSignAlgSha1WithRSA::NewL(&host)); }),
                  KErrSchemeNoObject)
            << hidden;
        // Requests for a hidden object are counted too. With 16 hidden, 17 is still asked for
        // once, so the first miss does not cut the second lookup short.
        EXPECT_EQ(host.Requests(16), 1) << "cipher and scheme are both asked for";
        EXPECT_EQ(host.Requests(17), 1);
    }
}

} // namespace
