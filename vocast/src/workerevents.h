// The events that wake a capture element's threads: data ready, run (a
// manual-reset level) and stop, which ends every wait for good.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kvcommon/types.h"

class TWorkerEvents
{
public:
    void SignalData() noexcept
    {
        Set([&] { iData = true; });
    }
    void SignalStop() noexcept
    {
        Set([&] { iStop = true; });
    }
    void SetRunning(TBool aRunning) noexcept
    {
        Set([&] { iRunning = aRunning; });
    }
    // Waits for data and takes the signal; false once stopped.
    TBool WaitForData()
    {
        std::unique_lock lock(iLock);
        iChanged.wait(lock, [&] { return iStop || iData; });
        iData = false;
        return !iStop;
    }
    // Waits while not running; false once stopped.
    TBool WaitUntilRunning()
    {
        std::unique_lock lock(iLock);
        iChanged.wait(lock, [&] { return iStop || iRunning; });
        return !iStop;
    }

private:
    template <typename F>
    void Set(F aChange) noexcept
    {
        {
            std::lock_guard lock(iLock);
            aChange();
        }
        iChanged.notify_all();
    }

    std::mutex iLock;
    std::condition_variable iChanged;
    TBool iData = false;
    TBool iRunning = false;
    TBool iStop = false;
};
