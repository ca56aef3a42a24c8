// The generator of the user's offline-message key pair (type
// ECryptoTypeOffMsgKeyGenerator): initialised once, then stepped until the
// key is complete, so that a thread can drive it a step at a time.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

class MOffMsgKeyGenerator : public CBaseCryptoObject
{
public:
    // aParameters: zero-terminated text naming the key (a curve's object
    // identifier). 0, or why not.
    virtual TInt InitL(const char* aParameters) = 0;
    // One step; true once the key is complete. aError (0 before the call)
    // gets why a step failed.
    virtual TBool StepL(TInt& aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
