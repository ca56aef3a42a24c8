/*
 * Runs each thread's ready sources in a loop entered by that thread, while other threads may
 * signal them. Signal moves a source's atomic state and links an idle one into its scheduler's
 * list; Run unlinks the head, calls it outside the lock and links it again if it was signalled
 * meanwhile. Loops nest as frames on the stack, and a wait stops just its own frame. The
 * scheduler's iLock guards the list and the frames.
 */
#include "tardel/scheduler.h"

// The destructor of the thread_local instance runs as the thread ends and deletes the scheduler
// that Current made.
struct TSchedulerHolder
{
    CActiveScheduler* iScheduler = nullptr;
    ~TSchedulerHolder() { delete iScheduler; }
};

namespace {
thread_local TSchedulerHolder tScheduler;
} // namespace

CActiveScheduler& CActiveScheduler::Current()
{
    if (tScheduler.iScheduler == nullptr)
        tScheduler.iScheduler = new CActiveScheduler;
    return *tScheduler.iScheduler;
}

CActiveScheduler::~CActiveScheduler() = default;

// Call with iLock held. The walk from the tail passes lower priorities only, so equals keep their
// order: a 3 added to 5, 3, 1 lands between 3 and 1.
void CActiveScheduler::Link(CActiveSource& aSource)
{
    CActiveSource* after = iTail;
    while (after != nullptr && after->iPriority < aSource.iPriority)
        after = after->iPrev;
    aSource.iPrev = after;
    aSource.iNext = after != nullptr ? after->iNext : iHead;
    if (aSource.iNext != nullptr)
        aSource.iNext->iPrev = &aSource;
    else
        iTail = &aSource;
    if (after != nullptr)
        after->iNext = &aSource;
    else
        iHead = &aSource;
    aSource.iLinked = true;
}

void CActiveScheduler::Unlink(CActiveSource& aSource)
{
    if (aSource.iPrev != nullptr)
        aSource.iPrev->iNext = aSource.iNext;
    else
        iHead = aSource.iNext;
    if (aSource.iNext != nullptr)
        aSource.iNext->iPrev = aSource.iPrev;
    else
        iTail = aSource.iPrev;
    aSource.iNext = aSource.iPrev = nullptr;
    aSource.iLinked = false;
}

void CActiveScheduler::MakeReady(CActiveSource& aSource)
{
    // Notified under the lock: once a signalled thread can run, it may end and
    // take its scheduler with it, so the signaller must be done with it by then.
    std::lock_guard lock(iLock);
    Link(aSource);
    if (iWaiters > 0)
        iWake.notify_one();
}

void CActiveScheduler::Detach(CActiveSource& aSource)
{
    std::lock_guard lock(iLock);
    if (aSource.iLinked)
        Unlink(aSource);
    // The outer frames are searched too, as a source may be deleted inside a loop that its own
    // RunSource started. Run then finds null and does not touch the source again.
    for (TFrame* frame = iInnermost; frame != nullptr; frame = frame->iOuter) {
        if (frame->iRunning == &aSource)
            frame->iRunning = nullptr;
    }
}

void CActiveScheduler::Run(TFrame& aFrame)
{
    std::unique_lock lock(iLock);
    aFrame.iOuter = iInnermost;
    iInnermost = &aFrame;
    while (!aFrame.iStop) {
        if (iHead == nullptr) {
            ++iWaiters;
            // The wake may come from a new source, a stop or nothing at all, so both conditions
            // are tested again.
            iWake.wait(lock);
            --iWaiters;
            continue;
        }
        CActiveSource* source = iHead;
        Unlink(*source);
        // Signal() changes only an idle or running state, so this store
        // cannot lose one.
        source->iState.store(CActiveSource::ERunning, std::memory_order_release);
        aFrame.iRunning = source;
        // RunSource may signal sources, start a nested loop or delete a source, and these take
        // iLock again.
        lock.unlock();
        source->RunSource();
        lock.lock();
        if (aFrame.iRunning == source) {
            TUint8 running = CActiveSource::ERunning;
            if (!source->iState.compare_exchange_strong(running, CActiveSource::EIdle,
                                                        std::memory_order_acq_rel)) {
                // Signalled while it ran.
                source->iState.store(CActiveSource::EReady, std::memory_order_release);
                Link(*source);
            }
        }
        aFrame.iRunning = nullptr;
    }
    iInnermost = aFrame.iOuter;
}

void CActiveScheduler::Stop(TFrame& aFrame)
{
    {
        std::lock_guard lock(iLock);
        aFrame.iStop = true;
    }
    iWake.notify_all();
}

CActiveSource::CActiveSource(TInt aPriority)
    : iScheduler(CActiveScheduler::Current()), iPriority(aPriority)
{
}

CActiveSource::~CActiveSource()
{
    iScheduler.Detach(*this);
}

// A source that is ready, or already signalled while running, needs nothing more, so several
// signals merge into one run. A failed exchange reloads state and the loop decides again.
void CActiveSource::Signal() noexcept
{
    TUint8 state = iState.load(std::memory_order_acquire);
    for (;;) {
        if (state == EIdle) {
            if (iState.compare_exchange_weak(state, EReady, std::memory_order_acq_rel)) {
                iScheduler.MakeReady(*this);
                return;
            }
        } else if (state == ERunning) {
            if (iState.compare_exchange_weak(state, ERunningSignalled, std::memory_order_acq_rel))
                return;
        } else {
            return;
        }
    }
}

void CActiveSchedulerWait::Start()
{
    CActiveScheduler& scheduler = CActiveScheduler::Current();
    CActiveScheduler::TFrame frame;
    {
        std::lock_guard lock(iLock);
        if (iFrame != nullptr)
            User::Leave(KErrArgument);
        iScheduler = &scheduler;
        iFrame = &frame;
    }
    // The wait's iLock is free during the run; otherwise AsyncStop could never get in.
    scheduler.Run(frame);
    std::lock_guard lock(iLock);
    iScheduler = nullptr;
    iFrame = nullptr;
}

void CActiveSchedulerWait::AsyncStop()
{
    // Held through Stop, so Start cannot return and take the frame away while it is in use.
    std::lock_guard lock(iLock);
    if (iFrame != nullptr)
        iScheduler->Stop(*iFrame);
}

TBool CActiveSchedulerWait::IsStarted() const
{
    std::lock_guard lock(iLock);
    return iFrame != nullptr;
}
