/*
 * Keeps a mutex-guarded list of live handler addresses and travels as the guard with each envelope
 * it posts. Admit only compares the sender's address with the list and never dereferences it, so a
 * dangling pointer does no harm there.
 */
#include "offmsg/livesenders.h"

#include <algorithm>

TLiveSenders& TLiveSenders::Instance()
{
    static TLiveSenders* instance = new TLiveSenders;
    return *instance;
}

void TLiveSenders::AddL(const MEnvelopeHandler* aSender)
{
    std::lock_guard lock(iLock);
    iLive.push_back(aSender);
}

void TLiveSenders::Remove(const MEnvelopeHandler* aSender) noexcept
{
    std::lock_guard lock(iLock);
    const auto found = std::find(iLive.begin(), iLive.end(), aSender);
    // One call erases one entry, so an address added twice needs two removals; an unknown address
    // is ignored.
    if (found != iLive.end())
        iLive.erase(found);
}

TBool TLiveSenders::Admit(const TQelEnvelope& aEnvelope) noexcept
{
    std::lock_guard lock(iLock);
    return std::find(iLive.begin(), iLive.end(), aEnvelope.Sender()) != iLive.end();
}

void TLiveSenders::PostL(MEnvelopeHandler& aReceiver, TInt aId, MEnvelopeHandler* aSender,
                         CBase* aPayload)
{
    aReceiver.PostGuardedL(TQelEnvelope(aId, aSender, &aReceiver, 0, true, aPayload), *this);
}
