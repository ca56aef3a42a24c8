// The per-thread scheduler: every thread that runs handlers has one, made
// on first use. Sources of work (the message framework's asynchronous
// handlers, timers) are signalled from any thread and run one at a time, by
// priority, in the thread that owns them, whenever that thread runs a
// scheduler loop (CActiveSchedulerWait::Start).
//
// A source never runs re-entrantly: while it runs it is not ready, so a
// nested loop started inside it runs the thread's other sources only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tardel/base.h"

class CActiveScheduler;

// A unit of work of one thread's scheduler. Signal() from any thread makes
// it ready; the scheduler then calls RunSource() once in its own thread.
// Signals that arrive while it runs make it ready again afterwards.
class CActiveSource : public CBase
{
public:
    TInt Priority() const noexcept { return iPriority; }
    CActiveScheduler& Scheduler() const noexcept { return iScheduler; }

protected:
    // Binds the source to the calling thread's scheduler.
    explicit CActiveSource(TInt aPriority);
    // Takes the source out of its scheduler; call it in the owning thread,
    // once no other thread can signal the source any more.
    ~CActiveSource() override;

    // Wakes the owning thread's scheduler for this source; any thread.
    void Signal() noexcept;

    virtual void RunSource() = 0;

private:
    friend class CActiveScheduler;
    enum TState : TUint8
    {
        EIdle,
        EReady,
        ERunning,
        ERunningSignalled
    };

    CActiveScheduler& iScheduler;
    const TInt iPriority;
    std::atomic<TUint8> iState{EIdle};
    // Ready list links, under the scheduler's lock.
    CActiveSource* iNext = nullptr;
    CActiveSource* iPrev = nullptr;
    TBool iLinked = false;
};

class CActiveScheduler
{
public:
    CActiveScheduler(const CActiveScheduler&) = delete;
    CActiveScheduler& operator=(const CActiveScheduler&) = delete;

    // The calling thread's scheduler, made on first use and destroyed when
    // the thread ends.
    static CActiveScheduler& Current();

private:
    friend class CActiveSource;
    friend class CActiveSchedulerWait;
    friend struct TSchedulerHolder;

    // One running loop; loops nest.
    struct TFrame
    {
        TBool iStop = false;
        TFrame* iOuter = nullptr;
        // The source this loop runs now; cleared when it is deleted meanwhile.
        CActiveSource* iRunning = nullptr;
    };

    CActiveScheduler() = default;
    ~CActiveScheduler();

    void MakeReady(CActiveSource& aSource);
    // Ready list in priority order, first come first served within one.
    void Link(CActiveSource& aSource);
    void Unlink(CActiveSource& aSource);
    void Detach(CActiveSource& aSource);
    // Runs ready sources until aFrame is stopped.
    void Run(TFrame& aFrame);
    void Stop(TFrame& aFrame);

    std::mutex iLock;
    std::condition_variable iWake;
    TInt iWaiters = 0;
    CActiveSource* iHead = nullptr;
    CActiveSource* iTail = nullptr;
    TFrame* iInnermost = nullptr;
};

// A scheduler loop started from inside a running source (or at the top of a
// thread): Start returns once AsyncStop is called. Meanwhile the thread's
// other sources keep running.
class CActiveSchedulerWait : public CBase
{
public:
    CActiveSchedulerWait() = default;
    // A wait must not be deleted while it is started.
    ~CActiveSchedulerWait() override = default;

    // Runs the calling thread's scheduler until AsyncStop. Leaves
    // KErrArgument when this wait is already started.
    void Start();
    // Makes Start return once the running source returns; any thread.
    // Nothing happens when the wait is not started.
    void AsyncStop();
    TBool IsStarted() const;

private:
    mutable std::mutex iLock;
    CActiveScheduler* iScheduler = nullptr;
    CActiveScheduler::TFrame* iFrame = nullptr;
};
