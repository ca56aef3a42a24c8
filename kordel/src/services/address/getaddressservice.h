// The own-address service 'PT29': the PTT address that the user's
// certificate carries in its subject alternative name, without the server.
#pragma once

#include "kordel/mngservice.h"
#include "tardel/des.h"

class CGetAddressService final : public CMngService
{
public:
    static CGetAddressService* NewL(CPttManager& aManager, TInt aTimeout);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CGetAddressService(CPttManager& aManager, TInt aTimeout) noexcept;
    // Answers the client and ends the run.
    TInt AnswerL(TUint32 aResult, TUint32 aCause, const TDesC16& aAddress, TInt aDisposition);
};
