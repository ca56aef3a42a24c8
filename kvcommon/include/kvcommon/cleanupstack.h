// A function-local stack of what an operation allocated, destroyed when the
// operation leaves. There is no global or per-thread stack: each function
// that needs one declares its own, so none needs locking.
//
//   CCleanupStack cleanup;
//   CBufData* a = CBufData::NewL(4);
//   cleanup.PushL(a);
//   ...                      // may leave: the destructor frees a
//   cleanup.Pop(a);          // success: ownership goes back to the caller
#pragma once

#include <vector>

#include "kvcommon/des.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

class CCleanupStack final : public CKVBase
{
public:
    // How an entry is destroyed.
    enum TKind : TInt32
    {
        EHeapBuffer = 0, // an HBufC8: its block, then the buffer
        EObject = 1,     // a CKVBase: its Release
        EArray = 2,      // a block from new TUint8[]
        EBlock = 3,      // a block from malloc
    };

    struct TEntry
    {
        void* iPtr;
        TInt32 iKind;
    };

    CCleanupStack() = default;
    // Destroys every remaining entry, top first.
    ~CCleanupStack() override;
    void Release() override;

    // Each push leaves KErrCleanupNullItem for a null pointer. When the push
    // itself runs out of memory the item is destroyed before the leave, so
    // whatever is handed to a push is never lost.
    void PushL(CKVBase* aObject);
    void PushPlainL(HBufC8* aBuffer);
    void PushL(void* aPtr, TInt32 aKind);

    // Take the top entry off without destroying it. An object is matched as
    // the CKVBase it was pushed as. Leave KErrCleanupEmpty on
    // an empty stack, KErrCleanupWrongItem (stack unchanged) when the top
    // entry is not the expected one.
    void Pop(CKVBase* aExpected);
    void PopPlain(HBufC8* aExpected);
    void Pop(const void* aExpected);
    // Takes aCount entries off; KErrCleanupEmpty when fewer remain (those
    // taken off stay off).
    void Pop(TInt aCount);

    // Take the top entry off and destroy it, with the checks of Pop.
    // PopAndDestroy(object) releases the object whatever kind was stored;
    // PopAndDestroyPlain destroys it as a heap buffer; the raw form uses the
    // stored kind.
    void PopAndDestroy(CKVBase* aExpected);
    void PopAndDestroyPlain(HBufC8* aExpected);
    void PopAndDestroy(void* aExpected);
    // Destroys aCount entries from the top; KErrCleanupEmpty when the stack
    // runs empty first (those destroyed stay destroyed).
    void PopAndDestroy(TInt aCount);

    TInt Count() const noexcept { return TInt(iEntries.size()); }

    static void DestroyItem(const TEntry& aEntry) noexcept;

private:
    void PushEntryL(void* aPtr, TInt32 aKind);
    // Checks the top entry is aExpected, then removes and returns it.
    TEntry TakeTopL(const void* aExpected);

    std::vector<TEntry> iEntries;
};
