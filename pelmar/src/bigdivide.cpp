// Division and the algorithms built on it: remainders, gcd, inverses.
#include <algorithm>
#include <bit>

#include "bignumber.h"
#include "limbs.h"
#include "kvcommon/leave.h"


namespace {

// Knuth's algorithm D on 64-bit limbs: aU (aUCount + 1 limbs, the last one
// zero) by aV (aVCount >= 2 limbs, already shifted so that its top bit is
// set). The quotient goes to aQ (aUCount - aVCount + 1 limbs); aU is left
// holding the shifted remainder.
void DivideLimbs(TUint64* aU, TInt aUCount, const TUint64* aV, TInt aVCount, TUint64* aQ) noexcept
{
    const TInt n = aVCount;
    const TUint64 top = aV[n - 1];
    const TUint64 next = aV[n - 2];
    for (TInt j = aUCount - n; j >= 0; --j) {
        const TUint128 numerator = (TUint128(aU[j + n]) << 64) | aU[j + n - 1];
        TUint128 qhat = numerator / top;
        TUint128 rhat = numerator % top;
        // Each estimate is at most two too large; this takes off all but
        // (rarely) one, which the add-back below takes off.
        while (qhat >> 64 != 0 || qhat * next > ((rhat << 64) | aU[j + n - 2])) {
            --qhat;
            rhat += top;
            if (rhat >> 64 != 0)
                break;
        }
        TUint64 carry = 0;
        TUint64 borrow = 0;
        for (TInt i = 0; i < n; ++i) {
            const TUint128 product = qhat * aV[i] + carry;
            carry = TUint64(product >> 64);
            const TUint128 difference = TUint128(aU[i + j]) - TUint64(product) - borrow;
            aU[i + j] = TUint64(difference);
            borrow = TUint64(difference >> 127);
        }
        const TUint128 difference = TUint128(aU[j + n]) - carry - borrow;
        aU[j + n] = TUint64(difference);
        if (difference >> 127 != 0) {
            --qhat;
            TUint64 sum = 0;
            for (TInt i = 0; i < n; ++i) {
                const TUint128 total = TUint128(aU[i + j]) + aV[i] + sum;
                aU[i + j] = TUint64(total);
                sum = TUint64(total >> 64);
            }
            aU[j + n] += sum;
        }
        aQ[j] = TUint64(qhat);
    }
}

// aIn (aCount + 1 limbs) shifted left by aShift < 64 bits into aOut.
void ShiftLimbsLeft(const TUint64* aIn, TInt aCount, TInt aShift, TUint64* aOut) noexcept
{
    TUint64 carry = 0;
    for (TInt i = 0; i < aCount; ++i) {
        aOut[i] = (aIn[i] << aShift) | carry;
        carry = aShift != 0 ? aIn[i] >> (64 - aShift) : 0;
    }
    aOut[aCount] = carry;
}

} // namespace

void CBigNumber::DivideL(const CBigNumber& aDividend, const CBigNumber& aDivisor,
                         CBigNumber* aQuotient, CBigNumber* aRemainder)
{
    if (aDivisor.IsZero())
        User::Leave(KErrBigDivByZero);
    if (aDividend.Compare(aDivisor) < 0) {
        if (aRemainder != nullptr)
            aRemainder->AssignL(aDividend);
        if (aQuotient != nullptr)
            aQuotient->SetWordL(0);
        return;
    }
    const TInt uCount = (aDividend.WordCount() + 1) / 2;
    const TInt vCount = (aDivisor.WordCount() + 1) / 2;
    TLimbs u(uCount + 1);
    TLimbs q(uCount - vCount + 1);
    TLimbs r(vCount);
    ToLimbs(aDividend, u.Get(), uCount);
    if (vCount == 1) {
        const TUint64 divisor = TUint64(aDivisor.Word(0)) | (TUint64(aDivisor.Word(1)) << 32);
        TUint64 rest = 0;
        for (TInt i = uCount - 1; i >= 0; --i) {
            const TUint128 current = (TUint128(rest) << 64) | u.Get()[i];
            q.Get()[i] = TUint64(current / divisor);
            rest = TUint64(current % divisor);
        }
        r.Get()[0] = rest;
    } else {
        // Shift both until the divisor's top bit is set, so that each
        // estimated quotient limb is close.
        TLimbs divisor(vCount + 1);
        ToLimbs(aDivisor, divisor.Get(), vCount);
        const TInt shift = std::countl_zero(divisor.Get()[vCount - 1]);
        TLimbs v(vCount + 1);
        ShiftLimbsLeft(divisor.Get(), vCount, shift, v.Get());
        TLimbs scaled(uCount + 1);
        ShiftLimbsLeft(u.Get(), uCount, shift, scaled.Get());
        DivideLimbs(scaled.Get(), uCount, v.Get(), vCount, q.Get());
        const TUint64* rest = scaled.Get();
        for (TInt i = 0; i < vCount; ++i)
            r.Get()[i] = shift != 0 ? (rest[i] >> shift) | (rest[i + 1] << (64 - shift)) : rest[i];
    }
    TBigPtr quotient = NewBigL();
    FromLimbsL(q.Get(), uCount - vCount + 1, *quotient);
    TBigPtr remainder = NewBigL();
    FromLimbsL(r.Get(), vCount, *remainder);
    if (aQuotient != nullptr)
        aQuotient->Swap(*quotient);
    if (aRemainder != nullptr)
        aRemainder->Swap(*remainder);
}

void CBigNumber::ModL(const CBigNumber& aModulus)
{
    DivideL(*this, aModulus, nullptr, this);
}

void CBigNumber::DivideByL(const CBigNumber& aDivisor)
{
    DivideL(*this, aDivisor, this, nullptr);
}

TUint32 CBigNumber::ModSmallL(TUint32 aValue) const
{
    const TUint32 v = aValue & 0xFFFFu;
    if (v == 0)
        User::Leave(KErrBigDivByZero);
    // Each word is taken in 16-bit halves with the running weight of
    // 2^16k mod v, so no intermediate exceeds 32 bits.
    TUint32 weight = 1 % v;
    const TUint32 step = (1u << 16) % v;
    TUint32 sum = 0;
    for (TInt i = 0; i < iUsed; ++i) {
        const TUint32 halves[2] = {iWords[i] & 0xFFFFu, iWords[i] >> 16};
        for (TUint32 half : halves) {
            sum = (sum + (half % v) * weight) % v;
            weight = (weight * step) % v;
        }
    }
    return sum;
}

void CBigNumber::GcdL(const CBigNumber& aOther)
{
    TBigPtr x = CopyBigL(Compare(aOther) >= 0 ? *this : aOther);
    TBigPtr y = CopyBigL(Compare(aOther) >= 0 ? aOther : *this);
    while (!y->IsZero()) {
        x->ModL(*y);
        x->Swap(*y);
    }
    Swap(*x);
}

void CBigNumber::ModInverseL(const CBigNumber& aModulus)
{
    if (aModulus.IsZero())
        User::Leave(KErrBigDivByZero);
    // Extended Euclid on unsigned numbers: the coefficients alternate in
    // sign, so only their magnitudes and the sign of the last are kept.
    TBigPtr x = CopyBigL(*this);
    TBigPtr y = CopyBigL(aModulus);
    TBigPtr previous = NewBigL(1);
    TBigPtr current = NewBigL(0);
    TBigPtr quotient = NewBigL();
    TBigPtr remainder = NewBigL();
    bool positive = true;
    while (!y->IsZero()) {
        DivideL(*x, *y, quotient.get(), remainder.get());
        quotient->MultiplyL(*current);
        quotient->AddL(*previous);
        previous->Swap(*current);
        current->Swap(*quotient);
        x->Swap(*y);
        y->Swap(*remainder);
        positive = !positive;
    }
    previous->ModL(aModulus);
    if (!positive && !previous->IsZero()) {
        TBigPtr result = CopyBigL(aModulus);
        result->SubtractL(*previous);
        previous->Swap(*result);
    }
    Swap(*previous);
}

void CBigNumber::ModMulL(const CBigNumber& aFactor, const CBigNumber& aModulus)
{
    if (aModulus.IsZero())
        User::Leave(KErrBigDivByZero);
    TBigPtr product = CopyBigL(*this);
    product->MultiplyL(aFactor);
    product->ModL(aModulus);
    Swap(*product);
}
