// Starting the asynchronous services of the applet client.
#include "cardeno/appletsync.h"
#include "cardeno/errors.h"
#include "cardeno/services.h"
#include "keyservices.h"
#include "kvcommon/leave.h"

using namespace Cardeno;

CProcessAes* CZebAppletSync::InitAesL(const unsigned char* aParameter, int aLength)
{
    // A busy client gives null, even for a wrong length; a wrong length on an idle client leaves.
    if (IsActive())
        return nullptr;
    if (aLength != 2)
        User::Leave(KErrCardArgument);
    CProcessAes* aes = CProcessAes::NewL(*this, aParameter, aLength, iSettings.iAesTimeoutMs);
    // The IsActive check above is only an early way out. TrySetService decides, and a refused
    // service is still owned here.
    if (!TrySetService(aes)) {
        delete aes;
        return nullptr;
    }
    return aes;
}

void CZebAppletSync::GenKeyPairRSAL(MZebAppletSyncObServer* aObserver, int aKeyIndex,
                                    int aSecondValue, int aParameter)
{
    if (aObserver == nullptr)
        User::Leave(KErrCardArgument);
    // When a service is active, StartL is not run at all. Either way a refusal reaches the
    // observer as KErrCardBusy, not as a leave.
    if (IsActive() || !CGenRsaKeyPair::StartL(*this, *aObserver, aKeyIndex, aSecondValue,
                                              aParameter, iSettings.iKeyGenTimeoutMs))
        aObserver->GenKeyPairRSACompleted(KErrCardBusy);
}

int CZebAppletSync::GenDHPublicKeyL(MZebAppletSyncObServer* aObserver)
{
    if (aObserver == nullptr)
        User::Leave(KErrCardArgument);
    // A refusal is reported twice, to the observer and as the return value.
    if (IsActive() || !CGetDHPubKey::StartL(*this, *aObserver, iSettings.iDhTimeoutMs)) {
        aObserver->GenDHPublicKeyCompleted(KErrCardBusy, nullptr, 0);
        return KErrCardBusy;
    }
    return 0;
}
