// The manager library's entry points: the object model starts the manager
// with StartPttL and deletes it with DeletePttL.
#pragma once

#include "kordel/ivoid.h"
#include "kvcommon/types.h"

class MEnvelopeHandler;
class CQelUtility;

#define KORDEL_EXPORT __attribute__((visibility("default")))

// The manager's MPttManager interface (0x3000). Events for the client go to
// aObserver; the manager runs in the scheduler of aUtility's thread.
KORDEL_EXPORT IVoid* StartPttL(MEnvelopeHandler* aObserver, CQelUtility* aUtility);
// As above; aSettings (aLength bytes) go to the crypto framework first.
KORDEL_EXPORT IVoid* StartPttL(MEnvelopeHandler* aObserver, CQelUtility* aUtility,
                               const TUint8* aSettings, TInt aLength);
// Deletes the manager behind any of its interfaces; null is ignored.
KORDEL_EXPORT void DeletePttL(IVoid* aInterface);
