// ECDH and finite-field Diffie-Hellman against OpenSSL, their state rules,
// and the checks on what a peer sends.
#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include "cryptoapi/random.h"
#include "diffiehellman.h"
#include "ecdh.h"
#include "kvcommon/leave.h"
#include "opensslec.h"
#include "testhost.h"

namespace {

// Drives the ECDH and Diffie-Hellman classes through helpers written against their common base, so
// both face the same checks. An exchange moves in a fixed order: parameters by InitL or
// InitOtherL, then GenerateKeyL, then PublicValueL and SharedSecretL. The state tests call these
// steps too early and check which error answers. The DiffieHellman fixture adds a real group and
// an OpenSSL key pair in it, from which the parameter encodings and a good peer value are built.
constexpr char KP256[] = "1.2.840.10045.3.1.7";
constexpr char KP521[] = "1.3.132.0.35";
constexpr TInt32 KRandomId = 12;

class KeyExchange : public ::testing::Test
{
protected:
    THeldPtr<CECDH> NewEcdh(const char* aOid)
    {
        THeldPtr<CECDH> ecdh(CECDH::NewL(&iHost));
        EXPECT_EQ(ecdh->InitL(aOid), KErrNone);
        EXPECT_EQ(ecdh->GenerateKeyL(), KErrNone);
        return ecdh;
    }
    static TBytes Public(CKeyExchangeAlgoritm& aExchange)
    {
        TInt error = 1;
        TBytes value = Take(aExchange.PublicValueL(&error));
        EXPECT_EQ(error, KErrNone);
        return value;
    }
    // Ties the pointer to the error: a null secret is required exactly when an error is expected.
    // Calls below that ignore the returned bytes are therefore complete checks in themselves.
    static TBytes Secret(CKeyExchangeAlgoritm& aExchange, const TBytes& aPeer, TInt aExpected = 0)
    {
        TInt error = 1;
        CKVString* secret = aExchange.SharedSecretL(aPeer.data(), TInt(aPeer.size()), &error);
        EXPECT_EQ(error, aExpected);
        EXPECT_EQ(secret == nullptr, aExpected != KErrNone);
        return secret != nullptr ? Take(secret) : TBytes{};
    }
    // The host hands out objects by their general type, so the cast picks out the random interface
    // and gives null for anything else.
    THeldPtr<CBaseRandom> NewRandom()
    {
        return THeldPtr<CBaseRandom>(
            dynamic_cast<CBaseRandom*>(iHost.CreateObjectL(KRandomId, ECryptoTypeRandom)));
    }
    // The object keeps the random object only when it accepts the parameters.
    static TInt Init(CKeyExchangeAlgoritm& aExchange, THeldPtr<CBaseRandom> aRandom,
                     const TBytes& aParams)
    {
        // The holder still owns the random object during the call, so a refusal or a leave frees
        // it here.
        const TInt result =
            aExchange.InitOtherL(aRandom.get(), aParams.data(), TInt(aParams.size()));
        if (result == KErrNone)
            aRandom.release();
        return result;
    }

    TTestHost iHost{{"Lindor.dll"}};
};

TEST_F(KeyExchange, EcdhAgreesWithItselfAndWithOpenSsl)
{
    // Secrets have the full length of a coordinate: 521 bits round up to 66 bytes.
    const struct
    {
        const char* iOid;
        const char* iGroup;
        size_t iSecretLength;
    } curves[] = {{KP256, "prime256v1", 32}, {KP521, "secp521r1", 66}};
    for (const auto& curve : curves)
    {
        SCOPED_TRACE(curve.iGroup);
        THeldPtr<CECDH> alice = NewEcdh(curve.iOid);
        THeldPtr<CECDH> bob = NewEcdh(curve.iOid);
        const TBytes alicePoint = Public(*alice);
        const TBytes secret = Secret(*alice, Public(*bob));
        EXPECT_EQ(secret.size(), curve.iSecretLength);
        EXPECT_EQ(Secret(*bob, alicePoint), secret);

        TPkey theirs = NewOpenSslKey("EC", curve.iGroup);
        TPkey ourPublic = EcPublicKey(curve.iGroup, alicePoint);
        ASSERT_TRUE(ourPublic);
        // Each side gets only the other's public point, so equal bytes show agreement on both the
        // mathematics and the fixed-length form of the secret.
        EXPECT_EQ(Secret(*alice, EcPoint(theirs.get())), Derive(theirs.get(), ourPublic.get()));
    }
}

TEST_F(KeyExchange, EcdhStateAndPeerChecks)
{
    THeldPtr<CECDH> ecdh(CECDH::NewL(&iHost));
    TInt length = 0;
    EXPECT_STREQ(ecdh->Name(&length), "ECDH");
    // Four characters and the terminating null.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(ecdh->Type(), ECryptoTypeKeyExchange);
    // Has the length and the mark byte of a P-256 point, but the missing curve is reported before
    // the point matters.
    const TBytes somePoint(65, 0x04);
    Secret(*ecdh, somePoint, KErrAsymNotInitialised);
    EXPECT_EQ(ecdh->GenerateKeyL(), KErrAsymNotInitialised);
    TInt error = 0;
    EXPECT_EQ(ecdh->PublicValueL(&error), nullptr);
    EXPECT_EQ(error, KErrAsymNotInitialised);
    // Unlike the key generator, which accepts this name and fails later, ECDH looks the curve up
    // at once.
    EXPECT_EQ(ecdh->InitL("1.3.132.0.34"), KErrEcUnknownCurve);
    EXPECT_EQ(ecdh->InitL(nullptr), KErrEcUnknownCurve);

    // From here the curve is set but the key pair is not. PublicValueL then succeeds with an empty
    // string, whereas CDiffieHellman reports an error in the same state.
    ASSERT_EQ(ecdh->InitL(KP256), KErrNone);
    // Before a key pair: an empty public value, and no secret at all.
    EXPECT_TRUE(Public(*ecdh).empty());
    THeldPtr<CECDH> peer = NewEcdh(KP256);
    const TBytes peerPoint = Public(*peer);
    Secret(*ecdh, peerPoint, KErrEcFailed);

    ASSERT_EQ(ecdh->GenerateKeyL(), KErrNone);
    Secret(*ecdh, {}, KErrEcMissingValue);
    // A null pointer counts as a missing value even with a plausible length, so the length alone
    // is not relied on.
    EXPECT_EQ(ecdh->SharedSecretL(nullptr, 65, &error), nullptr);
    EXPECT_EQ(error, KErrEcMissingValue);
    TBytes offCurve = peerPoint;
    offCurve[64] ^= 1;
    Secret(*ecdh, offCurve, KErrEcFailed);
    // The mark byte and x without y: the 0x04 promises 64 more bytes and 32 follow.
    Secret(*ecdh, TBytes(peerPoint.begin(), peerPoint.begin() + 33), KErrEcFailed);
    THeldPtr<CECDH> other = NewEcdh(KP521);
    Secret(*ecdh, Public(*other), KErrEcFailed);
    // The refusals above left the key pair in place, so a bad peer value does not force a new
    // setup.
    EXPECT_EQ(Secret(*ecdh, peerPoint).size(), 32u);

    // InitOtherL is not for this object, and clears it.
    EXPECT_EQ(ecdh->InitOtherL(nullptr, nullptr, 0), KErrAsymNotSupported);
    Secret(*ecdh, peerPoint, KErrAsymNotInitialised);
}

// The 2048-bit group with a 224-bit subgroup as OpenSSL knows it.
class DiffieHellman : public KeyExchange
{
protected:
    static constexpr char KGroup[] = "dh_2048_224";

    void SetUp() override
    {
        // This makes a whole key pair, not just the group, so its public value can later serve as
        // a valid peer value.
        iTheirs = NewOpenSslKey("DHX", KGroup);
        iP = BnParam(iTheirs.get(), OSSL_PKEY_PARAM_FFC_P);
        iG = BnParam(iTheirs.get(), OSSL_PKEY_PARAM_FFC_G);
        iQ = BnParam(iTheirs.get(), OSSL_PKEY_PARAM_FFC_Q);
        // The order is p, g, q, with g before q. The cases below build their encodings in the same
        // order.
        iParams = Der(0x30, Concat({DerInteger(iP), DerInteger(iG), DerInteger(iQ)}));
    }
    // Each exchange gets a random object of its own, because accepting the parameters takes it
    // over.
    THeldPtr<CDiffieHellman> NewDh(const TBytes& aParams, TInt aExpected = KErrNone)
    {
        THeldPtr<CDiffieHellman> dh(CDiffieHellman::NewL(&iHost));
        EXPECT_EQ(Init(*dh, NewRandom(), aParams), aExpected);
        if (aExpected == KErrNone)
        {
            EXPECT_EQ(dh->GenerateKeyL(), KErrNone);
        }
        return dh;
    }

    TPkey iTheirs;
    TBytes iP, iG, iQ, iParams;
};

TEST_F(DiffieHellman, AgreesWithItselfAndWithOpenSsl)
{
    THeldPtr<CDiffieHellman> alice = NewDh(iParams);
    THeldPtr<CDiffieHellman> bob = NewDh(iParams);
    const TBytes aliceValue = Public(*alice);
    // The public value comes without leading zero bytes, while the secret is filled up to the
    // length of the modulus.
    EXPECT_NE(aliceValue.front(), 0x00);
    const TBytes secret = Secret(*alice, Public(*bob));
    EXPECT_EQ(secret.size(), iP.size());
    EXPECT_EQ(Secret(*bob, aliceValue), secret);

    const TBytes theirValue = BnParam(iTheirs.get(), OSSL_PKEY_PARAM_PUB_KEY);
    TPkey ourPublic = DhPublicKey(KGroup, aliceValue);
    ASSERT_TRUE(ourPublic);
    EXPECT_EQ(Secret(*alice, theirValue), Derive(iTheirs.get(), ourPublic.get()));

    // A new exponent gives a new public value.
    ASSERT_EQ(alice->GenerateKeyL(), KErrNone);
    EXPECT_NE(Public(*alice), aliceValue);
}

TEST_F(DiffieHellman, SecretKeepsTheLengthOfTheModulus)
{
    // p = 263 = 2 * 131 + 1, q = 131, g = 4: most secrets are below 256
    // and still come in two bytes.
    const TBytes params =
        Der(0x30, Concat({DerInteger({0x01, 0x07}), DerInteger({0x04}), DerInteger({0x83})}));
    // Of the 131 values in this subgroup only 256 and 258 need both bytes, so nearly every round
    // shows a leading zero. Forty rounds are just a ceiling for the rare misses.
    bool sawSmall = false;
    for (int round = 0; round < 40 && !sawSmall; ++round)
    {
        THeldPtr<CDiffieHellman> alice = NewDh(params);
        THeldPtr<CDiffieHellman> bob = NewDh(params);
        const TBytes secret = Secret(*alice, Public(*bob));
        // Stops the test before secret[0] is read from a value of the wrong length.
        ASSERT_EQ(secret.size(), 2u);
        EXPECT_EQ(Secret(*bob, Public(*alice)), secret);
        sawSmall = secret[0] == 0x00;
    }
    EXPECT_TRUE(sawSmall);
}

TEST_F(DiffieHellman, DomainParameterEncodings)
{
    const TBytes p = DerInteger(iP), g = DerInteger(iG), q = DerInteger(iQ);
    // The first content byte of a BIT STRING counts its unused bits, so 00 AB CD holds the seed AB
    // CD. The counter 0x2A is 42; both are read back at the end of this test.
    const TBytes validation = Der(0x30, Concat({Der(0x03, {0x00, 0xAB, 0xCD}), DerInteger({0x2A})}));
    // j and the validation block are each optional, and the tag after q tells which of them
    // follows. j is kept as sent: 5 is accepted here although (p - 1) / q has over 1800 bits. In
    // "truncated" the outer length promises one byte more than is there, and 0x31 is the tag of a
    // SET.
    const struct
    {
        const char* iWhat;
        TBytes iDer;
        TInt iResult;
    } cases[] = {
        {"p, g, q", Der(0x30, Concat({p, g, q})), KErrNone},
        {"with j", Der(0x30, Concat({p, g, q, DerInteger({0x05})})), KErrNone},
        {"with j and validation", Der(0x30, Concat({p, g, q, DerInteger({0x05}), validation})),
         KErrNone},
        {"with validation only", Der(0x30, Concat({p, g, q, validation})), KErrNone},
        {"only p and g", Der(0x30, Concat({p, g})), KErrDhBadParameters},
        {"two more integers",
         Der(0x30, Concat({p, g, q, DerInteger({0x05}), DerInteger({0x06})})),
         KErrDhBadParameters},
        {"validation of three",
         Der(0x30, Concat({p, g, q,
                           Der(0x30, Concat({Der(0x03, {0x00}), DerInteger({1}), DerInteger({1})}))})),
         KErrDhBadParameters},
        {"validation without a bit string",
         Der(0x30, Concat({p, g, q, Der(0x30, Concat({DerInteger({1}), DerInteger({1})}))})),
         KErrDhBadParameters},
        {"q not an integer", Der(0x30, Concat({p, g, Der(0x04, {0x01})})), KErrDhBadParameters},
        {"not a sequence", Der(0x31, Concat({p, g, q})), KErrDhBadParameters},
        {"truncated", TBytes(iParams.begin(), iParams.end() - 1), KErrDhBadParameters},
        {"modulus below 5", Der(0x30, Concat({DerInteger({3}), g, q})), KErrDhBadParameters},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.iWhat);
        THeldPtr<CDiffieHellman> dh(CDiffieHellman::NewL(&iHost));
        EXPECT_EQ(Init(*dh, NewRandom(), test.iDer), test.iResult);
        // A refusal must leave no half-set parameters, so key generation has to answer as on a new
        // object.
        EXPECT_EQ(dh->GenerateKeyL(),
                  test.iResult == KErrNone ? KErrNone : KErrAsymNotInitialised);
    }
    THeldPtr<CDiffieHellman> dh(CDiffieHellman::NewL(&iHost));
    const TBytes full = Der(0x30, Concat({p, g, q, DerInteger({0x05}), validation}));
    ASSERT_EQ(Init(*dh, NewRandom(), full), KErrNone);
    EXPECT_TRUE(dh->J()->IsEqualWord(5));
    EXPECT_TRUE(dh->PgenCounter()->IsEqualWord(42));
    EXPECT_EQ(Take(dh->Seed()->CloneL()), (TBytes{0xAB, 0xCD}));
    // The object already has parameters at this point. The failed second setup clears them, which
    // the null j on the next line shows.
    EXPECT_EQ(dh->InitOtherL(nullptr, full.data(), TInt(full.size())), KErrDhMissingValue);
    EXPECT_EQ(dh->J(), nullptr);
    // The temporary holder lives until the end of this statement, so the random object outlasts
    // the call and is then freed here.
    EXPECT_EQ(dh->InitOtherL(NewRandom().get(), nullptr, 0), KErrDhMissingValue);
}

// Groups in which the exchange is unsound are refused before any use.
TEST_F(DiffieHellman, UnsoundGroupsAreRefused)
{
    const TBytes p = DerInteger(iP), g = DerInteger(iG), q = DerInteger(iQ);
    TBytes pMinusOne = iP;
    // p is odd, so its last byte is at least 1 and nothing has to be borrowed from the byte
    // before.
    pMinusOne.back() -= 1;
    TBytes gPlusP = iG; // no carry: the low byte of g is below 0xFF here
    ASSERT_LT(gPlusP.back(), 0xFF);
    gPlusP.back() += 1;
    // 2^8200 + 1: beyond every size taken.
    TBytes huge(8200 / 8 + 1, 0x00);
    // 1026 bytes with a leading 01 set bit 8200, which makes 8201 bits. The trailing 01 keeps the
    // number odd, so it is not refused merely for being even.
    huge.front() = 0x01;
    huge.back() = 0x01;
    const TBytes small131 = DerInteger({0x83});
    const auto group = [](const TBytes& aP, const TBytes& aG, const TBytes& aQ) {
        return Der(0x30, Concat({aP, aG, aQ}));
    };
    // Several cases keep the other rules intact to isolate one. The even p is 394, and 393 = 3 *
    // 131, so q still divides p - 1. As generators, 1 yields only itself, p - 1 yields only two
    // values, and p is 0 modulo p.
    const struct
    {
        const char* iWhat;
        TBytes iDer;
    } cases[] = {
        // 263 * 1049: q = 131 divides p - 1, and g (4 mod 263, 1 mod 1049)
        // has order 131; only p's primality fails.
        {"composite p", group(DerInteger({0x04, 0x35, 0xAF}), DerInteger({0x04, 0x31, 0x97}),
                              small131)},
        // p = 263: q = 262 divides p - 1 and every g has an order dividing it.
        {"composite q", group(DerInteger({0x01, 0x07}), DerInteger({0x05}),
                              DerInteger({0x01, 0x06}))},
        {"even p", group(DerInteger({0x01, 0x8A}), DerInteger({0x03}), small131)},
        {"q not dividing p - 1", group(p, g, small131)},
        {"q below 5", group(DerInteger({0x01, 0x07}), DerInteger({0x04}), DerInteger({0x02}))},
        {"g of 1", group(p, DerInteger({0x01}), q)},
        {"g of p - 1", group(p, DerInteger(pMinusOne), q)},
        {"g of p", group(p, p, q)},
        {"g not of order q", group(p, DerInteger({0x02}), q)},
        {"g + 1 not of order q", group(p, DerInteger(gPlusP), q)},
        {"p of 8201 bits", group(DerInteger(huge), DerInteger({0x02}), DerInteger({0x05}))},
    };
    // The group of p and q has been taken once, so its primes are known
    // good: a bad g with them is refused all the same.
    NewDh(iParams);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iWhat);
        THeldPtr<CDiffieHellman> dh(CDiffieHellman::NewL(&iHost));
        // One code covers all these refusals, so the trace text is what tells a failing case
        // apart.
        EXPECT_EQ(Init(*dh, NewRandom(), test.iDer), KErrDhBadParameters);
        EXPECT_EQ(dh->GenerateKeyL(), KErrAsymNotInitialised);
    }
}

TEST_F(DiffieHellman, StateRulesAndPeerValueChecks)
{
    THeldPtr<CDiffieHellman> dh(CDiffieHellman::NewL(&iHost));
    EXPECT_EQ(dh->InitL(KP256), KErrAsymNotSupported);
    EXPECT_EQ(dh->GenerateKeyL(), KErrAsymNotInitialised);
    TInt error = 0;
    EXPECT_EQ(dh->PublicValueL(&error), nullptr);
    EXPECT_EQ(error, KErrAsymNotInitialised);
    Secret(*dh, {0x05}, KErrAsymNotInitialised);
    ASSERT_EQ(Init(*dh, NewRandom(), iParams), KErrNone);
    // With parameters but no exponent the answer changes from KErrAsymNotInitialised to
    // KErrDhMissingValue, so a caller can tell which step is still to be done.
    EXPECT_EQ(dh->PublicValueL(&error), nullptr);
    EXPECT_EQ(error, KErrDhMissingValue);
    Secret(*dh, {0x05}, KErrDhMissingValue);
    ASSERT_EQ(dh->GenerateKeyL(), KErrNone);
    // An empty peer value shares its code with the missing exponent above, although the key pair
    // now exists.
    Secret(*dh, {}, KErrDhMissingValue);

    // Values that force a known secret, or leave the subgroup, are refused.
    TBytes pMinusOne = iP;
    pMinusOne.back() -= 1;
    TBytes longer = iP;
    longer.insert(longer.begin(), 0x01);
    // 0 and p always give the secret 0, and 1 gives 1. p - 1 gives 1 for an even exponent and p -
    // 1 for an odd one, which reveals its lowest bit. 2 is in range but outside the subgroup of
    // order q, and the longer value is above p.
    const TBytes refused[] = {{0x00}, {0x01}, pMinusOne, iP, longer, {0x02}};
    for (const TBytes& value : refused)
        Secret(*dh, value, KErrDhBadPeerValue);
    // A valid value still works after six refusals with the same exponent.
    EXPECT_EQ(Secret(*dh, BnParam(iTheirs.get(), OSSL_PKEY_PARAM_PUB_KEY)).size(), iP.size());

    // Without the host's random object there is no exponent.
    THeldPtr<CDiffieHellman> withoutRandom(CDiffieHellman::NewL(&iHost));
    // A real object of the wrong kind, not a null: InitOtherL checks what it is given and reports
    // it as missing. The holder here keeps it and frees it.
    THeldPtr<CBaseCryptoObject> notRandom(iHost.CreateObjectL(3, ECryptoTypeHash));
    EXPECT_EQ(withoutRandom->InitOtherL(notRandom.get(), iParams.data(), TInt(iParams.size())),
              KErrDhMissingValue);
}

} // namespace
