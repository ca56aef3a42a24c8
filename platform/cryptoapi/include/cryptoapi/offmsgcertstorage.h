// What the crypto worker asks of the user's certificate storage (type
// ECryptoTypeCertificateStorage). A certificate the storage lacks at once is
// reported later through the callback the holder gave it.
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/timedata.h"
#include "kvcommon/types.h"

class MOffMsgCertificateStorage
{
public:
    // The certificate with that issuer and serial, the caller's; null when
    // the storage does not hold it now.
    virtual CBaseCertificate* FindCertificateL(const CKVString& aPart1, const CKVString& aPart2,
                                               TInt* aError) = 0;
    // The verdict on the certificate at aTime: 0 (valid) to 8.
    virtual TInt VerifyCertificateL(const CBaseCertificate& aCertificate, const STimeData& aTime,
                                    TInt aFlags, TInt* aError) = 0;

protected:
    ~MOffMsgCertificateStorage() = default;
};
