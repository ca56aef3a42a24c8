// A PKCS#10 certification request (object id 87, type
// ECryptoTypeCertRequest), signed by whoever holds the key.
#pragma once

#include "cryptoapi/algorithmidentifier.h"
#include "cryptoapi/distinguishedname.h"
#include "cryptoapi/publickeyinfo.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MCertRequest : public CBaseCryptoObject
{
public:
    // Takes the three objects, also on a failure. aVersion 1 is the one
    // offered (encoded as v1, 0).
    virtual TInt SetContentL(MDistinguishedName* aSubject, MPublicKeyInfo* aKey,
                             MAlgorithmIdentifier* aSignatureAlgorithm, TInt aVersion) = 0;
    // The DER of the request info, which the signature covers.
    virtual CKVString* ToBeSignedL(TInt* aError) = 0;
    virtual void SetSignatureL(const TUint8* aSignature, TInt aLength) = 0;
    virtual CKVString* EncodeL(TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
