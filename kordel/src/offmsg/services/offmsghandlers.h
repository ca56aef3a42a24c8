// The manager's handlers that queue the offline-message services.
#pragma once

#include "envoq/envelope.h"
#include "kvcommon/types.h"

class CPttManager;

// Queues the service aEnvelope asks for, when its conditions hold; answers
// the dispatch state, unchanged.
TInt QueueOffMsgServiceL(CPttManager& aManager, TQelEnvelope& aEnvelope, TInt aState);
