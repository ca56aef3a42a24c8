// The base of the exported voice objects: a synchronous handler that also
// takes timer expiries and reports to its observer.
#pragma once

#include "envoq/handler.h"
#include "vocast/timeout.h"

class CVocast : public CQelSyncHandler, public MTimeOut
{
public:
    // Reports to the observer (sender the voice object).
    enum TReport : TInt
    {
        EPttInStreamInd = 2211,
        ERtpNotifyConnect = 5500,
        ERtpNotifyCanSpeak = 5501,
        ERtpPlayStartedInd = 5502,
        ERtpPlayCompleteInd = 5503,
        ERtpSendStoppedInd = 5504,
        ERtpConnectionLostInd = 5508,
        ERtpInd5509 = 5509,
    };

    MEnvelopeHandler& Observer() const noexcept { return iObserver; }

protected:
    CVocast(TUint32 aComId, CQelUtility& aUtility, MEnvelopeHandler& aObserver) noexcept
        : CQelSyncHandler(aComId, &aUtility), iObserver(aObserver)
    {
    }

    // Posts a report without payload; a failed post is reported to the
    // utility.
    void Report(TInt aReport, TInt aParam = 0) noexcept;

private:
    MEnvelopeHandler& iObserver;
};
