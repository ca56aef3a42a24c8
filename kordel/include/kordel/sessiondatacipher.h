// What the session-data routes use of a session's crypto objects beside the
// voice leg's operations: the token enciphers and deciphers whole data
// blocks, and the session crypto object takes the session key. The outside
// module implements both next to CKvRtpToken and MSessionCrypto.
#pragma once

#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MSessionDataCipher
{
public:
    // A new result the caller releases; *aError 0 on success. The result is
    // released on an error too.
    virtual CKVString* EncipherDataL(const TUint8* aData, TInt aLength, TInt* aError) = 0;
    virtual CKVString* DecipherDataL(const TUint8* aData, TInt aLength, TInt* aError) = 0;

protected:
    ~MSessionDataCipher() = default;
};

class MSessionKeyTarget
{
public:
    virtual void SetSessionKeyL(const TUint8* aKey, TInt aLength) = 0;

protected:
    ~MSessionKeyTarget() = default;
};
