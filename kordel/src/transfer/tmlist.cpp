/*
 * Keeps the queue and the wakelock in step: appending takes one count and removal gives one back,
 * whichever way an entry goes. Entries are owned copies, so a pointer from Current or Find dies
 * with its removal.
 */
#include "transfer/tmlist.h"

COffMsgAttachment& CTMList::AppendL(const COffMsgAttachment& aAttachment)
{
    COffMsgAttachment* copy = aAttachment.AllocL();
    iQueue.AppendOwnedL(copy);
    const TInt error = TrapLeave([&] { iHost.AcquireWakelockL(); });
    if (error != KErrNone) {
        iQueue.Remove(iQueue.Count() - 1);
        delete copy;
        User::Leave(error);
    }
    return *copy;
}

COffMsgAttachment* CTMList::Current() const noexcept
{
    return iQueue.Count() > 0 ? iQueue[0] : nullptr;
}

COffMsgAttachment* CTMList::Find(TUint32 aId) const noexcept
{
    for (TInt i = 0; i < iQueue.Count(); ++i) {
        if (iQueue[i]->iId == aId)
            return iQueue[i];
    }
    return nullptr;
}

void CTMList::RemoveAtL(TInt aIndex)
{
    // The entry is gone before the release, which may leave; this is what lets the loop in Clear
    // end.
    delete iQueue[aIndex];
    iQueue.Remove(aIndex);
    iHost.ReleaseWakelockL();
}

void CTMList::RemoveL(TUint32 aId)
{
    for (TInt i = 0; i < iQueue.Count(); ++i) {
        if (iQueue[i]->iId == aId) {
            RemoveAtL(i);
            return;
        }
    }
}

void CTMList::RemoveCurrentL()
{
    if (iQueue.Count() > 0)
        RemoveAtL(0);
}

void CTMList::Clear() noexcept
{
    while (iQueue.Count() > 0) {
        // The count goes back even when telling the client fails.
        TrapLeave([&] { RemoveAtL(iQueue.Count() - 1); });
    }
}

TKeyObject KeyObject(CKVBase* aKey)
{
    // Owned at once, so the key is released should building the TKeyObject fail.
    std::unique_ptr<CKVBase, TReleaser> held(aKey);
    return TKeyObject(std::move(held));
}
