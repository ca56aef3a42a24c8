// One command at a time per applet client: a command holds this for all its
// exchanges, so two callers never mix their frames or chained transfers. A
// second caller is refused as busy instead of waiting.
#pragma once

#include <mutex>

namespace Cardeno {

class TExclusive
{
public:
    // aRefuse: refused whatever the lock, e.g. while a service is current.
    TExclusive(std::recursive_mutex& aMutex, bool aRefuse)
        : iLock(aMutex, std::try_to_lock), iRefused(aRefuse || !iLock.owns_lock())
    {
    }
    bool Refused() const noexcept { return iRefused; }

private:
    std::unique_lock<std::recursive_mutex> iLock;
    bool iRefused;
};

} // namespace Cardeno
