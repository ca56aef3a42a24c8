// The random source and the prime source.
#define OPENSSL_SUPPRESS_DEPRECATED // the test installs a RAND method, as a module may
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>
#include <vector>

#include "cryptoapi/errors.h"
#include "cryptoapi/primegenerator.h"
#include "cryptoapi/random.h"
#include "kvcommon/leave.h"
#include "lindorfixture.h"

namespace {

using LindorRandom = LindorTest;

// Fills two buffers in each mode and expects them to differ, then tries the argument checks. A
// null buffer is an error only with a nonzero length.
TEST_F(LindorRandom, FillsInBothModes)
{
    auto random = Create<CBaseRandom>(12, ECryptoTypeRandom);
    ASSERT_NE(random, nullptr);
    EXPECT_EQ(random->PrepareL(), KErrNone);
    for (const TInt mode : {CBaseRandom::ERandomPublic, CBaseRandom::ERandomSecret}) {
        SCOPED_TRACE(mode);
        // Longer than one request to the generator.
        std::vector<TUint8> first(10000), second(10000);
        ASSERT_EQ(random->GenerateL(first.data(), TInt(first.size()), mode), KErrNone);
        ASSERT_EQ(random->GenerateL(second.data(), TInt(second.size()), mode), KErrNone);
        EXPECT_NE(first, second);
        // The last bytes are filled too.
        EXPECT_NE(std::vector<TUint8>(first.end() - 32, first.end()), std::vector<TUint8>(32));
    }
    // One byte is enough, since the calls using it are refused: mode 2 is neither of the two
    // supported modes, and -1 is not a length.
    TUint8 byte = 0;
    EXPECT_EQ(random->GenerateL(&byte, 1, 2), KErrCryptoNotSupported);
    EXPECT_EQ(random->GenerateL(nullptr, 4, 0), KErrCryptoArgument);
    EXPECT_EQ(random->GenerateL(&byte, -1, 0), KErrCryptoArgument);
    EXPECT_EQ(random->GenerateL(nullptr, 0, 0), KErrNone);
    EXPECT_EQ(random->GenerateNonZeroL(nullptr, 4), KErrCryptoArgument);
}

// In 8192 plain random bytes about 32 zeros would be expected, so a fill that failed to replace
// them could hardly pass.
TEST_F(LindorRandom, NonZeroFillHasNoZero)
{
    auto random = Create<CBaseRandom>(12, ECryptoTypeRandom);
    std::vector<TUint8> padding(8192);
    ASSERT_EQ(random->GenerateNonZeroL(padding.data(), TInt(padding.size())), KErrNone);
    EXPECT_EQ(std::count(padding.begin(), padding.end(), 0), 0);
}

// A module may route libcrypto's random bytes through the framework's random
// object, which must then not come back through that route.
CBaseRandom* gForwardTo = nullptr;
// gDepth counts the ForwardBytes calls now in progress and gDeepest keeps the highest count seen.
// Both are plain ints, as the test uses one thread.
int gDepth = 0;
int gDeepest = 0;

// Stands in for libcrypto's byte source and returns 1 or 0 as a RAND method must. A nested call
// fails at once instead of recursing without end, but gDeepest has already recorded it as 2.
int ForwardBytes(unsigned char* aBuffer, int aLength)
{
    gDeepest = std::max(gDeepest, ++gDepth);
    const bool ok = gDepth == 1 && gForwardTo->GenerateL(aBuffer, aLength, 0) == KErrNone;
    --gDepth;
    return ok ? 1 : 0;
}

int ForwardStatus()
{
    return 1;
}

// Installs the forwarding method and asks for bytes through the library and from the object
// directly. If GenerateL drew on RAND_bytes itself, the path would be ForwardBytes, GenerateL,
// ForwardBytes again, and gDeepest would reach 2.
TEST_F(LindorRandom, ServesALibraryRandMethodThatForwardsToIt)
{
    auto random = Create<CBaseRandom>(12, ECryptoTypeRandom);
    gForwardTo = random.get();
    // The slots are seed, bytes, cleanup, add, pseudorand and status. The method is static because
    // the library keeps the pointer, not a copy.
    static const RAND_METHOD forward = {nullptr, ForwardBytes, nullptr, nullptr, ForwardBytes,
                                        ForwardStatus};
    const RAND_METHOD* previous = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&forward), 1);
    unsigned char bytes[48] = {};
    const int result = RAND_bytes(bytes, sizeof bytes);
    TUint8 direct[16] = {};
    const TInt prepared = random->PrepareL();
    const TInt generated = random->GenerateL(direct, sizeof direct, CBaseRandom::ERandomSecret);
    // The former method goes back before anything is checked, so the results wait in locals and
    // later tests see the usual generator.
    RAND_set_rand_method(previous);
    gForwardTo = nullptr;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(prepared, KErrNone);
    EXPECT_EQ(generated, KErrNone);
    // Exactly 1: a 0 would mean that RAND_bytes never reached the forwarding method.
    EXPECT_EQ(gDeepest, 1);
}

// A random source that fails, for the prime source's error path.
class CFailingRandom final : public CBaseRandom
{
public:
    CFailingRandom() : CBaseRandom(nullptr) {}
    void Release() override { delete this; }
    TInt PrepareL() override { return KErrNone; }
    TInt GenerateL(TUint8*, TInt, TInt) override { return -5999; }
    TInt GenerateNonZeroL(TUint8*, TInt) override { return -5999; }
};

// Covers sizes on and off byte boundaries. Each prime is judged by libcrypto's own test as well as
// by the module's, so the two must agree.
TEST_F(LindorRandom, PrimesOfExactlyTheSizeAsked)
{
    auto primes = Create<CBasePrimeGenerator>(13, ECryptoTypePrimeGenerator);
    ASSERT_NE(primes, nullptr);
    primes->SetRandomL(Create<CBaseRandom>(12, ECryptoTypeRandom).release());
    BN_CTX* context = BN_CTX_new();
    // The smallest size leaves one choice: with both top bits set, a 2-bit prime can only be 3.
    for (const TInt bits : {2, 3, 9, 16, 17, 23, 64, 255, 512}) {
        SCOPED_TRACE(bits);
        CKVString* raw = nullptr;
        ASSERT_EQ(primes->GeneratePrimeL(bits, &raw), KErrNone);
        TOwned<CKVString> prime(raw);
        ASSERT_NE(prime, nullptr);
        // Rounded up to whole bytes: 9 bits need (9 + 7) / 8 = 2.
        EXPECT_EQ(prime->Length(), (bits + 7) / 8);
        BIGNUM* number = BN_bin2bn(prime->Ptr(), prime->Length(), nullptr);
        EXPECT_EQ(BN_num_bits(number), bits);
        // With the top two bits set in both, the product of two n-bit primes is at least 0.75 *
        // 0.75 = 0.5625 of the 2n-bit range and so has exactly 2n bits.
        EXPECT_TRUE(BN_is_bit_set(number, bits - 2)); // top two bits set
        EXPECT_EQ(BN_check_prime(number, context, nullptr), 1);
        EXPECT_TRUE(primes->IsProbablePrimeL(prime->Ptr(), prime->Length()));
        BN_free(number);
    }
    BN_CTX_free(context);
}

TEST_F(LindorRandom, PrimalityTestAndRefusals)
{
    auto primes = Create<CBasePrimeGenerator>(13, ECryptoTypePrimeGenerator);
    const TUint8 f4[] = {0x01, 0x00, 0x01};       // 65537
    // A Carmichael number passes the plain Fermat test for every base coprime to it, so the
    // primality test must be stronger than that.
    const TUint8 carmichael[] = {0x02, 0x31};     // 561 = 3 * 11 * 17
    const TUint8 leadingZero[] = {0x00, 0x00, 0x0D};
    EXPECT_TRUE(primes->IsProbablePrimeL(f4, sizeof f4));
    EXPECT_FALSE(primes->IsProbablePrimeL(carmichael, sizeof carmichael));
    EXPECT_TRUE(primes->IsProbablePrimeL(leadingZero, sizeof leadingZero));
    EXPECT_FALSE(primes->IsProbablePrimeL(nullptr, 3));

    // Starts as a non-null junk value, to show that GeneratePrimeL clears the pointer even when it
    // fails.
    CKVString* prime = reinterpret_cast<CKVString*>(1);
    EXPECT_EQ(primes->GeneratePrimeL(64, &prime), KErrCryptoNotInitialised);
    EXPECT_EQ(prime, nullptr);
    EXPECT_EQ(primes->GeneratePrimeL(64, nullptr), KErrCryptoArgument);
    // The source's own code must come back unchanged from GeneratePrimeL.
    primes->SetRandomL(new CFailingRandom);
    EXPECT_EQ(primes->GeneratePrimeL(64, &prime), -5999);
    // The failing source is still set, yet the argument error comes back and not -5999: the size
    // is checked before any random bytes are asked for.
    EXPECT_EQ(primes->GeneratePrimeL(1, &prime), KErrCryptoArgument);
    EXPECT_EQ(primes->GeneratePrimeL(16385, &prime), KErrCryptoArgument);
    EXPECT_EQ(prime, nullptr);
}

} // namespace
