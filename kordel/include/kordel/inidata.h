// The manager's run-time settings: the synchronous handler 'KD00' of the
// manager's utility. The manager's own code reads and writes the fields
// directly; other handlers of the utility use messages 3001 to 3006.
#pragma once

#include "envoq/handler.h"
#include "kordel/payloadbase.h"

// The answer to 3001: a copy of the server host, empty when none is set.
class CIniTextCnf final : public CBase
{
public:
    TOwnedText iText;
};

class CIniData final : public CQelSyncHandler
{
public:
    static constexpr TInt32 KNoSubscription = TInt32(0x80000000);
    static constexpr TUint32 KDefaultAnsweringTimeout = 15000;
    static constexpr TInt32 KDefaultRequestedSubscription = 3;

    static CIniData* NewL(CQelUtility* aUtility);
    ~CIniData() override;

    // The server host; an empty text leaves none. The old host is gone
    // before the copy is made, also when it leaves.
    void SetTextL(const TDesC16& aHost);
    const HBufC16* Host() const noexcept { return iHost.get(); }
    // Replaces the initialisation text; an empty text leaves none.
    void SetInitTextL(const TDesC16& aText);
    const HBufC16* InitText() const noexcept { return iInitText.get(); }
    // The DER of the server certificate the user last accepted with a
    // password; an empty certificate leaves none. Kept in memory only.
    void SetAcceptedServerCertificateL(const TDesC8& aCertificate);
    const HBufC8* AcceptedServerCertificate() const noexcept
    {
        return iAcceptedServerCertificate.get();
    }

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

    TUint16 iPort = 0;
    TUint32 iChosenAccessPoint = 0;
    TUint32 iDefaultAccessPoint = 0;
    TInt32 iVolume = 0;
    TUint32 iAnswerFlag = 0;
    TUint32 iAnsweringTimeout = KDefaultAnsweringTimeout;
    TInt32 iRequestedSubscription = KDefaultRequestedSubscription;
    TInt32 iConfirmedSubscription = KNoSubscription;

private:
    explicit CIniData(CQelUtility* aUtility) noexcept;

    TOwnedText iHost;
    TOwnedText iInitText;
    TOwnedBytes iAcceptedServerCertificate;
};
