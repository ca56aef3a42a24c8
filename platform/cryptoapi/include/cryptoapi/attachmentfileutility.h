// File operations of the download (object id 111, type
// ECryptoTypeAttachmentFileUtility), inside the download directory only.
// Paths are zero-terminated UTF-8; each answers 0 or a negative code, which
// also goes to aError when given.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

class MAttachmentFileUtility : public CBaseCryptoObject
{
public:
    // Whether a download may go to aPath.
    virtual TInt PrepareFileL(const char* aPath, TInt aReserved1, TInt aReserved2,
                              TInt* aError) = 0;
    // aReplace 1 replaces an existing aTo.
    virtual TInt RenameL(const char* aFrom, const char* aTo, TInt aReplace, TInt* aError) = 0;
    virtual TInt DeleteL(const char* aPath, TInt aReserved) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
