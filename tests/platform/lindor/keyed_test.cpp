/*
 * Checks the keyed objects, the MAC with id 32 and the key derivation with id 35, against fixed
 * answers and against bad arguments. Both are set up first, with a hash OID or with salt,
 * iterations and PRF OID, and then compute from what was set. Using them before setup is an error,
 * and a refused setup must leave the earlier one in force. The MAC reports errors through an out
 * parameter and a null result, while the derivation's DeriveKeyL leaves. The small helpers pack
 * vectors and strings into parameter structs that only point at the caller's data.
 */
#include <string>
#include <vector>

#include "cryptoapi/errors.h"
#include "cryptoapi/keyderivation.h"
#include "cryptoapi/mac.h"
#include "kvcommon/leave.h"
#include "lindorfixture.h"

namespace {

// Plain hash OIDs, which the MAC takes. The derivation wants the HMAC OIDs below instead, and each
// object refuses the other's kind as not supported.
const std::vector<TUint8> KSha1{0x2B, 0x0E, 0x03, 0x02, 0x1A};
const std::vector<TUint8> KSha256{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const std::vector<TUint8> KSha512{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
// hmacWithSHA1 as the elliptic-curve cipher passes it, and as PKCS#5 does;
// hmacWithSHA256.
const std::vector<TUint8> KHmacSha1{0x2B, 0x06, 0x01, 0x05, 0x05, 0x08, 0x01, 0x02};
// A second OID for the same function: the known answers use both spellings with SHA-1 results, so
// both must be accepted.
const std::vector<TUint8> KHmacSha1Pkcs5{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07};
const std::vector<TUint8> KHmacSha256{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09};

// The result points into aOid, so the vector must outlive its use. The constants above do.
TMacHashParams HashParams(const std::vector<TUint8>& aOid)
{
    return {aOid.data(), TInt(aOid.size())};
}

// The result points into both strings. Temporaries made from literals, as in MacInput("k", "d"),
// last until the end of the full expression, so the call must be made in that same expression.
TMacInput MacInput(const std::string& aKey, const std::string& aData)
{
    return {Bytes(aKey.data()), TInt(aKey.size()), Bytes(aData.data()), TInt(aData.size())};
}

using LindorMac = LindorTest;

TEST_F(LindorMac, KnownAnswers)
{
    struct TCase
    {
        // A reference is enough, as the OID constants outlive the table.
        const std::vector<TUint8>& iHash;
        std::string iKey;
        std::string iData;
        const char* iTag;
    };
    const TCase cases[] = {
        // RFC 4231 test case 2, RFC 2202 test case 2
        {KSha256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {KSha1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {KSha512, "Jefe", "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {KSha256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    // One object computes every case, so each SetHashL must fully replace the hash of the case
    // before.
    auto mac = Create<CBaseMac>(32, ECryptoTypeMac);
    ASSERT_NE(mac, nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iTag);
        ASSERT_EQ(mac->SetHashL(HashParams(c.iHash)), KErrNone);
        // Starts at a value other than KErrNone, so the check proves that ComputeL writes the code
        // on success too.
        TInt error = -1;
        TOwned<CKVString> tag(mac->ComputeL(MacInput(c.iKey, c.iData), &error));
        EXPECT_EQ(error, KErrNone);
        EXPECT_EQ(Hex(tag.get()), c.iTag);
    }
}

// Tries a MAC without a hash, then two bad SetHashL calls after a good one. The tag computed
// afterwards must still be the SHA-256 one.
TEST_F(LindorMac, RefusalsLeaveTheSetHash)
{
    auto mac = Create<CBaseMac>(32, ECryptoTypeMac);
    TInt error = 0;
    EXPECT_EQ(mac->ComputeL(MacInput("k", "d"), &error), nullptr);
    EXPECT_EQ(error, KErrCryptoNotInitialised);

    ASSERT_EQ(mac->SetHashL(HashParams(KSha256)), KErrNone);
    EXPECT_EQ(mac->SetHashL(HashParams(KHmacSha256)), KErrCryptoNotSupported);
    EXPECT_EQ(mac->SetHashL({nullptr, 0}), KErrCryptoArgument);
    TOwned<CKVString> tag(mac->ComputeL(MacInput("Jefe", "what do ya want for nothing?"), nullptr));
    EXPECT_EQ(Hex(tag.get()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    // A null key with length 4, null data with length 3, and a negative key length.
    const TMacInput bad[] = {{nullptr, 4, Bytes("d"), 1}, {Bytes("k"), 1, nullptr, 3},
                             {Bytes("k"), -1, Bytes("d"), 1}};
    for (const TMacInput& input : bad) {
        error = 0;
        EXPECT_EQ(mac->ComputeL(input, &error), nullptr);
        EXPECT_EQ(error, KErrCryptoArgument);
    }
}

// The result points into aSalt and aPrf, with the same lifetime rule as MacInput: a literal salt
// lives only through the call it is written in.
TKeyDerivationParams KdfParams(const std::string& aSalt, TInt aIterations,
                               const std::vector<TUint8>& aPrf)
{
    return {Bytes(aSalt.data()), TInt(aSalt.size()), aIterations, 0, aPrf.data(),
            TInt(aPrf.size())};
}

using LindorKeyDerivation = LindorTest;

TEST_F(LindorKeyDerivation, KnownAnswers)
{
    struct TCase
    {
        const std::vector<TUint8>& iPrf;
        std::string iSecret;
        std::string iSalt;
        TInt iIterations;
        TInt iBits;
        const char* iKey;
    };
    // Holds the bytes 0x00 to 0x1F. It is built by appending, since a string made from a literal
    // would end at the first zero byte.
    std::string counting;
    for (int i = 0; i < 32; ++i)
        counting += char(i);
    const TCase cases[] = {
        // RFC 6070
        {KHmacSha1, "password", "salt", 1, 160, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {KHmacSha1Pkcs5, "password", "salt", 2, 160, "ea600e44311f192490414fa62d3027f05da0c066"},
        {KHmacSha1, "password", "salt", 4096, 160, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {KHmacSha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 200,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {KHmacSha1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 128,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        {KHmacSha256, "password", "salt", 1, 256,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        // As the elliptic-curve cipher uses it: 32-byte salt, 1000 rounds, 64 bytes.
        {KHmacSha1, "shared secret", counting, 1000, 512,
         "ff0eeeb7e1beb670048cb62c633c64f4e2459835ecd4849fe068fba4b2ecac51"
         "13b3ac1516151d88f2b24e02f1b678d0cb6c7a1c792ae5b504f105fd0a7d4220"},
    };
    auto kdf = Create<CBaseKeyDerivation>(35, ECryptoTypeKeyDerivation);
    ASSERT_NE(kdf, nullptr);
    // The lengths come from size(), so the case with zero bytes inside secret and salt is passed
    // whole: 9 and 5 bytes, not 4 and 2.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iKey);
        ASSERT_EQ(kdf->SetParametersL(KdfParams(c.iSalt, c.iIterations, c.iPrf)), KErrNone);
        TOwned<CKVString> key(
            kdf->DeriveKeyL(Bytes(c.iSecret.data()), TInt(c.iSecret.size()), c.iBits));
        EXPECT_EQ(Hex(key.get()), c.iKey);
    }
}

// Sets good parameters, then makes refused calls. The failing KdfParams calls carry the salt
// "other", so storing any part of them would change the key derived at the end.
TEST_F(LindorKeyDerivation, RefusalsKeepTheParameters)
{
    auto kdf = Create<CBaseKeyDerivation>(35, ECryptoTypeKeyDerivation);
    EXPECT_EQ(TrapLeave([&] { kdf->DeriveKeyL(Bytes("password"), 8, 160); }),
              KErrCryptoNotInitialised);
    ASSERT_EQ(kdf->SetParametersL(KdfParams("salt", 1, KHmacSha1)), KErrNone);

    EXPECT_EQ(kdf->SetParametersL(KdfParams("other", 0, KHmacSha1)), KErrCryptoArgument);
    EXPECT_EQ(kdf->SetParametersL(KdfParams("other", 1, KSha1)), KErrCryptoNotSupported);
    EXPECT_EQ(kdf->SetParametersL({nullptr, 4, 1, 0, KHmacSha1.data(), 8}), KErrCryptoArgument);
    EXPECT_EQ(kdf->SetParametersL({Bytes("s"), 1, 1, 0, nullptr, 0}), KErrCryptoArgument);
    // Zero and negative sizes, a size that is not whole bytes, and 8 * 65536 + 8 = 524296 bits,
    // which is 65537 bytes.
    for (const TInt bits : {0, -8, 12, 8 * 65536 + 8}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(TrapLeave([&] { kdf->DeriveKeyL(Bytes("password"), 8, bits); }),
                  KErrCryptoArgument);
    }
    EXPECT_EQ(TrapLeave([&] { kdf->DeriveKeyL(nullptr, 8, 160); }), KErrCryptoArgument);
    // Salt "salt", 1 iteration and 160 bits give the first key of the known answers again.
    TOwned<CKVString> key(kdf->DeriveKeyL(Bytes("password"), 8, 160));
    EXPECT_EQ(Hex(key.get()), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
}

} // namespace
