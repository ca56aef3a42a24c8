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

#endif

} // namespace

CMontgomery::TMulFunction MontgomeryAdx::Select(TInt aLimbs, bool aSquare) noexcept
{
#if defined(__x86_64__)
    static const bool available = HasBmi2AndAdx();
    // Rows of fewer than eight limbs gain nothing over the column code.
    if (available && aLimbs >= 8)
        return aSquare ? &SquareMontAdx : &MulMontAdx;
#else
    (void)aLimbs;
    (void)aSquare;
#endif
    return nullptr;
}
