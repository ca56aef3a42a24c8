/*
 * Runs the common part of a card service: its time-out thread, its launch and its link to the
 * owner. StartTimerL must come before Arm, which needs the timer core. Arm sets a deadline under
 * the core's mutex and wakes the thread, which calls TimedOut if nothing changes before the
 * deadline. The thread holds its own reference to the core, so the core outlives a service that
 * deletes itself in TimedOut.
 */
#include <system_error>

#include "cardeno/appletsync.h"
#include "cardeno/services.h"
#include "kvcommon/leave.h"
#include "timercore.h"

using Cardeno::TTimerCore;

namespace {

void TimerThreadMain(std::shared_ptr<TTimerCore> aCore)
{
    TTimerCore& core = *aCore;
    std::unique_lock lock(core.iMutex);
    while (!core.iQuit) {
        if (!core.iArmed) {
            core.iWake.wait(lock);
            continue;
        }
        const unsigned long generation = core.iGeneration;
        // False means the deadline passed with the generation unchanged. If Arm raises it from 1
        // to 2 during the wait, the result is true and the loop starts again with the new
        // deadline.
        const bool changed = core.iWake.wait_until(lock, core.iDeadline, [&] {
            return core.iQuit || core.iGeneration != generation;
        });
        if (changed)
            continue;
        core.iArmed = false;
        CServiceBase* service = core.iService;
        // TimedOut may destroy the service, and StopTimer then takes this same mutex.
        lock.unlock();
        // The service may end itself here; only the core is touched after.
        service->TimedOut();
        lock.lock();
    }
}

} // namespace

CServiceBase::CServiceBase(CZebAppletSync& aOwner, MZebAppletSyncObServer* aObserver)
    : iOwner(aOwner), iObserver(aObserver)
{
}

// A derived class such as CProcessAes makes both calls in its own destructor, before its members
// go; the repeated StopTimer then finds no joinable thread.
CServiceBase::~CServiceBase()
{
    Detach();
    StopTimer();
}

void CServiceBase::StopTimer()
{
    if (!iTimer)
        return;
    {
        std::lock_guard lock(iTimer->iMutex);
        iTimer->iQuit = true;
        iTimer->iService = nullptr;
    }
    iTimer->iWake.notify_all();
    if (!iTimerThread.joinable())
        return;
    // A service ended by its own time-out cannot wait for itself.
    if (iTimerThread.get_id() == std::this_thread::get_id())
        iTimerThread.detach();
    else
        iTimerThread.join();
}

void CServiceBase::StartTimerL()
{
    try {
        iTimer = std::make_shared<TTimerCore>();
        iTimer->iService = this;
        iTimerThread = std::thread(TimerThreadMain, iTimer);
    } catch (const std::system_error& error) {
        User::Leave(-error.code().value());
    }
}

bool CServiceBase::Launch(CServiceBase* aService)
{
    try {
        aService->StartTimerL();
    } catch (...) {
        delete aService;
        throw;
    }
    // aService belongs to this function until the owner accepts it; on refusal or a leave it is
    // deleted here.
    if (!aService->iOwner.TrySetService(aService)) {
        delete aService;
        return false;
    }
    return true;
}

void CServiceBase::Arm(TInt aMilliseconds)
{
    {
        std::lock_guard lock(iTimer->iMutex);
        // A negative time disarms. The generation still changes, so a running wait ends.
        iTimer->iArmed = aMilliseconds >= 0;
        iTimer->iDeadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
        ++iTimer->iGeneration;
    }
    iTimer->iWake.notify_all();
}

void CServiceBase::Send(TInt aTimeoutMs)
{
    iOwner.SendForService(*this, iCommand, aTimeoutMs);
}

bool CServiceBase::ClaimTimeout()
{
    // CProcessAes::TimedOut gives up when this returns false.
    return iOwner.ClaimTimeout(*this);
}

void CServiceBase::Detach()
{
    iOwner.DetachService(*this);
}
