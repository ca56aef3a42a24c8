// The main security context (object id 113, type ECryptoTypeSecurityContext):
// the stored login, the set-up flag and the shared keys, kept across restarts
// of the client.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MSecurityContext : public CBaseCryptoObject
{
public:
    // 0 when a login is stored that an automatic login can use.
    virtual TInt IsLoginStored() = 0;
    // True once the security set-up has finished (the flag is set).
    virtual TBool IsReady() = 0;
    virtual void SetFlagL(TInt aFlag) = 0;
    virtual TInt Flag() = 0;
    // Forgets the stored login and its automatic-login key.
    virtual void ClearLoginL() = 0;
    virtual void SetLoginPortL(TInt aPort) = 0;
    // 1 password, 2 certificate; 0 when none is stored.
    virtual TInt LoginMethod() = 0;
    // Below 1 when none is stored.
    virtual TInt LoginPort() = 0;
    // The stored login address (UTF-8), owned by the caller; null when none.
    virtual CKVString* LoginAddressL() = 0;
    // Makes aKey the shared key, the former one the previous key: 0, or an
    // error code and nothing changes.
    virtual TInt SetSharedKeyL(const TUint8* aKey, TInt aLength) = 0;
    // Copies owned by the caller; empty when none.
    virtual CKVString* SharedKeyL() = 0;
    virtual CKVString* PreviousSharedKeyL() = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
