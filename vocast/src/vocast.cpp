/*
 * Passes reports to the observer, trapping a failed post and handing it to ReportError.
 */
#include "vocast/vocast.h"

void CVocast::Report(TInt aReport, TInt aParam) noexcept
{
    const TInt error = TrapLeave(
        [&] { iObserver.PostMsgL(aReport, this, aParam, false, static_cast<CBase*>(nullptr)); });
    if (error != KErrNone)
        ReportError(error, aReport);
}
