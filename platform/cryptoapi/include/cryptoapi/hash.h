// A message digest offered by an outside hash module (object ids 1 to 6,
// type ECryptoTypeHash). The object's Oid is its algorithm's OID as DER
// content octets.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class CBaseHash : public CBaseCryptoObject
{
public:
    // Begins a new hash, dropping whatever was fed before. A new object is
    // already started.
    virtual void StartL() = 0;
    // A length of 0 or less feeds nothing.
    virtual void UpdateL(const TUint8* aData, TInt aLength) = 0;
    // The hash of everything fed since the last start, owned by the caller;
    // the object is then started again.
    virtual CKVString* FinishL() = 0;
    // Back to the started state; never fails.
    virtual void Reset() = 0;
    // The hash of aData alone; leaves the running hash untouched.
    virtual CKVString* DigestL(const TUint8* aData, TInt aLength) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
