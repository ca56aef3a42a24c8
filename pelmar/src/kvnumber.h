// The number interface through which the key classes compute, and its one
// implementation over CInteger.
#pragma once

#include "integer.h"

class CMontgomery;

class CKVNumber : public CKVBase
{
public:
    virtual TInt BitLength() const = 0;
    // (bit length + 7) / 8
    virtual TInt ByteLength() const = 0;
    virtual CKVNumber& AddWordL(TUint32 aWord) = 0;
    virtual CKVNumber& AddL(const CKVNumber& aOther) = 0;
    virtual bool IsLessWord(TUint32 aWord) const = 0;
    virtual bool IsLess(const CKVNumber& aOther) const = 0;
    virtual bool IsGreaterWord(TUint32 aWord) const = 0;
    virtual bool IsGreater(const CKVNumber& aOther) const = 0;
    virtual bool IsGreaterOrEqualWord(TUint32 aWord) const = 0;
    virtual bool IsGreaterOrEqual(const CKVNumber& aOther) const = 0;
    virtual CKVNumber& MultiplyL(const CKVNumber& aOther) = 0;
    // The subtractions leave KErrBigNegative, the number then being zero,
    // when the result would be negative.
    virtual CKVNumber& SubtractWordL(TUint32 aWord) = 0;
    virtual CKVNumber& SubtractL(const CKVNumber& aOther) = 0;
    // Division and remainders leave KErrBigDivByZero for zero.
    virtual CKVNumber& ModWordL(TUint32 aWord) = 0;
    virtual CKVNumber& ModL(const CKVNumber& aModulus) = 0;
    virtual CKVNumber& DivideWordL(TUint32 aWord) = 0;
    virtual bool IsLessOrEqualWord(TUint32 aWord) const = 0;
    virtual bool IsLessOrEqual(const CKVNumber& aOther) const = 0;
    virtual CKVNumber& AssignL(const CKVNumber& aOther) = 0;
    virtual CKVNumber& AssignWordL(TUint32 aWord) = 0;
    // this = this^aExponent mod aModulus
    virtual CKVNumber& ModExpL(const CKVNumber& aExponent, const CKVNumber& aModulus) = 0;
    // this = this * aFactor mod aModulus
    virtual CKVNumber& ModMulL(const CKVNumber& aFactor, const CKVNumber& aModulus) = 0;
    // this = this^-1 mod aModulus, for a value coprime to the modulus
    virtual CKVNumber& ModInverseL(const CKVNumber& aModulus) = 0;
    virtual CKVNumber& ShiftLeftL(TInt aBits) = 0;
    virtual CKVNumber& ShiftRightL(TInt aBits) = 0;
    virtual bool IsEqualWord(TUint32 aWord) const = 0;
    virtual bool IsEqual(const CKVNumber& aOther) const = 0;
    // Big-endian bytes, exactly aLength of them (-1: the byte length); a
    // length shorter than the number leaves KErrBigTooLarge.
    virtual CKVString* ToBytesL(TInt aLength) const = 0;
    virtual bool TestBit(TInt aBit) const = 0;
    virtual CKVNumber& SetBitL(TInt aBit) = 0;
    // This mod aValue (its low 16 bits, not 0), the number unchanged.
    virtual TUint32 ModSmallL(TUint32 aValue) const = 0;
    // Value zero, every word overwritten.
    virtual void Wipe() = 0;
    // ASCII decimal digits, no sign or terminator.
    virtual CKVString* ToDecimalL() const = 0;
    // aResult = gcd(this, aOther)
    virtual void GcdL(const CKVNumber& aOther, CKVNumber& aResult) const = 0;
};

class CKVNumberImpl final : public CKVNumber
{
public:
    static CKVNumberImpl* NewL(TUint32 aWord = 0);
    static CKVNumberImpl* NewFromBytesL(const TUint8* aBytes, TInt aLength);
    static CKVNumberImpl* NewCopyL(const CKVNumber& aOther);
    ~CKVNumberImpl() override;
    void Release() override;

    TInt BitLength() const override;
    TInt ByteLength() const override;
    CKVNumber& AddWordL(TUint32 aWord) override;
    CKVNumber& AddL(const CKVNumber& aOther) override;
    bool IsLessWord(TUint32 aWord) const override;
    bool IsLess(const CKVNumber& aOther) const override;
    bool IsGreaterWord(TUint32 aWord) const override;
    bool IsGreater(const CKVNumber& aOther) const override;
    bool IsGreaterOrEqualWord(TUint32 aWord) const override;
    bool IsGreaterOrEqual(const CKVNumber& aOther) const override;
    CKVNumber& MultiplyL(const CKVNumber& aOther) override;
    CKVNumber& SubtractWordL(TUint32 aWord) override;
    CKVNumber& SubtractL(const CKVNumber& aOther) override;
    CKVNumber& ModWordL(TUint32 aWord) override;
    CKVNumber& ModL(const CKVNumber& aModulus) override;
    CKVNumber& DivideWordL(TUint32 aWord) override;
    bool IsLessOrEqualWord(TUint32 aWord) const override;
    bool IsLessOrEqual(const CKVNumber& aOther) const override;
    CKVNumber& AssignL(const CKVNumber& aOther) override;
    CKVNumber& AssignWordL(TUint32 aWord) override;
    CKVNumber& ModExpL(const CKVNumber& aExponent, const CKVNumber& aModulus) override;
    CKVNumber& ModMulL(const CKVNumber& aFactor, const CKVNumber& aModulus) override;
    CKVNumber& ModInverseL(const CKVNumber& aModulus) override;
    CKVNumber& ShiftLeftL(TInt aBits) override;
    CKVNumber& ShiftRightL(TInt aBits) override;
    bool IsEqualWord(TUint32 aWord) const override;
    bool IsEqual(const CKVNumber& aOther) const override;
    CKVString* ToBytesL(TInt aLength) const override;
    bool TestBit(TInt aBit) const override;
    CKVNumber& SetBitL(TInt aBit) override;
    TUint32 ModSmallL(TUint32 aValue) const override;
    void Wipe() override;
    CKVString* ToDecimalL() const override;
    void GcdL(const CKVNumber& aOther, CKVNumber& aResult) const override;

    // The digits behind a number of this module, for the encoders that
    // write them out in place. Anything but a CKVNumberImpl has no number
    // to give (KErrBigNoNumber).
    static CBigNumber& ValueOf(const CKVNumber& aNumber);
    // The Montgomery context of an odd modulus, for a key that computes
    // modulo it again and again; null for an even one.
    static CMontgomery* NewContextL(const CKVNumber& aModulus);
    // aValue = aValue^aExponent modulo the context's modulus.
    static void ModExpL(CKVNumber& aValue, const CKVNumber& aExponent,
                        const CMontgomery& aContext);

private:
    CKVNumberImpl() = default;
    CBigNumber& Value() const { return iInteger->NumberL(); }

    CInteger* iInteger = nullptr;
};

// Owner of a number inside the module; releases (and so wipes) it.
using TNumberPtr = THeldPtr<CKVNumber>;
