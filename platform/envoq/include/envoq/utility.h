// The utility of a group of components: the registry of handlers by
// four-character id, the error hook and deferred deletion. A utility may
// have a parent, to which unhandled errors and failed look-ups go on.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "envoq/handler.h"
#include "tardel/base.h"

class CQelUtility : public CBase
{
public:
    explicit CQelUtility(CQelUtility* aParent = nullptr) noexcept : iParent(aParent) {}
    // Objects still waiting for DeleteAsync are deleted now. Delete a
    // utility after the handlers registered with it and its children.
    ~CQelUtility() override;

    // Binds deferred deletion to the calling thread.
    virtual void BaseConstructL();

    // The first handler registered with aComId here, else the parent's; null
    // when there is none. Any thread.
    MEnvelopeHandler* GetHandler(TUint32 aComId) const noexcept;
    // As GetHandler, but leaves KErrNotFound when there is none.
    MEnvelopeHandler* GetHandlerL(TUint32 aComId) const;

    // Deletes aObject later, in the thread that ran BaseConstructL, after the
    // running handler has returned; any thread. KErrNoMemory when it cannot
    // be queued (the object then stays the caller's); a null object is
    // ignored.
    TInt DeleteAsync(CBase* aObject) noexcept;

    // Hands an error of component aComId to the error hook, in the calling
    // thread, and returns the hook's answer.
    TInt ReportError(TUint32 aComId, TInt aCode, TInt aDetail);

    CQelUtility* GetParentUtil() const noexcept { return iParent; }

    // Used by the handlers' Register and Deregister.
    TInt RegisterHandler(MEnvelopeHandler& aHandler) noexcept;
    void DeregisterHandler(MEnvelopeHandler& aHandler) noexcept;

protected:
    // The error hook. By default it is OnUnhandledError.
    virtual TInt OnError(TUint32 aComId, TInt aCode, TInt aDetail);
    // By default passes the error on to the parent's ReportError, and
    // without a parent answers aCode.
    virtual TInt OnUnhandledError(TUint32 aComId, TInt aCode, TInt aDetail);

private:
    class XDeleter;

    CQelUtility* iParent;
    mutable std::mutex iRegistryLock;
    std::vector<std::pair<TUint32, MEnvelopeHandler*>> iRegistry;
    XDeleter* iDeleter = nullptr;
};
