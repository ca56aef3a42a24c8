// The manager's handlers that queue the session services: start-up aside,
// login, contacts, subscription, own address, connection check, logout,
// deregistration by the server and stop.
#pragma once

#include "envoq/envelope.h"

class CPttManager;

// Answers the dispatch state to go on with.
TInt QueueSessionServiceL(CPttManager& aManager, TQelEnvelope& aEnvelope, TInt aState);
