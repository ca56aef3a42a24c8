/*
 * Runs two one-shot card commands as heap objects that delete themselves. StartL creates the
 * object, makes it current through Launch and sends the command with a time-out. The service then
 * ends in TransmitCompleted or in a TimedOut that ClaimTimeout lets through; both copy what they
 * still need, delete the object and only then report to the observer.
 */
#include "keyservices.h"

#include "cardeno/appletsync.h"
#include "cardeno/errors.h"

namespace Cardeno {
namespace {

constexpr TUint8 KClass = 0xA0;

// The status word of an answer of 2 to 258 bytes, else KErrCardBadLength.
TInt AnswerStatus(const unsigned char* aAnswer, int aLength)
{
    if (aAnswer == nullptr || aLength < 2 || aLength > 258)
        return KErrCardBadLength;
    // High byte first: an answer ending in 90 00 gives 0x9000.
    return (TInt(aAnswer[aLength - 2]) << 8) | aAnswer[aLength - 1];
}

} // namespace

CGenRsaKeyPair::CGenRsaKeyPair(CZebAppletSync& aOwner, MZebAppletSyncObServer& aObserver,
                               TInt aKeyIndex, TInt aSecondValue, TInt aParameter)
    : CServiceBase(aOwner, &aObserver), iKeyIndex(aKeyIndex), iSecondValue(aSecondValue),
      iParameter(TUint16(aParameter))
{
}

CGenRsaKeyPair::~CGenRsaKeyPair()
{
    // Done in this destructor, while TimedOut still resolves to this class; in the base destructor
    // it no longer would.
    Detach();
    StopTimer();
}

bool CGenRsaKeyPair::StartL(CZebAppletSync& aOwner, MZebAppletSyncObServer& aObserver,
                            TInt aKeyIndex, TInt aSecondValue, TInt aParameter, TInt aTimeoutMs)
{
    auto* self = new CGenRsaKeyPair(aOwner, aObserver, aKeyIndex, aSecondValue, aParameter);
    if (!Launch(self))
        return false;
    self->iCommand.Start(KClass, 0x50, TUint8(aKeyIndex));
    // The parameter goes high byte first: 0x0801 is sent as 08 01.
    const TUint8 parameter[] = {TUint8(self->iParameter >> 8), TUint8(self->iParameter)};
    self->iCommand.Append(parameter, sizeof parameter);
    self->Send(aTimeoutMs);
    return true;
}

void CGenRsaKeyPair::TransmitCompleted(int aStatus, const unsigned char* aAnswer, int aLength)
{
    Disarm();
    const TInt result = aStatus != 0 ? aStatus : AnswerStatus(aAnswer, aLength);
    // Copied because iObserver is gone once the object is deleted.
    MZebAppletSyncObServer* observer = iObserver;
    // The client accepts a new service before the observer hears of this one.
    delete this;
    observer->GenKeyPairRSACompleted(result);
}

void CGenRsaKeyPair::TimedOut()
{
    // A time-out that cannot be claimed deletes nothing and reports nothing.
    if (!ClaimTimeout())
        return;
    MZebAppletSyncObServer* observer = iObserver;
    CZebAppletSync& owner = iOwner;
    delete this;
    // The lambda holds its own copy of the observer pointer, as the service no longer exists when
    // it runs.
    owner.ReportTimeout([observer] { observer->GenKeyPairRSACompleted(KErrCardTimedOut); });
}

CGetDHPubKey::CGetDHPubKey(CZebAppletSync& aOwner, MZebAppletSyncObServer& aObserver)
    : CServiceBase(aOwner, &aObserver)
{
}

CGetDHPubKey::~CGetDHPubKey()
{
    Detach();
    StopTimer();
}

bool CGetDHPubKey::StartL(CZebAppletSync& aOwner, MZebAppletSyncObServer& aObserver,
                          TInt aTimeoutMs)
{
    auto* self = new CGetDHPubKey(aOwner, aObserver);
    if (!Launch(self))
        return false;
    self->iCommand.Start(KClass, 0x70, 0);
    self->Send(aTimeoutMs);
    return true;
}

void CGetDHPubKey::TransmitCompleted(int aStatus, const unsigned char* aAnswer, int aLength)
{
    Disarm();
    MZebAppletSyncObServer* observer = iObserver;
    delete this;
    if (aStatus != 0) {
        observer->GenDHPublicKeyCompleted(aStatus, nullptr, 0);
        return;
    }
    // aAnswer is read after the delete, so its buffer must not belong to the service. The key is
    // the answer without its two status bytes and is passed on with whatever status the card gave,
    // so the observer has to check that first.
    const TInt status = AnswerStatus(aAnswer, aLength);
    if (status == KErrCardBadLength)
        observer->GenDHPublicKeyCompleted(status, nullptr, 0);
    else
        observer->GenDHPublicKeyCompleted(status, aAnswer, aLength - 2);
}

void CGetDHPubKey::TimedOut()
{
    if (!ClaimTimeout())
        return;
    MZebAppletSyncObServer* observer = iObserver;
    CZebAppletSync& owner = iOwner;
    delete this;
    owner.ReportTimeout(
        [observer] { observer->GenDHPublicKeyCompleted(KErrCardTimedOut, nullptr, 0); });
}

} // namespace Cardeno
