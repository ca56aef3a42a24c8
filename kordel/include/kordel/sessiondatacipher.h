// What the session-data routes use of a session's token beside the voice
// leg's operations: it enciphers and deciphers whole data blocks. An outside
// module's token implements it next to CKvRtpToken.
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
