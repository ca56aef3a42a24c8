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
