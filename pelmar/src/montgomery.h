// Montgomery arithmetic modulo one odd number, and exponentiation on it.
#pragma once

#include "bignumber.h"

// The precomputed context of one odd modulus m. Internally it works in
// 64-bit limbs (two of the number's words each), R = 2^(64 * limbs).
class CMontgomery : public CKVBase
{
public:
    // Leaves KErrBigDivByZero for zero; the modulus must be odd.
    static CMontgomery* NewL(const CBigNumber& aModulus);
    ~CMontgomery() override;
    // Wipes and frees every value of the context.
    virtual void Clear() noexcept;
    void Release() override;

    // aBase^aExponent mod m into aResult (which may be aBase or aExponent).
    // Exponents longer than KPublicExponentBits are taken as secret: they
    // are processed in a fixed pattern of squarings and multiplications with
    // table reads that do not depend on the exponent's bits.
    void ExpL(const CBigNumber& aBase, const CBigNumber& aExponent, CBigNumber& aResult) const;

    // Public exponents (such as 65537) are short; secret ones never are.
    static constexpr TInt KPublicExponentBits = 64;

    using TMulFunction = void (*)(TUint64* aResult, const TUint64* aA, const TUint64* aB,
                                  const TUint64* aModulus, TUint64 aInverse, TInt aLimbs,
                                  TUint64* aScratch);

    // The limb form, for computations on secret values that must not go
    // through a division or the trimmed digits of a CBigNumber.
    TInt Limbs() const noexcept { return iLimbs; }
    const TUint64* ModulusLimbs() const noexcept { return iModulus; }
    // aBase^aExponent mod m for a secret exponent, into n limbs.
    void ExpSecretL(const CBigNumber& aBase, const CBigNumber& aExponent, TUint64* aResult) const;
    // aA * aB / R mod m, all of iLimbs limbs below m; aResult may alias an
    // input. aScratch has room for 2 * iLimbs + 2 limbs.
    void Multiply(TUint64* aResult, const TUint64* aA, const TUint64* aB,
                  TUint64* aScratch) const
    {
        (aA == aB ? iSquare : iMul)(aResult, aA, aB, iModulus, iInverse, iLimbs, aScratch);
    }
    // aValue (aCount limbs, of any size) * R mod m, the Montgomery form of
    // aValue mod m, by products alone: the time depends on aCount only.
    void ToFormL(const TUint64* aValue, TInt aCount, TUint64* aResult, TUint64* aScratch) const;
    // aValue / R, out of Montgomery form; aUnit is room for n limbs.
    void LeaveForm(TUint64* aValue, TUint64* aUnit, TUint64* aScratch) const;

private:
    CMontgomery() = default;
    void ConstructL(const CBigNumber& aModulus);
    // R^2 mod m by doublings and squarings, as m may be secret.
    void SquareRL(const CBigNumber& aModulus, TUint64* aResult) const;

    // R mod m, the Montgomery form of 1.
    void OneL(TUint64* aResult, TUint64* aScratch) const;
    // aBase is x in Montgomery form, aPlain x itself; aTable has room for
    // 2n limbs. The result is plain.
    void ExpShortL(TUint64* aResult, const TUint64* aBase, const TUint64* aPlain,
                   const CBigNumber& aExponent, TUint64* aTable, TUint64* aScratch) const;
    void ExpFixedWindowL(TUint64* aResult, const TUint64* aBase, const CBigNumber& aExponent,
                         TUint64* aScratch) const;

    TBigPtr iModulusNumber;
    TInt iLimbs = 0;
    TUint64* iModulus = nullptr;
    TUint64* iSquareR = nullptr; // R^2 mod m
    TUint64 iInverse = 0;        // -m^-1 mod 2^64
    TMulFunction iMul = nullptr;
    TMulFunction iSquare = nullptr;
};
