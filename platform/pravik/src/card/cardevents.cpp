/*
 * Passes card insertions and removals from one watch to the registered listeners. The first
 * listener starts the watch and removing the last one stops it. iLock guards the list and the
 * watch pointer, and a watch is destroyed only after the lock is let go.
 */
#include "cardevents.h"

#include <algorithm>

#include "common/names.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

CBaseCryptoObject* CCardEvents::NewL(MCryptoHost* aHost)
{
    THeldPtr<CCardEvents> self(new CCardEvents(aHost));
    self->SetType(ECryptoTypeCardEvents);
    return NamedL(self.release(), KNameCardEvents, sizeof KNameCardEvents);
}

CCardEvents::~CCardEvents()
{
    // The watch goes first: its thread may be inside a call to us.
    std::unique_ptr<Cardeno::CCardWatch> watch;
    {
        std::lock_guard lock(iLock);
        // Only the pointer moves under the lock; the watch ends with the outer scope, when its
        // thread can take iLock again.
        watch.swap(iWatch);
    }
}

void CCardEvents::Release()
{
    delete this;
}

TInt CCardEvents::AddListenerL(CSecuritySDCardEvent* aListener)
{
    if (aListener == nullptr)
        return KErrSecurityMalformed;
    std::lock_guard lock(iLock);
    // A listener added twice is kept once, so a single removal is enough.
    if (std::find(iListeners.begin(), iListeners.end(), aListener) != iListeners.end())
        return KErrNone;
    iListeners.push_back(aListener);
    if (!iWatch) {
        const TInt error = TrapLeave([&] { iWatch = Cardeno::CCardWatch::NewL(*this); });
        if (error != KErrNone) {
            // Without a watch the listener would hear nothing, so the list goes back to what it
            // was.
            iListeners.pop_back();
            return error == KErrNoMemory ? error : KErrSecurityKeyFailed;
        }
    }
    return KErrNone;
}

TInt CCardEvents::RemoveListenerL(CSecuritySDCardEvent* aListener)
{
    std::unique_ptr<Cardeno::CCardWatch> idle;
    {
        std::lock_guard lock(iLock);
        const auto found = std::find(iListeners.begin(), iListeners.end(), aListener);
        if (found == iListeners.end())
            return KErrNotFound;
        iListeners.erase(found);
        if (iListeners.empty())
            idle.swap(iWatch);
    }
    // Stopped outside the lock, which its thread may be waiting for.
    return KErrNone;
}

void CCardEvents::CardPresenceChanged(const std::string&, bool aPresent)
{
    // Held through the calls, so RemoveListenerL waits for a running round to end.
    std::lock_guard lock(iLock);
    for (CSecuritySDCardEvent* listener : iListeners)
        // A leave may not end the watching thread; the listener's own affair.
        (void)TrapLeave([&] { listener->CardEventL(aPresent ? ECardInserted : ECardRemoved); });
}
