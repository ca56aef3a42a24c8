// A byte string over bytes its caller keeps: nothing is copied or owned, so
// a look-up by DER needs no copy of the DER.
#pragma once

#include <cstring>

#include "kvcommon/kvstring.h"

class CPtrWrapper final : public CKVString
{
public:
    // A null aData wraps no bytes, whatever aLength says.
    CPtrWrapper(const TUint8* aData, TInt aLength) noexcept
        : iData(aData), iLength(aData != nullptr && aLength > 0 ? aLength : 0)
    {
    }
    void Release() override { delete this; }

    // The bytes are borrowed: appending does nothing.
    void AppendTextL(const char*) override {}
    void AppendL(const TUint8*, TInt) override {}
    const TUint8* Ptr() const override { return iData; }
    TInt Length() const override { return iLength; }
    bool IsEqual(const CKVString& aOther) const override
    {
        return aOther.Length() == iLength &&
               (iLength == 0 || std::memcmp(aOther.Ptr(), iData, std::size_t(iLength)) == 0);
    }
    // Another wrapper over the same bytes.
    CPtrWrapper* CloneL() const override { return new CPtrWrapper(iData, iLength); }

private:
    const TUint8* iData;
    TInt iLength;
};
