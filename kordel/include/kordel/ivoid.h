// Root of the interfaces that the manager hands to the object model and the
// client application.
#pragma once

#include "kvcommon/types.h"

class CBase;

// What QueryInterface answers for an id that the object does not offer.
constexpr TInt KErrNoInterface = -2;

class IVoid
{
public:
    // Sets aOut to the interface with aId and returns 0, or returns
    // KErrNoInterface and leaves aOut unchanged.
    virtual TInt QueryInterface(TInt aId, void** aOut) = 0;
    // The object that implements the interface.
    virtual CBase* GetBase() = 0;

protected:
    // Interfaces are never deleted through their own pointer.
    ~IVoid() = default;
};
