// A key of the offline-message token: the token's own key pair, or an
// attachment's content key. Handed across modules and freed by Release().
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MKeyObject : public CKVBase
{
public:
    // A separately released copy; aFlags is reserved and 0.
    virtual MKeyObject* DuplicateL(TInt aFlags) const = 0;
    // The key sealed for the holder of aCertificate (a CMS envelope), owned
    // by the caller; null with the code in aError.
    virtual CKVString* WrapKeyL(const CBaseCertificate& aCertificate, TInt* aError) const = 0;
    // The attachment upload's name for the same operation.
    CKVString* KeyEnvelopeL(const CBaseCertificate& aCertificate, TInt* aError) const
    {
        return WrapKeyL(aCertificate, aError);
    }
};
