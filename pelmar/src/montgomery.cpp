#include "montgomery.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kvcommon/leave.h"
#include "limbs.h"
#include "montgomeryadx.h"

namespace {

// c2:c1:c0 += aX * aY. Compilers keep a 128-bit sum in memory here, so the
// x86-64 form spells out the multiply and add-with-carry chain.
inline void MulAdd(TUint64 aX, TUint64 aY, TUint64& c0, TUint64& c1, TUint64& c2) noexcept
{
#if defined(__x86_64__)
    TUint64 high;
    asm("mulq %[y]\n\t"
        "addq %%rax, %[c0]\n\t"
        "adcq %%rdx, %[c1]\n\t"
        "adcq $0, %[c2]"
        : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(aX), "=d"(high)
        : [y] "rm"(aY)
        : "cc");
#else
    const TUint128 p = TUint128(aX) * aY;
    TUint128 s = TUint128(c0) + TUint64(p);
    c0 = TUint64(s);
    s = TUint128(c1) + TUint64(p >> 64) + TUint64(s >> 64);
    c1 = TUint64(s);
    c2 += TUint64(s >> 64);
#endif
}

// Montgomery product by product scanning: each column of a * b + u * m is
// summed in a three-limb accumulator, so the inner loops keep their sums in
// registers. The result limb of a column is written only after every input
// limb at that index has been read, so aResult may be aA or aB. A nonzero N
// fixes the size at compile time for the common RSA sizes; N = 0 serves any
// size with aScratch (aLimbs limbs) for the reduction factors. With N fixed
// the column loops unroll in full (up to 32 limbs), their bounds become
// constants, and the loop control, which cost about as much as the
// products, is gone.
template <int N>
void MulMont(TUint64* aResult, const TUint64* aA, const TUint64* aB, const TUint64* aM,
             TUint64 aInverse, TInt aLimbs, TUint64* aScratch)
{
    const TInt n = N != 0 ? N : aLimbs;
    TUint64 local[N != 0 ? N : 1];
    TUint64* __restrict u = N != 0 ? local : aScratch;
    // Two accumulators, a * b and u * m, so the two carry chains overlap.
    TUint64 c0 = 0, c1 = 0, c2 = 0;
    TUint64 d0 = 0, d1 = 0, d2 = 0;
    const auto merge = [&] {
        TUint128 sum = TUint128(c0) + d0;
        c0 = TUint64(sum);
        sum = TUint128(c1) + d1 + TUint64(sum >> 64);
        c1 = TUint64(sum);
        c2 += d2 + TUint64(sum >> 64);
        d0 = d1 = d2 = 0;
    };
#pragma GCC unroll 32
    for (TInt i = 0; i < n; ++i) {
#pragma GCC unroll 32
        for (TInt j = 0; j < i; ++j) {
            MulAdd(aA[j], aB[i - j], c0, c1, c2);
            MulAdd(u[j], aM[i - j], d0, d1, d2);
        }
        MulAdd(aA[i], aB[0], c0, c1, c2);
        merge();
        u[i] = c0 * aInverse;
        MulAdd(u[i], aM[0], c0, c1, c2);
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
#pragma GCC unroll 32
    for (TInt i = n; i < 2 * n; ++i) {
#pragma GCC unroll 32
        for (TInt j = i - n + 1; j < n; ++j) {
            MulAdd(aA[j], aB[i - j], c0, c1, c2);
            MulAdd(u[j], aM[i - j], d0, d1, d2);
        }
        merge();
        aResult[i - n] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    SubtractModulusOnce<N>(aResult, c0, aM, n, u);
}

// Montgomery square in the same column order: each product of two
// different limbs appears twice in a column, so it is summed once and
// doubled, which saves nearly half of the multiplications of a * a.
template <int N>
void SquareMont(TUint64* aResult, const TUint64* aA, const TUint64* aUnused, const TUint64* aM,
                TUint64 aInverse, TInt aLimbs, TUint64* aScratch)
{
    (void)aUnused;
    const TInt n = N != 0 ? N : aLimbs;
    TUint64 local[N != 0 ? N : 1];
    TUint64* __restrict u = N != 0 ? local : aScratch;
    TUint64 c0 = 0, c1 = 0, c2 = 0;
    // Adds 2 * (the cross products of column aColumn from limb aFirst on)
    // plus its square term to the accumulator.
    const auto addProducts = [&](TInt aColumn, TInt aFirst) {
        TUint64 t0 = 0, t1 = 0, t2 = 0;
#pragma GCC unroll 32
        for (TInt j = aFirst; 2 * j < aColumn; ++j)
            MulAdd(aA[j], aA[aColumn - j], t0, t1, t2);
        t2 = (t2 << 1) | (t1 >> 63);
        t1 = (t1 << 1) | (t0 >> 63);
        t0 <<= 1;
        if (aColumn % 2 == 0)
            MulAdd(aA[aColumn / 2], aA[aColumn / 2], t0, t1, t2);
        TUint128 sum = TUint128(c0) + t0;
        c0 = TUint64(sum);
        sum = TUint128(c1) + t1 + TUint64(sum >> 64);
        c1 = TUint64(sum);
        c2 += t2 + TUint64(sum >> 64);
    };
#pragma GCC unroll 32
    for (TInt i = 0; i < n; ++i) {
        addProducts(i, 0);
#pragma GCC unroll 32
        for (TInt j = 0; j < i; ++j)
            MulAdd(u[j], aM[i - j], c0, c1, c2);
        u[i] = c0 * aInverse;
        MulAdd(u[i], aM[0], c0, c1, c2);
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
#pragma GCC unroll 32
    for (TInt i = n; i < 2 * n; ++i) {
        if (i < 2 * n - 1)
            addProducts(i, i - n + 1);
#pragma GCC unroll 32
        for (TInt j = i - n + 1; j < n; ++j)
            MulAdd(u[j], aM[i - j], c0, c1, c2);
        aResult[i - n] = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    SubtractModulusOnce<N>(aResult, c0, aM, n, u);
}

// -aValue^-1 mod 2^64 for odd aValue, by Newton's iteration.
TUint64 NegatedInverse(TUint64 aValue) noexcept
{
    TUint64 inverse = aValue; // correct to 3 bits for any odd value
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - aValue * inverse;
    return TUint64(0) - inverse;
}

// The rows of mulx where the processor has them; else the column code,
// unrolled in full at the common sizes.
CMontgomery::TMulFunction SelectMul(TInt aLimbs, bool aSquare) noexcept
{
    if (const CMontgomery::TMulFunction adx = MontgomeryAdx::Select(aLimbs, aSquare))
        return adx;
    switch (aLimbs) {
    case 8: return aSquare ? &SquareMont<8> : &MulMont<8>;
    case 16: return aSquare ? &SquareMont<16> : &MulMont<16>;
    case 32: return aSquare ? &SquareMont<32> : &MulMont<32>;
    case 64: return aSquare ? &SquareMont<64> : &MulMont<64>;
    default: return aSquare ? &SquareMont<0> : &MulMont<0>;
    }
}

// Window width for a secret exponent of aBits bits: the width that needs
// the fewest products, table included.
constexpr TInt KMaxWindowBits = 6;
TInt WindowBits(TInt aBits) noexcept
{
    return aBits > 1536 ? KMaxWindowBits : (aBits > 256 ? 5 : 4);
}

} // namespace

CMontgomery* CMontgomery::NewL(const CBigNumber& aModulus)
{
    THeldPtr<CMontgomery> self(new CMontgomery);
    self->ConstructL(aModulus);
    return self.release();
}

void CMontgomery::ConstructL(const CBigNumber& aModulus)
{
    if (aModulus.IsZero())
        User::Leave(KErrBigDivByZero);
    const TInt limbs = (aModulus.WordCount() + 1) / 2;
    TLimbs modulus(limbs);
    TLimbs squareR(limbs);
    ToLimbs(aModulus, modulus.Get(), limbs);
    TBigPtr power = NewBigL(1);
    power->ShiftLeftL(128 * limbs);
    power->ModL(aModulus);
    ToLimbs(*power, squareR.Get(), limbs);
    power->Clear();

    iModulusNumber = CopyBigL(aModulus);
    iLimbs = limbs;
    iModulus = modulus.Release();
    iSquareR = squareR.Release();
    iInverse = NegatedInverse(iModulus[0]);
    iMul = SelectMul(limbs, false);
    iSquare = SelectMul(limbs, true);
}

void CMontgomery::OneL(TUint64* aResult, TUint64* aScratch) const
{
    // R mod m is the Montgomery form of 1: R^2 * 1 / R.
    TLimbs unit(iLimbs);
    unit.Get()[0] = 1;
    Multiply(aResult, iSquareR, unit.Get(), aScratch);
}

CMontgomery::~CMontgomery()
{
    CMontgomery::Clear();
}

void CMontgomery::Clear() noexcept
{
    TLimbs::FreeLimbs(iModulus, iLimbs);
    TLimbs::FreeLimbs(iSquareR, iLimbs);
    iModulusNumber.reset();
    iInverse = 0;
    iLimbs = 0;
}

void CMontgomery::Release()
{
    delete this;
}

void CMontgomery::ExpL(const CBigNumber& aBase, const CBigNumber& aExponent,
                       CBigNumber& aResult) const
{
    const TInt n = iLimbs;
    // One block for the scratch, the base plain and in Montgomery form, the
    // result and the short path's table.
    TLimbs work(8 * n + 2);
    TUint64* scratch = work.Get();
    TUint64* plain = scratch + 2 * n + 2;
    TUint64* base = plain + n;
    TUint64* result = base + n;
    TUint64* table = result + n;
    {
        TBigPtr reduced = CopyBigL(aBase);
        if (reduced->Compare(*iModulusNumber) >= 0)
            reduced->ModL(*iModulusNumber);
        ToLimbs(*reduced, plain, n);
        reduced->Clear();
    }
    Multiply(base, plain, iSquareR, scratch);
    if (aExponent.BitLength() <= KPublicExponentBits) {
        ExpShortL(result, base, plain, aExponent, table, scratch);
    } else {
        ExpFixedWindowL(result, base, aExponent, scratch);
        LeaveForm(result, table, scratch);
    }
    FromLimbsL(result, n, aResult);
}

void CMontgomery::LeaveForm(TUint64* aValue, TUint64* aUnit, TUint64* aScratch) const
{
    // Multiplying by plain 1 divides by R.
    std::fill(aUnit, aUnit + iLimbs, TUint64(0));
    aUnit[0] = 1;
    Multiply(aValue, aValue, aUnit, aScratch);
}

void CMontgomery::ExpShortL(TUint64* aResult, const TUint64* aBase, const TUint64* aPlain,
                           const CBigNumber& aExponent, TUint64* aTable,
                           TUint64* aScratch) const
{
    // Two bits at a time from the top: x, x^2 and x^3 in a small table.
    const TInt n = iLimbs;
    const TUint64* t1 = aBase;
    TUint64* t2 = aTable;
    TUint64* t3 = aTable + n;
    // x^2 and x^3 only when a digit needs them: 65537 needs neither.
    bool needs[4] = {};
    for (TInt bit = 0; bit < aExponent.BitLength(); bit += 2)
        needs[(aExponent.TestBit(bit + 1) ? 2 : 0) | (aExponent.TestBit(bit) ? 1 : 0)] = true;
    if (needs[2] || needs[3])
        Multiply(t2, t1, t1, aScratch);
    if (needs[3])
        Multiply(t3, t1, t2, aScratch);
    const TUint64* entries[4] = {nullptr, t1, t2, t3};
    if (aExponent.IsZero())
        OneL(aResult, aScratch);
    bool started = false;
    for (TInt bit = (aExponent.BitLength() + 1) / 2 * 2 - 2; bit >= 0; bit -= 2) {
        const TInt digit = (aExponent.TestBit(bit + 1) ? 2 : 0) | (aExponent.TestBit(bit) ? 1 : 0);
        if (started) {
            Multiply(aResult, aResult, aResult, aScratch);
            Multiply(aResult, aResult, aResult, aScratch);
            // A last factor of plain x leaves Montgomery form with it (the
            // last step of every odd public exponent such as 65537).
            if (bit == 0 && digit == 1) {
                Multiply(aResult, aResult, aPlain, aScratch);
                return;
            }
            if (digit != 0)
                Multiply(aResult, aResult, entries[digit], aScratch);
        } else if (digit != 0) {
            std::copy(entries[digit], entries[digit] + n, aResult);
            started = true;
        }
    }
    LeaveForm(aResult, t2, aScratch);
}

void CMontgomery::ExpFixedWindowL(TUint64* aResult, const TUint64* aBase,
                                  const CBigNumber& aExponent, TUint64* aScratch) const
{
    const TInt n = iLimbs;
    // The exponent is read to the modulus' length at least, so the number of
    // steps does not tell how long a secret exponent is.
    const TInt width = WindowBits(std::max(aExponent.BitLength(), 64 * n));
    const TInt windows = (std::max(aExponent.BitLength(), 64 * n) + width - 1) / width;
    const TInt entries = 1 << width;
    TLimbs table(entries * n);
    TLimbs picked(n);
    TUint64* rows = table.Get();
    OneL(rows, aScratch);
    std::copy(aBase, aBase + n, rows + n);
    for (TInt k = 2; k < entries; ++k)
        Multiply(rows + k * n, rows + (k - 1) * n, aBase, aScratch);

    // Reads every row and keeps the wanted one by mask. Eight limbs at a
    // time are gathered in four two-limb registers: gathering in memory, or
    // in vectors wider than the processor's, spills and costs a tenth of a
    // private operation.
    typedef TUint64 TTwo __attribute__((vector_size(16)));
    const auto pick = [&](TUint64 aDigit, TUint64* aOut) {
        TTwo masks[1 << KMaxWindowBits];
        for (TInt k = 0; k < entries; ++k) {
            const TUint64 mask = EqualMask(TUint64(k), aDigit);
            masks[k] = TTwo{mask, mask};
        }
        TInt j = 0;
        for (; j + 8 <= n; j += 8) {
            TTwo w0 = {0, 0}, w1 = {0, 0}, w2 = {0, 0}, w3 = {0, 0};
            for (TInt k = 0; k < entries; ++k) {
                const TUint64* row = rows + k * n + j;
                TTwo r0, r1, r2, r3;
                std::memcpy(&r0, row, sizeof(r0));
                std::memcpy(&r1, row + 2, sizeof(r1));
                std::memcpy(&r2, row + 4, sizeof(r2));
                std::memcpy(&r3, row + 6, sizeof(r3));
                w0 |= r0 & masks[k];
                w1 |= r1 & masks[k];
                w2 |= r2 & masks[k];
                w3 |= r3 & masks[k];
            }
            std::memcpy(aOut + j, &w0, sizeof(w0));
            std::memcpy(aOut + j + 2, &w1, sizeof(w1));
            std::memcpy(aOut + j + 4, &w2, sizeof(w2));
            std::memcpy(aOut + j + 6, &w3, sizeof(w3));
        }
        for (; j < n; ++j) {
            TUint64 word = 0;
            for (TInt k = 0; k < entries; ++k)
                word |= rows[k * n + j] & masks[k][0];
            aOut[j] = word;
        }
    };
    const auto digitAt = [&](TInt aWindow) {
        TUint64 digit = 0;
        for (TInt b = width - 1; b >= 0; --b)
            digit = (digit << 1) | TUint64(aExponent.TestBit(aWindow * width + b));
        return digit;
    };
    pick(digitAt(windows - 1), aResult);
    for (TInt w = windows - 2; w >= 0; --w) {
        for (TInt s = 0; s < width; ++s)
            Multiply(aResult, aResult, aResult, aScratch);
        pick(digitAt(w), picked.Get());
        Multiply(aResult, aResult, picked.Get(), aScratch);
    }
}


void CBigNumber::ModExpL(const CBigNumber& aExponent, const CBigNumber& aModulus)
{
    if (aModulus.IsZero())
        User::Leave(KErrBigDivByZero);
    if (aModulus.IsOdd()) {
        THeldPtr<CMontgomery> context(CMontgomery::NewL(aModulus));
        context->ExpL(*this, aExponent, *this);
        return;
    }
    // Even modulus: the same two-bit window with full products and remainders.
    TBigPtr t1 = CopyBigL(*this);
    t1->ModL(aModulus);
    TBigPtr t2 = CopyBigL(*t1);
    t2->ModMulL(*t1, aModulus);
    TBigPtr t3 = CopyBigL(*t2);
    t3->ModMulL(*t1, aModulus);
    const CBigNumber* entries[4] = {nullptr, t1.get(), t2.get(), t3.get()};
    TBigPtr result = NewBigL(1);
    result->ModL(aModulus);
    for (TInt bit = (aExponent.BitLength() + 1) / 2 * 2 - 2; bit >= 0; bit -= 2) {
        const TInt digit = (aExponent.TestBit(bit + 1) ? 2 : 0) | (aExponent.TestBit(bit) ? 1 : 0);
        result->ModMulL(*result, aModulus);
        result->ModMulL(*result, aModulus);
        if (digit != 0)
            result->ModMulL(*entries[digit], aModulus);
    }
    Swap(*result);
}
