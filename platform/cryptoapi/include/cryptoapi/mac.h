// A keyed hash (HMAC) offered by an outside module (object id 32, type
// ECryptoTypeMac).
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// The hash under the keyed hash, by the OID content octets of the hash.
struct TMacHashParams
{
    const TUint8* iHashOid;
    TInt iHashOidLength;
};

struct TMacInput
{
    const TUint8* iKey;
    TInt iKeyLength;
    const TUint8* iData;
    TInt iDataLength;
};

class CBaseMac : public CBaseCryptoObject
{
public:
    // 0 when the hash is known; otherwise an error code and nothing changes.
    virtual TInt SetHashL(const TMacHashParams& aParams) = 0;
    // The tag over aInput's data under its key, owned by the caller; null with
    // the code in aError (which may be null) on failure, 0 there on success.
    virtual CKVString* ComputeL(const TMacInput& aInput, TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
