// The connection check 'PT53': one confirmed data message to the server,
// and its outcome to the client.
#pragma once

#include "kordel/mngservice.h"
#include "services/common/servicestate.h"

// One object makes one check, because it keeps a single sequence number and a single wait state.
class CCeckConnectionService final : public CMngService
{
public:
    static CCeckConnectionService* NewL(CPttManager& aManager, TInt aTimeout);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    TInt OnConfirmedL(TQelEnvelope& aEnvelope, TInt aDisposition);

    using XWaitSipSendDataMtSCnf =
        TServiceState<CCeckConnectionService, &CCeckConnectionService::OnConfirmedL>;

private:
    CCeckConnectionService(CPttManager& aManager, TInt aTimeout) noexcept;

    // Set by StartL before the send and compared by OnConfirmedL, so an answer to another message
    // is passed over.
    TUint32 iSequenceNumber = 0;
    // A member and not a local of StartL, because the service still needs it after StartL has
    // returned.
    XWaitSipSendDataMtSCnf iWaitSipSendDataMtSCnf{*this};
};
