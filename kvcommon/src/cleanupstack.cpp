/*
 * Keeps a last-in, first-out record of raw pointers, each tagged with the kind that decides how it
 * is freed. Pushes go through PushEntryL, and pops by pointer go through TakeTopL, which insists
 * that the expected item is on top. The Pop forms hand the item back to the caller, while the
 * PopAndDestroy forms free it. Whatever is still recorded when the stack is destroyed is freed,
 * newest first.
 */
#include "kvcommon/cleanupstack.h"

#include <cstdlib>
#include <new>

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

CCleanupStack::~CCleanupStack()
{
    while (!iEntries.empty()) {
        const TEntry entry = iEntries.back();
        iEntries.pop_back();
        DestroyItem(entry);
    }
}

void CCleanupStack::Release()
{
    delete this;
}

void CCleanupStack::DestroyItem(const TEntry& aEntry) noexcept
{
    // The pointer is stored untyped, so the kind picks the matching way to free it. An EObject
    // address must come from a CKVBase pointer, because it is cast straight back to one.
    switch (aEntry.iKind) {
    case EHeapBuffer:
        delete static_cast<HBufC8*>(aEntry.iPtr);
        break;
    case EObject:
        if (aEntry.iPtr != nullptr)
            static_cast<CKVBase*>(aEntry.iPtr)->Release();
        break;
    case EArray:
        delete[] static_cast<TUint8*>(aEntry.iPtr);
        break;
    case EBlock:
        std::free(aEntry.iPtr);
        break;
    default:
        break;
    }
}

void CCleanupStack::PushEntryL(void* aPtr, TInt32 aKind)
{
    if (aPtr == nullptr)
        User::Leave(KErrCleanupNullItem);
    const TEntry entry{aPtr, aKind};
    try {
        iEntries.push_back(entry);
    } catch (const std::bad_alloc&) {
        // The item was not recorded, so it is freed here and a failed push does not leak it.
        DestroyItem(entry);
        throw;
    }
}

void CCleanupStack::PushL(CKVBase* aObject)
{
    PushEntryL(aObject, EObject);
}

void CCleanupStack::PushPlainL(HBufC8* aBuffer)
{
    PushEntryL(aBuffer, EHeapBuffer);
}

void CCleanupStack::PushL(void* aPtr, TInt32 aKind)
{
    PushEntryL(aPtr, aKind);
}

CCleanupStack::TEntry CCleanupStack::TakeTopL(const void* aExpected)
{
    if (iEntries.empty())
        User::Leave(KErrCleanupEmpty);
    if (iEntries.back().iPtr != aExpected)
        User::Leave(KErrCleanupWrongItem);
    const TEntry entry = iEntries.back();
    iEntries.pop_back();
    return entry;
}

void CCleanupStack::Pop(CKVBase* aExpected)
{
    TakeTopL(aExpected);
}

void CCleanupStack::PopPlain(HBufC8* aExpected)
{
    TakeTopL(aExpected);
}

void CCleanupStack::Pop(const void* aExpected)
{
    TakeTopL(aExpected);
}

// Frees nothing. With two entries and aCount 3, both are taken off before the leave.
void CCleanupStack::Pop(TInt aCount)
{
    for (TInt i = 0; i < aCount; ++i) {
        if (iEntries.empty())
            User::Leave(KErrCleanupEmpty);
        iEntries.pop_back();
    }
}

void CCleanupStack::PopAndDestroy(CKVBase* aExpected)
{
    // A match also rules out null, since PushEntryL refuses null items.
    TakeTopL(aExpected);
    aExpected->Release();
}

void CCleanupStack::PopAndDestroyPlain(HBufC8* aExpected)
{
    TakeTopL(aExpected);
    delete aExpected;
}

void CCleanupStack::PopAndDestroy(void* aExpected)
{
    DestroyItem(TakeTopL(aExpected));
}

void CCleanupStack::PopAndDestroy(TInt aCount)
{
    for (TInt i = 0; i < aCount; ++i) {
        if (iEntries.empty())
            User::Leave(KErrCleanupEmpty);
        const TEntry entry = iEntries.back();
        iEntries.pop_back();
        DestroyItem(entry);
    }
}
