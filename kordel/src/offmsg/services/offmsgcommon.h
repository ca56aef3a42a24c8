// What the offline-message services share: the readiness rule, the box, the
// contacts of a message, and the fields of the SIP stack's records.
#pragma once

#include "kordel/contactitem.h"
#include "kvcommon/des.h"
#include "kvcommon/types.h"

class CMemMsgBox;
class CPttManager;
class CSipRecord;
class TQelEnvelope;

// Offline messaging is ready: the own user has a name, the holder has its
// box (and its token, when aToken), and the main security context answers
// ready.
TBool IsOffMsgReady(CPttManager& aManager, TBool aToken);
// The holder's box, or null.
CMemMsgBox* BoxOf(CPttManager& aManager) noexcept;
// The contact of aAddress: the item list's, the own user's, or the address
// as address and name.
TContactItemBase ContactOfL(CPttManager& aManager, const TDesC16& aAddress);

// The stack's record an answer carries, or null.
const CSipRecord* RecordOf(const TQelEnvelope& aEnvelope);
// Fields of a record, new and the caller's; a field missing or of another
// type leaves KErrArgument.
TUint32 RecordNumberL(const CSipRecord& aRecord, TInt aIndex);
HBufC16* RecordTextL(const CSipRecord& aRecord, TInt aIndex);
HBufC8* RecordBytesL(const CSipRecord& aRecord, TInt aIndex);
