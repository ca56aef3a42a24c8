// The server's contacts answer (4013), as the contact and subscription
// services take it: it replaces the manager's contact list, carries changed
// presence into the running sessions' participants and goes to the client.
#pragma once

#include "kordel/mngservice.h"

class CSipRecord;

namespace NContactsAnswer {

// Result 1 replaces the list; any other leaves it and answers short.
void HandleL(CPttManager& aManager, const CSipRecord* aRecord);
// The part of HandleL that deferred server invites take: result 1 replaces
// the list (true); any other leaves it and answers the client short (false).
TBool ReplaceContactListL(CPttManager& aManager, const CSipRecord* aRecord);

} // namespace NContactsAnswer
