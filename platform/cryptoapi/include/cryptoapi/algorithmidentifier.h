// An algorithm identifier (object id 20, type ECryptoTypeAlgorithmIdentifier).
// OIDs and parameters are given as DER content octets.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

class MAlgorithmIdentifier : public CBaseCryptoObject
{
public:
    // An algorithm with an OBJECT IDENTIFIER parameter (a named curve).
    virtual TInt SetWithParameterL(const TUint8* aOid, TInt aOidLength, const TUint8* aParameter,
                                   TInt aParameterLength) = 0;
    // An algorithm without parameters.
    virtual TInt SetL(const TUint8* aOid, TInt aOidLength) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
