// The state a service shares with its timer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CServiceBase;

namespace Cardeno {

struct TTimerCore
{
    std::mutex iMutex;
    std::condition_variable iWake;
    bool iQuit = false;
    // Armed while set.
    bool iArmed = false;
    std::chrono::steady_clock::time_point iDeadline;
    // Changes with every arming, so a wait restarts with the new value.
    unsigned long iGeneration = 0;
    CServiceBase* iService = nullptr;
};

} // namespace Cardeno
