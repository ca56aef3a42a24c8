// The stop service 'PT23': stops the crypto worker, the SIP stack and the
// timer task in that order, drops the message-box holder and the signaller,
// answers the client and stops the manager's dispatching for good.
#pragma once

#include "kordel/mngservice.h"
#include "services/common/servicestate.h"

class CStopPttService final : public CMngService
{
public:
    static CStopPttService* NewL(CPttManager& aManager, TInt aTimeout);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    TInt OnTimerTaskDestroyedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnSipStoppedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnWorkerStoppedL(TQelEnvelope& aEnvelope, TInt aDisposition);

    using XWaitHorloDestroyCnf =
        TServiceState<CStopPttService, &CStopPttService::OnTimerTaskDestroyedL>;
    using XWaitStopSipCnf = TServiceState<CStopPttService, &CStopPttService::OnSipStoppedL>;
    using XWaitCancelNexProcessigRsp =
        TServiceState<CStopPttService, &CStopPttService::OnWorkerStoppedL>;

private:
    CStopPttService(CPttManager& aManager, TInt aTimeout) noexcept;
    // Stops the SIP stack, or goes on to the timer task without one.
    TInt StopSipStackL();
    TInt DestroyTimerTaskL();
    // Drops the holder and the signaller, answers the client and halts.
    TInt HaltL();

    XWaitHorloDestroyCnf iWaitHorloDestroyCnf{*this};
    XWaitStopSipCnf iWaitStopSipCnf{*this};
    XWaitCancelNexProcessigRsp iWaitCancelNexProcessigRsp{*this};
};
