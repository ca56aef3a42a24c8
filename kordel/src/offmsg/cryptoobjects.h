// Owners and helpers for the crypto objects the worker makes through the
// host: every object it makes is released on every path.
#pragma once

#include <memory>

#include "kordel/payloadbase.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"

namespace NOffMsgCrypto {

struct TRelease
{
    void operator()(CKVBase* aObject) const noexcept
    {
        if (aObject)
            aObject->Release();
    }
};

template <typename T>
using TReleasedPtr = std::unique_ptr<T, TRelease>;

// The host's object as a T; null when there is no host, no object or one of
// another kind (that one is released).
template <typename T>
TReleasedPtr<T> AsL(CBaseCryptoObject* aObject)
{
    TReleasedPtr<CBaseCryptoObject> held(aObject);
    T* typed = dynamic_cast<T*>(aObject);
    if (!typed)
        return nullptr;
    held.release();
    return TReleasedPtr<T>(typed);
}

template <typename T>
TReleasedPtr<T> CreateL(MCryptoHost* aHost, TInt32 aId, TInt32 aType)
{
    return aHost ? AsL<T>(aHost->CreateObjectL(aId, aType)) : nullptr;
}

// aName is a literal; its length counts the terminating zero.
template <typename T, std::size_t N>
TReleasedPtr<T> CreateByNameL(MCryptoHost* aHost, const char (&aName)[N], TInt32 aType)
{
    return aHost ? AsL<T>(aHost->CreateObjectByNameL(aName, TInt(N), aType)) : nullptr;
}

inline TPtrC8 View(const CKVString& aString) noexcept
{
    return TPtrC8(aString.Ptr(), aString.Length());
}

inline TPtrC8 View(const TOwnedBytes& aBytes) noexcept
{
    return aBytes ? TPtrC8(*aBytes) : TPtrC8();
}

inline std::unique_ptr<CBufData> BufferL(const TDesC8& aBytes)
{
    return std::unique_ptr<CBufData>(CBufData::NewFromDataL(aBytes.Ptr(), aBytes.Length()));
}

} // namespace NOffMsgCrypto
