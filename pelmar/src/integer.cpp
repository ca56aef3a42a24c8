/*
 * Gives one CBigNumber an owner and forwards operations to it. Each operation gets the number
 * through NumberL, so a missing number ends in a leave and not in a null access. Only the
 * exclusive-or works on the words directly.
 */
#include "integer.h"

#include <algorithm>

#include "kvcommon/leave.h"

CInteger* CInteger::NewL(TUint32 aWord)
{
    THeldPtr<CInteger> self(new CInteger);
    self->iNumber = CBigNumber::NewL(aWord);
    return self.release();
}

// iNumber is still null when NewL leaves while making the number.
CInteger::~CInteger()
{
    if (iNumber != nullptr)
        iNumber->Release();
}

void CInteger::Release()
{
    delete this;
}

CBigNumber& CInteger::NumberL() const
{
    if (iNumber == nullptr)
        User::Leave(KErrBigNoNumber);
    return *iNumber;
}

void CInteger::AssignBytesL(const TUint8* aBytes, TInt aLength)
{
    NumberL().SetBytesL(aBytes, aLength);
}

void CInteger::AssignBufferL(const CKVString& aBuffer)
{
    NumberL().SetBytesL(aBuffer.Ptr(), aBuffer.Length());
}

void CInteger::AssignWordL(TUint32 aWord)
{
    NumberL().SetWordL(aWord);
}

void CInteger::AssignL(const CInteger& aOther)
{
    NumberL().AssignL(aOther.NumberL());
}

CBufData* CInteger::ToBufferL(TInt aLength) const
{
    return NumberL().ToBytesL(aLength);
}

void CInteger::XorL(const CInteger& aOther)
{
    CBigNumber& number = NumberL();
    const CBigNumber& other = aOther.NumberL();
    const TInt words = std::max(number.WordCount(), other.WordCount());
    number.ReserveL(words);
    TUint32* target = number.MutableWords();
    // Runs to the longer count, so Word must yield 0 beyond the other number's end. Equal top
    // words cancel to zero, hence the Normalize afterwards.
    for (TInt i = 0; i < words; ++i)
        target[i] ^= other.Word(i);
    number.Normalize(words);
}

void CInteger::MultiplyWordL(TUint32 aWord)
{
    NumberL().MultiplyWordL(aWord);
}

void CInteger::DivideL(const CInteger& aDivisor)
{
    NumberL().DivideByL(aDivisor.NumberL());
}

TUint32 CInteger::LowWordL() const
{
    const CBigNumber& number = NumberL();
    // The value 0xFFFFFFFF itself gives the same answer as any larger one.
    return number.WordCount() > 1 ? 0xFFFFFFFFu : number.Word(0);
}
