// What a session's packet token offers beside the voice leg's operations:
// it enciphers and deciphers whole data blocks (the session's text and image
// data) under the session's key. The manager finds it on the token it is
// given (dynamic_cast from CKvRtpToken).
#pragma once

#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MSessionDataCipher
{
public:
    // A new result the caller releases; *aError 0 on success. On an error
    // the result is null, or released by the caller too.
    virtual CKVString* EncipherDataL(const TUint8* aData, TInt aLength, TInt* aError) = 0;
    virtual CKVString* DecipherDataL(const TUint8* aData, TInt aLength, TInt* aError) = 0;

protected:
    ~MSessionDataCipher() = default;
};
