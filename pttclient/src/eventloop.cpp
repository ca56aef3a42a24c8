/*
 * Runs the scheduler in nested slices and tests the caller's condition between them, while a
 * ticker thread ends the current slice about every 10 ms through iRunning, which iLock guards.
 */
#include "eventloop.h"

#include "tardel/scheduler.h"

namespace {
constexpr std::chrono::milliseconds KSlice{10};
}

// iTicker is declared last, so the lock and flags exist before Tick uses them.
TEventLoop::TEventLoop() : iTicker([this] { Tick(); }) {}

TEventLoop::~TEventLoop()
{
    {
        std::lock_guard guard(iLock);
        iEnding = true;
    }
    iChanged.notify_all();
    iTicker.join();
}

void TEventLoop::Tick()
{
    std::unique_lock guard(iLock);
    while (!iEnding) {
        iChanged.wait_for(guard, KSlice);
        if (iRunning != nullptr)
            iRunning->AsyncStop();
    }
}

bool TEventLoop::RunUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aBound)
{
    const auto end = std::chrono::steady_clock::now() + aBound;
    for (;;) {
        if (aDone())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        CActiveSchedulerWait wait;
        {
            std::lock_guard guard(iLock);
            iRunning = &wait;
        }
        wait.Start();
        // iRunning is cleared under the lock before wait is destroyed, so Tick cannot reach a dead
        // object.
        std::lock_guard guard(iLock);
        iRunning = nullptr;
    }
}

void TEventLoop::RunFor(std::chrono::milliseconds aTime)
{
    RunUntil([] { return false; }, aTime);
}
