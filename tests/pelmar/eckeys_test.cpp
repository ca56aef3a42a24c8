// Elliptic-curve keys, key generator and ECDSA against OpenSSL on both
// curves, and where libcrypto takes its random bytes from.
#include <gtest/gtest.h>

#include "allocfail.h"
#include "eccipher.h"
#include "ecdh.h"
#include "kvcommon/leave.h"
#include "opensslec.h"
#include "rsakeys.h"
#include "testhost.h"

namespace {

// Puts keys, generators and ciphers made on one test host through exchanges with OpenSSL, encoding
// checks, state checks and failure paths. Generate and Import produce key objects, Sign and Verify
// each put a borrowed key into a fresh CECCipher, and the resulting raw bytes go to the OpenSSL
// helpers or come from them. Tests share two things through the fixture: iHost, whose request
// count shows who draws random bytes, and iLastResult, which each Import overwrites and so must be
// read before the next one.
constexpr char KP256[] = "1.2.840.10045.3.1.7";
constexpr char KP521[] = "1.3.132.0.35";
constexpr TInt32 KRandomId = 12;

// One curve under both of its names: the OID text that our classes take and the group name that
// the OpenSSL helpers take.
struct TCurveCase
{
    const char* iOid;
    const char* iGroup;
    // Length of an uncompressed point: one mark byte and two coordinates. P-256 gives 1 + 2 * 32 =
    // 65; P-521 needs 66 bytes for 521 bits, so 1 + 2 * 66 = 133.
    size_t iPointLength;
};
const TCurveCase KCurves[] = {{KP256, "prime256v1", 65}, {KP521, "secp521r1", 133}};

// A fixed byte pattern stands in for a hash, since ECDSA signs any 32 bytes. Digest(1) starts 1,
// 8, 15 and ends at 1 + 31 * 7 = 218.
TBytes Digest(TUint8 aSeed)
{
    TBytes digest(32);
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = TUint8(aSeed + i * 7);
    return digest;
}

// Our private key encoding.
TBytes PrivateDer(const TBytes& aScalar, const std::string& aOid)
{
    // A SEQUENCE of the INTEGER 0, the scalar as an INTEGER and the curve OID as a
    // PrintableString. The scalar bytes go in untouched, with no sign byte added, which the
    // round-trip test depends on. No public point is included.
    return Der(0x30, Concat({Der(0x02, {0x00}), Der(0x02, aScalar),
                             Der(0x13, TBytes(aOid.begin(), aOid.end()))}));
}

// GoogleTest builds a new fixture for each test, so request counts and a hidden random object on
// iHost do not carry over.
class EcKeys : public ::testing::Test
{
protected:
    // Returns the key object even when the import fails, so that a test can look at the state a
    // refused encoding leaves behind.
    THeldPtr<CECPrivateKey> Import(const TBytes& aDer)
    {
        THeldPtr<CECPrivateKey> key(CECPrivateKey::NewL(&iHost));
        iLastResult = key->ImportL(aDer.data(), TInt(aDer.size()));
        return key;
    }
    // Only the scalar crosses over from OpenSSL; a public key taken from the result has to be
    // computed by our code.
    THeldPtr<CECPrivateKey> FromOpenSsl(EVP_PKEY* aKey, const char* aOid)
    {
        THeldPtr<CECPrivateKey> key = Import(PrivateDer(EcScalar(aKey), aOid));
        EXPECT_EQ(iLastResult, KErrNone);
        return key;
    }
    // A new pair from the generator, delivered at the first step.
    void Generate(const char* aOid, THeldPtr<CBaseAsymCipherPublicKey>& aPublic,
                  THeldPtr<CBaseAsymCipherPrivateKey>& aPrivate)
    {
        THeldPtr<CECKeyGenerator> generator(CECKeyGenerator::NewL(&iHost));
        // ASSERT macros need a function returning void, hence the output parameters. A failure
        // here leaves only this helper: the caller goes on with empty holders.
        ASSERT_EQ(generator->InitCurveL(aOid), KErrNone);
        CBaseAsymCipherPublicKey* publicKey = nullptr;
        CBaseAsymCipherPrivateKey* privateKey = nullptr;
        // Starts at a value other than KErrNone, so a call that forgets to write the error is
        // noticed.
        TInt error = 1;
        ASSERT_TRUE(generator->GenerateStepL(&publicKey, &privateKey, &error));
        EXPECT_EQ(error, KErrNone);
        aPublic.reset(publicKey);
        aPrivate.reset(privateKey);
    }
    TBytes Sign(CBaseAsymCipherPrivateKey* aKey, const TBytes& aDigest)
    {
        THeldPtr<CECCipher> cipher(CECCipher::NewL(&iHost));
        // With false the cipher does not take the key over: the caller's holder still owns it
        // afterwards. The tests that pass true give up their own hold with release().
        EXPECT_EQ(cipher->SetPrivateKeyObject(aKey, false), KErrNone);
        CKVString* signature = nullptr;
        EXPECT_EQ(cipher->SignL(aDigest.data(), TInt(aDigest.size()), &signature, 0), KErrNone);
        return Take(signature);
    }
    TInt Verify(CBaseAsymCipherPublicKey* aKey, const TBytes& aDigest, const TBytes& aSignature)
    {
        THeldPtr<CECCipher> cipher(CECCipher::NewL(&iHost));
        EXPECT_EQ(cipher->SetPublicKeyObject(aKey, false), KErrNone);
        // VerifyL takes the signature first and the digest second, the reverse of this helper's
        // own parameters.
        return cipher->VerifyL(aSignature.data(), TInt(aSignature.size()), aDigest.data(),
                               TInt(aDigest.size()), 0);
    }

    TTestHost iHost{{"Lindor.dll"}};
    TInt iLastResult = 1;
};

TEST_F(EcKeys, GeneratedKeysWorkWithOpenSslBothWays)
{
    for (const TCurveCase& curve : KCurves)
    {
        SCOPED_TRACE(curve.iGroup);
        THeldPtr<CBaseAsymCipherPublicKey> publicKey;
        THeldPtr<CBaseAsymCipherPrivateKey> privateKey;
        Generate(curve.iOid, publicKey, privateKey);
        ASSERT_TRUE(privateKey->IsComplete());
        EXPECT_STREQ(publicKey->Params(), curve.iOid);
        EXPECT_EQ(publicKey->ParamsKind(), 1);
        // Neither key tells its size: the public one answers with an error code and the private
        // one with 0, on both curves. The curve has to be read from Params.
        EXPECT_EQ(publicKey->KeySizeBits(), KErrAsymNotSupported);
        EXPECT_EQ(privateKey->KeySizeBits(), 0);
        const TBytes point = Take(publicKey->ExportL());
        ASSERT_EQ(point.size(), curve.iPointLength);
        EXPECT_EQ(point[0], 0x04);

        // Ours signs, OpenSSL verifies; OpenSSL signs, ours verifies.
        const TBytes digest = Digest(1);
        TPkey theirsPublic = EcPublicKey(curve.iGroup, point);
        ASSERT_TRUE(theirsPublic);
        EXPECT_TRUE(EcdsaVerify(theirsPublic.get(), digest, Sign(privateKey.get(), digest)));

        TPkey theirs = NewOpenSslKey("EC", curve.iGroup);
        THeldPtr<CECPrivateKey> imported = FromOpenSsl(theirs.get(), curve.iOid);
        // The imported encoding held no point, so equality with OpenSSL's point shows that the
        // multiplication of the scalar by the curve's generator is right.
        THeldPtr<CBaseAsymCipherPublicKey> derived(imported->PublicKeyL(nullptr));
        EXPECT_EQ(Take(derived->ExportL()), EcPoint(theirs.get()));
        const TBytes theirSignature = EcdsaSign(theirs.get(), digest);
        EXPECT_EQ(Verify(derived.get(), digest, theirSignature), KErrNone);
        // One flipped bit, 36 to 37 in byte 5, leaves the signature well formed, so the refusal
        // has to come from the ECDSA equation itself.
        TBytes otherDigest = digest;
        otherDigest[5] ^= 1;
        EXPECT_EQ(Verify(derived.get(), otherDigest, theirSignature), KErrEcBadSignature);
        // 30 00 is an empty SEQUENCE: readable DER, but without r and s. It gets the same code as
        // a signature that does not match.
        EXPECT_EQ(Verify(derived.get(), digest, TBytes{0x30, 0x00}), KErrEcBadSignature);
    }
}

TEST_F(EcKeys, PrivateKeyEncodingRoundTrips)
{
    for (const TCurveCase& curve : KCurves)
    {
        SCOPED_TRACE(curve.iGroup);
        THeldPtr<CBaseAsymCipherPublicKey> publicKey;
        THeldPtr<CBaseAsymCipherPrivateKey> privateKey;
        Generate(curve.iOid, publicKey, privateKey);
        TInt error = 1;
        const TBytes der = Take(privateKey->ExportL(&error));
        EXPECT_EQ(error, KErrNone);
        THeldPtr<CECPrivateKey> again = Import(der);
        ASSERT_EQ(iLastResult, KErrNone);
        EXPECT_TRUE(again->IsComplete());
        EXPECT_STREQ(again->Params(), curve.iOid);
        THeldPtr<CBaseAsymCipherPublicKey> derived(again->PublicKeyL(nullptr));
        // Comparing points is enough to compare the private keys: two scalars in the range from 1
        // to the order minus 1 give the same point only if they are equal.
        EXPECT_EQ(Take(derived->ExportL()), Take(publicKey->ExportL()));
    }
    // A scalar with its top bit set is written as it stands, without a
    // sign byte, and read back unchanged.
    TBytes scalar(32, 0x11);
    // Strict DER would read a leading 0x9C as negative and want a 00 before it, making 33 bytes.
    // The scalar is still a valid one, since the P-256 order starts with FF FF FF FF.
    scalar[0] = 0x9C;
    THeldPtr<CECPrivateKey> key = Import(PrivateDer(scalar, KP256));
    ASSERT_EQ(iLastResult, KErrNone);
    TInt error = 1;
    EXPECT_EQ(Take(key->ExportL(&error)), PrivateDer(scalar, KP256));
}

TEST_F(EcKeys, BadPrivateKeyEncodingsAreRefused)
{
    // A valid scalar on its own, so the cases that use it can fail only on the curve field.
    const TBytes one{0x01};
    TBytes order(32, 0xFF); // above the P-256 group order
    // The P-256 order has zero bytes after its first four FF bytes, which puts 32 bytes of FF
    // above it. In "not DER" the header promises five content bytes and one follows. The OID in
    // "another curve" names a real curve, P-384, that these classes do not take.
    const struct
    {
        const char* iWhat;
        TBytes iDer;
    } cases[] = {
        {"another curve", PrivateDer(one, "1.3.132.0.34")},
        {"no curve text", Der(0x30, Concat({Der(0x02, {0}), Der(0x02, one)}))},
        {"curve as UTF8String",
         Der(0x30, Concat({Der(0x02, {0}), Der(0x02, one), Der(0x0C, {'1', '.', '2'})}))},
        {"zero scalar", PrivateDer({0x00}, KP256)},
        {"scalar not below the order", PrivateDer(order, KP256)},
        {"not DER", {0x30, 0x05, 0x02}},
        {"empty", {}},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.iWhat);
        THeldPtr<CECPrivateKey> key = Import(test.iDer);
        // Malformed DER, a foreign curve and a scalar out of range share one code, so a caller
        // cannot tell them apart, and the key stays incomplete.
        EXPECT_EQ(iLastResult, KErrEcMalformed);
        EXPECT_FALSE(key->IsComplete());
    }
}

TEST_F(EcKeys, PublicKeyImportChecksCurveAndPoint)
{
    TPkey theirs = NewOpenSslKey("EC", "prime256v1");
    const TBytes point = EcPoint(theirs.get());
    // One key object goes through all the imports below, so each call also shows what it does to
    // the state left by the one before.
    THeldPtr<CECPublicKey> key(CECPublicKey::NewL(&iHost));
    EXPECT_EQ(key->ImportL(point.data(), TInt(point.size()), KP256), KErrNone);
    EXPECT_EQ(Take(key->ExportL()), point);

    TBytes offCurve = point;
    // Byte 40 lies in y, which fills bytes 33 to 64. For a given x only y and p - y fit the curve,
    // and those two differ in their lowest bit; this flip leaves that bit alone, so the new point
    // cannot be on the curve.
    offCurve[40] ^= 1;
    EXPECT_EQ(key->ImportL(offCurve.data(), TInt(offCurve.size()), KP256), KErrEcFailed);
    // The failed import also drops the good point taken before it; the key does not fall back to
    // its earlier value.
    EXPECT_EQ(key->ExportL(), nullptr);
    // 33 bytes is the length of a compressed point, but the leading 0x04 announces an uncompressed
    // one of 65.
    EXPECT_EQ(key->ImportL(point.data(), 33, KP256), KErrEcFailed);
    EXPECT_EQ(key->ImportL(point.data(), TInt(point.size()), KP521), KErrEcFailed);
    // An unknown or empty curve name has its own code, apart from KErrEcFailed for a bad point on
    // a known curve.
    EXPECT_EQ(key->ImportL(point.data(), TInt(point.size()), "1.3.132.0.34"), KErrEcNoCurve);
    EXPECT_EQ(key->ImportL(point.data(), TInt(point.size()), ""), KErrEcNoCurve);
    EXPECT_EQ(key->Params(), nullptr);

    // A key without a point verifies nothing.
    THeldPtr<CECCipher> cipher(CECCipher::NewL(&iHost));
    ASSERT_EQ(cipher->SetPublicKeyObject(key.release(), true), KErrNone);
    const TBytes digest = Digest(2);
    // This signature is genuine for the point imported first, so only the missing point can make
    // VerifyL refuse it. A cipher with no key object at all answers KErrAsymMissingKey instead.
    const TBytes signature = EcdsaSign(theirs.get(), digest);
    EXPECT_EQ(cipher->VerifyL(signature.data(), TInt(signature.size()), digest.data(), 32, 0),
              KErrEcBadSignature);
}

TEST_F(EcKeys, CipherKeyHandling)
{
    THeldPtr<CECCipher> cipher(CECCipher::NewL(&iHost));
    EXPECT_EQ(cipher->PrivateKey(), nullptr);
    EXPECT_EQ(cipher->PublicKey(), nullptr);
    const TBytes digest = Digest(3);
    CKVString* out = nullptr;
    EXPECT_EQ(cipher->SignL(digest.data(), 32, &out, 0), KErrAsymMissingKey);
    // The digest fills in for a signature here; its content does not matter, as the missing key is
    // reported first.
    EXPECT_EQ(cipher->VerifyL(digest.data(), 32, digest.data(), 32, 0), KErrAsymMissingKey);
    EXPECT_EQ(cipher->EncryptRawL(digest.data(), 32, &out, 0), KErrAsymMissingKey);
    EXPECT_EQ(cipher->DecryptL(digest.data(), 32, &out, 0), KErrAsymMissingKey);
    EXPECT_EQ(cipher->SetPublicKeyL(digest.data(), 32, true), KErrAsymNotSupported);
    EXPECT_EQ(cipher->GenerateKeyPairL(nullptr, nullptr, 256, 0), KErrAsymNotSupported);
    EXPECT_EQ(out, nullptr);

    // RSA keys are not elliptic-curve keys: refused, the cipher unchanged.
    THeldPtr<CRsaPrivateKey> rsaPrivate(CRsaPrivateKey::NewL(&iHost));
    THeldPtr<CRsaPublicKey> rsaPublic(CRsaPublicKey::NewL(&iHost));
    // Passing false keeps both RSA keys with their holders, so the refusal raises no question of
    // who frees them.
    EXPECT_EQ(cipher->SetPrivateKeyObject(rsaPrivate.get(), false), KErrObjectMismatch);
    EXPECT_EQ(cipher->SetPublicKeyObject(rsaPublic.get(), false), KErrObjectMismatch);
    EXPECT_EQ(cipher->PrivateKey(), nullptr);

    // A private key brings its public key; Reset forgets both.
    TPkey theirs = NewOpenSslKey("EC", "prime256v1");
    ASSERT_EQ(cipher->SetPrivateKeyObject(FromOpenSsl(theirs.get(), KP256).release(), true),
              KErrNone);
    ASSERT_NE(cipher->PublicKey(), nullptr);
    EXPECT_EQ(Take(cipher->PublicKey()->ExportL()), EcPoint(theirs.get()));
    ASSERT_EQ(cipher->SignL(digest.data(), 32, &out, 0), KErrNone);
    const TBytes signature = Take(out);
    EXPECT_EQ(cipher->VerifyL(signature.data(), TInt(signature.size()), digest.data(), 32, 0),
              KErrNone);
    // OpenSSL checks the signature as well, since signing and verifying with the same mistake
    // would still agree with each other.
    EXPECT_TRUE(EcdsaVerify(theirs.get(), digest, signature));
    cipher->Reset();
    EXPECT_EQ(cipher->PrivateKey(), nullptr);
    EXPECT_EQ(cipher->PublicKey(), nullptr);
    // A key is set again so that the null below has something to clear. Setting null counts as
    // success and takes the derived public key away too.
    ASSERT_EQ(cipher->SetPrivateKeyObject(FromOpenSsl(theirs.get(), KP256).release(), true),
              KErrNone);
    EXPECT_EQ(cipher->SetPrivateKeyObject(nullptr, true), KErrNone);
    EXPECT_EQ(cipher->PublicKey(), nullptr);

    TInt error = 1;
    THeldPtr<CBaseAsymKeyGenerator> generator(cipher->CreateKeyGeneratorL(&error));
    EXPECT_EQ(error, KErrNone);
    TInt length = 0;
    EXPECT_STREQ(generator->Name(&length), "ECKeyGenerator");
    // The reported length counts the terminating null: 14 characters and 1.
    EXPECT_EQ(length, 15);
    EXPECT_EQ(generator->Type(), ECryptoTypeAsymKeyGenerator);
}

TEST_F(EcKeys, GeneratorNeedsAKnownCurve)
{
    THeldPtr<CECKeyGenerator> generator(CECKeyGenerator::NewL(&iHost));
    CBaseAsymCipherPublicKey* publicKey = nullptr;
    CBaseAsymCipherPrivateKey* privateKey = nullptr;
    // Starts at 0 here because a failure is expected, so the call must write the error.
    TInt error = 0;
    EXPECT_FALSE(generator->GenerateStepL(&publicKey, &privateKey, &error));
    EXPECT_EQ(error, KErrEcNoCurve);
    EXPECT_EQ(generator->InitCurveL(""), KErrEcNoCurve);
    EXPECT_EQ(generator->InitCurveL(nullptr), KErrEcNoCurve);
    EXPECT_EQ(generator->InitSizeL(256, 0), KErrAsymNotSupported);
    // InitCurveL turns away only null and empty text in this test; a curve that is not supported
    // passes and is found out at GenerateStepL. Success from InitCurveL therefore does not mean
    // that the curve can be used.
    EXPECT_EQ(generator->InitCurveL("1.3.132.0.34"), KErrNone);
    EXPECT_FALSE(generator->GenerateStepL(&publicKey, &privateKey, &error));
    EXPECT_EQ(error, KErrEcNoCurve);
    EXPECT_EQ(publicKey, nullptr);
    EXPECT_EQ(privateKey, nullptr);
}

// Key generation and signing draw from the host's random object; nothing
// else does, and without it they fail.
TEST_F(EcKeys, RandomBytesComeFromTheHostOnlyWhereNeeded)
{
    THeldPtr<CBaseAsymCipherPublicKey> publicKey;
    THeldPtr<CBaseAsymCipherPrivateKey> privateKey;
    // The count is taken afresh before each stage and compared as greater, not equal, because the
    // number of requests for one operation is not fixed by any rule here.
    TInt before = iHost.Requests(KRandomId);
    Generate(KP256, publicKey, privateKey);
    EXPECT_GT(iHost.Requests(KRandomId), before);

    const TBytes digest = Digest(4);
    before = iHost.Requests(KRandomId);
    const TBytes signature = Sign(privateKey.get(), digest);
    EXPECT_GT(iHost.Requests(KRandomId), before);

    // Verification, agreement and key import stay off the host's source.
    before = iHost.Requests(KRandomId);
    EXPECT_EQ(Verify(publicKey.get(), digest, signature), KErrNone);
    TPkey theirs = NewOpenSslKey("EC", "prime256v1");
    THeldPtr<CECPrivateKey> imported = FromOpenSsl(theirs.get(), KP256);
    THeldPtr<CECDH> ecdh(CECDH::NewL(&iHost));
    ASSERT_EQ(ecdh->InitL(KP256), KErrNone);
    ecdh->SetOwnKey(imported->Key());
    const TBytes point = Take(publicKey->ExportL());
    TInt error = 1;
    // The secret is the x coordinate of the shared point, 256 bits or 32 bytes on this curve.
    EXPECT_EQ(Take(ecdh->SharedSecretL(point.data(), TInt(point.size()), &error)).size(), 32u);
    EXPECT_EQ(iHost.Requests(KRandomId), before);
    // Nor does libcrypto's own use of the default context.
    EXPECT_TRUE(EcdsaVerify(theirs.get(), digest, EcdsaSign(theirs.get(), digest)));
    // ECDSA signing in OpenSSL needs a random nonce of its own, so the unchanged count shows that
    // the default context has another source.
    EXPECT_EQ(iHost.Requests(KRandomId), before);

    // This has to stay last: nothing brings the random object back, and the keys used below were
    // made while it was there.
    iHost.Hide(KRandomId);
    THeldPtr<CECKeyGenerator> generator(CECKeyGenerator::NewL(&iHost));
    ASSERT_EQ(generator->InitCurveL(KP256), KErrNone);
    CBaseAsymCipherPublicKey* noPublic = nullptr;
    CBaseAsymCipherPrivateKey* noPrivate = nullptr;
    EXPECT_FALSE(generator->GenerateStepL(&noPublic, &noPrivate, &error));
    EXPECT_EQ(error, KErrEcFailed);
    THeldPtr<CECCipher> cipher(CECCipher::NewL(&iHost));
    // Setting the key still works without random bytes, so the failure is pinned to SignL.
    ASSERT_EQ(cipher->SetPrivateKeyObject(privateKey.get(), false), KErrNone);
    CKVString* out = nullptr;
    EXPECT_EQ(cipher->SignL(digest.data(), 32, &out, 0), KErrEcFailed);
    EXPECT_EQ(out, nullptr);
    // This object got its curve before the random object was hidden and fails all the same:
    // earlier setup does not save it.
    EXPECT_EQ(ecdh->GenerateKeyL(), KErrEcFailed);
}

TEST_F(EcKeys, KeyOperationsUnderAllocationFailures)
{
    TPkey theirs = NewOpenSslKey("EC", "prime256v1");
    const TBytes der = PrivateDer(EcScalar(theirs.get()), KP256);
    const TBytes digest = Digest(5);
    // Error codes become leaves, so a failure reported either way ends the run through the same
    // path, with the holders freeing what was made so far.
    const auto operation = [&] {
        THeldPtr<CECPrivateKey> key(CECPrivateKey::NewL(&iHost));
        User::LeaveIfError(key->ImportL(der.data(), TInt(der.size())));
        THeldPtr<CECCipher> cipher(CECCipher::NewL(&iHost));
        // The holder keeps the key until the cipher has accepted it. Releasing it earlier would
        // leak the key if this call failed.
        User::LeaveIfError(cipher->SetPrivateKeyObject(key.get(), true));
        key.release();
        CKVString* signature = nullptr;
        User::LeaveIfError(cipher->SignL(digest.data(), 32, &signature, 0));
        // The signature needs an owner before VerifyL, which may leave. The exported key below
        // gets its holder before the error check for the same reason.
        THeldPtr<CKVString> owner(signature);
        User::LeaveIfError(cipher->VerifyL(signature->Ptr(), signature->Length(), digest.data(),
                                           32, 0));
        TInt error = 0;
        THeldPtr<CKVString> exported(cipher->PrivateKey()->ExportL(&error));
        User::LeaveIfError(error);
    };
    // Once first, so the host's own lasting allocations are made.
    operation();
    kvtest::RunWithAllocFailures(operation);
}

} // namespace
