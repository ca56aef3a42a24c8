// The certificate of an offline-message token's own key pair: the token's
// key object carries it, and the message-box holder hands it out as the
// user's own encryption certificate.
#pragma once

#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MTokenCertificate
{
public:
    // The DER encoding, owned by the caller; null with the code in aError
    // while the token has no certificate.
    virtual CKVString* EncodedL(TInt* aError) const = 0;

protected:
    ~MTokenCertificate() = default;
};
