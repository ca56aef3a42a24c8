#include "montgomeryadx.h"

#include <algorithm>

#include "limbs.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__)

bool HasBmi2AndAdx() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;
}

// aT[0..aCount) += aA[0..aCount) * aB; gives the limb carried out. The low
// halves go in on the CF chain and the high halves on the OF chain, so the
// two run side by side. The loop counts with lea and jrcxz, which leave
// both flags alone.
inline TUint64 MulAddRow(TUint64* aT, const TUint64* aA, TUint64 aB, TInt aCount) noexcept
{
    TUint64 blocks = TUint64(aCount) / 4;
    const TUint64 rest = TUint64(aCount) % 4;
    TUint64 high, low, next, word;
    asm volatile(
        "xorl %k[high], %k[high]\n\t"
        "jrcxz 3f\n"
        "1:\n\t"
        "mulxq (%[a]), %[low], %[next]\n\t"
        "movq (%[t]), %[word]\n\t"
        "adcxq %[low], %[word]\n\t"
        "adoxq %[high], %[word]\n\t"
        "movq %[word], (%[t])\n\t"
        "mulxq 8(%[a]), %[low], %[high]\n\t"
        "movq 8(%[t]), %[word]\n\t"
        "adcxq %[low], %[word]\n\t"
        "adoxq %[next], %[word]\n\t"
        "movq %[word], 8(%[t])\n\t"
        "mulxq 16(%[a]), %[low], %[next]\n\t"
        "movq 16(%[t]), %[word]\n\t"
        "adcxq %[low], %[word]\n\t"
        "adoxq %[high], %[word]\n\t"
        "movq %[word], 16(%[t])\n\t"
        "mulxq 24(%[a]), %[low], %[high]\n\t"
        "movq 24(%[t]), %[word]\n\t"
        "adcxq %[low], %[word]\n\t"
        "adoxq %[next], %[word]\n\t"
        "movq %[word], 24(%[t])\n\t"
        "leaq 32(%[a]), %[a]\n\t"
        "leaq 32(%[t]), %[t]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 3f\n\t"
        "jmp 1b\n"
        "3:\n\t"
        "movq %[rest], %%rcx\n\t"
        "jrcxz 5f\n"
        "4:\n\t"
        "mulxq (%[a]), %[low], %[next]\n\t"
        "movq (%[t]), %[word]\n\t"
        "adcxq %[low], %[word]\n\t"
        "adoxq %[high], %[word]\n\t"
        "movq %[word], (%[t])\n\t"
        "movq %[next], %[high]\n\t"
        "leaq 8(%[a]), %[a]\n\t"
        "leaq 8(%[t]), %[t]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 5f\n\t"
        "jmp 4b\n"
        "5:\n\t"
        "movl $0, %k[word]\n\t"
        "adcxq %[word], %[high]\n\t"
        "adoxq %[word], %[high]"
        : [high] "=&r"(high), [low] "=&r"(low), [next] "=&r"(next), [word] "=&r"(word),
          [a] "+r"(aA), [t] "+r"(aT), "+c"(blocks)
        : [rest] "r"(rest), "d"(aB)
        : "cc", "memory");
    return high;
}

// aProduct (2n limbs, the value below m * R) times R^-1 mod m into
// aResult. Each row clears one low limb; its carry goes into the limb
// above the row with a one-bit carry kept beside it.
void Reduce(TUint64* aResult, TUint64* aProduct, const TUint64* aM, TUint64 aInverse, TInt n)
{
    TUint64 carry = 0;
    for (TInt i = 0; i < n; ++i) {
        const TUint64 rowCarry = MulAddRow(aProduct + i, aM, aProduct[i] * aInverse, n);
        const TUint128 sum = TUint128(aProduct[i + n]) + rowCarry + carry;
        aProduct[i + n] = TUint64(sum);
        carry = TUint64(sum >> 64);
    }
    std::copy(aProduct + n, aProduct + 2 * n, aResult);
    // The low half is all zeros now and serves as the scratch.
    SubtractModulusOnce<0>(aResult, carry, aM, n, aProduct);
}

void MulMontAdx(TUint64* aResult, const TUint64* aA, const TUint64* aB, const TUint64* aM,
                TUint64 aInverse, TInt aLimbs, TUint64* aScratch)
{
    const TInt n = aLimbs;
    TUint64* product = aScratch;
    std::fill(product, product + 2 * n, TUint64(0));
    for (TInt i = 0; i < n; ++i)
        product[i + n] = MulAddRow(product + i, aA, aB[i], n);
    Reduce(aResult, product, aM, aInverse, n);
}

// Each product of two different limbs once, then all of them doubled and
// the squares of the limbs added: about half the products of a * a.
void SquareMontAdx(TUint64* aResult, const TUint64* aA, const TUint64* aUnused,
                   const TUint64* aM, TUint64 aInverse, TInt aLimbs, TUint64* aScratch)
{
    (void)aUnused;
    const TInt n = aLimbs;
    TUint64* product = aScratch;
    std::fill(product, product + 2 * n, TUint64(0));
    for (TInt i = 0; i + 1 < n; ++i)
        product[i + n] = MulAddRow(product + 2 * i + 1, aA + i + 1, aA[i], n - 1 - i);
    TUint64 shifted = 0; // the bit moved out of the limb below
    TUint64 carry = 0;
    for (TInt i = 0; i < 2 * n; i += 2) {
        const TUint64 low = product[i], high = product[i + 1];
        const TUint128 square = TUint128(aA[i / 2]) * aA[i / 2];
        TUint128 sum = TUint128((low << 1) | shifted) + TUint64(square) + carry;
        product[i] = TUint64(sum);
        sum = TUint128((high << 1) | (low >> 63)) + TUint64(square >> 64) + TUint64(sum >> 64);
        product[i + 1] = TUint64(sum);
        carry = TUint64(sum >> 64);
        shifted = high >> 63;
    }
    Reduce(aResult, product, aM, aInverse, n);
}

// The same products at sizes fixed at compile time, each row unrolled in
// full by the assembler and the product and its reduction interleaved row
// by row, so nothing but the loads and stores of the running sum and one
// counter per row surrounds the products. aScratch holds the running sum:
// its window moves up one limb per row instead of shifting the limbs.

// aCount steps of a row from byte .Lj on: t += x * rdx limb by limb, the
// low halves on the CF chain and the high halves on the OF chain; the
// row's carry limb ends in high.
#define PTT_MULX_STEPS(x, aCount)                                                                 \
    ".rept " aCount "\n\t"                                                                        \
    "mulxq .Lj(" x "), %[low], %[next]\n\t"                                                       \
    "adcxq .Lj(%[t]), %[low]\n\t"                                                                 \
    "adoxq %[high], %[low]\n\t"                                                                   \
    "movq %[low], .Lj(%[t])\n\t"                                                                  \
    "movq %[next], %[high]\n\t"                                                                   \
    ".set .Lj, .Lj+8\n\t"                                                                         \
    ".endr\n\t"                                                                                   \
    "movl $0, %k[low]\n\t"                                                                        \
    "adcxq %[low], %[high]\n\t"                                                                   \
    "adoxq %[low], %[high]\n\t"

// t[0..N) += x[0..N) * rdx; the carry limb ends in high. t[0] is not read
// but taken from keep (and only kept with aFirst), so a row can start on
// the limb the row before made without waiting for it to reach memory;
// aSecond may keep t[1] for the next row the same way.
#define PTT_MULX_ROW(x, aFirst, aSecond)                                                          \
    "xorl %k[high], %k[high]\n\t"                                                                 \
    "mulxq (" x "), %[low], %[high]\n\t"                                                          \
    "adcxq %[keep], %[low]\n\t"                                                                   \
    aFirst                                                                                        \
    "mulxq 8(" x "), %[low], %[next]\n\t"                                                         \
    "adcxq 8(%[t]), %[low]\n\t"                                                                   \
    "adoxq %[high], %[low]\n\t"                                                                   \
    "movq %[low], 8(%[t])\n\t"                                                                    \
    aSecond                                                                                       \
    "movq %[next], %[high]\n\t"                                                                   \
    ".set .Lj, 16\n\t"                                                                            \
    PTT_MULX_STEPS(x, "%c[n]-2")

// t[0..2 * aPairs) = 0; a call to memset would cost more than the stores.
#define PTT_MULX_ZERO(aPairs)                                                                     \
    "pxor %%xmm0, %%xmm0\n\t"                                                                     \
    ".set .Lj, 0\n\t"                                                                             \
    ".rept " aPairs "\n\t"                                                                        \
    "movdqu %%xmm0, .Lj(%[t])\n\t"                                                                \
    ".set .Lj, .Lj+16\n\t"                                                                        \
    ".endr\n\t"

// r = t - m unless that borrows beyond top (t with top above it is below
// 2m); the choice by cmov, so the time does not show it.
#define PTT_MULX_SUBTRACT                                                                         \
    "movq (%[t]), %[low]\n\t"                                                                     \
    "subq (%[m]), %[low]\n\t"                                                                     \
    "movq %[low], (%[r])\n\t"                                                                     \
    ".set .Lj, 8\n\t"                                                                             \
    ".rept %c[n]-1\n\t"                                                                           \
    "movq .Lj(%[t]), %[low]\n\t"                                                                  \
    "sbbq .Lj(%[m]), %[low]\n\t"                                                                  \
    "movq %[low], .Lj(%[r])\n\t"                                                                  \
    ".set .Lj, .Lj+8\n\t"                                                                         \
    ".endr\n\t"                                                                                   \
    "sbbq $0, %[top]\n\t"                                                                         \
    ".set .Lj, 0\n\t"                                                                             \
    ".rept %c[n]\n\t"                                                                             \
    "movq .Lj(%[r]), %[low]\n\t"                                                                  \
    "cmovcq .Lj(%[t]), %[low]\n\t"                                                                \
    "movq %[low], .Lj(%[r])\n\t"                                                                  \
    ".set .Lj, .Lj+8\n\t"                                                                         \
    ".endr\n\t"

template <int N>
void MulMontRows(TUint64* aResult, const TUint64* aA, const TUint64* aB, const TUint64* aM,
                 TUint64 aInverse, TInt /*aLimbs*/, TUint64* aScratch)
{
    static_assert(N % 2 == 0, "rows of limb pairs");
    TUint64* t = aScratch;
    TUint64 rows = N;
    TUint64 low, next, high, top, carry, u, keep;
    asm volatile(
        PTT_MULX_ZERO("%c[n]/2")
        "xorl %k[top], %k[top]\n\t"
        "xorl %k[keep], %k[keep]\n"
        "1:\n\t"
        "movq (%[b]), %%rdx\n\t"
        // The row's reduction factor from its lowest limb, ahead of the row.
        "movq (%[a]), %[u]\n\t"
        "imulq %%rdx, %[u]\n\t"
        "addq %[keep], %[u]\n\t"
        "imulq %[inverse], %[u]\n\t"
        PTT_MULX_ROW("%[a]", "movq %[low], %[keep]\n\t", "")
        "xorl %k[carry], %k[carry]\n\t"
        "addq %[high], %[top]\n\t"
        "adcq $0, %[carry]\n\t"
        "movq %[u], %%rdx\n\t"
        PTT_MULX_ROW("%[m]", "", "movq %[low], %[keep]\n\t")
        "addq %[high], %[top]\n\t"
        "adcq $0, %[carry]\n\t"
        "movq %[top], %c[bytes](%[t])\n\t"
        "movq %[carry], %[top]\n\t"
        "leaq 8(%[t]), %[t]\n\t"
        "leaq 8(%[b]), %[b]\n\t"
        "decq %[rows]\n\t"
        "jnz 1b\n\t"
        PTT_MULX_SUBTRACT
        : [low] "=&r"(low), [next] "=&r"(next), [high] "=&r"(high), [top] "=&r"(top),
          [carry] "=&r"(carry), [u] "=&r"(u), [keep] "=&r"(keep), [t] "+r"(t), [b] "+r"(aB),
          [rows] "+m"(rows)
        : [a] "r"(aA), [m] "r"(aM), [r] "r"(aResult), [inverse] "m"(aInverse), [n] "i"(N),
          [bytes] "i"(8 * N)
        : "rdx", "xmm0", "cc", "memory");
}

// The cross products a[i] * a[j], i < j, of aCount limbs from a[aFrom] on,
// added into t from t[2 * aFrom] on: the triangle above the diagonal, every
// row unrolled. A row's carry goes into a limb no earlier row reached.
#define PTT_MULX_TRIANGLE(aCount, aFrom)                                                          \
    ".set .Li, 0\n\t"                                                                             \
    ".rept " aCount "-1\n\t"                                                                      \
    "movq 8*(" aFrom "+.Li)(%[a]), %%rdx\n\t"                                                     \
    "xorl %k[high], %k[high]\n\t"                                                                 \
    ".set .Lj, .Li+1\n\t"                                                                         \
    ".rept " aCount "-1-.Li\n\t"                                                                  \
    "mulxq 8*(" aFrom "+.Lj)(%[a]), %[low], %[next]\n\t"                                          \
    "adcxq 8*(2*" aFrom "+.Li+.Lj)(%[t]), %[low]\n\t"                                             \
    "adoxq %[high], %[low]\n\t"                                                                   \
    "movq %[low], 8*(2*" aFrom "+.Li+.Lj)(%[t])\n\t"                                              \
    "movq %[next], %[high]\n\t"                                                                   \
    ".set .Lj, .Lj+1\n\t"                                                                         \
    ".endr\n\t"                                                                                   \
    "movl $0, %k[low]\n\t"                                                                        \
    "adcxq %[low], %[high]\n\t"                                                                   \
    "adoxq %[low], %[high]\n\t"                                                                   \
    "movq %[high], 8*(2*" aFrom "+.Li+" aCount ")(%[t])\n\t"                                      \
    ".set .Li, .Li+1\n\t"                                                                         \
    ".endr\n\t"

// The cross products of the low half of a[0, 2h) by its high half, added
// into t[h, 4h), row by row with each row's carry bit added to the next
// row's top limb and the last one carried through to the end.
#define PTT_MULX_HALVES(aHalf)                                                                    \
    "leaq 8*" aHalf "(%[t]), %[t]\n\t"                                                            \
    "leaq 8*" aHalf "(%[a]), %[keep]\n\t"                                                         \
    "movq $" aHalf ", %[rows]\n\t"                                                                \
    "xorl %k[top], %k[top]\n"                                                                     \
    "2:\n\t"                                                                                      \
    "movq (%[keep]), %%rdx\n\t"                                                                   \
    "xorl %k[high], %k[high]\n\t"                                                                 \
    ".set .Lj, 0\n\t"                                                                             \
    PTT_MULX_STEPS("%[a]", aHalf)                                                                 \
    "xorl %k[carry], %k[carry]\n\t"                                                               \
    "addq %[high], 8*" aHalf "(%[t])\n\t"                                                         \
    "adcq $0, %[carry]\n\t"                                                                       \
    "addq %[top], 8*" aHalf "(%[t])\n\t"                                                          \
    "adcq $0, %[carry]\n\t"                                                                       \
    "movq %[carry], %[top]\n\t"                                                                   \
    "leaq 8(%[t]), %[t]\n\t"                                                                      \
    "leaq 8(%[keep]), %[keep]\n\t"                                                                \
    "decq %[rows]\n\t"                                                                            \
    "jnz 2b\n\t"                                                                                  \
    "addq %[top], 8*" aHalf "(%[t])\n\t"                                                          \
    ".set .Lj, 8*" aHalf "+8\n\t"                                                                 \
    ".rept " aHalf "-1\n\t"                                                                       \
    "adcq $0, .Lj(%[t])\n\t"                                                                      \
    ".set .Lj, .Lj+8\n\t"                                                                         \
    ".endr\n\t"                                                                                   \
    "leaq -16*" aHalf "(%[t]), %[t]\n\t"

// The cross products once, doubled with the squares of the limbs added on
// the other carry chain, then reduced row by row as the product's rows are.
// Up to 24 limbs the cross products are one triangle; above, its code would
// outgrow the instruction cache, and they are the triangles of 16-limb
// blocks and the rectangles between blocks, halves of 32 and of 64 limbs.
template <int N>
void SquareMontRows(TUint64* aResult, const TUint64* aA, const TUint64* /*aUnused*/,
                    const TUint64* aM, TUint64 aInverse, TInt /*aLimbs*/, TUint64* aScratch)
{
    TUint64* t = aScratch;
    const TUint64* a = aA;
    TUint64 rows = N;
    TUint64 low, next, high, top, carry, keep;
#define PTT_MULX_SQUARE_REST                                                                      \
    "xorl %k[low], %k[low]\n\t"                                                                   \
    ".set .Li, 0\n\t"                                                                             \
    ".rept %c[n]\n\t"                                                                             \
    "movq 8*.Li(%[a]), %%rdx\n\t"                                                                 \
    "mulxq %%rdx, %[low], %[next]\n\t"                                                            \
    "movq 16*.Li(%[t]), %[high]\n\t"                                                              \
    "adcxq %[high], %[high]\n\t"                                                                  \
    "adoxq %[low], %[high]\n\t"                                                                   \
    "movq %[high], 16*.Li(%[t])\n\t"                                                              \
    "movq 16*.Li+8(%[t]), %[high]\n\t"                                                            \
    "adcxq %[high], %[high]\n\t"                                                                  \
    "adoxq %[next], %[high]\n\t"                                                                  \
    "movq %[high], 16*.Li+8(%[t])\n\t"                                                            \
    ".set .Li, .Li+1\n\t"                                                                         \
    ".endr\n\t"                                                                                   \
    "movq $%c[n], %[rows]\n\t"                                                                    \
    "xorl %k[top], %k[top]\n\t"                                                                   \
    "movq (%[t]), %[keep]\n"                                                                      \
    "1:\n\t"                                                                                      \
    "movq %[keep], %%rdx\n\t"                                                                     \
    "imulq %[inverse], %%rdx\n\t"                                                                 \
    PTT_MULX_ROW("%[m]", "", "movq %[low], %[keep]\n\t")                                          \
    "xorl %k[carry], %k[carry]\n\t"                                                               \
    "addq %[high], %c[bytes](%[t])\n\t"                                                           \
    "adcq $0, %[carry]\n\t"                                                                       \
    "addq %[top], %c[bytes](%[t])\n\t"                                                            \
    "adcq $0, %[carry]\n\t"                                                                       \
    "movq %[carry], %[top]\n\t"                                                                   \
    "leaq 8(%[t]), %[t]\n\t"                                                                      \
    "decq %[rows]\n\t"                                                                            \
    "jnz 1b\n\t"                                                                                  \
    PTT_MULX_SUBTRACT
#define PTT_MULX_SQUARE_OPERANDS_AND(...)                                                         \
    : [low] "=&r"(low), [next] "=&r"(next), [high] "=&r"(high), [top] "=&r"(top),                 \
      [carry] "=&r"(carry), [keep] "=&r"(keep), [t] "+r"(t), [a] "+r"(a),                         \
      [rows] "+m"(rows) __VA_ARGS__                                                               \
    : [m] "r"(aM), [r] "r"(aResult), [inverse] "m"(aInverse), [n] "i"(N), [bytes] "i"(8 * N)      \
    : "rdx", "xmm0", "cc", "memory"
#define PTT_MULX_SQUARE_OPERANDS PTT_MULX_SQUARE_OPERANDS_AND()
    if constexpr (N <= 24) {
        asm volatile(PTT_MULX_ZERO("%c[n]") PTT_MULX_TRIANGLE("%c[n]", "0")
                         PTT_MULX_SQUARE_REST PTT_MULX_SQUARE_OPERANDS);
    } else if constexpr (N == 32) {
        asm volatile(PTT_MULX_ZERO("%c[n]") PTT_MULX_TRIANGLE("16", "0")
                         PTT_MULX_TRIANGLE("16", "16") PTT_MULX_HALVES("16")
                             PTT_MULX_SQUARE_REST PTT_MULX_SQUARE_OPERANDS);
    } else {
        static_assert(N == 64, "blocks of 16 limbs in halves of 32");
        TUint64 blocks = 4;
        asm volatile(PTT_MULX_ZERO("%c[n]")
                     // One copy of the block's triangle, run for each block.
                     "3:\n\t"
                     PTT_MULX_TRIANGLE("16", "0")
                     "leaq 128(%[a]), %[a]\n\t"
                     "leaq 256(%[t]), %[t]\n\t"
                     "decq %[blocks]\n\t"
                     "jnz 3b\n\t"
                     "leaq -512(%[a]), %[a]\n\t"
                     "leaq -1024(%[t]), %[t]\n\t"
                     PTT_MULX_HALVES("16")
                     "leaq 256(%[a]), %[a]\n\t"
                     "leaq 512(%[t]), %[t]\n\t"
                     PTT_MULX_HALVES("16")
                     "leaq -256(%[a]), %[a]\n\t"
                     "leaq -512(%[t]), %[t]\n\t"
                     PTT_MULX_HALVES("32")
                     PTT_MULX_SQUARE_REST PTT_MULX_SQUARE_OPERANDS_AND(, [blocks] "+m"(blocks)));
    }
#undef PTT_MULX_SQUARE_REST
#undef PTT_MULX_SQUARE_OPERANDS
#undef PTT_MULX_SQUARE_OPERANDS_AND
}

#undef PTT_MULX_STEPS
#undef PTT_MULX_ROW
#undef PTT_MULX_SUBTRACT
#undef PTT_MULX_ZERO
#undef PTT_MULX_TRIANGLE
#undef PTT_MULX_HALVES

#endif

} // namespace

CMontgomery::TMulFunction MontgomeryAdx::Select(TInt aLimbs, bool aSquare) noexcept
{
#if defined(__x86_64__)
    static const bool available = HasBmi2AndAdx();
    if (!available)
        return nullptr;
    switch (aLimbs) {
    case 8: return aSquare ? &SquareMontRows<8> : &MulMontRows<8>;
    case 16: return aSquare ? &SquareMontRows<16> : &MulMontRows<16>;
    case 24: return aSquare ? &SquareMontRows<24> : &MulMontRows<24>;
    case 32: return aSquare ? &SquareMontRows<32> : &MulMontRows<32>;
    // 48 limbs have no blocks of the square's; the product's rows square
    // faster than the square's loops there.
    case 48: return &MulMontRows<48>;
    case 64: return aSquare ? &SquareMontRows<64> : &MulMontRows<64>;
    default: break;
    }
    // Rows of fewer than eight limbs gain nothing over the column code.
    if (aLimbs >= 8)
        return aSquare ? &SquareMontAdx : &MulMontAdx;
#else
    (void)aLimbs;
    (void)aSquare;
#endif
    return nullptr;
}
