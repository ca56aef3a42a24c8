// 64-bit limbs: the working form of the hot loops. A number's 32-bit words
// are paired into limbs for the computation and split again afterwards.
#pragma once

#include <utility>

#include "bignumber.h"

__extension__ typedef unsigned __int128 TUint128;

// A zero-filled block of limbs, wiped when freed.
class TLimbs
{
public:
    explicit TLimbs(TInt aCount) : iCount(aCount), iData(new TUint64[std::size_t(aCount)]()) {}
    ~TLimbs() { FreeLimbs(iData, iCount); }
    TLimbs(const TLimbs&) = delete;
    TLimbs& operator=(const TLimbs&) = delete;
    TUint64* Get() const noexcept { return iData; }
    // The caller takes the block over.
    TUint64* Release() noexcept { return std::exchange(iData, nullptr); }

    static void FreeLimbs(TUint64*& aData, TInt aCount) noexcept
    {
        if (aData != nullptr)
            WipeMemory(aData, std::size_t(aCount) * sizeof(TUint64));
        delete[] aData;
        aData = nullptr;
    }

private:
    TInt iCount;
    TUint64* iData;
};

// The number's low 64 * aCount bits.
inline void ToLimbs(const CBigNumber& aNumber, TUint64* aLimbs, TInt aCount) noexcept
{
    for (TInt i = 0; i < aCount; ++i)
        aLimbs[i] = TUint64(aNumber.Word(2 * i)) | (TUint64(aNumber.Word(2 * i + 1)) << 32);
}

// aNumber takes the value of the limbs; on a leave it keeps its own.
inline void FromLimbsL(const TUint64* aLimbs, TInt aCount, CBigNumber& aNumber)
{
    TBigPtr number = NewBigL();
    number->ReserveL(2 * aCount);
    TUint32* words = number->MutableWords();
    for (TInt i = 0; i < aCount; ++i) {
        words[2 * i] = TUint32(aLimbs[i]);
        words[2 * i + 1] = TUint32(aLimbs[i] >> 32);
    }
    number->Normalize(2 * aCount);
    aNumber.Swap(*number);
}

// All ones when aA == aB, else zero, without a branch.
inline TUint64 EqualMask(TUint64 aA, TUint64 aB) noexcept
{
    const TUint64 diff = aA ^ aB;
    return TUint64(0) - (((diff | (TUint64(0) - diff)) >> 63) ^ 1);
}

// A Montgomery product leaves a value below 2m in aResult with aTop above it:
// subtract m once unless that borrows beyond aTop. Done by masks, so the
// time does not show which. aScratch (n limbs) serves when N = 0.
template <int N>
void SubtractModulusOnce(TUint64* aResult, TUint64 aTop, const TUint64* aM, TInt n,
                         TUint64* aScratch)
{
    TUint64 saved[N != 0 ? N : 1];
    TUint64* kept = N != 0 ? saved : aScratch;
    TUint64 borrow = 0;
    for (TInt j = 0; j < n; ++j) {
        kept[j] = aResult[j];
        const TUint128 d = TUint128(aResult[j]) - aM[j] - borrow;
        aResult[j] = TUint64(d);
        borrow = TUint64(d >> 64) & 1;
    }
    const TUint64 keep = EqualMask(borrow, aTop);
    for (TInt j = 0; j < n; ++j)
        aResult[j] = (aResult[j] & keep) | (kept[j] & ~keep);
}

// aResult = aResult + aAdd mod aM, both below aM, by masks alone. aScratch
// has room for n limbs.
inline void AddModulo(TUint64* aResult, const TUint64* aAdd, const TUint64* aM, TInt n,
                      TUint64* aScratch) noexcept
{
    TUint64 carry = 0;
    for (TInt j = 0; j < n; ++j) {
        const TUint128 s = TUint128(aResult[j]) + aAdd[j] + carry;
        aResult[j] = TUint64(s);
        carry = TUint64(s >> 64);
    }
    SubtractModulusOnce<0>(aResult, carry, aM, n, aScratch);
}

// aResult = aResult - aSubtract mod aM, both below aM: aM is added back
// under a mask when the difference borrows.
inline void SubtractModulo(TUint64* aResult, const TUint64* aSubtract, const TUint64* aM,
                           TInt n) noexcept
{
    TUint64 borrow = 0;
    for (TInt j = 0; j < n; ++j) {
        const TUint128 d = TUint128(aResult[j]) - aSubtract[j] - borrow;
        aResult[j] = TUint64(d);
        borrow = TUint64(d >> 64) & 1;
    }
    const TUint64 mask = TUint64(0) - borrow;
    TUint64 carry = 0;
    for (TInt j = 0; j < n; ++j) {
        const TUint128 s = TUint128(aResult[j]) + (aM[j] & mask) + carry;
        aResult[j] = TUint64(s);
        carry = TUint64(s >> 64);
    }
}

// aResult (aCountA + aCountB limbs) = aA * aB, every limb pair multiplied,
// zeros included, so the time tells nothing of the values.
inline void MultiplyFixed(TUint64* aResult, const TUint64* aA, TInt aCountA, const TUint64* aB,
                          TInt aCountB) noexcept
{
    for (TInt j = 0; j < aCountA + aCountB; ++j)
        aResult[j] = 0;
    for (TInt i = 0; i < aCountA; ++i) {
        TUint64 carry = 0;
        for (TInt j = 0; j < aCountB; ++j) {
            const TUint128 t = TUint128(aA[i]) * aB[j] + aResult[i + j] + carry;
            aResult[i + j] = TUint64(t);
            carry = TUint64(t >> 64);
        }
        aResult[i + aCountB] = carry;
    }
}
