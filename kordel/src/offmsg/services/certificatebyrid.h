// The certificate service by reserved id 'PT46': answers 2127 with the
// certificate the storage keeps under the id, or its certification path.
#pragma once

#include "kordel/mngservice.h"

class CGetCertificateReqServiceByRID final : public CMngService
{
public:
    static CGetCertificateReqServiceByRID* NewL(CPttManager& aManager, TInt aTimeout,
                                                TUint32 aReservedId, TBool aPath);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CGetCertificateReqServiceByRID(CPttManager& aManager, TInt aTimeout, TUint32 aReservedId,
                                   TBool aPath) noexcept;

    TUint32 iReservedId;
    TBool iPath;
};
