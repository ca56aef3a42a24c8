// The object class both test modules build, each with its own values.
#pragma once

#include "cryptoapi/module.h"
#include "kvcommon/leave.h"
#include "testobject.h"

// Left by the factory of the failing row.
constexpr TInt KTestFactoryLeave = -5123;

// The arguments fix name, type and value for one table row, so Value() tells rows apart even when
// their names and ids are equal, as with 0x11 and 0x20 for "Shared".
template <const char* KName, TInt KNameLength, TInt32 KType, TInt KValue>
class CModuleObject final : public CTestObject
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost)
    {
        auto* self = new CModuleObject(aHost);
        // Disposes of the new object if SetNameL leaves; release() passes it to the caller once it
        // is complete.
        THeldPtr<CModuleObject> held(self);
        self->SetNameL(KName, KNameLength, nullptr, 0);
        self->SetType(KType);
        return held.release();
    }

    ~CModuleObject() override
    {
        if (iHeld != nullptr)
            iHeld->Release();
        if (iDestroyed != nullptr)
            *iDestroyed = true;
    }
    void Release() override { delete this; }
    TInt Value() const override { return KValue; }
    void FailL(TInt aCode) override { User::Leave(aCode); }
    void WatchDestruction(TBool* aDestroyed) override { iDestroyed = aDestroyed; }
    void Hold(CBaseCryptoObject* aOther) override { iHeld = aOther; }

private:
    using CTestObject::CTestObject;

    TBool* iDestroyed = nullptr;
    CBaseCryptoObject* iHeld = nullptr;
};

inline CBaseCryptoObject* NewFailingL(MCryptoHost*)
{
    // Leaves by throwing, so there is no object to return.
    User::Leave(KTestFactoryLeave);
}
