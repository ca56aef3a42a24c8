// A subject public-key info (object id 24, type ECryptoTypePublicKeyInfo).
#pragma once

#include "cryptoapi/algorithmidentifier.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MPublicKeyInfo : public CBaseCryptoObject
{
public:
    // Takes both, also on a failure: the algorithm (id-ecPublicKey with its
    // curve) and the key's bytes as a generator gives them.
    virtual TInt SetL(MAlgorithmIdentifier* aAlgorithm, CKVString* aKey) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
