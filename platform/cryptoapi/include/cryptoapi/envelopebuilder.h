// Seals one content for its recipients (a CMS envelope); made by the
// offline-message token and deleted by its caller.
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MEnvelopeBuilder
{
public:
    virtual ~MEnvelopeBuilder() = default;
    // 0, or why the certificate can receive no envelope.
    virtual TInt AddRecipientL(const CBaseCertificate& aCertificate) = 0;
    // The envelope, owned by the caller, for the recipients added, or for
    // the token's own certificate when none was; null with the code in
    // aError.
    virtual CKVString* FinishL(TInt* aError) = 0;
    // Wipes the content held.
    virtual void Cleanup() = 0;
};
