// An object of the crypto framework for the length of one step. The host
// keeps a registered object and hands the same one to every caller, so a
// registered object is the host's and is never released here; any other is
// released when the holder goes.
#pragma once

#include <utility>

#include "kvcommon/cryptohost.h"
#include "kvcommon/cryptoobject.h"

template <typename T>
class THostObject
{
public:
    THostObject() = default;
    // Null when there is no host, no such object or one of another kind.
    // With aRegister the object is registered with the host.
    static THostObject ObtainL(MCryptoHost* aHost, TInt32 aId, TInt32 aType,
                               TBool aRegister = false)
    {
        THostObject held;
        if (aHost == nullptr)
            return held;
        CBaseCryptoObject* object = aHost->CreateObjectL(aId, aType);
        if (object == nullptr)
            return held;
        held.iBase = object;
        held.iObject = dynamic_cast<T*>(object);
        if (held.iObject != nullptr && aRegister && !object->IsRegistered())
            object->Register();
        return held;
    }
    THostObject(THostObject&& aOther) noexcept
        : iBase(std::exchange(aOther.iBase, nullptr)), iObject(std::exchange(aOther.iObject, nullptr))
    {
    }
    THostObject& operator=(THostObject&&) = delete;
    ~THostObject()
    {
        if (iBase != nullptr && !iBase->IsRegistered())
            iBase->Release();
    }

    T* get() const noexcept { return iObject; }
    T* operator->() const noexcept { return iObject; }
    explicit operator bool() const noexcept { return iObject != nullptr; }

private:
    CBaseCryptoObject* iBase = nullptr;
    T* iObject = nullptr;
};
