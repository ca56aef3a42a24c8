// The logout 'PT06': stops the crypto worker and the running agents,
// deregisters at the SIP stack and clears everything the login filled in,
// in its EndL, which runs however the logout ends.
#pragma once

#include "kordel/mngservice.h"
#include "services/common/servicestate.h"

class CDeregisterService final : public CMngService
{
public:
    static CDeregisterService* NewL(CPttManager& aManager, TInt aTimeout);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    // Never refused; forgets the stored login.
    TBool MayRun() override;

    TInt OnWorkerStoppedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnDeregisteredL(TQelEnvelope& aEnvelope, TInt aDisposition);

    using XWaitCancelNexProcessigRsp =
        TServiceState<CDeregisterService, &CDeregisterService::OnWorkerStoppedL>;
    using XWaitSipDeregisterCnfId =
        TServiceState<CDeregisterService, &CDeregisterService::OnDeregisteredL>;

private:
    CDeregisterService(CPttManager& aManager, TInt aTimeout) noexcept;

    XWaitCancelNexProcessigRsp iWaitCancelNexProcessigRsp{*this};
    XWaitSipDeregisterCnfId iWaitSipDeregisterCnfId{*this};
};
