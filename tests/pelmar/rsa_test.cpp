// RSA keys, cipher and key generator against OpenSSL: the same keys in
// PKCS#1 DER, the same raw results, keys that OpenSSL's check accepts.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <openssl/bn.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "allocfail.h"
#include "kvcommon/leave.h"
#include "opensslec.h"
#include "pkcs1der.h"
#include "rsa.h"
#include "rsakeygen.h"
#include "tessel/signenscheme.h"
#include "testhost.h"

namespace {

using TPart = CRsaPrivateKey::TPart;

TBytes ToBytes(const CKVNumber& aNumber, TInt aLength = -1)
{
    return Take(aNumber.ToBytesL(aLength));
}

// RSAPrivateKey DER from numbers (null ones encode zero).
TBytes PrivateDer(const CKVNumber* aN, const CKVNumber* aE, const CKVNumber* aD,
                  const CKVNumber* aP, const CKVNumber* aQ, const CKVNumber* aDp,
                  const CKVNumber* aDq, const CKVNumber* aQinv)
{
    // The leading null is the version field, which is 0 for a key with two primes; the eight
    // numbers follow in the order PKCS#1 gives them.
    const CKVNumber* numbers[] = {nullptr, aN, aE, aD, aP, aQ, aDp, aDq, aQinv};
    return Take(Pkcs1Der::EncodeIntegersL(numbers, 9));
}

// The two OpenSSL keys are made once for the suite and shared, so tests must not change them. The
// host and the random source are made anew for each test: a scheme hidden in one test is back in
// the next, and each test starts from the same random sequence.
class Rsa : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The static pointers are plain, so the keys are released from their holders here and have
        // to be freed by TearDownTestSuite.
        iKey = NewOpenSslRsaKey(2048).release();
        iSmallKey = NewOpenSslRsaKey(1024).release();
    }
    static void TearDownTestSuite()
    {
        EVP_PKEY_free(iKey);
        EVP_PKEY_free(iSmallKey);
    }

    // Goes through the DER encoding, so each key made this way also runs the import. The caller
    // owns the result, which keeps a pointer to iHost and so must not outlive the test.
    THeldPtr<CRsaPrivateKey> ImportPrivate(EVP_PKEY* aKey)
    {
        const TBytes der = PrivateKeyDer(aKey);
        return THeldPtr<CRsaPrivateKey>(CRsaPrivateKey::NewL(&iHost, der.data(), TInt(der.size())));
    }
    // Passing true hands the private key over to the cipher, hence the release. The cipher derives
    // the public key from it, so a cipher made here can do both directions.
    THeldPtr<CRsa> CipherWith(EVP_PKEY* aKey)
    {
        THeldPtr<CRsa> rsa(CRsa::NewL(&iHost));
        EXPECT_EQ(rsa->SetPrivateKeyObject(ImportPrivate(aKey).release(), true), KErrNone);
        return rsa;
    }
    TBytes RandomBelowModulus(std::size_t aBytes)
    {
        TBytes value(aBytes);
        for (TUint8& b : value)
            b = TUint8(iRandom());
        // The keys used have a modulus with its top bit set, so a number of the same length with a
        // clear top bit is below it. The first byte may still come out as 0, which makes values
        // with leading zeros possible.
        value[0] &= 0x7F;
        return value;
    }

    static inline EVP_PKEY* iKey = nullptr;
    static inline EVP_PKEY* iSmallKey = nullptr;
    TTestHost iHost{{"Lindor.dll", "Tessel.dll"}};
    std::mt19937 iRandom{9};
};

TEST_F(Rsa, KeysReadAndWrittenAsOpenSslDoes)
{
    for (EVP_PKEY* key : {iKey, iSmallKey}) {
        THeldPtr<CRsaPrivateKey> ours = ImportPrivate(key);
        EXPECT_TRUE(ours->IsComplete());
        EXPECT_EQ(ours->KeySizeBits(), EVP_PKEY_get_bits(key));
        // Starts at 1 so that KErrNone afterwards shows that the call wrote it.
        TInt error = 1;
        EXPECT_EQ(Take(ours->ExportL(&error)), PrivateKeyDer(key));
        EXPECT_EQ(error, KErrNone);
        THeldPtr<CBaseAsymCipherPublicKey> publicKey(ours->PublicKeyL(&error));
        ASSERT_TRUE(publicKey);
        EXPECT_EQ(Take(publicKey->ExportL()), PublicKeyDer(key));
        EXPECT_EQ(publicKey->Host(), &iHost);

        const TBytes publicDer = PublicKeyDer(key);
        THeldPtr<CRsaPublicKey> imported(
            CRsaPublicKey::NewL(&iHost, publicDer.data(), TInt(publicDer.size())));
        EXPECT_TRUE(imported->IsEqual(*static_cast<CRsaPublicKey*>(publicKey.get())));
        EXPECT_EQ(imported->KeySizeBits(), EVP_PKEY_get_bits(key));
        EXPECT_EQ(imported->ParamsKind(), 0);
        EXPECT_EQ(imported->Params(), nullptr);
        EXPECT_TRUE(imported->IsAcceptable());
    }
}

TEST_F(Rsa, ImportCompletesWhatTheEncodingLeavesOut)
{
    THeldPtr<CRsaPrivateKey> full = ImportPrivate(iSmallKey);
    const TBytes expected = Take(full->ExportL(nullptr));
    const auto part = [&](TPart aPart) { return full->Part(aPart); };
    // In the first case p and q, and dp and dq, change places together while qinv still belongs to
    // the old order, so the import has to restore the order and compute qinv again. In the others,
    // a zero stands for a value to be derived. The exports must match byte for byte, so a d that
    // merely works is not enough: with p = 11, q = 5 and e = 3, both 27 and 7 are valid.
    struct TCase
    {
        const char* iWhat;
        TBytes iDer;
    } cases[] = {
        {"primes swapped, qinv stale",
         PrivateDer(part(TPart::EN), part(TPart::EE), part(TPart::ED), part(TPart::EQ),
                    part(TPart::EP), part(TPart::EDq), part(TPart::EDp), part(TPart::EQinv))},
        {"only d of the private values",
         PrivateDer(part(TPart::EN), part(TPart::EE), part(TPart::ED), part(TPart::EP),
                    part(TPart::EQ), nullptr, nullptr, nullptr)},
        {"no n, no d",
         PrivateDer(nullptr, part(TPart::EE), nullptr, part(TPart::EP), part(TPart::EQ), nullptr,
                    nullptr, nullptr)},
    };
    for (const TCase& c : cases) {
        THeldPtr<CRsaPrivateKey> key(CRsaPrivateKey::NewL(&iHost));
        ASSERT_EQ(key->ImportL(c.iDer.data(), TInt(c.iDer.size())), KErrNone) << c.iWhat;
        EXPECT_EQ(Take(key->ExportL(nullptr)), expected) << c.iWhat;
        EXPECT_TRUE(key->IsEqual(*full)) << c.iWhat;
    }
    // The primes are given as q, p: this way of making a key has to put them in order just as the
    // import does.
    THeldPtr<CRsaPrivateKey> fromNumbers(
        CRsaPrivateKey::NewL(&iHost, *part(TPart::EN), *part(TPart::EE), *part(TPart::ED),
                             *part(TPart::EQ), *part(TPart::EP)));
    EXPECT_EQ(Take(fromNumbers->ExportL(nullptr)), expected);

    THeldPtr<CBasePrimeGenerator> primality(
        dynamic_cast<CBasePrimeGenerator*>(iHost.CreateObjectL(13, ECryptoTypePrimeGenerator)));
    ASSERT_TRUE(primality);
    EXPECT_TRUE(full->IsAcceptable(*primality));
    TNumberPtr wrong(CKVNumberImpl::NewCopyL(*part(TPart::EQinv)));
    // One more than the right inverse: the check has to test the derived values too, not just the
    // primes, and IsEqual has to compare them.
    wrong->AddWordL(1);
    fromNumbers->SetPart(TPart::EQinv, std::move(wrong));
    EXPECT_FALSE(fromNumbers->IsAcceptable(*primality));
    EXPECT_FALSE(fromNumbers->IsEqual(*full));
}

TEST_F(Rsa, RawOperationsMatchOpenSsl)
{
    for (EVP_PKEY* key : {iKey, iSmallKey}) {
        THeldPtr<CRsa> rsa = CipherWith(key);
        const std::size_t k = std::size_t(EVP_PKEY_get_size(key));
        for (int round = 0; round < 4; ++round) {
            const TBytes input = RandomBelowModulus(k);
            CKVString* out = nullptr;
            // Signing and decrypting are the same raw operation, x^d mod n, so one input must give
            // the same bytes from both. OpenSSL's output has the modulus' length, so leading zeros
            // have to be kept.
            ASSERT_EQ(rsa->SignL(input.data(), TInt(k), &out, 0), KErrNone);
            const TBytes signature = Take(out);
            EXPECT_EQ(signature, RawPrivate(key, input));
            ASSERT_EQ(rsa->DecryptL(input.data(), TInt(k), &out, 0), KErrNone);
            EXPECT_EQ(Take(out), signature);
            ASSERT_EQ(rsa->EncryptRawL(input.data(), TInt(k), &out, 0), KErrNone);
            EXPECT_EQ(Take(out), RawPublic(key, input));
            // Verifying raises the signature to e and compares with the input, which undoes the
            // private operation above.
            EXPECT_EQ(rsa->VerifyL(signature.data(), TInt(k), input.data(), TInt(k), 0), KErrNone);
        }
    }
}

TEST_F(Rsa, OperationEdgeCases)
{
    THeldPtr<CRsa> rsa = CipherWith(iSmallKey);
    // The modulus itself is the smallest number out of range. It comes from the public key that
    // the cipher derived when the private key was set.
    const TBytes n = ToBytes(*static_cast<CRsaPublicKey*>(rsa->PublicKey())->N());
    const TBytes one = {1}, zero = {0};
    CKVString* out = nullptr;
    // 0 and 1 stay the same under every exponent, so the private operation refuses them instead of
    // returning its input. The value n fails earlier, in the range check, with a code of its own
    // for the private and the raw public operation.
    EXPECT_EQ(rsa->SignL(one.data(), 1, &out, 0), KErrAsymPrivateFailed);
    EXPECT_EQ(rsa->SignL(zero.data(), 1, &out, 0), KErrAsymPrivateFailed);
    EXPECT_EQ(rsa->SignL(n.data(), TInt(n.size()), &out, 0), KErrAsymTooLarge);
    EXPECT_EQ(rsa->EncryptRawL(n.data(), TInt(n.size()), &out, 0), KErrAsymValueTooLarge);
    EXPECT_EQ(rsa->VerifyL(n.data(), TInt(n.size()), one.data(), 1, 0), KErrAsymTooLarge);
    // One pointer went through all the failing calls above, so this shows that none of them wrote
    // a result.
    EXPECT_EQ(out, nullptr);

    // The comparison is numeric: leading zeros of the data do not count.
    const TBytes value = {0x2A};
    ASSERT_EQ(rsa->SignL(value.data(), 1, &out, 0), KErrNone);
    const TBytes signature = Take(out);
    const TBytes padded = {0, 0, 0x2A};
    EXPECT_EQ(rsa->VerifyL(signature.data(), TInt(signature.size()), padded.data(), 3, 0), KErrNone);
    const TBytes other = {0x2B};
    EXPECT_EQ(rsa->VerifyL(signature.data(), TInt(signature.size()), other.data(), 1, 0),
              KErrAsymBadSignature);
}

// A ciphertext has exactly one accepted form, the modulus's length; a
// signature input is a number, whatever zeros stand in front.
TEST_F(Rsa, DecryptionTakesExactlyTheModulusLength)
{
    THeldPtr<CRsa> rsa = CipherWith(iSmallKey);
    const TBytes input = RandomBelowModulus(128);
    CKVString* out = nullptr;
    ASSERT_EQ(rsa->EncryptRawL(input.data(), 128, &out, 0), KErrNone);
    const TBytes cipher = Take(out);
    const TBytes zero = {0}, twoZeros = {0, 0};
    // 127 bytes are below the modulus as a number, so only the length can be the reason to refuse
    // them.
    const TBytes shorter = RandomBelowModulus(127);
    const struct
    {
        const char* iWhat;
        TBytes iCipher;
        TInt iResult;
    } cases[] = {
        {"modulus length", cipher, KErrNone},
        {"a zero in front", Concat({zero, cipher}), KErrAsymTooLarge},
        {"two zeros in front", Concat({twoZeros, cipher}), KErrAsymTooLarge},
        {"one byte short", shorter, KErrAsymTooLarge},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that after a refusal Take finds no result from the case
        // before.
        out = nullptr;
        EXPECT_EQ(rsa->DecryptL(c.iCipher.data(), TInt(c.iCipher.size()), &out, 0), c.iResult)
            << c.iWhat;
        const TBytes plain = Take(out);
        if (c.iResult == KErrNone)
            EXPECT_EQ(plain, input);
        else
            EXPECT_TRUE(plain.empty()) << c.iWhat;
        // The same bytes as a signature input: the zeros in front leave the number below the
        // modulus, and the result has 128 bytes whatever the length of the input.
        ASSERT_EQ(rsa->SignL(c.iCipher.data(), TInt(c.iCipher.size()), &out, 0), KErrNone)
            << c.iWhat;
        EXPECT_EQ(Take(out).size(), 128u);
    }
}

// The halves m1 = x mod p and m2 = x mod q of a result x, in either order,
// zero or at their ends, with the primes in either order (q > p lets m2
// exceed p): the joined result is OpenSSL's at every key size. Without d
// a wrong join cannot hide behind the fallback.
TEST_F(Rsa, ChineseRemainderHalvesJoinAsOpenSslDoes)
{
    // A fixed 4096-bit key: making one takes seconds.
    std::ifstream file(PELMAR_TEST_DATA_DIR "/rsa4096.der", std::ios::binary);
    const TPkey largeKey =
        KeyFromPrivateDer(TBytes(std::istreambuf_iterator<char>(file), {}));
    ASSERT_TRUE(largeKey);
    for (EVP_PKEY* key : {iSmallKey, iKey, largeKey.get()}) {
        const std::size_t k = std::size_t(EVP_PKEY_get_size(key));
        for (const bool swapped : {false, true}) {
            THeldPtr<CRsa> rsa(CRsa::NewL(&iHost));
            THeldPtr<CRsaPrivateKey> imported = ImportPrivate(key);
            // The cipher owns the key from the next line on; this plain pointer is kept to change
            // the parts inside it and is valid as long as the cipher holds the key.
            CRsaPrivateKey* raw = imported.get();
            ASSERT_EQ(rsa->SetPrivateKeyObject(imported.release(), true), KErrNone);
            // With d gone the cipher has just the two halves to work with, so a join that goes
            // wrong shows up as an error.
            raw->SetPart(TPart::ED, nullptr);
            const auto copy = [](const CKVNumber* aFrom) {
                return TNumberPtr(CKVNumberImpl::NewCopyL(*aFrom));
            };
            if (swapped) {
                TNumberPtr p = copy(raw->Part(TPart::EP));
                TNumberPtr q = copy(raw->Part(TPart::EQ));
                // Once the primes change places, the coefficient has to be the inverse of the old
                // p mod the old q. For p = 11 and q = 3 it was 3^-1 mod 11 = 4 and becomes 11^-1
                // mod 3 = 2. It is computed from copies, before SetPart replaces the numbers it
                // depends on.
                TNumberPtr pInverse = copy(p.get());
                pInverse->ModInverseL(*q);
                TNumberPtr dp = copy(raw->Part(TPart::EDp));
                raw->SetPart(TPart::EDp, copy(raw->Part(TPart::EDq)));
                raw->SetPart(TPart::EDq, std::move(dp));
                raw->SetPart(TPart::EP, std::move(q));
                raw->SetPart(TPart::EQ, std::move(p));
                raw->SetPart(TPart::EQinv, std::move(pInverse));
            }
            // Taken after the swap, because SetPart replaces the numbers; no part is set again
            // while these references are in use.
            const CKVNumber& p = *raw->Part(TPart::EP);
            const CKVNumber& q = *raw->Part(TPart::EQ);
            const CKVNumber& n = *raw->Part(TPart::EN);
            const auto near = [&](const CKVNumber& aFrom, TUint32 aAdd, TUint32 aSubtract) {
                TNumberPtr v = copy(&aFrom);
                v->AddWordL(aAdd).SubtractWordL(aSubtract);
                return ToBytes(*v, TInt(k));
            };
            TNumberPtr two(CKVNumberImpl::NewL(2));
            // Each x is picked for its halves. x = p gives m1 = 0 and m2 = p mod q, so m1 - m2 is
            // negative and has to be brought back into range. With p = 11, q = 7, qinv = 8 and x =
            // 11: m1 = 0, m2 = 4, 8 * (0 - 4) mod 11 = 1, and 4 + 7 * 1 = 11. x = q and q + 1 do
            // the same for m2, and n - 2 puts both halves near their upper ends.
            std::vector<std::pair<std::string, TBytes>> results = {
                {"m1 = m2", ToBytes(*two, TInt(k))},
                {"m1 = 0 < m2", near(p, 0, 0)},
                {"m1 = 1 < m2", near(p, 1, 0)},
                {"m1 > m2 = 0", near(q, 0, 0)},
                {"m1 > m2 = 1", near(q, 1, 0)},
                {"m1 = p - 2, m2 = q - 2", near(n, 0, 2)},
            };
            for (int round = 0; round < 4; ++round)
                results.emplace_back("random", RandomBelowModulus(k));
            for (const auto& [what, expected] : results) {
                // Raising the wanted result to e gives the input for which the private operation
                // must return exactly that result.
                const TBytes input = RawPublic(key, expected);
                CKVString* out = nullptr;
                ASSERT_EQ(rsa->SignL(input.data(), TInt(k), &out, 0), KErrNone)
                    << what << ", " << k * 8 << " bits" << (swapped ? ", q > p" : "");
                const TBytes result = Take(out);
                EXPECT_EQ(result, expected) << what;
                EXPECT_EQ(result, RawPrivate(key, input)) << what;
            }
        }
    }
}

TEST_F(Rsa, FaultyChineseRemainderValuesAreNotGivenOut)
{
    THeldPtr<CRsa> rsa(CRsa::NewL(&iHost));
    THeldPtr<CRsaPrivateKey> key = ImportPrivate(iSmallKey);
    CRsaPrivateKey* raw = key.get();
    ASSERT_EQ(rsa->SetPrivateKeyObject(key.release(), true), KErrNone);
    const TBytes input = RandomBelowModulus(128);
    const TBytes expected = RawPrivate(iSmallKey, input);

    // A wrong dp spoils the half mod p alone. Such a result must not get out: it is right mod q
    // and wrong mod p, so the gcd of its e-th power less the input with n would be the prime q.
    // The cipher has to notice this and compute again with d.
    TNumberPtr wrongDp(CKVNumberImpl::NewCopyL(*raw->Part(TPart::EDp)));
    wrongDp->AddWordL(2);
    raw->SetPart(TPart::EDp, std::move(wrongDp));
    CKVString* out = nullptr;
    ASSERT_EQ(rsa->SignL(input.data(), 128, &out, 0), KErrNone) << "falls back to d";
    EXPECT_EQ(Take(out), expected);

    // Now the fallback is wrong as well, so no right result can be had: the call must fail and
    // leave out null instead of returning either value.
    TNumberPtr wrongD(CKVNumberImpl::NewCopyL(*raw->Part(TPart::ED)));
    wrongD->AddWordL(2);
    raw->SetPart(TPart::ED, std::move(wrongD));
    out = nullptr;
    EXPECT_EQ(rsa->SignL(input.data(), 128, &out, 0), KErrAsymPrivateFailed);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Rsa, CipherKeyObjects)
{
    THeldPtr<CRsa> rsa(CRsa::NewL(&iHost));
    EXPECT_EQ(rsa->PrivateKey(), nullptr);
    EXPECT_EQ(rsa->PublicKey(), nullptr);
    TInt oidLength = 0;
    EXPECT_EQ(rsa->Oid(&oidLength)[8], 0x01);
    EXPECT_EQ(oidLength, 9);
    EXPECT_EQ(rsa->Type(), ECryptoTypeAsymCipher);

    const TBytes data = {1, 2, 3};
    CKVString* out = nullptr;
    // Without a key the raw operations agree on one code, but EncryptL answers that there is no
    // scheme, so a caller cannot tell a missing key by KErrAsymMissingKey alone.
    EXPECT_EQ(rsa->SignL(data.data(), 3, &out, 0), KErrAsymMissingKey);
    EXPECT_EQ(rsa->DecryptL(data.data(), 3, &out, 0), KErrAsymMissingKey);
    EXPECT_EQ(rsa->VerifyL(data.data(), 3, data.data(), 3, 0), KErrAsymMissingKey);
    EXPECT_EQ(rsa->EncryptRawL(data.data(), 3, &out, 0), KErrAsymMissingKey);
    EXPECT_EQ(rsa->EncryptL(data.data(), 3, &out, nullptr, 0, nullptr, 0), KErrAsymNoScheme);

    // A key of the other kind is refused with a negative code, nothing changed.
    THeldPtr<CRsaPrivateKey> privateKey = ImportPrivate(iSmallKey);
    TInt error = 0;
    THeldPtr<CBaseAsymCipherPublicKey> publicKey(privateKey->PublicKeyL(&error));
    // The cast just gets the wrong kind of key past the compiler; the setter has to recognise it
    // at run time. The flag is false, so both objects stay with their holders.
    EXPECT_EQ(rsa->SetPublicKeyObject(reinterpret_cast<CBaseAsymCipherPublicKey*>(privateKey.get()),
                                      false),
              KErrObjectMismatch);
    EXPECT_EQ(rsa->SetPrivateKeyObject(
                  reinterpret_cast<CBaseAsymCipherPrivateKey*>(publicKey.get()), false),
              KErrObjectMismatch);
    EXPECT_EQ(rsa->PublicKey(), nullptr);

    // Lent keys stay the caller's; the derived public key is the cipher's.
    ASSERT_EQ(rsa->SetPrivateKeyObject(privateKey.get(), false), KErrNone);
    EXPECT_EQ(rsa->PrivateKey(), privateKey.get());
    ASSERT_NE(rsa->PublicKey(), nullptr);
    EXPECT_EQ(Take(rsa->PublicKey()->ExportL()), Take(publicKey->ExportL()));
    // This replaces the derived key, which belonged to the cipher, with one that does not. If
    // Reset freed the lent keys, their holders here would free them a second time.
    ASSERT_EQ(rsa->SetPublicKeyObject(publicKey.get(), false), KErrNone);
    rsa->Reset();
    EXPECT_EQ(rsa->PrivateKey(), nullptr);
    EXPECT_EQ(rsa->PublicKey(), nullptr);

    const TBytes der = PublicKeyDer(iSmallKey);
    // One byte is missing at the end, so the encoding runs out inside the exponent. The failed
    // import must not leave a half-read key in the cipher.
    EXPECT_EQ(rsa->SetPublicKeyL(der.data(), TInt(der.size()) - 1, false), KErrAsymBadKeyEncoding);
    EXPECT_EQ(rsa->PublicKey(), nullptr);
    // Made by the cipher, so owned by it whatever the flag says.
    EXPECT_EQ(rsa->SetPublicKeyL(der.data(), TInt(der.size()), false), KErrNone);
    // Null is accepted and empties the slot; it is not an error.
    EXPECT_EQ(rsa->SetPublicKeyObject(nullptr, true), KErrNone);
    EXPECT_EQ(rsa->PublicKey(), nullptr);

    // A key without n or e cannot be checked or give its public half.
    THeldPtr<CRsaPrivateKey> empty(CRsaPrivateKey::NewL(&iHost));
    EXPECT_EQ(rsa->SetPrivateKeyObject(empty.get(), false), KErrAsymMissingKey);
    EXPECT_EQ(Take(empty->ExportL(&error)), TBytes());
    EXPECT_EQ(error, KErrAsymNotInitialised);
    EXPECT_EQ(empty->PublicKeyL(&error), nullptr);
    EXPECT_EQ(error, KErrAsymNotInitialised);
    EXPECT_EQ(empty->KeySizeBits(), 0);
}

TEST_F(Rsa, EncryptionThroughTheHostScheme)
{
    THeldPtr<CRsa> rsa = CipherWith(iKey);
    const TBytes message = {'s', 'e', 'c', 'r', 'e', 't'};
    CKVString* out = nullptr;
    ASSERT_EQ(rsa->EncryptL(message.data(), TInt(message.size()), &out, nullptr, 0, nullptr, 0),
              KErrNone);
    const TBytes cipher = Take(out);
    EXPECT_EQ(cipher.size(), 256u);
    EXPECT_EQ(DecryptPkcs1(iKey, cipher), message);

    // The length includes the closing zero. The name is that of a signature scheme, and as an
    // encryption scheme it is refused with KErrAsymNoSchemeParams, not with the code for a missing
    // scheme.
    static constexpr char KSignScheme[] = "RSASSA-PKCS1-v1_5";
    EXPECT_EQ(rsa->EncryptL(message.data(), 6, &out, KSignScheme, sizeof(KSignScheme), nullptr, 0),
              KErrAsymNoSchemeParams);
    // What the decoder would refuse is not encrypted.
    out = nullptr;
    EXPECT_EQ(rsa->EncryptL(message.data(), 0, &out, nullptr, 0, nullptr, 0), KErrSchemeBadBlock);
    EXPECT_EQ(out, nullptr);
    // This padding takes at least 11 bytes, so a 256-byte modulus leaves room for 245; 246 is the
    // first length that has to be refused.
    const TBytes tooLong(246, 1);
    EXPECT_EQ(rsa->EncryptL(tooLong.data(), 246, &out, nullptr, 0, nullptr, 0),
              KErrSchemeMessageTooLong);
    // Without this name the call that names no scheme finds nothing, which shows it to be the
    // default.
    iHost.HideName("RSAES_PKCS1_V1_5");
    out = nullptr;
    EXPECT_EQ(rsa->EncryptL(message.data(), 6, &out, nullptr, 0, nullptr, 0), KErrAsymNoScheme);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Rsa, GeneratedKeyPassesOpenSslCheck)
{
    THeldPtr<CRsa> rsa(CRsa::NewL(&iHost));
    CBaseAsymCipherPublicKey* publicKey = nullptr;
    CBaseAsymCipherPrivateKey* privateKey = nullptr;
    ASSERT_EQ(rsa->GenerateKeyPairL(&publicKey, &privateKey, 2048, 0), KErrNone);
    // A successful call gives both keys to the caller, so they go into holders before the checks.
    THeldPtr<CBaseAsymCipherPublicKey> publicOwner(publicKey);
    THeldPtr<CBaseAsymCipherPrivateKey> privateOwner(privateKey);
    EXPECT_GE(iHost.Requests(12), 1) << "random numbers come from the host";
    EXPECT_EQ(privateKey->KeySizeBits(), 2048);
    EXPECT_EQ(publicKey->Host(), &iHost);
    EXPECT_EQ(rsa->PrivateKey(), nullptr) << "the cipher's own keys are not changed";

    // The key goes through its DER form into OpenSSL, so the check covers the encoding as well as
    // the numbers.
    TPkey openssl = KeyFromPrivateDer(Take(privateKey->ExportL(nullptr)));
    ASSERT_TRUE(openssl);
    EXPECT_TRUE(KeyCheckPasses(openssl.get()));
    EXPECT_EQ(PublicKeyDer(openssl.get()), Take(publicKey->ExportL()));
}

TEST_F(Rsa, KeyGeneratorSteps)
{
    THeldPtr<CRsa> rsa(CRsa::NewL(&iHost));
    TInt error = 1;
    THeldPtr<CBaseAsymKeyGenerator> generator(rsa->CreateKeyGeneratorL(&error));
    ASSERT_TRUE(generator);
    EXPECT_EQ(error, KErrNone);
    EXPECT_EQ(generator->Type(), ECryptoTypeAsymKeyGenerator);
    CBaseAsymCipherPublicKey* publicKey = nullptr;
    CBaseAsymCipherPrivateKey* privateKey = nullptr;
    // Before an Init call a step makes no key and reports it through error; it does not leave.
    EXPECT_FALSE(generator->GenerateStepL(&publicKey, &privateKey, &error));
    EXPECT_EQ(error, KErrAsymNotInitialised);
    EXPECT_EQ(generator->InitCurveL("1.2.840.10045.3.1.7"), KErrAsymNotSupported);
    EXPECT_EQ(generator->InitSizeL(0, 0), KErrAsymKeySize);
    // An odd size is split with the larger half for p: 1023 bits become 512 and 511.
    ASSERT_EQ(generator->InitSizeL(1023, 0), KErrNone);
    // Starts at 1 because the call that ends the loop is a step too but never reaches the count
    // inside. Two primes and the finish make 3 the least; rejected candidates add more.
    int steps = 1;
    while (!generator->GenerateStepL(&publicKey, &privateKey, &error)) {
        ASSERT_EQ(error, KErrNone);
        ++steps;
    }
    THeldPtr<CBaseAsymCipherPublicKey> publicOwner(publicKey);
    THeldPtr<CBaseAsymCipherPrivateKey> privateOwner(privateKey);
    EXPECT_GE(steps, 3) << "one candidate per step, then the finish";
    auto* key = static_cast<CRsaPrivateKey*>(privateKey);
    EXPECT_EQ(key->Part(TPart::EP)->BitLength(), 512);
    EXPECT_EQ(key->Part(TPart::EQ)->BitLength(), 511);
    EXPECT_TRUE(key->Part(TPart::EE)->IsEqualWord(65537));
    EXPECT_TRUE(key->IsComplete());
    // Delivered and reset: a new initialisation is needed.
    EXPECT_FALSE(generator->GenerateStepL(&publicKey, &privateKey, &error));
    EXPECT_EQ(error, KErrAsymNotInitialised);
}

TEST_F(Rsa, KeyGenerationWithoutRandomOrPrimeSource)
{
    // 12 is the host's random source and 13 its prime generator. Either one missing gives the same
    // code, so KErrAsymNoRandom does not tell which of the two it was.
    for (TInt32 hidden : {12, 13}) {
        TTestHost host({"Lindor.dll"});
        host.Hide(hidden);
        THeldPtr<CRsa> rsa(CRsa::NewL(&host));
        TInt error = 0;
        EXPECT_EQ(rsa->CreateKeyGeneratorL(&error), nullptr);
        EXPECT_EQ(error, KErrAsymNoRandom);
        CBaseAsymCipherPublicKey* publicKey = nullptr;
        CBaseAsymCipherPrivateKey* privateKey = nullptr;
        EXPECT_EQ(rsa->GenerateKeyPairL(&publicKey, &privateKey, 512, 0), KErrAsymNoRandom);
        EXPECT_EQ(rsa->GenerateKeyPairL(&publicKey, &privateKey, 0, 0),
                  KErrAsymNoRandom) << "the source is asked for first";
    }
    THeldPtr<CRsa> rsa(CRsa::NewL(&iHost));
    CBaseAsymCipherPublicKey* publicKey = nullptr;
    CBaseAsymCipherPrivateKey* privateKey = nullptr;
    // The same size of 0 with both sources present now gives the size error, the other half of the
    // order tested above.
    EXPECT_EQ(rsa->GenerateKeyPairL(&publicKey, &privateKey, 0, 0), KErrAsymKeySize);
}

TEST(Pkcs1Der, EncodingsAndMalformedInput)
{
    // Encodes a sequence of one integer. DER integers are signed, so 128 = 0x80 needs a 00 in
    // front to stay positive while 0x7F does not, and zero still takes one byte.
    const auto encode = [](TUint32 aValue) {
        TNumberPtr n(CKVNumberImpl::NewL(aValue));
        const CKVNumber* one[] = {n.get()};
        return Take(Pkcs1Der::EncodeIntegersL(one, 1));
    };
    EXPECT_EQ(encode(128), (TBytes{0x30, 0x04, 0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(encode(0), (TBytes{0x30, 0x03, 0x02, 0x01, 0x00}));
    EXPECT_EQ(encode(0x7F), (TBytes{0x30, 0x03, 0x02, 0x01, 0x7F}));

    // A public key is a sequence of exactly two integers. Bytes after the sequence are ignored,
    // but a byte left over inside it is an error. An outer length beyond the input is cut to what
    // is there and accepted, while an integer that runs past the end is refused, even with a
    // length close to the 32-bit limit.
    struct TCase
    {
        const char* iWhat;
        TBytes iDer;
        TInt iResult;
    } cases[] = {
        {"two integers", {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}, KErrNone},
        {"long-form lengths", {0x30, 0x81, 0x07, 0x02, 0x81, 0x01, 0x05, 0x02, 0x01, 0x03}, KErrNone},
        {"bytes after the sequence", {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03, 0xEE}, KErrNone},
        {"byte left inside", {0x30, 0x07, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03, 0x00},
         KErrAsymBadKeyEncoding},
        {"one integer", {0x30, 0x03, 0x02, 0x01, 0x05}, KErrAsymBadKeyEncoding},
        {"three integers", {0x30, 0x09, 0x02, 0x01, 5, 0x02, 0x01, 3, 0x02, 0x01, 1},
         KErrAsymBadKeyEncoding},
        {"not a sequence", {0x31, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}, KErrAsymBadKeyEncoding},
        {"not an integer", {0x30, 0x06, 0x04, 0x01, 0x05, 0x02, 0x01, 0x03}, KErrAsymBadKeyEncoding},
        {"integer runs past", {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x05, 0x03}, KErrAsymBadKeyEncoding},
        {"huge length", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03},
         KErrNone},
        {"huge integer length", {0x30, 0x08, 0x02, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01},
         KErrAsymBadKeyEncoding},
        {"length bytes missing", {0x30, 0x82, 0x01}, KErrAsymBadKeyEncoding},
        {"empty", {}, KErrAsymBadKeyEncoding},
    };
    for (const TCase& c : cases) {
        THeldPtr<CRsaPublicKey> key(CRsaPublicKey::NewL(nullptr));
        // No host is needed to read a key. The accepted encodings all hold the modulus 5, binary
        // 101, hence 3 bits; after a refusal the key must stay empty, so there is nothing to
        // export.
        EXPECT_EQ(key->ImportL(c.iDer.data(), TInt(c.iDer.size()), nullptr), c.iResult) << c.iWhat;
        if (c.iResult == KErrNone)
            EXPECT_EQ(key->KeySizeBits(), 3) << c.iWhat;
        else
            EXPECT_EQ(key->ExportL(), nullptr) << c.iWhat;
    }
}

TEST_F(Rsa, OperationsUnderAllocationFailureLeakNothing)
{
    // A small key: every allocation of an operation fails once in turn.
    TPkey tiny = NewOpenSslRsaKey(512);
    THeldPtr<CRsa> rsa = CipherWith(tiny.get());
    const TBytes input = RandomBelowModulus(64);
    const TBytes expected = RawPrivate(tiny.get(), input);
    TBytes signature;
    // The body runs many times, so it has to be repeatable: out is declared inside to start at
    // null each time. ASSERT_EQ returns from the lambda alone, so the comparison with OpenSSL
    // stays outside. The count above 10 shows that failures really were forced.
    EXPECT_GT(kvtest::RunWithAllocFailures([&] {
        CKVString* out = nullptr;
        ASSERT_EQ(rsa->SignL(input.data(), 64, &out, 0), KErrNone);
        signature = Take(out);
    }),
              10);
    EXPECT_EQ(signature, expected);
    kvtest::RunWithAllocFailures([&] {
        EXPECT_EQ(rsa->VerifyL(signature.data(), 64, input.data(), 64, 0), KErrNone);
    });
    const auto* key = static_cast<const CRsaPrivateKey*>(rsa->PrivateKey());
    const TBytes der = PrivateKeyDer(tiny.get());
    // The copy is made and destroyed inside the body, so a failure halfway through building it has
    // to give back the numbers already copied.
    kvtest::RunWithAllocFailures([&] {
        THeldPtr<CRsaPrivateKey> copy(CRsaPrivateKey::NewL(
            &iHost, *key->Part(TPart::EN), *key->Part(TPart::EE), *key->Part(TPart::ED),
            *key->Part(TPart::EP), *key->Part(TPart::EQ)));
        EXPECT_EQ(Take(copy->ExportL(nullptr)), der);
    });
}

TEST_F(Rsa, ImportUnderAllocationFailureKeepsTheKey)
{
    const TBytes der = PrivateKeyDer(iSmallKey);
    THeldPtr<CRsaPrivateKey> key(CRsaPrivateKey::NewL(&iHost));
    // The key lives outside the body, so each try imports into the same object. The second
    // function checks it after a failed try: the import must not fill in parts until nothing more
    // can fail, or the key would be half complete here.
    EXPECT_GT(kvtest::RunWithAllocFailures(
                  [&] { EXPECT_EQ(key->ImportL(der.data(), TInt(der.size())), KErrNone); },
                  [&] {
                      EXPECT_FALSE(key->IsComplete());
                      EXPECT_EQ(key->KeySizeBits(), 0);
                  }),
              10);
    EXPECT_EQ(Take(key->ExportL(nullptr)), der);
}

} // namespace

namespace {

// A prime source that hands out a script of answers, one per request.
class CScriptedPrimes final : public CBasePrimeGenerator
{
public:
    // The code and the bytes are independent: KErrNone without bytes means that no prime was found
    // this time, while a negative code is an error.
    struct TAnswer
    {
        TInt iCode;
        TBytes iPrime; // empty: no bytes
    };
    explicit CScriptedPrimes(std::vector<TAnswer> aScript)
        : CBasePrimeGenerator(nullptr), iScript(std::move(aScript))
    {
    }
    // Deletes the object itself, so a source has to be made with new and be released just once, by
    // the generator that gets it.
    void Release() override { delete this; }
    // The random source comes with its ownership. The script has no use for it, so it is released
    // at once; otherwise it would leak.
    void SetRandomL(CBaseRandom* aRandom) override
    {
        if (aRandom != nullptr)
            aRandom->Release();
    }
    TInt GeneratePrimeL(TInt /*aBits*/, CKVString** aPrime) override
    {
        // Asking for more answers than the script holds makes at() throw, so a generator that
        // makes an extra request fails the test. The buffer is newly made for each request and
        // belongs to the caller.
        const TAnswer answer = iScript.at(iNext++);
        *aPrime = answer.iPrime.empty()
                      ? nullptr
                      : CBufData::NewFromDataL(answer.iPrime.data(), TInt(answer.iPrime.size()));
        return answer.iCode;
    }
    TBool IsProbablePrimeL(const TUint8*, TInt) override { return true; }

private:
    std::vector<TAnswer> iScript;
    std::size_t iNext = 0;
};

// A 256-bit prime; with aCongruentToOne, one that is 1 mod 65537, so that
// gcd(65537, prime - 1) is not 1.
TBytes Prime(bool aCongruentToOne)
{
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* prime = BN_new();
    if (!aCongruentToOne) {
        BN_generate_prime_ex(prime, 256, 0, nullptr, nullptr, nullptr);
    } else {
        BIGNUM* step = BN_new();
        // Candidates have the form 1 + k * 2 * 65537: the 65537 makes each 1 mod 65537 and the 2
        // keeps it odd. Adding the step in the loop preserves both. With 3 in place of 65537 the
        // step is 6 and the candidates are 7, 13, 19.
        BN_set_word(step, 2 * 65537);
        BN_rand(prime, 256 - 18, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_mul(prime, prime, step, ctx);
        BN_add_word(prime, 1);
        while (BN_check_prime(prime, ctx, nullptr) != 1)
            BN_add(prime, prime, step);
        BN_free(step);
    }
    TBytes bytes(std::size_t(BN_num_bytes(prime)));
    BN_bn2bin(prime, bytes.data());
    BN_free(prime);
    BN_CTX_free(ctx);
    return bytes;
}

TEST(RsaKeyGenerator, OneCandidatePerStepAndTheSourcesErrors)
{
    const TBytes unfit = Prime(true);
    const TBytes p = Prime(false);
    const TBytes q = Prime(false);
    // The first five answers serve the five steps of the loop below: two give no p, the third
    // gives p, the fourth is refused as q and the fifth gives q. The finish asks for nothing, so
    // -77 is left for the next key.
    auto* source = new CScriptedPrimes({{KErrNone, {}},    // no bytes: try again
                                        {KErrNone, unfit}, // gcd(e, p - 1) != 1
                                        {KErrNone, p},
                                        {KErrNone, p},     // q equal to p
                                        {KErrNone, q},
                                        {-77, {}}});
    // The generator takes over the source and releases it, so it gets no holder of its own here.
    THeldPtr<CRsaKeyGenerator> generator(CRsaKeyGenerator::NewL(nullptr, source));
    ASSERT_EQ(generator->InitSizeL(512, 0), KErrNone);
    CBaseAsymCipherPublicKey* publicKey = nullptr;
    CBaseAsymCipherPrivateKey* privateKey = nullptr;
    TInt error = 1;
    for (int step = 0; step < 5; ++step) {
        EXPECT_FALSE(generator->GenerateStepL(&publicKey, &privateKey, &error)) << step;
        EXPECT_EQ(error, KErrNone);
    }
    ASSERT_TRUE(generator->GenerateStepL(&publicKey, &privateKey, &error)) << "the finish";
    THeldPtr<CBaseAsymCipherPublicKey> publicOwner(publicKey);
    THeldPtr<CBaseAsymCipherPrivateKey> privateOwner(privateKey);
    auto* key = static_cast<CRsaPrivateKey*>(privateKey);
    // Both primes are 32 bytes with the highest byte first, so comparing the vectors byte by byte
    // orders them as numbers.
    const bool pLarger = p > q;
    EXPECT_EQ(ToBytes(*key->Part(TPart::EP)), pLarger ? p : q) << "p > q after completion";
    EXPECT_EQ(ToBytes(*key->Part(TPart::EQ)), pLarger ? q : p);
    TPkey openssl = KeyFromPrivateDer(Take(privateKey->ExportL(nullptr)));
    ASSERT_TRUE(openssl);
    EXPECT_TRUE(KeyCheckPasses(openssl.get()));

    // The source's error leaves from the step with its code.
    ASSERT_EQ(generator->InitSizeL(512, 0), KErrNone);
    // The generator was reset when it delivered the key, so it needed the new InitSizeL to get as
    // far as asking for a prime. Unlike the missing initialisation, this error is thrown as a
    // leave and not put into error.
    EXPECT_EQ(TrapLeave([&] { generator->GenerateStepL(&publicKey, &privateKey, &error); }), -77);
}

} // namespace
