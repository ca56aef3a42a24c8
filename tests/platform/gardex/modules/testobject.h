// The object the test modules offer, as the tests see it.
#pragma once

#include "kvcommon/cryptoobject.h"

class CTestObject : public CBaseCryptoObject
{
public:
    // Which module and row made the object.
    virtual TInt Value() const = 0;
    // Leaves with aCode from inside the module.
    virtual void FailL(TInt aCode) = 0;
    // *aDestroyed becomes true when the object is destroyed.
    virtual void WatchDestruction(TBool* aDestroyed) = 0;
    // Takes aOther over; it is released with this object.
    virtual void Hold(CBaseCryptoObject* aOther) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
