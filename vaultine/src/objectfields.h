// Small steps the certificate and CRL adapters share.
#pragma once

#include "kvcommon/cryptohost.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"
#include "vaultine/dataadapter.h"
#include "vaultine/timeobject.h"

constexpr TInt32 KCertificateObjectId = 22;
constexpr TInt32 KCrlObjectId = 30;

// A new object of the outside module; the host giving none, or an object
// of another kind, leaves KErrNotFound rather than being used.
template <typename T>
T* NewOutsideObjectL(MCryptoHost* aHost, TInt32 aId, TInt32 aType)
{
    THeldPtr<CBaseCryptoObject> object(aHost->CreateObjectL(aId, aType));
    T* typed = dynamic_cast<T*>(object.get());
    if (typed == nullptr)
        User::Leave(KErrNotFound);
    object.release();
    return typed;
}

// An accessor's result as a column value: handed out on success, released
// on an error.
inline TInt BytesResult(CKVString* aValue, TInt aError, TFieldValue& aOut)
{
    if (aError != KErrNone) {
        if (aValue != nullptr)
            aValue->Release();
        return aError;
    }
    aOut = aValue;
    return KErrNone;
}

inline TInt IntResult(TInt aValue, TInt aError, TFieldValue& aOut) noexcept
{
    if (aError == KErrNone)
        aOut = IntField(aValue);
    return aError;
}

// A time text and its format as a new time object; malformed text leaves
// KErrStorageBadTime.
inline TInt TimeResultL(CKVString* aText, TInt aFormat, TInt aError, TFieldValue& aOut)
{
    THeldPtr<CKVString> text(aText);
    if (aError != KErrNone)
        return aError;
    // The outside object names only the kind of time. A text without seconds
    // takes the form that writes them only when not 0, so that the object is
    // built back from its columns byte for byte.
    const TInt yearLength = aFormat > 99 ? 4 : 2;
    if ((aFormat == ETimeUtcSeconds || aFormat == ETimeGeneralizedSeconds) &&
        text->Length() == yearLength + 9)
        aFormat = aFormat == ETimeUtcSeconds ? ETimeUtc : ETimeGeneralized;
    aOut = CTimeObject::NewFromTextL(*text, aFormat);
    return KErrNone;
}
