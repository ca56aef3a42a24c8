// The server's end of the registration 'PT66': tells the client, resets the
// security protocol and has the manager reset the connection.
#pragma once

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/common/servicestate.h"

// Owns a copy of the server's text, so it does not depend on the envelope that brought it once it
// is queued.
class CDeregisterByServerService final : public CMngService
{
public:
    static CDeregisterByServerService* NewL(CPttManager& aManager, TInt aTimeout,
                                            TUint32 aReason, const TDesC16& aText);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    // Acts on the protocol confirmation alone and hands back aDisposition for other envelopes.
    TInt OnSecurityProtocolResetL(TQelEnvelope& aEnvelope, TInt aDisposition);

    using XWaitSipSetSecurityProtocolCnf =
        TServiceState<CDeregisterByServerService,
                      &CDeregisterByServerService::OnSecurityProtocolResetL>;

private:
    CDeregisterByServerService(CPttManager& aManager, TInt aTimeout, TUint32 aReason) noexcept;

    // Decides in StartL whether the stored login is cleared, and goes to the client unchanged.
    TUint32 iReason;
    // Filled by NewL after construction; StartL dereferences it without a check, so a service must
    // be made through NewL.
    TOwnedText iText;
    XWaitSipSetSecurityProtocolCnf iWaitSipSetSecurityProtocolCnf{*this};
};
