// The CRL update service 'PT44': queued on 2120 from outside, it holds the
// wakelock for its start and changes nothing else.
#pragma once

#include "kordel/mngservice.h"

class CPttUpdateCrlIndService final : public CMngService
{
public:
    static constexpr TInt KTimeout = 120000;
    static CPttUpdateCrlIndService* NewL(CPttManager& aManager, TInt aTimeout);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    using CMngService::CMngService;
};
