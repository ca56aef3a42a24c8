// Watches the PC/SC readers for cards coming and going, in a thread of its
// own, and tells one observer of each change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kvcommon/types.h"

namespace Cardeno {

class MCardWatchObserver
{
public:
    // Called in the watching thread, never after the watch is deleted.
    virtual void CardPresenceChanged(const std::string& aReader, bool aPresent) = 0;

protected:
    ~MCardWatchObserver() = default;
};

class CCardWatch
{
public:
    // Starts watching; the current state of each reader is the baseline, so
    // only later changes are told. Leaves with the PC/SC code when there is
    // no PC/SC service.
    static std::unique_ptr<CCardWatch> NewL(MCardWatchObserver& aObserver);
    // Stops the thread and waits for it.
    ~CCardWatch();

private:
    explicit CCardWatch(MCardWatchObserver& aObserver) : iObserver(aObserver) {}
    void Run();
    // Waits aInterval; false when the watch is stopping.
    bool Pause(std::chrono::milliseconds aInterval);

    MCardWatchObserver& iObserver;
    TUint64 iContext = 0;
    std::mutex iStopLock;
    std::condition_variable iStopped;
    bool iStop = false;
    std::thread iThread;
};

} // namespace Cardeno
