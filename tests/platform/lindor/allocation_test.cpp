// The module's allocating operations under allocation failures: nothing
// leaks and a failed attempt leaves the object as it was.
#include <string>

#include "allocfail.h"
#include "cryptoapi/hash.h"
#include "cryptoapi/keyderivation.h"
#include "cryptoapi/mac.h"
#include "cryptoapi/primegenerator.h"
#include "cryptoapi/random.h"
#include "kvcommon/leave.h"
#include "lindorfixture.h"

namespace {

using LindorAllocation = LindorTest;

// Creates an object of each listed id while allocations are made to fail. The result is checked
// after the run, so a factory that swallowed a failed allocation and returned null would show
// here.
TEST_F(LindorAllocation, EveryFactory)
{
    const std::pair<TInt32, TInt32> rows[] = {
        {1, ECryptoTypeHash},    {2, ECryptoTypeHash},   {3, ECryptoTypeHash},
        {4, ECryptoTypeHash},    {5, ECryptoTypeHash},   {6, ECryptoTypeHash},
        {12, ECryptoTypeRandom}, {13, ECryptoTypePrimeGenerator},
        {32, ECryptoTypeMac},    {35, ECryptoTypeKeyDerivation},
    };
    for (const auto& [id, type] : rows) {
        SCOPED_TRACE(id);
        TOwned<CBaseCryptoObject> object;
        // The init-captures copy id and type because a structured binding cannot be captured
        // directly by a lambda before C++20.
        kvtest::RunWithAllocFailures([&, id = id, type = type] {
            object.reset(iHost->CreateObjectL(id, type));
        });
        EXPECT_NE(object, nullptr);
    }
}

TEST_F(LindorAllocation, ResultsOfHashMacDerivationAndPrime)
{
    auto hash = Create<CBaseHash>(3, ECryptoTypeHash);
    // Fed once, outside the run: a repeated attempt would feed "abc" again and change the digest.
    hash->UpdateL(Bytes("abc"), 3);
    // A failed finish keeps what was fed: the attempt that succeeds still
    // hashes "abc".
    // The operations only keep their result: checking it allocates too.
    TOwned<CKVString> value;
    kvtest::RunWithAllocFailures([&] { value.reset(hash->FinishL()); });
    EXPECT_EQ(Hex(value.get()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    auto mac = Create<CBaseMac>(32, ECryptoTypeMac);
    const TUint8 sha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
    ASSERT_EQ(mac->SetHashL({sha1, sizeof sha1}), 0);
    const std::string data = "what do ya want for nothing?";
    kvtest::RunWithAllocFailures([&] {
        value.reset(
            mac->ComputeL({Bytes("Jefe"), 4, Bytes(data.data()), TInt(data.size())}, nullptr));
    });
    EXPECT_EQ(Hex(value.get()), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");

    auto kdf = Create<CBaseKeyDerivation>(35, ECryptoTypeKeyDerivation);
    const TUint8 hmacSha1[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x08, 0x01, 0x02};
    kvtest::RunWithAllocFailures([&] {
        // SetParametersL reports errors by return value. LeaveIfError turns such a code into a
        // leave, so a failed attempt cannot pass for a finished one.
        User::LeaveIfError(kdf->SetParametersL({Bytes("salt"), 4, 2, 0, hmacSha1, 8}));
    });
    // The derivation runs on the parameters kept from the run above: salt "salt", 2 iterations,
    // and 160 bits, which are 20 bytes or 40 hex digits.
    kvtest::RunWithAllocFailures([&] { value.reset(kdf->DeriveKeyL(Bytes("password"), 8, 160)); });
    EXPECT_EQ(Hex(value.get()), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");

    auto primes = Create<CBasePrimeGenerator>(13, ECryptoTypePrimeGenerator);
    // release() gives up the TOwned's claim, so the random object is not released a second time
    // here.
    primes->SetRandomL(Create<CBaseRandom>(12, ECryptoTypeRandom).release());
    kvtest::RunWithAllocFailures([&] {
        // Each attempt starts with its own null pointer, and value takes the prime over only after
        // the error code has been checked.
        CKVString* raw = nullptr;
        User::LeaveIfError(primes->GeneratePrimeL(128, &raw));
        value.reset(raw);
    });
    ASSERT_NE(value, nullptr);
    // The prime is random, so only its size can be compared: 128 bits are 16 bytes.
    EXPECT_EQ(value->Length(), 16);
}

} // namespace
