// The packet-protection token of a voice session, an object of an outside
// module. The voice engine enciphers every RTP payload and tags every RTP
// and RTCP packet through it, from a sending and a receiving thread at once;
// the token must outlive the voice session.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

class CKvRtpToken : public CBaseCryptoObject
{
public:
    // Whether aTag (aTagLength bytes) is the tag of aData.
    virtual TBool CheckTag(const TUint8* aData, TInt aLength, const TUint8* aTag,
                           TInt aTagLength) = 0;
    // Writes the aTagLength-byte tag of aData to aTag: 0, or a positive code
    // on failure.
    virtual TInt MakeTag(const TUint8* aData, TInt aLength, TUint8* aTag, TInt aTagLength) = 0;
    // Enciphers aInputLength bytes under the aIvLength-byte IV into aOutput,
    // which may be aInput; the length stays. *aOutputLength holds the room at
    // aOutput on entry and the bytes written on return. 0, or a positive code
    // on failure.
    virtual TInt Encipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput,
                          TInt aInputLength, TUint8* aOutput, TUint32* aOutputLength) = 0;
    // The inverse of Encipher; the padding stays in the data. 0 on success,
    // any other value a failure.
    virtual TInt Decipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput,
                          TInt aInputLength, TUint8* aOutput, TUint32* aOutputLength) = 0;
    // The cipher's block length, at least 1; data to Encipher and Decipher is
    // a multiple of it.
    virtual TUint32 BlockSize() = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
