#include "montgomerycolumns.h"

#include "limbs.h"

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

} // namespace

CMontgomery::TMulFunction MontgomeryColumns::Select(TInt aLimbs, bool aSquare) noexcept
{
    switch (aLimbs) {
    case 8: return aSquare ? &SquareMont<8> : &MulMont<8>;
    case 16: return aSquare ? &SquareMont<16> : &MulMont<16>;
    case 32: return aSquare ? &SquareMont<32> : &MulMont<32>;
    case 64: return aSquare ? &SquareMont<64> : &MulMont<64>;
    default: return aSquare ? &SquareMont<0> : &MulMont<0>;
    }
}
