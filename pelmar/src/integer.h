// An owner of one big number that turns each operation into a call on it.
#pragma once

#include "bignumber.h"

class CInteger : public CKVBase
{
public:
    // Holds the value aWord.
    static CInteger* NewL(TUint32 aWord = 0);
    ~CInteger() override;
    void Release() override;

    // The held number; leaves KErrBigNoNumber when there is none.
    CBigNumber& NumberL() const;

    void AssignBytesL(const TUint8* aBytes, TInt aLength);
    void AssignBufferL(const CKVString& aBuffer);
    void AssignWordL(TUint32 aWord);
    void AssignL(const CInteger& aOther);
    // Exactly aLength big-endian bytes (-1: the number's own length).
    CBufData* ToBufferL(TInt aLength) const;
    void XorL(const CInteger& aOther);
    void MultiplyWordL(TUint32 aWord);
    void DivideL(const CInteger& aDivisor);
    // The value when it fits one word, else 0xFFFFFFFF (-1).
    TUint32 LowWordL() const;

private:
    CInteger() = default;

    CBigNumber* iNumber = nullptr;
};
