// Small steps the certificate and CRL adapters, the stores and the storage
// object share.
#pragma once

#include <memory>

#include "cryptoapi/certificate.h"
#include "cryptoapi/crl.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/errors.h"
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

// Objects of other modules are freed where they were made.
struct TReleaseObject
{
    void operator()(CKVBase* aObject) const noexcept { aObject->Release(); }
};
template <typename T>
using TReleased = std::unique_ptr<T, TReleaseObject>;

template <typename T>
struct TOutsideKind;
template <>
struct TOutsideKind<CBaseCertificate>
{
    static constexpr TInt32 KId = KCertificateObjectId;
    static constexpr TInt32 KType = ECryptoTypeCertificate;
};
template <>
struct TOutsideKind<CBaseCrl>
{
    static constexpr TInt32 KId = KCrlObjectId;
    static constexpr TInt32 KType = ECryptoTypeCrl;
};

// A new certificate or CRL object of the host parsed from aData; the parse
// error otherwise, and the object is gone. A host that gives no object is
// answered KErrNoMemory, as a download answers it.
template <typename T>
TInt ParseOutsideObjectL(MCryptoHost* aHost, const TUint8* aData, TInt aLength,
                         TReleased<T>& aObject)
{
    TReleased<CBaseCryptoObject> made(
        aHost->CreateObjectL(TOutsideKind<T>::KId, TOutsideKind<T>::KType));
    auto* object = dynamic_cast<T*>(made.get());
    if (object == nullptr)
        return KErrNoMemory;
    if (const TInt error = object->ParseDerL(aData, aLength); error != KErrNone)
        return error;
    made.release();
    aObject.reset(object);
    return KErrNone;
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
