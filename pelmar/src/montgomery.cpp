#include "montgomery.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kvcommon/leave.h"
#include "limbs.h"
#include "montgomeryadx.h"
#include "montgomerycolumns.h"

namespace {

// -aValue^-1 mod 2^64 for odd aValue, by Newton's iteration.
TUint64 NegatedInverse(TUint64 aValue) noexcept
{
    TUint64 inverse = aValue; // correct to 3 bits for any odd value
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - aValue * inverse;
    return TUint64(0) - inverse;
}

// The rows of mulx where the processor has them; else the column code.
CMontgomery::TMulFunction SelectMul(TInt aLimbs, bool aSquare) noexcept
{
    if (const CMontgomery::TMulFunction adx = MontgomeryAdx::Select(aLimbs, aSquare))
        return adx;
    return MontgomeryColumns::Select(aLimbs, aSquare);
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
    iModulusNumber = CopyBigL(aModulus);
    iLimbs = limbs;
    iModulus = modulus.Release();
    iInverse = NegatedInverse(iModulus[0]);
    iMul = SelectMul(limbs, false);
    iSquare = SelectMul(limbs, true);
    SquareRL(aModulus, squareR.Get());
    iSquareR = squareR.Release();
}

void CMontgomery::SquareRL(const CBigNumber& aModulus, TUint64* aResult) const
{
    const TInt n = iLimbs;
    if (n == 1) {
        // A one-limb modulus guards no secret worth a fixed time.
        const TUint64 m = iModulus[0];
        const TUint64 r = TUint64((TUint128(1) << 64) % m);
        aResult[0] = TUint64(TUint128(r) * r % m);
        return;
    }
    // 2^(bits - 1) is below m; doublings reduced by mask take it to R * 2^k,
    // and j squarings to R * 2^(k * 2^j) = R^2, where 64n = k * 2^j.
    TInt k = 64 * n;
    TInt j = 0;
    for (; k % 2 == 0; k /= 2)
        ++j;
    const TInt bits = aModulus.BitLength();
    TLimbs work(3 * n + 2);
    TUint64* scratch = work.Get();
    TUint64* kept = scratch + 2 * n + 2;
    std::fill(aResult, aResult + n, TUint64(0));
    aResult[(bits - 1) / 64] = TUint64(1) << ((bits - 1) % 64);
    for (TInt power = bits - 1; power < 64 * n + k; ++power) {
        TUint64 top = 0;
        for (TInt i = 0; i < n; ++i) {
            const TUint64 word = aResult[i];
            aResult[i] = (word << 1) | top;
            top = word >> 63;
        }
        SubtractModulusOnce<0>(aResult, top, iModulus, n, kept);
    }
    for (TInt s = 0; s < j; ++s)
        Multiply(aResult, aResult, aResult, scratch);
}

void CMontgomery::ToFormL(const TUint64* aValue, TInt aCount, TUint64* aResult,
                          TUint64* aScratch) const
{
    const TInt n = iLimbs;
    if (n == 1) {
        const TUint64 m = iModulus[0];
        TUint128 value = 0;
        for (TInt i = aCount - 1; i >= 0; --i)
            value = ((value << 64) | aValue[i]) % m;
        aResult[0] = TUint64((value << 64) % m);
        return;
    }
    // Horner's rule on chunks of n - 1 limbs, each below m as the products
    // need: V' = V * B + chunk with B = 2^(64 (n - 1)).
    const TInt width = n - 1;
    TLimbs work(3 * n);
    TUint64* chunk = work.Get();
    TUint64* shift = chunk + n;
    TUint64* kept = shift + n;
    chunk[width] = 1;
    Multiply(shift, chunk, iSquareR, aScratch); // B * R
    std::fill(aResult, aResult + n, TUint64(0));
    for (TInt start = (std::max(aCount, 1) - 1) / width * width; start >= 0; start -= width) {
        Multiply(aResult, aResult, shift, aScratch);
        for (TInt i = 0; i < n; ++i)
            chunk[i] = i < width && start + i < aCount ? aValue[start + i] : 0;
        Multiply(chunk, chunk, iSquareR, aScratch);
        AddModulo(aResult, chunk, iModulus, n, kept);
    }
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
    if (aExponent.BitLength() > KPublicExponentBits) {
        TLimbs result(n);
        ExpSecretL(aBase, aExponent, result.Get());
        FromLimbsL(result.Get(), n, aResult);
        return;
    }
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
    ExpShortL(result, base, plain, aExponent, table, scratch);
    FromLimbsL(result, n, aResult);
}

void CMontgomery::ExpSecretL(const CBigNumber& aBase, const CBigNumber& aExponent,
                             TUint64* aResult) const
{
    const TInt n = iLimbs;
    // The base is reduced by products, not by a division by m.
    const TInt count = (aBase.WordCount() + 1) / 2;
    TLimbs plain(std::max(count, 1));
    ToLimbs(aBase, plain.Get(), count);
    TLimbs work(3 * n + 2);
    TUint64* scratch = work.Get();
    TUint64* base = scratch + 2 * n + 2;
    ToFormL(plain.Get(), count, base, scratch);
    ExpFixedWindowL(aResult, base, aExponent, scratch);
    LeaveForm(aResult, base, scratch);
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
