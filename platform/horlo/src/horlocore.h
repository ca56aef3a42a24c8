// The timer task's state, shared by the task, its records and the expiries
// on their way, so each can outlive the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "horlo/horlo.h"

struct THorloCore : std::enable_shared_from_this<THorloCore>
{
    using TClock = std::chrono::steady_clock;

    struct TSlot
    {
        TUserTimer* iRecord = nullptr; // null: the slot is free
        TTimerId iTimerId = 0;
        MEnvelopeHandler* iHandler = nullptr;
        TInt iPeriod = -1;
        // Stamp of the current arming; 0 when idle.
        TInt64 iStamp = 0;
        TClock::time_point iDue;
        TInt iHeapPos = -1; // in iHeap while waiting to expire
    };

    explicit THorloCore(CQelUtility* aUtility) noexcept : iUtility(aUtility) {}

    // A record registered with another task leaves it; call it without
    // holding iLock, so that two tasks' locks are never held together.
    void LeaveOtherTask(TUserTimer& aTimer) noexcept;

    // The rest under iLock. A recursive lock: a synchronous handler may call the
    // task back while it takes an expiry in the task's thread.
    void RegisterL(TUserTimer& aTimer, TTimerId aTimerId, MEnvelopeHandler* aHandler,
                   TInt aPeriod, TBool aKeepPeriod);
    void Arm(TSlot& aSlot, TInt aMilliseconds) noexcept;
    void Disarm(TSlot& aSlot) noexcept;
    void Unregister(TUserTimer& aTimer) noexcept;
    // The record's slot in this task, or null.
    TSlot* SlotOf(TUserTimer& aTimer) noexcept;
    // Whether aStamp is still the arming of aSlot; when it is, the record
    // becomes idle, as its expiry is now being delivered.
    TBool TakeExpiry(TInt aSlot, TInt64 aStamp) noexcept;

    void StartThread();
    void StopThread() noexcept;

    std::recursive_mutex iLock;
    std::condition_variable_any iWake;
    CQelUtility* iUtility;
    std::vector<TSlot> iSlots;
    TBool iStopping = false;
    TBool iDestroyed = false;
    TInt64 iLastStamp = 0;
    std::thread iThread;

private:
    void Run() noexcept;
    void Fire(TSlot& aSlot) noexcept;

    // A binary min-heap of slot indices by due time.
    std::vector<TInt> iHeap;
    void HeapPush(TInt aSlot) noexcept;
    void HeapRemove(TInt aPosition) noexcept;
    void HeapSiftUp(TInt aPosition) noexcept;
    void HeapSiftDown(TInt aPosition) noexcept;
    void HeapSwap(TInt aFirst, TInt aSecond) noexcept;
    TBool Earlier(TInt aFirst, TInt aSecond) const noexcept;
};
