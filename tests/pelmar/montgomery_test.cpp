// Each Montgomery product and square the context can pick, against
// OpenSSL's a * b / R mod m, at every size with a kernel of its own and at
// sizes between, on values whose limbs carry everywhere.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvcommon/leave.h"
#include "montgomery.h"
#include "montgomeryadx.h"
#include "montgomerycolumns.h"

namespace {

using TLimbVector = std::vector<TUint64>;

struct TBnFree
{
    void operator()(BIGNUM* aBn) const { BN_free(aBn); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;

// Limb 0 is the lowest. The bytes are taken out by shifting, lowest first, so the result does not
// depend on the machine's byte order: {1, 2} becomes 2 * 2^64 + 1.
TBn ToBn(const TLimbVector& aLimbs)
{
    std::vector<unsigned char> bytes;
    for (TUint64 limb : aLimbs) {
        for (int b = 0; b < 8; ++b)
            bytes.push_back(static_cast<unsigned char>(limb >> (8 * b)));
    }
    return TBn(BN_lebin2bn(bytes.data(), int(bytes.size()), nullptr));
}

// The inverse of ToBn, padded with zeros to aLimbs limbs so that vectors of equal value also have
// equal size. The value has to fit in aLimbs limbs.
TLimbVector FromBn(const BIGNUM* aBn, std::size_t aLimbs)
{
    std::vector<unsigned char> bytes(aLimbs * 8);
    BN_bn2lebinpad(aBn, bytes.data(), int(bytes.size()));
    TLimbVector limbs(aLimbs);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        limbs[i / 8] |= TUint64(bytes[i]) << (8 * (i % 8));
    return limbs;
}

// Gives -1/aValue mod 2^64 by Newton steps; aValue must be odd. An odd number is its own inverse
// mod 8, so the start has 3 right bits and each step doubles them: 3, 6, 12, 24, 48, 96. For 3,
// the first step gives 3 * (2 - 9) = -21, and 3 * -21 = -63 is 1 mod 64.
TUint64 NegatedInverse(TUint64 aValue)
{
    TUint64 inverse = aValue;
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - aValue * inverse;
    return TUint64(0) - inverse;
}

// A modulus of aLimbs full limbs and operands below it, each of a shape
// that sends carries through every limb.
struct TCase
{
    TLimbVector iModulus, iA, iB;
};

// Six moduli, three fixed and three random, with 105 operand pairs each, make 630 cases for a
// size.
std::vector<TCase> Cases(std::size_t aLimbs, std::mt19937_64& aRandom)
{
    // Mostly all-ones limbs: runs of them carry a row's last bit far up.
    const auto random = [&] {
        TLimbVector v(aLimbs);
        for (TUint64& limb : v) {
            switch (aRandom() % 6) {
            case 0: case 1: case 2: limb = ~TUint64(0); break;
            case 3: limb = 0; break;
            default: limb = aRandom(); break;
            }
        }
        return v;
    };
    // Subtracts aSmall from the lowest limb and carries a borrow of 1 upwards: {0, 5} minus 1 is
    // {2^64 - 1, 4}. The argument is a copy, so the modulus passed in stays as it is.
    const auto minus = [](TLimbVector aValue, TUint64 aSmall) {
        for (TUint64& limb : aValue) {
            const TUint64 before = limb;
            limb -= aSmall;
            aSmall = before < aSmall ? 1 : 0;
        }
        return aValue;
    };
    std::vector<TCase> cases;
    std::vector<TLimbVector> ms;
    ms.push_back(TLimbVector(aLimbs, ~TUint64(0)));         // 2^(64n) - 1
    TLimbVector lowZero(aLimbs, ~TUint64(0));               // 2^(64n) - 2^(32n) + 1
    for (std::size_t i = 0; i < aLimbs / 2; ++i)
        lowZero[i] = 0;
    lowZero[0] |= 1;
    ms.push_back(lowZero);
    TLimbVector topOnly(aLimbs, 0);                          // 2^(64n-1) + 1
    topOnly[aLimbs - 1] = TUint64(1) << 63;
    topOnly[0] |= 1;
    ms.push_back(topOnly);
    for (int k = 0; k < 3; ++k) {
        TLimbVector m = random();
        // The top bit makes the modulus fill its limbs and keeps the subtraction in below from
        // wrapping; the low bit makes it odd, without which it has no inverse mod 2^64.
        m[aLimbs - 1] |= TUint64(1) << 63;
        m[0] |= 1;
        ms.push_back(m);
    }
    const auto below = [&](const TLimbVector& aModulus) {
        TLimbVector v = random();
        // A top limb smaller than the modulus' top limb puts the whole value below the modulus,
        // whatever the lower limbs hold, so they can stay all ones.
        v[aLimbs - 1] = std::min(v[aLimbs - 1], aModulus[aLimbs - 1] - 1);
        return v;
    };
    for (const TLimbVector& m : ms) {
        const TLimbVector r = below(m);
        for (int k = 0; k < 100; ++k)
            cases.push_back({m, below(m), below(m)});
        // The largest operands allowed: (m - 1)^2 is the biggest product a kernel has to reduce.
        cases.push_back({m, minus(m, 1), minus(m, 1)});
        cases.push_back({m, minus(m, 2), minus(m, 1)});
        cases.push_back({m, r, minus(m, 1)});
        cases.push_back({m, TLimbVector(aLimbs, 0), r});
        TLimbVector one(aLimbs, 0);
        one[0] = 1;
        cases.push_back({m, one, r});
    }
    return cases;
}

struct TKernel
{
    std::string iName;
    CMontgomery::TMulFunction iFunction;
    bool iSquare;
};

class MontgomeryKernels : public ::testing::TestWithParam<int>
{
};

TEST_P(MontgomeryKernels, EveryProductAndSquareIsABOverRModM)
{
    const std::size_t n = std::size_t(GetParam());
    std::vector<TKernel> kernels = {
        {"columns product", MontgomeryColumns::Select(TInt(n), false), false},
        {"columns square", MontgomeryColumns::Select(TInt(n), true), true},
    };
    // Select may have no kernel of this kind to give; a null answer leaves it out of the list. The
    // column kernels are expected at each size.
    if (const auto mul = MontgomeryAdx::Select(TInt(n), false))
        kernels.push_back({"mulx product", mul, false});
    if (const auto square = MontgomeryAdx::Select(TInt(n), true))
        kernels.push_back({"mulx square", square, true});

    // The size is part of the seed, so each size gets its own values and a failure comes back with
    // the same ones.
    std::mt19937_64 random(20261228 + n);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    for (const TCase& c : Cases(n, random)) {
        TBn m = ToBn(c.iModulus);
        std::unique_ptr<BN_MONT_CTX, decltype(&BN_MONT_CTX_free)> mont(BN_MONT_CTX_new(),
                                                                         &BN_MONT_CTX_free);
        ASSERT_EQ(BN_MONT_CTX_set(mont.get(), m.get(), ctx.get()), 1);
        for (const TKernel& kernel : kernels) {
            const TLimbVector& b = kernel.iSquare ? c.iA : c.iB;
            TBn expected(BN_new());
            TBn ba = ToBn(c.iA), bb = ToBn(b);
            // The modulus has its top bit set, so OpenSSL's R is 2^(64n), the same as for a kernel
            // working on n limbs.
            ASSERT_EQ(BN_mod_mul_montgomery(expected.get(), ba.get(), bb.get(), mont.get(),
                                            ctx.get()),
                      1);
            const TUint64 inverse = NegatedInverse(c.iModulus[0]);
            // Filled with ones, as is the result, so a kernel that counts on zeroed memory gives a
            // wrong answer. The second call below gets the scratch as the first one left it.
            TLimbVector scratch(2 * n + 2, ~TUint64(0));
            // Into a separate result and in place over the first operand.
            TLimbVector result(n, ~TUint64(0));
            kernel.iFunction(result.data(), c.iA.data(), b.data(), c.iModulus.data(), inverse,
                             TInt(n), scratch.data());
            EXPECT_EQ(result, FromBn(expected.get(), n)) << kernel.iName << ", " << n << " limbs";
            TLimbVector inPlace = c.iA;
            // A square in place has to read both operands from the buffer it writes to; passing
            // c.iA here would hide a result stored too early.
            const TUint64* other = kernel.iSquare ? inPlace.data() : b.data();
            kernel.iFunction(inPlace.data(), inPlace.data(), other, c.iModulus.data(), inverse,
                             TInt(n), scratch.data());
            EXPECT_EQ(inPlace, FromBn(expected.get(), n))
                << kernel.iName << " in place, " << n << " limbs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MontgomeryKernels,
                         ::testing::Values(1, 2, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 48, 63, 64));

// Both sides use bytes with the highest first. Zero has no bytes, so SetBytesL gets length 0 and
// must make 0 of it.
TBigPtr ToBig(const BIGNUM* aBn)
{
    std::vector<unsigned char> bytes(std::size_t(BN_num_bytes(aBn)));
    BN_bn2bin(aBn, bytes.data());
    TBigPtr number = NewBigL();
    number->SetBytesL(bytes.data(), TInt(bytes.size()));
    return number;
}

// The context's R^2 and its reduction of the base, both done without a
// division, at limb counts whose 64n has odd factors, moduli that fill
// their top limb or barely reach it, and bases from zero to several times
// the modulus' length; a secret-length and a public exponent each.
TEST(MontgomeryContext, ExponentiatesAnyBaseAsOpenSsl)
{
    std::mt19937_64 random(77);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    // Gives a number of exactly aBits bits: 33 bits take one limb, masked to its low 33 bits, with
    // bit 32 set. At a multiple of 64 the mask is skipped, since it would come out as 0 and clear
    // the limb.
    const auto randomBits = [&](int aBits) {
        TLimbVector limbs(std::size_t(aBits + 63) / 64);
        for (TUint64& limb : limbs)
            limb = random();
        if (aBits % 64 != 0)
            limbs.back() &= (TUint64(1) << (aBits % 64)) - 1;
        limbs.back() |= TUint64(1) << ((aBits - 1) % 64);
        return ToBn(limbs);
    };
    for (const int limbs : {1, 2, 3, 5, 6, 8, 12, 16, 24}) {
        for (const int topBits : {64, 33, 1}) {
            const int bits = 64 * (limbs - 1) + topBits;
            // One limb with one top bit would give the modulus 1, so that pair is passed over.
            if (bits < 3)
                continue;
            TBn m = randomBits(bits);
            BN_set_bit(m.get(), 0);
            TBn mMinus1(BN_dup(m.get())), mPlus1(BN_dup(m.get()));
            BN_sub_word(mMinus1.get(), 1);
            BN_add_word(mPlus1.get(), 1);
            std::vector<TBn> bases;
            bases.emplace_back(BN_new());
            bases.emplace_back(BN_dup(BN_value_one()));
            bases.push_back(std::move(mMinus1));
            bases.emplace_back(BN_dup(m.get()));
            bases.push_back(std::move(mPlus1));
            bases.push_back(randomBits(bits));
            // As many limbs as the modulus but often more bits: at a 129-bit modulus this base has
            // 192, so it needs reducing although the limb counts are equal.
            bases.push_back(randomBits(64 * limbs));
            bases.push_back(randomBits(2 * bits + 5));
            bases.push_back(randomBits(3 * 64 * limbs));
            // At least 65 bits, so the exponent spans two limbs even when the modulus has one.
            TBn secret = randomBits(std::max(bits, 65));
            TBn publicExponent(BN_new());
            BN_set_word(publicExponent.get(), 65537);

            // One context serves the eighteen exponentiations of a modulus, so values left in it
            // by one call would spoil a later result.
            THeldPtr<CMontgomery> context(CMontgomery::NewL(*ToBig(m.get())));
            for (const TBn& base : bases) {
                for (const BIGNUM* exponent : {secret.get(), publicExponent.get()}) {
                    TBn expected(BN_new());
                    ASSERT_EQ(BN_mod_exp(expected.get(), base.get(), exponent, m.get(), ctx.get()), 1);
                    TBigPtr result = NewBigL();
                    context->ExpL(*ToBig(base.get()), *ToBig(exponent), *result);
                    EXPECT_EQ(result->Compare(*ToBig(expected.get())), 0)
                        << bits << "-bit modulus, " << BN_num_bits(base.get()) << "-bit base, "
                        << BN_num_bits(exponent) << "-bit exponent";
                }
            }
        }
    }
}

} // namespace
