// The security set-up indication 'PT38': decides, for each request of a
// set-up, whether the token is in place already, and otherwise starts the
// software-token or the smart-card set-up agent.
#pragma once

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "offmsg/setup/setupcommon.h"

class CInitOffMsgSecurityIndService final : public CMngService
{
public:
    static constexpr TInt KPartialPasswordWait = 120000;

    static CInitOffMsgSecurityIndService* NewL(CPttManager& aManager, TInt aTimeout,
                                               TUint32 aTriggerService, TUint32 aTriggerKind,
                                               const TDesC16& aText);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CInitOffMsgSecurityIndService(CPttManager& aManager, TInt aTimeout) noexcept;
    TInt OnPartialPasswordL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TBool IsReady(const NSecuritySetup::TSecurityContext& aContext) const;

    NSecuritySetup::TStateMethod<CInitOffMsgSecurityIndService> iWaitPartialPassword{
        *this, &CInitOffMsgSecurityIndService::OnPartialPasswordL};
    TUint32 iTriggerService = 0;
    TUint32 iRequestNumber = 0;
    TUint32 iTriggerKind = 0;
    TOwnedText iText;
    TUint32 iMode = 0;
};
