// The plain attachment record that offline-message content, the crypto
// worker and their payloads carry.
#pragma once

#include "kordel/payloadbase.h"

class CAttachmentBase : public CBase
{
public:
    // Copies of the name and the key data (empty ones included); cause 0.
    static CAttachmentBase* NewL(TUint32 aId, const TDesC16& aName, TUint64 aSize,
                                 const TDesC8& aKeyData);
    // A deep copy, the cause included.
    CAttachmentBase* AllocL() const;

    TUint32 iId = 0;
    // The file name; null or empty stands for none.
    TOwnedText iName;
    TUint64 iSize = 0;
    // The key envelope for one recipient; null or empty stands for none.
    TOwnedBytes iKeyData;
    // Cause of the last failure or stop.
    TUint32 iCause = 0;
};
