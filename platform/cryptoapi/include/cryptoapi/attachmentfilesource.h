// An attachment file read for upload (object id 109, type
// ECryptoTypeAttachmentFileSource).
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

class MAttachmentFileSource : public CBaseCryptoObject
{
public:
    // aPath is zero-terminated UTF-8; leaves with the system's code.
    virtual void OpenL(const char* aPath) = 0;
    virtual TUint64 Size() const = 0;
    // Bytes read into aBuffer, 0 at the end of the file or on an error.
    virtual TInt Read(TUint8* aBuffer, TInt aRoom) = 0;
    virtual void Close() = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
