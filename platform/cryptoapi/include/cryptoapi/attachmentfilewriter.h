// The partial file a download writes (object id 110, type
// ECryptoTypeAttachmentFileWriter), inside the download directory only.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/stream.h"
#include "kvcommon/types.h"

class MAttachmentFileWriter : public CBaseCryptoObject, public IOutputStream
{
public:
    // Creates or empties the file; aPath is zero-terminated UTF-8. Leaves
    // KErrSecurityBadPath for a path outside the download directory.
    virtual void OpenL(const char* aPath) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
