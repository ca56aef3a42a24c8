// The one-shot services: RSA key-pair generation and reading the applet's
// Diffie-Hellman public key. Each ends with its first result or time-out.
#pragma once

#include "cardeno/services.h"

namespace Cardeno {

class CGenRsaKeyPair final : public CServiceBase
{
public:
    // Makes the service current and sends its command; from then on it may
    // end in another thread at any moment, so the caller must not touch it.
    // False, and nothing started, when another service is current.
    static bool StartL(CZebAppletSync& aOwner, MZebAppletSyncObServer& aObserver, TInt aKeyIndex,
                       TInt aSecondValue, TInt aParameter, TInt aTimeoutMs);
    ~CGenRsaKeyPair() override;

    void TransmitCompleted(int aStatus, const unsigned char* aAnswer, int aLength) override;
    void TimedOut() override;

private:
    CGenRsaKeyPair(CZebAppletSync& aOwner, MZebAppletSyncObServer& aObserver, TInt aKeyIndex,
                   TInt aSecondValue, TInt aParameter);

    TInt iKeyIndex;
    TInt iSecondValue;
    TUint16 iParameter;
};

class CGetDHPubKey final : public CServiceBase
{
public:
    // As CGenRsaKeyPair::StartL.
    static bool StartL(CZebAppletSync& aOwner, MZebAppletSyncObServer& aObserver, TInt aTimeoutMs);
    ~CGetDHPubKey() override;

    void TransmitCompleted(int aStatus, const unsigned char* aAnswer, int aLength) override;
    void TimedOut() override;

private:
    CGetDHPubKey(CZebAppletSync& aOwner, MZebAppletSyncObServer& aObserver);
};

} // namespace Cardeno
