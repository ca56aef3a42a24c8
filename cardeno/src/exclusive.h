// One command at a time per applet client: a command holds this for all its
// exchanges, so two callers never mix their frames or chained transfers. A
// second caller is refused as busy instead of waiting.
#pragma once

#include <mutex>
#include <span>

#include "kvcommon/timedata.h"

namespace Cardeno {

class TExclusive
{
public:
    // aRefuse: refused whatever the lock, e.g. while a service is current.
    // aAnswer is wiped when the holder is done: answers carry decrypted data
    // and challenges, which must not wait in memory for the next command.
    TExclusive(std::recursive_mutex& aMutex, bool aRefuse, std::span<TUint8> aAnswer)
        : iLock(aMutex, std::try_to_lock), iRefused(aRefuse || !iLock.owns_lock()),
          iAnswer(aAnswer)
    {
    }
    TExclusive(const TExclusive&) = delete;
    TExclusive& operator=(const TExclusive&) = delete;
    ~TExclusive()
    {
        // Another caller's answer is not ours to wipe.
        if (iLock.owns_lock())
            WipeBytes(iAnswer.data(), TInt(iAnswer.size()));
    }
    bool Refused() const noexcept { return iRefused; }

private:
    std::unique_lock<std::recursive_mutex> iLock;
    bool iRefused;
    std::span<TUint8> iAnswer;
};

} // namespace Cardeno
