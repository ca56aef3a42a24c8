// The common ends of most services: EndL gives the service's wakelock
// reference back and finishes, CancelL finishes without sending anything.
#pragma once

#include "kordel/mngservice.h"

class CQueuedService : public CMngService
{
public:
    TInt EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition) override
    {
        return ReleaseAndEndL(aDisposition);
    }
    TInt CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/) override
    {
        return EndDoneL();
    }

protected:
    using CMngService::CMngService;
};
