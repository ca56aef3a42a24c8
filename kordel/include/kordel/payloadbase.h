// Owned members and copy helpers shared by the envelope payload classes.
//
// A payload is built by its static NewL, which deep-copies every argument, so
// a payload never refers to the poster's memory. Texts and lists are always
// set after NewL (empty, never null) unless a class says otherwise. Members
// are public: receivers read them directly.
#pragma once

#include <memory>

#include "kordel/guid.h"
#include "kvcommon/des.h"
#include "kvcommon/timedata.h"
#include "tardel/arrays.h"
#include "tardel/base.h"

using TOwnedText = std::unique_ptr<HBufC16>;
using TOwnedBytes = std::unique_ptr<HBufC8>;
using TIdList = CArrayFixFlat<TUint32>;
using TIdList64 = CArrayFixFlat<TUint64>;

// A pointer array that owns its elements.
template <typename T>
class ROwnedArray : public RPointerArray<T>
{
public:
    ROwnedArray() = default;
    ~ROwnedArray() { this->ResetAndDestroy(); }

    // Appends aObject, which the array owns from the call on: it is deleted
    // when the append fails.
    void AppendOwnedL(T* aObject)
    {
        std::unique_ptr<T> held(aObject);
        this->AppendL(held.get());
        held.release();
    }
};

using RTextList = ROwnedArray<HBufC16>;

// Frees a text that held a PIN or a password, wiping it first so that the
// freed heap keeps no copy.
struct TWipeText
{
    void operator()(HBufC16* aText) const noexcept;
};
using TSecretText = std::unique_ptr<HBufC16, TWipeText>;

namespace NPayload {

TOwnedText TextL(const TDesC16& aText);
TOwnedBytes BytesL(const TDesC8& aBytes);
TSecretText SecretTextL(const TDesC16& aText);
// The copies of a list replace what aTarget held.
void CopyTextListL(RTextList& aTarget, const RPointerArray<HBufC16>& aSource);
std::unique_ptr<TIdList> IdListL(const TIdList& aSource);
std::unique_ptr<TIdList64> IdListL(const TIdList64& aSource);
// The capped copy that payloads hold unless a class keeps a time as is.
STimeData CappedTime(const STimeData& aTime) noexcept;

// Copies every element of aSource with aCopyL (which returns a new object)
// into aTarget, in order. A null element leaves KErrArgument.
template <typename T, typename S, typename F>
void CopyListL(ROwnedArray<T>& aTarget, const RPointerArray<S>& aSource, F aCopyL)
{
    aTarget.ResetAndDestroy();
    for (TInt i = 0; i < aSource.Count(); ++i) {
        if (!aSource[i])
            User::Leave(KErrArgument);
        aTarget.AppendOwnedL(aCopyL(*aSource[i]));
    }
}

// Allocates a payload; the caller fills it and releases it to the poster.
template <typename T>
std::unique_ptr<T> New()
{
    return std::unique_ptr<T>(new T);
}

} // namespace NPayload

// Answers of the form (result, cause): result 1 and cause 0 for success,
// result 2 and the reporting service's cause for failure.
class CResultCausePayload : public CBase
{
public:
    TUint32 iResult = 0;
    TUint32 iCause = 0;

protected:
    template <typename T>
    static T* NewResultL(TUint32 aResult, TUint32 aCause)
    {
        auto self = NPayload::New<T>();
        self->iResult = aResult;
        self->iCause = aCause;
        return self.release();
    }
};

// Answers of the form (ok, cause): (1, 0) success, (0, 1) failure.
class COkCausePayload : public CBase
{
public:
    bool iOk = false;
    TUint32 iCause = 0;

protected:
    template <typename T>
    static T* NewOkL(bool aOk, TUint32 aCause)
    {
        auto self = NPayload::New<T>();
        self->iOk = aOk;
        self->iCause = aCause;
        return self.release();
    }
};

// The fields of an offline-message fetch, as the client's answer and the
// manager's own request carry them.
class COffMsgFetchPayload : public CBase
{
public:
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
    TUint32 iValueC = 0;
    bool iFlag = false;

protected:
    template <typename T>
    static T* NewFetchL(TUint32 aValueA, TUint32 aValueB, TUint32 aValueC, bool aFlag)
    {
        auto self = NPayload::New<T>();
        self->iValueA = aValueA;
        self->iValueB = aValueB;
        self->iValueC = aValueC;
        self->iFlag = aFlag;
        return self.release();
    }
};
