/*
 * Keeps the registry of handlers, passes errors up the chain of utilities and deletes objects
 * later. Registry entries are guarded by iRegistryLock, pending deletions by the XDeleter's own
 * lock. An unhandled error climbs from ReportError through OnError and OnUnhandledError to the
 * parent's ReportError, keeping the id of the component it came from; an override that answers by
 * itself ends the climb.
 */
#include "envoq/utility.h"

#include <algorithm>

#include "tardel/scheduler.h"

namespace {
// Deferred deletions run before the thread's handlers: an object handed over
// is gone before the next envelope is processed.
constexpr TInt KDeleterPriority = 1000;
} // namespace

class CQelUtility::XDeleter : public CActiveSource
{
public:
    XDeleter() : CActiveSource(KDeleterPriority) {}
    ~XDeleter() override { DeleteAll(); }

    TInt Add(CBase* aObject) noexcept
    {
        try {
            std::lock_guard lock(iLock);
            iPending.push_back(aObject);
        } catch (const std::bad_alloc&) {
            return KErrNoMemory;
        }
        Signal();
        return KErrNone;
    }

private:
    void RunSource() override { DeleteAll(); }

    void DeleteAll() noexcept
    {
        // Swapped out so that the destructors run without the lock: one of them may call
        // DeleteAsync, which takes it again.
        std::vector<CBase*> pending;
        {
            std::lock_guard lock(iLock);
            pending.swap(iPending);
        }
        for (CBase* object : pending)
            delete object;
    }

    std::mutex iLock;
    std::vector<CBase*> iPending;
};

CQelUtility::~CQelUtility()
{
    delete iDeleter;
}

void CQelUtility::BaseConstructL()
{
    // A second call keeps the first deleter, and with it the first thread.
    if (iDeleter == nullptr)
        iDeleter = new XDeleter;
}

MEnvelopeHandler* CQelUtility::GetHandler(TUint32 aComId) const noexcept
{
    {
        // Released before the parent is asked, so that two registry locks are not held at once.
        std::lock_guard lock(iRegistryLock);
        for (const auto& [id, handler] : iRegistry) {
            if (id == aComId)
                return handler;
        }
    }
    return iParent != nullptr ? iParent->GetHandler(aComId) : nullptr;
}

MEnvelopeHandler* CQelUtility::GetHandlerL(TUint32 aComId) const
{
    MEnvelopeHandler* handler = GetHandler(aComId);
    if (handler == nullptr)
        User::Leave(KErrNotFound);
    return handler;
}

TInt CQelUtility::DeleteAsync(CBase* aObject) noexcept
{
    if (aObject == nullptr)
        return KErrNone;
    // BaseConstructL has not run; the object stays the caller's.
    if (iDeleter == nullptr)
        return KErrGeneral;
    return iDeleter->Add(aObject);
}

TInt CQelUtility::ReportError(TUint32 aComId, TInt aCode, TInt aDetail)
{
    return OnError(aComId, aCode, aDetail);
}

TInt CQelUtility::OnError(TUint32 aComId, TInt aCode, TInt aDetail)
{
    return OnUnhandledError(aComId, aCode, aDetail);
}

TInt CQelUtility::OnUnhandledError(TUint32 aComId, TInt aCode, TInt aDetail)
{
    return iParent != nullptr ? iParent->ReportError(aComId, aCode, aDetail) : aCode;
}

TInt CQelUtility::RegisterHandler(MEnvelopeHandler& aHandler) noexcept
{
    std::lock_guard lock(iRegistryLock);
    // Only the same handler counts as a duplicate. Two handlers may share an id: the earlier one
    // is found until it deregisters, then the later one.
    for (const auto& entry : iRegistry) {
        if (entry.second == &aHandler)
            return KErrNone;
    }
    try {
        iRegistry.emplace_back(aHandler.ComId(), &aHandler);
    } catch (const std::bad_alloc&) {
        return KErrNoMemory;
    }
    return KErrNone;
}

void CQelUtility::DeregisterHandler(MEnvelopeHandler& aHandler) noexcept
{
    std::lock_guard lock(iRegistryLock);
    // Compares addresses and makes no call on the handler, which may already be in its destructor.
    std::erase_if(iRegistry, [&](const auto& aEntry) { return aEntry.second == &aHandler; });
}
