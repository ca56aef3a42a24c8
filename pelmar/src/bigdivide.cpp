// Division and the algorithms built on it: remainders, gcd, inverses.
#include <algorithm>
#include <bit>

#include "bignumber.h"
#include "kvcommon/leave.h"

namespace {

// A number whose words the caller fills, sized for aWords.
TBigPtr NewRoomL(TInt aWords)
{
    TBigPtr number = NewBigL();
    number->ReserveL(aWords);
    return number;
}

} // namespace

void CBigNumber::DivideL(const CBigNumber& aDividend, const CBigNumber& aDivisor,
                         CBigNumber* aQuotient, CBigNumber* aRemainder)
{
    if (aDivisor.IsZero())
        User::Leave(KErrBigDivByZero);
    const TInt n = aDivisor.WordCount();
    const TInt total = aDividend.WordCount();
    if (aDividend.Compare(aDivisor) < 0) {
        if (aRemainder != nullptr)
            aRemainder->AssignL(aDividend);
        if (aQuotient != nullptr)
            aQuotient->SetWordL(0);
        return;
    }
    const TInt m = total - n;
    TBigPtr quotient = NewRoomL(m + 1);
    TBigPtr remainder = NewRoomL(n + 1);
    TUint32* q = quotient->MutableWords();
    const TUint32* a = aDividend.Words();
    if (n == 1) {
        const TUint64 divisor = aDivisor.Words()[0];
        TUint64 rest = 0;
        for (TInt i = total - 1; i >= 0; --i) {
            const TUint64 current = (rest << 32) | a[i];
            q[i] = TUint32(current / divisor);
            rest = current % divisor;
        }
        remainder->MutableWords()[0] = TUint32(rest);
    } else {
        // Knuth's algorithm D on a divisor shifted until its top bit is set,
        // so that each estimated quotient digit is at most two too large.
        const TInt shift = std::countl_zero(aDivisor.Words()[n - 1]);
        TBigPtr scaledDividend = NewRoomL(total + 1);
        TBigPtr scaledDivisor = NewRoomL(n);
        TUint32* u = scaledDividend->MutableWords();
        TUint32* v = scaledDivisor->MutableWords();
        const TUint32* d = aDivisor.Words();
        for (TInt i = n - 1; i > 0; --i)
            v[i] = TUint32((TUint64(d[i]) << shift) | (TUint64(d[i - 1]) << shift >> 32));
        v[0] = d[0] << shift;
        u[total] = TUint32(TUint64(a[total - 1]) << shift >> 32);
        for (TInt i = total - 1; i > 0; --i)
            u[i] = TUint32((TUint64(a[i]) << shift) | (TUint64(a[i - 1]) << shift >> 32));
        u[0] = a[0] << shift;

        const TUint64 top = v[n - 1];
        const TUint64 next = v[n - 2];
        for (TInt j = m; j >= 0; --j) {
            const TUint64 numerator = (TUint64(u[j + n]) << 32) | u[j + n - 1];
            TUint64 qhat = numerator / top;
            TUint64 rhat = numerator % top;
            while (qhat > 0xFFFFFFFFu || qhat * next > ((rhat << 32) | u[j + n - 2])) {
                --qhat;
                rhat += top;
                if (rhat > 0xFFFFFFFFu)
                    break;
            }
            // u[j .. j+n] -= qhat * v
            TUint64 carry = 0;
            TInt64 borrow = 0;
            for (TInt i = 0; i < n; ++i) {
                const TUint64 product = qhat * v[i] + carry;
                carry = product >> 32;
                const TInt64 diff = TInt64(u[i + j]) - TInt64(product & 0xFFFFFFFFu) - borrow;
                u[i + j] = TUint32(diff);
                borrow = diff < 0 ? 1 : 0;
            }
            const TInt64 diff = TInt64(u[j + n]) - TInt64(carry) - borrow;
            u[j + n] = TUint32(diff);
            if (diff < 0) {
                // The estimate was one too large: add the divisor back.
                --qhat;
                TUint64 sum = 0;
                for (TInt i = 0; i < n; ++i) {
                    sum += TUint64(u[i + j]) + v[i];
                    u[i + j] = TUint32(sum);
                    sum >>= 32;
                }
                u[j + n] = TUint32(u[j + n] + sum);
            }
            q[j] = TUint32(qhat);
        }
        TUint32* r = remainder->MutableWords();
        for (TInt i = 0; i < n; ++i)
            r[i] = TUint32((TUint64(u[i]) | (TUint64(u[i + 1]) << 32)) >> shift);
    }
    quotient->Normalize(m + 1);
    remainder->Normalize(n + 1);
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
