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

    // A name keeps only its last path component, and "." or ".." none.
    void SetNameL(const TDesC16& aName);
    // Empty data leaves none.
    void SetKeyDataL(const TDesC8& aData);
    // Id, name (as SetNameL keeps it), size and key data of aOther; state,
    // cause and progress stay.
    void AssignL(const CAttachmentBase& aOther);
    TPtrC16 Name() const noexcept { return iName ? TPtrC16(*iName) : TPtrC16(); }
    TPtrC8 KeyData() const noexcept { return iKeyData ? TPtrC8(*iKeyData) : TPtrC8(); }

    TUint32 iId = 0;
    // The file name; null or empty stands for none.
    TOwnedText iName;
    TUint64 iSize = 0;
    // The key envelope for one recipient; null or empty stands for none.
    TOwnedBytes iKeyData;
    // Cause of the last failure or stop.
    TUint32 iCause = 0;
};

// The file name of a path: what follows its last "\" or "/"; empty for a
// path without either, and for "." and "..".
TPtrC16 AttachmentFileName(const TDesC16& aPath) noexcept;
