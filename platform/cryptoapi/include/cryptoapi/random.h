// A cryptographic random source offered by an outside module (object id 12,
// type ECryptoTypeRandom).
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

class CBaseRandom : public CBaseCryptoObject
{
public:
    // Readies the source; 0 when it can deliver, otherwise an error code.
    virtual TInt PrepareL() = 0;
    // Fills aLength bytes at aBuffer. Mode ERandomPublic for values that may
    // be seen (salts, IVs, nonces), ERandomSecret for secret material such as
    // private exponents. 0 or an error code; the buffer is only complete on 0.
    virtual TInt GenerateL(TUint8* aBuffer, TInt aLength, TInt aMode) = 0;
    // Fills aLength bytes none of which is zero (padding strings).
    virtual TInt GenerateNonZeroL(TUint8* aBuffer, TInt aLength) = 0;

    enum TMode : TInt
    {
        ERandomPublic = 0,
        ERandomSecret = 1,
    };

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
