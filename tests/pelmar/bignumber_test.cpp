// The number layer against OpenSSL's BN on random values of every size that
// matters, plus the fixed values an implementation gets wrong first.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "allocfail.h"
#include "bignumber.h"
#include "kvcommon/leave.h"

namespace {

// Runs the number class and OpenSSL's BN through the same operations and compares the results as
// big-endian bytes. TNumberSource makes the operands, ToBn carries them over to OpenSSL, and Bytes
// and BnBytes bring both results back to byte vectors in which zero is empty, so equal numbers
// give equal vectors. The arithmetic methods work in place, which is why the tests copy an operand
// with CopyBigL before changing it and keep the original for the next check. The plain tests at
// the end need no OpenSSL: they fix known results, error codes and what a number holds after a
// failure.
struct TBnFree
{
    void operator()(BIGNUM* aBn) const { BN_free(aBn); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;
struct TCtxFree
{
    void operator()(BN_CTX* aCtx) const { BN_CTX_free(aCtx); }
};

// Passing -1 asks for the shortest form, without leading zeros, and a zero number gives an empty
// vector. The bytes are copied into the vector, so the result does not depend on the held buffer.
std::vector<TUint8> Bytes(const CBigNumber& aNumber)
{
    THeldPtr<CBufData> bytes(aNumber.ToBytesL(-1));
    return {bytes->Ptr(), bytes->Ptr() + bytes->Length()};
}

TBn ToBn(const CBigNumber& aNumber)
{
    const std::vector<TUint8> bytes = Bytes(aNumber);
    return TBn(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr));
}

// BN_num_bytes is 0 for zero, so zero becomes an empty vector here just as it does in Bytes. The
// two must agree on this for the comparisons to hold.
std::vector<TUint8> BnBytes(const BIGNUM* aBn)
{
    std::vector<TUint8> bytes(std::size_t(BN_num_bytes(aBn)));
    BN_bn2bin(aBn, bytes.data());
    return bytes;
}

TBigPtr FromBytes(const std::vector<TUint8>& aBytes)
{
    TBigPtr number = NewBigL();
    number->SetBytesL(aBytes.data(), TInt(aBytes.size()));
    return number;
}

TBigPtr FromHex(const char* aHex)
{
    // BN_hex2bn allocates a number only when the pointer it is given is null, so this must start
    // as nullptr. The owner takes the result afterwards and frees it on return.
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, aHex);
    TBn owner(bn);
    return FromBytes(BnBytes(bn));
}

// Random numbers of up to aBits bits whose words are often 0, 1, all ones or
// only the top bit, which is where carries and quotient estimates go wrong.
class TNumberSource
{
public:
    explicit TNumberSource(unsigned aSeed) : iRandom(aSeed) {}

    // Fills whole 32-bit words, most significant first, then shifts out the low bits that are too
    // many. For 33 bits it makes two words; if the top bit is set the length is 64, the excess 31,
    // and the shift leaves 33 bits. A top word of 0 makes the result shorter than asked, and the
    // result can even be zero, so callers that need an exact length or a divisor must see to that
    // themselves.
    TBigPtr NextL(TInt aBits)
    {
        const TInt words = (aBits + 31) / 32;
        std::vector<TUint8> bytes(std::size_t(words) * 4);
        for (TInt w = 0; w < words; ++w) {
            TUint32 word = TUint32(iRandom());
            // Four of the eight cases replace the random word, so about half of the words are edge
            // values. The random word is drawn before the switch in either case.
            switch (iRandom() % 8) {
            case 0: word = 0; break;
            case 1: word = 0xFFFFFFFFu; break;
            case 2: word = 1; break;
            case 3: word = 0x80000000u; break;
            default: break;
            }
            for (int b = 0; b < 4; ++b)
                bytes[std::size_t(w) * 4 + std::size_t(b)] = TUint8(word >> (24 - 8 * b));
        }
        TBigPtr number = FromBytes(bytes);
        const TInt excess = number->BitLength() - aBits;
        if (excess > 0)
            number->ShiftRightL(excess);
        return number;
    }
    // The result runs from 1 to aMaxBits, both included, so a size of zero is never asked for.
    TInt Size(TInt aMaxBits) { return 1 + TInt(iRandom() % TUint64(aMaxBits)); }
    TUint32 Word() { return TUint32(iRandom()); }

private:
    std::mt19937_64 iRandom;
};

// The sizes sit on and beside word boundaries: 31, 32 and 33 bits go just below, onto and just
// past one 32-bit word, as 1023 and 1024 do for a longer number.
constexpr TInt KSizes[] = {1, 31, 32, 33, 64, 65, 127, 256, 512, 1023, 1024, 2048, 4096};

class BigNumberVsOpenSsl : public ::testing::Test
{
protected:
    // Quotient and remainder as OpenSSL has them.
    void ExpectDivision(const CBigNumber& aA, const CBigNumber& aD)
    {
        // aD must not be zero, because DivideL leaves on a zero divisor. Both results are
        // compared, so a quotient that is one too small with a remainder that is one divisor too
        // large does not pass.
        TBn ba = ToBn(aA), bd = ToBn(aD), q(BN_new()), r(BN_new());
        BN_div(q.get(), r.get(), ba.get(), bd.get(), iCtx.get());
        TBigPtr quotient = NewBigL(), remainder = NewBigL();
        CBigNumber::DivideL(aA, aD, quotient.get(), remainder.get());
        EXPECT_EQ(Bytes(*quotient), BnBytes(q.get()));
        EXPECT_EQ(Bytes(*remainder), BnBytes(r.get()));
    }

    std::unique_ptr<BN_CTX, TCtxFree> iCtx{BN_CTX_new()};
    // The seed is fixed and GoogleTest builds a new fixture for each test, so a test draws the
    // same numbers on every run, whichever other tests run with it.
    TNumberSource iSource{20261227};
};

TEST_F(BigNumberVsOpenSsl, AddSubtractMultiply)
{
    for (TInt bits : KSizes) {
        for (int round = 0; round < 20; ++round) {
            TBigPtr a = iSource.NextL(bits);
            TBigPtr b = iSource.NextL(iSource.Size(bits));
            TBn ba = ToBn(*a), bb = ToBn(*b), expected(BN_new());

            TBigPtr sum = CopyBigL(*a);
            sum->AddL(*b);
            BN_add(expected.get(), ba.get(), bb.get());
            ASSERT_EQ(Bytes(*sum), BnBytes(expected.get())) << bits;

            TBigPtr product = CopyBigL(*a);
            product->MultiplyL(*b);
            BN_mul(expected.get(), ba.get(), bb.get(), iCtx.get());
            ASSERT_EQ(Bytes(*product), BnBytes(expected.get())) << bits;

            // SubtractL leaves with KErrBigNegative when the result would be below zero, so the
            // larger number goes first. BN_sub gets the same order, as it would otherwise give a
            // negative number whose bytes show only the magnitude.
            const bool aFirst = a->Compare(*b) >= 0;
            TBigPtr difference = CopyBigL(aFirst ? *a : *b);
            difference->SubtractL(aFirst ? *b : *a);
            BN_sub(expected.get(), aFirst ? ba.get() : bb.get(), aFirst ? bb.get() : ba.get());
            ASSERT_EQ(Bytes(*difference), BnBytes(expected.get())) << bits;

            const TUint32 word = iSource.Word();
            TBigPtr scaled = CopyBigL(*a);
            scaled->MultiplyWordL(word);
            scaled->AddWordL(word);
            // BN_mul_word and BN_add_word change their argument, so the expected value starts as a
            // copy of a and ends as a * word + word, the same steps as in scaled.
            BN_copy(expected.get(), ba.get());
            BN_mul_word(expected.get(), word);
            BN_add_word(expected.get(), word);
            ASSERT_EQ(Bytes(*scaled), BnBytes(expected.get())) << bits;
        }
    }
}

TEST_F(BigNumberVsOpenSsl, DivideWithRemainder)
{
    for (TInt bits : KSizes) {
        for (int round = 0; round < 30; ++round) {
            TBigPtr a = iSource.NextL(bits);
            TBigPtr d = iSource.NextL(iSource.Size(bits));
            // A drawn divisor can be zero, above all at small sizes; that case has its own error
            // code, checked in ErrorsLeaveTheRightCodes.
            if (d->IsZero())
                continue;
            ASSERT_NO_FATAL_FAILURE(ExpectDivision(*a, *d)) << bits;
            // Gives 1 to 65535, the range ModSmallL has to serve: zero is no divisor, and 0x10000
            // makes it leave.
            const TUint32 small = 1 + iSource.Word() % 0xFFFFu;
            ASSERT_EQ(a->ModSmallL(small), BN_mod_word(ToBn(*a).get(), small)) << bits;
        }
    }
}

TEST_F(BigNumberVsOpenSsl, DivisorShapesThatNeedQuotientCorrections)
{
    // Top divisor word 1 (the largest normalising shift), a divisor just
    // under a power of two, and dividends that make the first estimate high.
    const char* divisors[] = {"1FFFFFFFFFFFFFFFF", "100000000FFFFFFFF", "1000000000000000000000001",
                              "10000000000000000FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                              "8000000000000000FFFFFFFFFFFFFFFF0000000000000001",
                              "FFFFFFFF00000000FFFFFFFF", "80000000FFFFFFFFFFFFFFFF",
                              "800000000000000000000000000000000000000000000001"};
    const char* dividends[] = {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                               "7FFFFFFF800000000000000000000000000000000000000000000000",
                               "FFFFFFFF00000000FFFFFFFE0000000000000000000000000000000000000001"};
    for (const char* dh : divisors) {
        for (const char* ah : dividends) {
            // The checks fail inside ExpectDivision, whose line is the same for all pairs, so the
            // trace names the dividend and divisor.
            SCOPED_TRACE(std::string(ah) + " / " + dh);
            ExpectDivision(*FromHex(ah), *FromHex(dh));
        }
    }
}

TEST_F(BigNumberVsOpenSsl, ManySmallDivisions)
{
    // Few limbs and many rounds: the rare corrections of a quotient estimate
    // come up by number of tries, not by size.
    for (int round = 0; round < 3000; ++round) {
        TBigPtr a = iSource.NextL(64 + iSource.Size(320));
        TBigPtr d = iSource.NextL(iSource.Size(200));
        if (d->IsZero())
            continue;
        ExpectDivision(*a, *d);
    }
}

TEST_F(BigNumberVsOpenSsl, ModularExponentiationInverseAndGcd)
{
    // Short exponents take the two-bit window, long ones the fixed window.
    for (TInt bits : {32, 64, 65, 256, 512, 1024, 1536, 2048, 4096}) {
        const int rounds = bits >= 2048 ? 2 : 6;
        for (int round = 0; round < rounds; ++round) {
            TBigPtr m = iSource.NextL(bits);
            // Setting the top bit makes the modulus exactly as long as asked and rules out zero,
            // which NextL alone does not.
            m->SetBitL(bits - 1);
            // Rounds 2 and 5 double the modulus, which makes it even and one bit longer. Sizes
            // from 2048 up run only rounds 0 and 1, so there the modulus is odd.
            if (round % 3 == 2)
                m->ShiftLeftL(1); // even modulus
            else
                m->SetBitL(0);
            // Seven bits longer than the size asked for the modulus, so the base is often larger
            // than the modulus and the operations must reduce it themselves.
            TBigPtr x = iSource.NextL(bits + 7);
            TBigPtr e = iSource.NextL(round % 2 == 0 ? 17 : bits);
            TBn bm = ToBn(*m), bx = ToBn(*x), be = ToBn(*e), expected(BN_new());
            BN_mod_exp(expected.get(), bx.get(), be.get(), bm.get(), iCtx.get());
            TBigPtr power = CopyBigL(*x);
            power->ModExpL(*e, *m);
            ASSERT_EQ(Bytes(*power), BnBytes(expected.get())) << bits << " round " << round;

            BN_gcd(expected.get(), bx.get(), bm.get(), iCtx.get());
            TBigPtr gcd = CopyBigL(*x);
            gcd->GcdL(*m);
            ASSERT_EQ(Bytes(*gcd), BnBytes(expected.get())) << bits;
            // An inverse exists only when the gcd is 1. The test reads the gcd from expected
            // before BN_mod_inverse overwrites it with the inverse.
            if (BN_is_one(expected.get())) {
                ASSERT_NE(BN_mod_inverse(expected.get(), bx.get(), bm.get(), iCtx.get()), nullptr);
                TBigPtr inverse = CopyBigL(*x);
                inverse->ModInverseL(*m);
                ASSERT_EQ(Bytes(*inverse), BnBytes(expected.get())) << bits;
            }

            TBigPtr f = iSource.NextL(bits);
            TBn bf = ToBn(*f);
            BN_mod_mul(expected.get(), bx.get(), bf.get(), bm.get(), iCtx.get());
            TBigPtr product = CopyBigL(*x);
            product->ModMulL(*f, *m);
            ASSERT_EQ(Bytes(*product), BnBytes(expected.get())) << bits;
        }
    }
}

// Moduli and bases of nearly all ones carry through every limb of every
// row, in the products and in the reduction, at sizes that take each
// multiplication path (the unrolled rows of 8 to 64 limbs, the looped rows
// and the column code).
TEST_F(BigNumberVsOpenSsl, ModularExponentiationWithCarriesEverywhere)
{
    for (TInt bits : {320, 512, 576, 1024, 1536, 2048, 3072, 4096}) {
        for (TInt low : {0, 64, bits / 2}) {
            // 2^bits - 2^low + 1 (all ones from bit low up, odd) or 2^bits - 1.
            TBigPtr m = NewBigL(1);
            m->ShiftLeftL(bits);
            TBigPtr step = NewBigL(1);
            step->ShiftLeftL(low);
            m->SubtractL(*step);
            // With low 0 the subtraction has already given 2^bits - 1, which is odd; one more
            // would make it 2^bits. With low 64 the subtraction leaves bits 0 to 63 clear, and
            // adding 1 sets bit 0 to make the modulus odd.
            if (low != 0)
                m->AddL(*NewBigL(1));
            // These bases are -1 and -2 modulo m. Both exponents below are odd, so the base m - 1
            // must come out as m - 1 again.
            for (TInt below : {1, 2}) {
                TBigPtr x = CopyBigL(*m);
                x->SubtractL(*NewBigL(TUint32(below)));
                for (TInt exponentBits : {17, bits}) {
                    TBigPtr e = CopyBigL(*m);
                    // Keeps the top exponentBits bits of m. For 17 they are all ones, since low is
                    // at most bits / 2, which gives 0x1FFFF; for the full size the shift is 0 and
                    // the exponent is m itself.
                    e->ShiftRightL(bits - exponentBits);
                    TBn bm = ToBn(*m), bx = ToBn(*x), be = ToBn(*e), expected(BN_new());
                    BN_mod_exp(expected.get(), bx.get(), be.get(), bm.get(), iCtx.get());
                    TBigPtr power = CopyBigL(*x);
                    power->ModExpL(*e, *m);
                    ASSERT_EQ(Bytes(*power), BnBytes(expected.get()))
                        << bits << " bits, low " << low << ", m - " << below;
                }
            }
        }
    }
}

TEST_F(BigNumberVsOpenSsl, ShiftsBitsAndDecimal)
{
    for (TInt bits : KSizes) {
        TBigPtr a = iSource.NextL(bits);
        TBn ba = ToBn(*a), expected(BN_new());
        // The shifts lie around one word and, with 100, past three words. For the short numbers a
        // right shift moves out every bit and must give zero.
        for (TInt shift : {1, 31, 32, 33, 100}) {
            TBigPtr left = CopyBigL(*a);
            left->ShiftLeftL(shift);
            BN_lshift(expected.get(), ba.get(), shift);
            ASSERT_EQ(Bytes(*left), BnBytes(expected.get()));
            TBigPtr right = CopyBigL(*a);
            right->ShiftRightL(shift);
            BN_rshift(expected.get(), ba.get(), shift);
            ASSERT_EQ(Bytes(*right), BnBytes(expected.get()));
        }
        // Goes on past the top of the number, where TestBit must answer false and not read a word
        // that is not there.
        for (TInt bit = 0; bit < bits + 40; bit += 7)
            ASSERT_EQ(a->TestBit(bit), BN_is_bit_set(ba.get(), bit) == 1);
        char* decimal = BN_bn2dec(ba.get());
        THeldPtr<CBufData> ours(a->ToDecimalL());
        // This is EXPECT and not ASSERT because a failed ASSERT returns at once and would skip the
        // OPENSSL_free of the decimal string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ours->Ptr()), std::size_t(ours->Length())),
                  decimal);
        OPENSSL_free(decimal);
        EXPECT_EQ(a->BitLength(), BN_num_bits(ba.get()));
    }
}

TEST(BigNumber, FixedValues)
{
    const auto word = [](TUint32 aValue) { return NewBigL(aValue); };
    TBigPtr x = word(4);
    // 4^13 is 67108864, which is 135027 * 497 + 445. The next case takes the even modulus 496,
    // where 135300 * 496 leaves 64.
    x->ModExpL(*word(13), *word(497));
    EXPECT_EQ(x->CompareWord(445), 0);
    x = word(4);
    x->ModExpL(*word(13), *word(496));
    EXPECT_EQ(x->CompareWord(64), 0);
    x = word(12345);
    x->ModExpL(*word(0), *word(497));
    EXPECT_EQ(x->CompareWord(1), 0);
    x = word(3);
    // 3 * 4 = 12 is 1 modulo 11, and below 10 * 12 = 120 is 7 * 17 + 1.
    x->ModInverseL(*word(11));
    EXPECT_EQ(x->CompareWord(4), 0);
    x = word(10);
    x->ModInverseL(*word(17));
    EXPECT_EQ(x->CompareWord(12), 0);
    x = word(65537);
    x->GcdL(*word(65536));
    EXPECT_EQ(x->CompareWord(1), 0);

    // 2^64 / 3
    TBigPtr power = word(1);
    power->ShiftLeftL(64);
    TBigPtr q = NewBigL(), r = NewBigL();
    CBigNumber::DivideL(*power, *word(3), q.get(), r.get());
    EXPECT_EQ(Bytes(*q), (std::vector<TUint8>{0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    EXPECT_EQ(r->CompareWord(1), 0);

    // Leading zero bytes do not count towards the value, which is 256. Asking for four bytes puts
    // the zeros back in front, while one byte cannot hold 256 and leaves.
    const TUint8 bytes[] = {0, 0, 1, 0};
    TBigPtr n = NewBigL();
    n->SetBytesL(bytes, 4);
    EXPECT_EQ(n->CompareWord(256), 0);
    THeldPtr<CBufData> four(n->ToBytesL(4));
    EXPECT_EQ(std::vector<TUint8>(four->Ptr(), four->Ptr() + 4), std::vector<TUint8>(bytes, bytes + 4));
    EXPECT_EQ(TrapLeave([&] { THeldPtr<CBufData> one(n->ToBytesL(1)); }), KErrBigTooLarge);
    n->SetBytesL(nullptr, 0);
    EXPECT_TRUE(n->IsZero());
    THeldPtr<CBufData> empty(n->ToBytesL(-1));
    EXPECT_EQ(empty->Length(), 0);
    THeldPtr<CBufData> zero(n->ToDecimalL());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(zero->Ptr()), 1), "0");
}

TEST(BigNumber, ErrorsLeaveTheRightCodes)
{
    TBigPtr five = NewBigL(5);
    // A subtraction that would go below zero also clears the number, so the value has to be set
    // again before the next case.
    EXPECT_EQ(TrapLeave([&] { five->SubtractL(*NewBigL(7)); }), KErrBigNegative);
    EXPECT_TRUE(five->IsZero());
    five->SetWordL(5);
    EXPECT_EQ(TrapLeave([&] { five->SubtractWordL(6); }), KErrBigNegative);
    EXPECT_TRUE(five->IsZero());
    five->SetWordL(5);
    TBigPtr zero = NewBigL(0);
    EXPECT_EQ(TrapLeave([&] { five->ModL(*zero); }), KErrBigDivByZero);
    EXPECT_EQ(TrapLeave([&] { five->DivideByL(*zero); }), KErrBigDivByZero);
    EXPECT_EQ(TrapLeave([&] { five->ModExpL(*five, *zero); }), KErrBigDivByZero);
    // A divisor above 0xFFFF gets the same code as a zero divisor.
    EXPECT_EQ(TrapLeave([&] { (void)five->ModSmallL(0x10000); }), KErrBigDivByZero);
    // Unlike the failed subtractions, the refused divisions leave the number as it was.
    EXPECT_EQ(five->CompareWord(5), 0);
}

TEST(BigNumber, AllocationFailureKeepsTheValue)
{
    TNumberSource source(7);
    // Small values: the inverse makes an allocation per Euclid step, and
    // each one fails in turn.
    TBigPtr a = source.NextL(256);
    TBigPtr m = source.NextL(160);
    // Makes the modulus odd and so never zero, which the division, the power and the inverse need.
    m->SetBitL(0);
    const std::vector<TUint8> before = Bytes(*a);
    TBigPtr work = NewBigL();
    const auto unchanged = [&] { EXPECT_EQ(Bytes(*work), before); };
    const std::function<void()> operations[] = {
        [&] { work->MultiplyL(*m); },
        [&] { work->ModL(*m); },
        [&] { work->ModExpL(*m, *m); },
        [&] { work->ModInverseL(*m); },
        [&] { work->ShiftLeftL(77); },
        [&] { work->GcdL(*m); },
    };
    for (const auto& operation : operations) {
        // The operations work in place, so work is set back to a before each one; otherwise the
        // check would compare the result of the previous operation with the bytes of a.
        work->AssignL(*a);
        EXPECT_GT(kvtest::RunWithAllocFailures(operation, unchanged), 0);
    }
}

} // namespace
