// The contact-list service 'PT08': fetches the user's contacts from the
// server and answers the client with them.
#pragma once

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/common/servicestate.h"

class CGetConatctService final : public CMngService
{
public:
    static CGetConatctService* NewL(CPttManager& aManager, TInt aTimeout,
                                    const TDesC16& aAddress);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    // Bound to the waiting state below as a template argument, so its signature must stay the one
    // TServiceState calls.
    TInt OnContactsL(TQelEnvelope& aEnvelope, TInt aDisposition);

    using XWaitsipGetContactsReqRsp =
        TServiceState<CGetConatctService, &CGetConatctService::OnContactsL>;

private:
    CGetConatctService(CPttManager& aManager, TInt aTimeout) noexcept;

    // Set in NewL and read in StartL, which runs later, so the service keeps the text itself.
    TOwnedText iAddress;
    // SetState is given this object's address, so it lives as long as the service.
    XWaitsipGetContactsReqRsp iWaitsipGetContactsReqRsp{*this};
};
