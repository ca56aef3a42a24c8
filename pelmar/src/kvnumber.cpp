/*
 * Implements the number interface by passing each call to the CBigNumber inside a CInteger.
 * Operands arrive as the abstract CKVNumber, and ValueOf turns them into their digits or leaves.
 * Modifying operations change the number in place and return it, so calls can be chained.
 * Word-sized divisors are first wrapped in a temporary big number, and the Montgomery functions
 * let a caller keep the precomputed context of a modulus for repeated exponentiations.
 */
#include "kvnumber.h"

#include "kvcommon/leave.h"
#include "montgomery.h"

CKVNumberImpl* CKVNumberImpl::NewL(TUint32 aWord)
{
    THeldPtr<CKVNumberImpl> self(new CKVNumberImpl);
    self->iInteger = CInteger::NewL(aWord);
    return self.release();
}

CKVNumberImpl* CKVNumberImpl::NewFromBytesL(const TUint8* aBytes, TInt aLength)
{
    THeldPtr<CKVNumberImpl> self(NewL());
    self->iInteger->AssignBytesL(aBytes, aLength);
    return self.release();
}

// The copy has digits of its own, so later changes to either number do not reach the other.
CKVNumberImpl* CKVNumberImpl::NewCopyL(const CKVNumber& aOther)
{
    THeldPtr<CKVNumberImpl> self(NewL());
    self->Value().AssignL(ValueOf(aOther));
    return self.release();
}

// iInteger is null if CInteger::NewL left during NewL.
CKVNumberImpl::~CKVNumberImpl()
{
    if (iInteger != nullptr)
        iInteger->Release();
}

void CKVNumberImpl::Release()
{
    delete this;
}

// The reference is writable even for a const number, since constness covers the pointer and not
// the digits behind it. Callers that only read have to respect that themselves.
CBigNumber& CKVNumberImpl::ValueOf(const CKVNumber& aNumber)
{
    const auto* number = dynamic_cast<const CKVNumberImpl*>(&aNumber);
    if (number == nullptr)
        User::Leave(KErrBigNoNumber);
    return number->Value();
}

TInt CKVNumberImpl::BitLength() const
{
    return Value().BitLength();
}

TInt CKVNumberImpl::ByteLength() const
{
    return Value().ByteLength();
}

CKVNumber& CKVNumberImpl::AddWordL(TUint32 aWord)
{
    Value().AddWordL(aWord);
    return *this;
}

// Adding a number to itself is not treated specially: CBigNumber then gets the same object as
// target and operand.
CKVNumber& CKVNumberImpl::AddL(const CKVNumber& aOther)
{
    Value().AddL(ValueOf(aOther));
    return *this;
}

bool CKVNumberImpl::IsLessWord(TUint32 aWord) const
{
    return Value().CompareWord(aWord) < 0;
}

// Can leave in spite of its name without the L: an operand of another CKVNumber class makes
// ValueOf leave KErrBigNoNumber. The same goes for the other comparisons of two numbers.
bool CKVNumberImpl::IsLess(const CKVNumber& aOther) const
{
    return Value().Compare(ValueOf(aOther)) < 0;
}

bool CKVNumberImpl::IsGreaterWord(TUint32 aWord) const
{
    return Value().CompareWord(aWord) > 0;
}

bool CKVNumberImpl::IsGreater(const CKVNumber& aOther) const
{
    return Value().Compare(ValueOf(aOther)) > 0;
}

bool CKVNumberImpl::IsGreaterOrEqualWord(TUint32 aWord) const
{
    return Value().CompareWord(aWord) >= 0;
}

bool CKVNumberImpl::IsGreaterOrEqual(const CKVNumber& aOther) const
{
    return Value().Compare(ValueOf(aOther)) >= 0;
}

CKVNumber& CKVNumberImpl::MultiplyL(const CKVNumber& aOther)
{
    Value().MultiplyL(ValueOf(aOther));
    return *this;
}

CKVNumber& CKVNumberImpl::SubtractWordL(TUint32 aWord)
{
    Value().SubtractWordL(aWord);
    return *this;
}

CKVNumber& CKVNumberImpl::SubtractL(const CKVNumber& aOther)
{
    Value().SubtractL(ValueOf(aOther));
    return *this;
}

// Takes the full 32-bit word and replaces the number by the remainder, 17 with 5 becoming 2.
// ModSmallL instead returns the remainder and leaves the number alone.
CKVNumber& CKVNumberImpl::ModWordL(TUint32 aWord)
{
    TBigPtr divisor = NewBigL(aWord);
    Value().ModL(*divisor);
    return *this;
}

CKVNumber& CKVNumberImpl::ModL(const CKVNumber& aModulus)
{
    Value().ModL(ValueOf(aModulus));
    return *this;
}

// The quotient replaces the number and the remainder is lost: 17 by 5 becomes 3.
CKVNumber& CKVNumberImpl::DivideWordL(TUint32 aWord)
{
    TBigPtr divisor = NewBigL(aWord);
    Value().DivideByL(*divisor);
    return *this;
}

bool CKVNumberImpl::IsLessOrEqualWord(TUint32 aWord) const
{
    return Value().CompareWord(aWord) <= 0;
}

bool CKVNumberImpl::IsLessOrEqual(const CKVNumber& aOther) const
{
    return Value().Compare(ValueOf(aOther)) <= 0;
}

CKVNumber& CKVNumberImpl::AssignL(const CKVNumber& aOther)
{
    Value().AssignL(ValueOf(aOther));
    return *this;
}

CKVNumber& CKVNumberImpl::AssignWordL(TUint32 aWord)
{
    Value().SetWordL(aWord);
    return *this;
}

CKVNumber& CKVNumberImpl::ModExpL(const CKVNumber& aExponent, const CKVNumber& aModulus)
{
    Value().ModExpL(ValueOf(aExponent), ValueOf(aModulus));
    return *this;
}

CMontgomery* CKVNumberImpl::NewContextL(const CKVNumber& aModulus)
{
    const CBigNumber& modulus = ValueOf(aModulus);
    // Montgomery reduction needs the modulus to have an inverse modulo a power of two, which only
    // odd numbers have: 15 qualifies, 16 does not. Callers must handle the null, for example with
    // the ModExpL that takes the modulus itself.
    return modulus.IsOdd() ? CMontgomery::NewL(modulus) : nullptr;
}

void CKVNumberImpl::ModExpL(CKVNumber& aValue, const CKVNumber& aExponent,
                            const CMontgomery& aContext)
{
    CBigNumber& value = ValueOf(aValue);
    // The same number is base and result, so ExpL must allow the two to coincide.
    aContext.ExpL(value, ValueOf(aExponent), value);
}

CKVNumber& CKVNumberImpl::ModMulL(const CKVNumber& aFactor, const CKVNumber& aModulus)
{
    Value().ModMulL(ValueOf(aFactor), ValueOf(aModulus));
    return *this;
}

CKVNumber& CKVNumberImpl::ModInverseL(const CKVNumber& aModulus)
{
    Value().ModInverseL(ValueOf(aModulus));
    return *this;
}

CKVNumber& CKVNumberImpl::ShiftLeftL(TInt aBits)
{
    Value().ShiftLeftL(aBits);
    return *this;
}

CKVNumber& CKVNumberImpl::ShiftRightL(TInt aBits)
{
    Value().ShiftRightL(aBits);
    return *this;
}

bool CKVNumberImpl::IsEqualWord(TUint32 aWord) const
{
    return Value().CompareWord(aWord) == 0;
}

bool CKVNumberImpl::IsEqual(const CKVNumber& aOther) const
{
    return Value().Compare(ValueOf(aOther)) == 0;
}

CKVString* CKVNumberImpl::ToBytesL(TInt aLength) const
{
    return iInteger->ToBufferL(aLength);
}

bool CKVNumberImpl::TestBit(TInt aBit) const
{
    return Value().TestBit(aBit);
}

CKVNumber& CKVNumberImpl::SetBitL(TInt aBit)
{
    Value().SetBitL(aBit);
    return *this;
}

TUint32 CKVNumberImpl::ModSmallL(TUint32 aValue) const
{
    return Value().ModSmallL(aValue);
}

// The number object stays in place and can be given a new value, unlike after Release.
void CKVNumberImpl::Wipe()
{
    Value().Clear();
}

CKVString* CKVNumberImpl::ToDecimalL() const
{
    return Value().ToDecimalL();
}

// Computes on a copy, since this number is const, and touches aResult only in the final swap.
// aResult may therefore be this number or aOther, and a leave beforehand keeps its old value. For
// 12 and 18 it receives 6, while its former digits go away with the copy.
void CKVNumberImpl::GcdL(const CKVNumber& aOther, CKVNumber& aResult) const
{
    TBigPtr gcd = CopyBigL(Value());
    gcd->GcdL(ValueOf(aOther));
    ValueOf(aResult).Swap(*gcd);
}
