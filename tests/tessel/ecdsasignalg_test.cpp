// SHA-256 with ECDSA through the host: OpenSSL verifies our signatures and
// we verify OpenSSL's, also when r or s carry redundant zero bytes.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "ecdsasignalg.h"
#include "kvcommon/leave.h"
#include "opensslec.h"
#include "pelmar/asymcipher.h"
#include "testhost.h"

namespace {

constexpr char KP256[] = "1.2.840.10045.3.1.7";
constexpr char KP521[] = "1.3.132.0.35";
// The elliptic-curve cipher's answer to a signature that does not match.
constexpr TInt KErrEcdsaMismatch = -5187;

// The OpenSSL helpers take a digest, while the algorithm under test takes the message and hashes
// it itself.
TBytes Sha256(const TBytes& aData)
{
    TBytes digest(SHA256_DIGEST_LENGTH);
    SHA256(aData.data(), aData.size(), digest.data());
    return digest;
}

// The two INTEGER contents of a DER ECDSA signature with short lengths.
std::pair<TBytes, TBytes> Integers(const TBytes& aSignature)
{
    // The first INTEGER follows the tag and a one-byte length, or a two-byte length when that
    // starts with 0x81.
    size_t at = aSignature.at(1) == 0x81 ? 3 : 2;
    // Reads one INTEGER and moves on to the next: with the tag at 2 and a length of 32, the value
    // starts at 4 and the next tag is at 36. A sign byte of zero stays in the value.
    auto next = [&]() {
        EXPECT_EQ(aSignature.at(at), 0x02);
        const size_t length = aSignature.at(at + 1);
        TBytes value(aSignature.begin() + long(at + 2), aSignature.begin() + long(at + 2 + length));
        at += 2 + length;
        return value;
    };
    TBytes r = next();
    TBytes s = next();
    return {r, s};
}

// Takes the INTEGER contents as they are, so a test can pass r or s with extra zeros in front.
TBytes Signature(const TBytes& aR, const TBytes& aS)
{
    return Der(0x30, Concat({Der(0x02, aR), Der(0x02, aS)}));
}

// Each test gets a host and an algorithm of its own, but the cases within a test share iAlgorithm,
// so what one call leaves behind can show in the next.
class EcdsaAlgorithm : public ::testing::Test
{
protected:
    // The cast gives null when the host has no such object or it is of another class. That is
    // recorded as a failure but does not stop the test.
    template <typename T>
    THeldPtr<T> FromHost(TInt32 aId, TInt32 aType)
    {
        THeldPtr<T> object(dynamic_cast<T*>(iHost.CreateObjectL(aId, aType)));
        EXPECT_TRUE(object);
        return object;
    }
    // The import format is a SEQUENCE of the INTEGER 0, the private scalar and the curve's OID as
    // dotted text in a PrintableString (0x13), not as an OBJECT IDENTIFIER.
    THeldPtr<CBaseAsymCipherPrivateKey> PrivateKey(EVP_PKEY* aKey, const std::string& aOid)
    {
        auto key = FromHost<CBaseAsymCipherPrivateKey>(119, ECryptoTypePrivateKey);
        const TBytes der = Der(0x30, Concat({Der(0x02, {0}), Der(0x02, EcScalar(aKey)),
                                             Der(0x13, TBytes(aOid.begin(), aOid.end()))}));
        EXPECT_EQ(key->ImportL(der.data(), TInt(der.size())), KErrNone);
        return key;
    }
    // Here the curve is not part of the imported data: the point goes in by itself and the OID
    // beside it.
    THeldPtr<CBaseAsymCipherPublicKey> PublicKey(EVP_PKEY* aKey, const char* aOid)
    {
        auto key = FromHost<CBaseAsymCipherPublicKey>(118, ECryptoTypePublicKey);
        const TBytes point = EcPoint(aKey);
        EXPECT_EQ(key->ImportL(point.data(), TInt(point.size()), aOid), KErrNone);
        return key;
    }
    // Runs a whole verification, starting with InitVerifyL, so that an earlier refusal does not
    // affect it. A leave from VerifyL passes through to the caller.
    TInt Verify(const TBytes& aSignature, const TBytes& aMessage, CBaseAsymCipherPublicKey* aKey)
    {
        EXPECT_EQ(iAlgorithm->InitVerifyL(), KErrNone);
        EXPECT_EQ(iAlgorithm->UpdateL(aMessage.data(), TInt(aMessage.size())), KErrNone);
        return iAlgorithm->VerifyL(aSignature.data(), TInt(aSignature.size()), aKey, 0);
    }

    // Must stay declared before iAlgorithm, which is created from it and has to be destroyed
    // first.
    TTestHost iHost{{"Lindor.dll", "Pelmar.dll", "Tessel.dll"}};
    THeldPtr<CSignatureAlgorithm> iAlgorithm{CSignAlgHash256WithECDSA::NewL(&iHost)};
    const TBytes iMessage = {'o', 'v', 'e', 'r', ' ', 'a', 'n', 'd', ' ', 'o', 'u', 't'};
};

TEST_F(EcdsaAlgorithm, SignaturesVerifyBothWaysWithOpenSsl)
{
    // The larger curve also exercises longer encodings: two 66-byte integers with their headers
    // make 136 bytes, past the 127 that a one-byte DER length can hold.
    const struct
    {
        const char* iOid;
        const char* iGroup;
    } curves[] = {{KP256, "prime256v1"}, {KP521, "secp521r1"}};
    for (const auto& curve : curves)
    {
        SCOPED_TRACE(curve.iGroup);
        TPkey theirs = NewOpenSslKey("EC", curve.iGroup);
        THeldPtr<CBaseAsymCipherPrivateKey> privateKey = PrivateKey(theirs.get(), curve.iOid);
        ASSERT_EQ(iAlgorithm->InitSignL(), KErrNone);
        // In two pieces: the digest covers everything fed.
        ASSERT_EQ(iAlgorithm->UpdateL(iMessage.data(), 5), KErrNone);
        ASSERT_EQ(iAlgorithm->UpdateL(iMessage.data() + 5, TInt(iMessage.size()) - 5), KErrNone);
        // Starts at a value other than success, so the check below shows that SignL really stored
        // its result.
        TInt error = 1;
        const TBytes ours = Take(iAlgorithm->SignL(privateKey.get(), &error, 0));
        EXPECT_EQ(error, KErrNone);
        EXPECT_TRUE(EcdsaVerify(theirs.get(), Sha256(iMessage), ours));

        THeldPtr<CBaseAsymCipherPublicKey> publicKey = PublicKey(theirs.get(), curve.iOid);
        EXPECT_EQ(Verify(ours, iMessage, publicKey.get()), KErrNone);
        // The other direction: a signature made by OpenSSL over the same digest must satisfy our
        // verification.
        EXPECT_EQ(Verify(EcdsaSign(theirs.get(), Sha256(iMessage)), iMessage, publicKey.get()),
                  KErrNone);
        // One flipped bit in the message, with the signature untouched, must be enough for a
        // mismatch.
        TBytes other = iMessage;
        other[0] ^= 1;
        EXPECT_EQ(Verify(ours, other, publicKey.get()), KErrEcdsaMismatch);
    }
}

TEST_F(EcdsaAlgorithm, PaddedIntegersAreNormalised)
{
    TPkey theirs = NewOpenSslKey("EC", "prime256v1");
    THeldPtr<CBaseAsymCipherPublicKey> publicKey = PublicKey(theirs.get(), KP256);
    // The key is new on every run, so r and s may be 32 bytes, or 33 with a sign byte; the
    // expected results must hold for both.
    const auto [r, s] = Integers(EcdsaSign(theirs.get(), Sha256(iMessage)));
    const TBytes zero{0x00}, two{0x00, 0x00}, three{0x00, 0x00, 0x00};
    // Up to two redundant zeros are accepted and a third is refused. The limit concerns the
    // redundant zeros, not the total length: 35 bytes pass as a 33-byte r with two more, but fail
    // as a 32-byte r with three more. Input that is not DER gives a mismatch, not a leave.
    const struct
    {
        const char* iWhat;
        TBytes iSignature;
        TInt iResult;
    } cases[] = {
        {"strict", Signature(r, s), KErrNone},
        {"r with one more zero", Signature(Concat({zero, r}), s), KErrNone},
        {"s with two more zeros", Signature(r, Concat({two, s})), KErrNone},
        {"both with two more", Signature(Concat({two, r}), Concat({two, s})), KErrNone},
        {"r with three more zeros", Signature(Concat({three, r}), s), KErrEcdsaMismatch},
        {"not DER at all", TBytes{0x01, 0x02, 0x03}, KErrEcdsaMismatch},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.iWhat);
        EXPECT_EQ(Verify(test.iSignature, iMessage, publicKey.get()), test.iResult);
    }
    // A SEQUENCE without both integers is not a signature value; the leave
    // ends the verification like any refusal, flag and key gone.
    const TBytes onlyR = Der(0x30, Der(0x02, r));
    EXPECT_EQ(TrapLeave([&] { Verify(onlyR, iMessage, publicKey.get()); }),
              KErrSchemeNoSignatureValues);
    // Called directly rather than through Verify, whose InitVerifyL would start a new verification
    // and hide the state left by the leave.
    EXPECT_EQ(iAlgorithm->UpdateL(iMessage.data(), 3), KErrSchemeNotInitialised);
    EXPECT_EQ(iAlgorithm->VerifyL(onlyR.data(), TInt(onlyR.size()), publicKey.get(), 0),
              KErrSchemeNotInitialised);
}

// Only DER lengths and identifiers are taken, so a signature has no second
// form that verifies; only the integers' redundant zeros are forgiven.
TEST_F(EcdsaAlgorithm, OtherEncodingsOfASignatureAreRefused)
{
    TPkey theirs = NewOpenSslKey("EC", "prime256v1");
    THeldPtr<CBaseAsymCipherPublicKey> publicKey = PublicKey(theirs.get(), KP256);
    const auto [r, s] = Integers(EcdsaSign(theirs.get(), Sha256(iMessage)));
    const TBytes body = Concat({Der(0x02, r), Der(0x02, s)});
    const TUint8 size = TUint8(body.size());
    // The cases write lengths by hand as single octets, which is the shortest form only below 128.
    // Two integers of at most 33 bytes, each with a two-byte header, come to 70.
    ASSERT_LT(body.size(), 0x80u);
    const TBytes paddedR = Concat({Der(0x02, Concat({TBytes{0x00}, r})), Der(0x02, s)});
    // Each case keeps the values of r and s and changes how they are wrapped. For a 70-byte body,
    // 0x81 0x46 is a long form where 0x46 alone would do; 0x3F 0x10 and 0x1F 0x02 spell the
    // SEQUENCE and INTEGER tags in the high-tag-number form. Where the extra octet lies inside the
    // SEQUENCE, the outer length is size + 1. The last case shows that forgiving a zero in r does
    // not loosen the rule for lengths.
    const struct
    {
        const char* iWhat;
        TBytes iSignature;
    } cases[] = {
        {"long-form length", Concat({TBytes{0x30, 0x81, size}, body})},
        {"length with a leading zero", Concat({TBytes{0x30, 0x82, 0x00, size}, body})},
        {"indefinite length", Concat({TBytes{0x30, 0x80}, body, TBytes{0x00, 0x00}})},
        {"long-form integer length",
         Concat({TBytes{0x30, TUint8(size + 1), 0x02, 0x81, TUint8(r.size())}, r, Der(0x02, s)})},
        {"sequence tag in two octets", Concat({TBytes{0x3F, 0x10, size}, body})},
        {"integer tag in two octets",
         Concat({TBytes{0x30, TUint8(size + 1), 0x1F, 0x02, TUint8(r.size())}, r, Der(0x02, s)})},
        {"padded r under a long-form length",
         Concat({TBytes{0x30, 0x81, TUint8(paddedR.size())}, paddedR})},
    };
    // The control: the same body under a plain header verifies, so the refusals below come from
    // the encoding alone.
    ASSERT_EQ(Verify(Der(0x30, body), iMessage, publicKey.get()), KErrNone);
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.iWhat);
        EXPECT_EQ(Verify(test.iSignature, iMessage, publicKey.get()), KErrEcdsaMismatch);
    }
}

TEST_F(EcdsaAlgorithm, StateRulesAndWrongKeys)
{
    TInt length = 0;
    EXPECT_STREQ(iAlgorithm->Name(&length), "AlgSha256WithECDSA");
    // The 18 characters and the terminating zero are counted.
    EXPECT_EQ(length, 19);
    EXPECT_EQ(iAlgorithm->Type(), ECryptoTypeSignatureAlgorithm);
    TInt oidLength = 0;
    // The second call passes no length pointer, which must be allowed, and has to return the same
    // address as the first for the two to form a range.
    EXPECT_EQ(TBytes(iAlgorithm->Oid(&oidLength), iAlgorithm->Oid(nullptr) + 8),
              (TBytes{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}));
    EXPECT_EQ(oidLength, 8);

    TPkey theirs = NewOpenSslKey("EC", "prime256v1");
    THeldPtr<CBaseAsymCipherPrivateKey> privateKey = PrivateKey(theirs.get(), KP256);
    THeldPtr<CBaseAsymCipherPublicKey> publicKey = PublicKey(theirs.get(), KP256);
    TInt error = 0;
    // Before any Init call, all three operations refuse; SignL reports it through its error
    // argument and returns null.
    EXPECT_EQ(iAlgorithm->UpdateL(iMessage.data(), 3), KErrSchemeNotInitialised);
    EXPECT_EQ(iAlgorithm->SignL(privateKey.get(), &error, 0), nullptr);
    EXPECT_EQ(error, KErrSchemeNotInitialised);
    EXPECT_EQ(iAlgorithm->VerifyL(iMessage.data(), 3, publicKey.get(), 0),
              KErrSchemeNotInitialised);

    ASSERT_EQ(iAlgorithm->InitSignL(), KErrNone);
    // A missing key does not end the signing: the next SignL, without a new InitSignL, gets as far
    // as the key's type instead of reporting KErrSchemeNotInitialised.
    EXPECT_EQ(iAlgorithm->SignL(nullptr, &error, 0), nullptr);
    EXPECT_EQ(error, KErrSchemeMissingArgument);
    // An RSA key is refused by the elliptic-curve cipher, not misused.
    auto rsaPrivate = FromHost<CBaseAsymCipherPrivateKey>(15, ECryptoTypePrivateKey);
    // Nothing was imported into this key, so the refusal rests on the kind of object, not on its
    // contents.
    EXPECT_EQ(iAlgorithm->SignL(rsaPrivate.get(), &error, 0), nullptr);
    EXPECT_EQ(error, KErrObjectMismatch);

    // Verification is started anew before each refusal, so that every result comes from the
    // argument at fault and not from the state the previous call left.
    ASSERT_EQ(iAlgorithm->InitVerifyL(), KErrNone);
    EXPECT_EQ(iAlgorithm->VerifyL(nullptr, 3, publicKey.get(), 0), KErrSchemeMissingArgument);
    ASSERT_EQ(iAlgorithm->InitVerifyL(), KErrNone);
    EXPECT_EQ(iAlgorithm->VerifyL(iMessage.data(), 3, nullptr, 0), KErrSchemeMissingArgument);
    ASSERT_EQ(iAlgorithm->InitVerifyL(), KErrNone);
    auto rsaPublic = FromHost<CBaseAsymCipherPublicKey>(14, ECryptoTypePublicKey);
    EXPECT_EQ(iAlgorithm->VerifyL(iMessage.data(), 3, rsaPublic.get(), 0), KErrObjectMismatch);
}

TEST_F(EcdsaAlgorithm, FactoryNeedsTheEllipticCurveCipher)
{
    TTestHost host({"Lindor.dll", "Pelmar.dll"});
    // Hiding this one object makes NewL itself leave, so no algorithm comes into being without its
    // cipher.
    host.Hide(116);
    EXPECT_EQ(TrapLeave([&] { CSignAlgHash256WithECDSA::NewL(&host); }), KErrSchemeNoObject);
    // Without SHA-256 the algorithm cannot start.
    TTestHost noHash({"Pelmar.dll"});
    // The hash, unlike the cipher, is not needed for creation: NewL succeeds here and its absence
    // shows in the Init calls.
    THeldPtr<CSignAlgHash256WithECDSA> algorithm(CSignAlgHash256WithECDSA::NewL(&noHash));
    EXPECT_EQ(algorithm->InitSignL(), KErrSchemeNoObject);
    EXPECT_EQ(algorithm->InitVerifyL(), KErrSchemeNoObject);
    // A failed Init leaves the algorithm unstarted, so even an empty update is refused.
    EXPECT_EQ(algorithm->UpdateL(nullptr, 0), KErrSchemeNotInitialised);
}

} // namespace
