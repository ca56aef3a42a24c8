#include "vocast/timeout.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>

namespace {
// Leave codes of a timer whose thread cannot be made.
constexpr TInt KErrTimerThread = -3;
} // namespace

// A generation counter makes every Set and Cancel visible to the thread, even
// one made between its wake-up and its callback: an expiry is called back
// only for the arming it belongs to.
struct CTimeOut::TState
{
    MTimeOut* iCallback = nullptr;
    TUint32 iId = 0;
    std::mutex iLock;
    std::condition_variable iChanged;
    TUint32 iInterval = KInfinite;
    std::chrono::steady_clock::time_point iDeadline;
    TUint64 iGeneration = 0;
    TBool iStop = false;
};

CTimeOut* CTimeOut::NewL(MTimeOut& aCallback, TUint32 aId)
{
    std::unique_ptr<CTimeOut> self(new CTimeOut);
    self->ConstructL(aCallback, aId);
    return self.release();
}

void CTimeOut::ConstructL(MTimeOut& aCallback, TUint32 aId)
{
    iState = std::make_shared<TState>();
    iState->iCallback = &aCallback;
    iState->iId = aId;
    try {
        iThread = std::thread(&CTimeOut::ThreadProc, iState);
    } catch (const std::system_error&) {
        User::Leave(KErrTimerThread);
    }
}

CTimeOut::~CTimeOut()
{
    if (iState)
        Stop();
}

void CTimeOut::Stop()
{
    {
        std::lock_guard lock(iState->iLock);
        iState->iStop = true;
    }
    iState->iChanged.notify_all();
    if (!iThread.joinable())
        return;
    if (iThread.get_id() == std::this_thread::get_id())
        iThread.detach();
    else
        iThread.join();
}

void CTimeOut::Set(TInt aMicroseconds)
{
    const TUint32 interval = aMicroseconds > 0 ? TUint32(aMicroseconds / 1000) : 0;
    {
        std::lock_guard lock(iState->iLock);
        iState->iInterval = interval;
        iState->iDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
        ++iState->iGeneration;
        // Under the lock: the callback may delete this timer as soon as the
        // thread can run, so nothing of it may be touched after the unlock.
        iState->iChanged.notify_all();
    }
}

void CTimeOut::Cancel()
{
    {
        std::lock_guard lock(iState->iLock);
        iState->iInterval = KInfinite;
        ++iState->iGeneration;
        iState->iChanged.notify_all();
    }
}

TUint32 CTimeOut::Interval() const
{
    std::lock_guard lock(iState->iLock);
    return iState->iInterval;
}

void CTimeOut::ThreadProc(std::shared_ptr<TState> aState)
{
    TState& state = *aState;
    std::unique_lock lock(state.iLock);
    while (!state.iStop) {
        if (state.iInterval == KInfinite) {
            state.iChanged.wait(lock);
            continue;
        }
        const TUint64 generation = state.iGeneration;
        if (state.iChanged.wait_until(lock, state.iDeadline) != std::cv_status::timeout &&
            std::chrono::steady_clock::now() < state.iDeadline)
            continue;
        if (state.iStop || state.iGeneration != generation)
            continue;
        state.iInterval = KInfinite;
        lock.unlock();
        state.iCallback->TimeOut(state.iId);
        lock.lock();
    }
}

TInt64 TimeDataToSeconds(const STimeData& aTime) noexcept
{
    std::tm fields{};
    fields.tm_year = aTime.iYear - 1900;
    fields.tm_mon = aTime.iMonth - 1;
    fields.tm_mday = aTime.iDay;
    fields.tm_hour = aTime.iHour;
    fields.tm_min = aTime.iMinute;
    fields.tm_sec = aTime.iSecond;
    return TInt64(timegm(&fields));
}
