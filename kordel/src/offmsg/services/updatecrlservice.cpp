/*
 * Takes the wakelock and ends within the same call, with no state to wait in; a cancel ends
 * through the same EndDoneL, and EndL hands its disposition on to ReleaseAndEndL.
 */
#include "offmsg/services/updatecrlservice.h"

#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"

CPttUpdateCrlIndService* CPttUpdateCrlIndService::NewL(CPttManager& aManager, TInt aTimeout)
{
    return new CPttUpdateCrlIndService(aManager, NServiceId::KUpdateCrl, aTimeout);
}

TInt CPttUpdateCrlIndService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    return EndDoneL();
}

TInt CPttUpdateCrlIndService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CPttUpdateCrlIndService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}
