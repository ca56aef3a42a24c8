// Password-based key derivation (PBKDF2) offered by an outside module
// (object id 35, type ECryptoTypeKeyDerivation).
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

struct TKeyDerivationParams
{
    const TUint8* iSalt;
    TInt iSaltLength;
    TInt iIterations;
    // Unused; callers pass 0.
    TInt iReserved;
    // The pseudo-random function as the OID content octets of an HMAC
    // algorithm (hmacWithSHA1 and its SHA-2 relatives).
    const TUint8* iPrfOid;
    TInt iPrfOidLength;
};

class CBaseKeyDerivation : public CBaseCryptoObject
{
public:
    // Keeps a copy of the parameters; 0, or an error code and nothing
    // changes.
    virtual TInt SetParametersL(const TKeyDerivationParams& aParams) = 0;
    // aBits bits (a positive multiple of 8) derived from the secret, owned by
    // the caller. Leaves with the error code on failure.
    virtual CKVString* DeriveKeyL(const TUint8* aSecret, TInt aSecretLength, TInt aBits) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
