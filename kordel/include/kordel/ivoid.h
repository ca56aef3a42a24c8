// Root of the interfaces that the manager hands to the object model and the
// client application.
#pragma once

#include "kvcommon/types.h"
#include "tardel/base.h"

class IVoid
{
public:
    // Sets aOut to the interface with aId and returns 0, or returns
    // KErrNotSupported (-2) and leaves aOut unchanged.
    virtual TInt QueryInterface(TInt aId, void** aOut) = 0;
    // The object that implements the interface.
    virtual CBase* GetBase() = 0;

protected:
    // Interfaces are never deleted through their own pointer.
    ~IVoid() = default;
};
