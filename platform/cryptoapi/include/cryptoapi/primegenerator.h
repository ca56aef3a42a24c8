// A prime source offered by an outside module (object id 13, type
// ECryptoTypePrimeGenerator): probable primes for key generation and a
// primality test for key checks.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

#include "cryptoapi/random.h"

class CBasePrimeGenerator : public CBaseCryptoObject
{
public:
    // Takes aRandom over (releasing the one held before); candidates are
    // drawn from it. Null drops the held one.
    virtual void SetRandomL(CBaseRandom* aRandom) = 0;
    // A probable prime of exactly aBits bits (2 or more), its top two bits
    // set, as big-endian bytes through aPrime (owned by the caller). 0 or an
    // error code, with aPrime null on error.
    virtual TInt GeneratePrimeL(TInt aBits, CKVString** aPrime) = 0;
    // True when the big-endian number is a probable prime.
    virtual TBool IsProbablePrimeL(const TUint8* aNumber, TInt aLength) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
