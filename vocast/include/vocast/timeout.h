// One-shot timers with a thread of their own, and the engine's conversion of
// a date-time record into seconds.
#pragma once

#include <memory>
#include <thread>

#include "kvcommon/timedata.h"
#include "tardel/base.h"

class MTimeOut
{
public:
    // Called in the timer's thread when timer aId expires.
    virtual void TimeOut(TUint32 aId) = 0;

protected:
    ~MTimeOut() = default;
};

class CTimeOut : public CBase
{
public:
    // A disarmed timer whose expiries call aCallback with aId.
    static CTimeOut* NewL(MTimeOut& aCallback, TUint32 aId);
    // Stops the thread and waits for it, and so for a callback that runs.
    // Deleted from inside its own callback, it lets the thread end alone.
    ~CTimeOut() override;

    // Arms the timer for aMicroseconds (rounded down to whole milliseconds;
    // negative counts as 0), restarting it when armed. The callback may re-arm
    // its timer.
    void Set(TInt aMicroseconds);
    // Disarms; an expiry not yet called back is dropped.
    void Cancel();
    // Ends the thread and waits for it, and so for a callback that runs;
    // the timer stays usable for Set and Cancel, which then do nothing.
    void Stop();

    static constexpr TUint32 KInfinite = 0xFFFFFFFFu;
    // The armed interval in milliseconds, KInfinite when disarmed.
    TUint32 Interval() const;

private:
    struct TState;

    CTimeOut() = default;
    void ConstructL(MTimeOut& aCallback, TUint32 aId);
    static void ThreadProc(std::shared_ptr<TState> aState);

    // Shared with the thread, so that the thread can outlive a timer deleted
    // from its own callback.
    std::shared_ptr<TState> iState;
    std::thread iThread;
};

// Seconds since 1970-01-01 00:00:00 UTC of the year-to-second fields, read
// as UTC and normalised; the millisecond field is ignored.
TInt64 TimeDataToSeconds(const STimeData& aTime) noexcept;
