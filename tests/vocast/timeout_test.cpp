/*
 * Tests a timer that reports its expiry to an observer from another thread. A recorder stores the
 * ids under a lock and wakes the waiting test, and an optional hook runs inside the callback so
 * that a test can re-arm, delay or delete the timer there. Intervals are given in microseconds. A
 * last test checks the conversion of date records to seconds since 1970.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vocast/timeout.h"

using namespace std::chrono_literals;

namespace {

// Records expiries; waits for them with a generous bound so that a lost
// expiry fails the test instead of hanging it.
class CRecorder : public MTimeOut
{
public:
    void TimeOut(TUint32 aId) override
    {
        // The hook runs before the lock is taken, so it may call Count, which takes the same
        // non-recursive mutex. It sees only the expiries recorded before this one.
        if (iInside)
            iInside(aId);
        std::lock_guard lock(iLock);
        iIds.push_back(aId);
        iChanged.notify_all();
    }
    bool WaitFor(std::size_t aCount, std::chrono::milliseconds aBound = 5000ms)
    {
        std::unique_lock lock(iLock);
        return iChanged.wait_for(lock, aBound, [&] { return iIds.size() >= aCount; });
    }
    std::size_t Count()
    {
        std::lock_guard lock(iLock);
        return iIds.size();
    }
    std::function<void(TUint32)> iInside;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<TUint32> iIds;
};

TEST(TimeOut, FiresOncePerSetWithItsId)
{
    CRecorder recorder;
    std::unique_ptr<CTimeOut> timer(CTimeOut::NewL(recorder, 2));
    EXPECT_EQ(timer->Interval(), CTimeOut::KInfinite);
    timer->Set(999); // rounds down to 0 ms: fires at once
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.iIds[0], 2u);
    EXPECT_EQ(timer->Interval(), CTimeOut::KInfinite);
    // Long enough for a wrongly repeated expiry to show up.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(recorder.Count(), 1u);
    timer->Set(5000);
    ASSERT_TRUE(recorder.WaitFor(2));
}

TEST(TimeOut, CancelAndReSetWinOverAPendingExpiry)
{
    CRecorder recorder;
    std::unique_ptr<CTimeOut> timer(CTimeOut::NewL(recorder, 1));
    timer->Set(20000);
    timer->Cancel();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(recorder.Count(), 0u);

    // Restarting an armed timer replaces its interval.
    timer->Set(10'000'000);
    // The first interval is ten seconds, beyond the five that WaitFor allows, so only the new 1 ms
    // interval can pass.
    timer->Set(1000);
    ASSERT_TRUE(recorder.WaitFor(1));
}

TEST(TimeOut, TheCallbackMayReArmItsTimer)
{
    CRecorder recorder;
    std::unique_ptr<CTimeOut> timer(CTimeOut::NewL(recorder, 7));
    recorder.iInside = [&](TUint32) {
        // The first two callbacks see counts of 0 and 1 and re-arm; the third sees 2 and does not,
        // which leaves three expiries.
        if (recorder.Count() < 2)
            timer->Set(1000);
    };
    timer->Set(0);
    ASSERT_TRUE(recorder.WaitFor(3));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.Count(), 3u);
}

TEST(TimeOut, DeletionWaitsForARunningCallback)
{
    CRecorder recorder;
    std::promise<void> started;
    std::atomic<bool> returned = false;
    recorder.iInside = [&](TUint32) {
        started.set_value();
        std::this_thread::sleep_for(50ms);
        returned = true;
    };
    std::unique_ptr<CTimeOut> timer(CTimeOut::NewL(recorder, 1));
    timer->Set(0);
    started.get_future().wait();
    // The callback is still in its 50 ms sleep here. Had the deletion not waited, returned would
    // still be false below.
    timer.reset();
    EXPECT_TRUE(returned);
}

TEST(TimeOut, ATimerMayBeDeletedFromItsOwnCallback)
{
    CRecorder recorder;
    CTimeOut* timer = CTimeOut::NewL(recorder, 3);
    // The callback waits until Set has returned: the test's thread must not
    // touch the timer once it may be gone.
    std::promise<void> armed;
    std::shared_future<void> armedFuture = armed.get_future().share();
    // After the hook deletes the timer, TimeOut still records the id. That touches only the
    // recorder, which outlives the timer.
    recorder.iInside = [&, armedFuture](TUint32) {
        armedFuture.wait();
        delete timer;
    };
    timer->Set(0);
    armed.set_value();
    ASSERT_TRUE(recorder.WaitFor(1));
}

TEST(TimeOut, SecondsOfDateTimeRecords)
{
    // 2147483648 is one more than a signed 32-bit count can hold, so the result has to be 64 bits
    // wide.
    const struct
    {
        STimeData iTime;
        TInt64 iSeconds;
    } cases[] = {
        {STimeData(1970, 1, 1, 0, 0, 0, 0), 0},
        {STimeData(2024, 2, 29, 12, 30, 15, 999), 1709209815},
        {STimeData(2038, 1, 19, 3, 14, 8, 0), 2147483648},
        // Out-of-range fields are normalised: 2023-12-32 is 2024-01-01.
        {STimeData(2023, 12, 32, 0, 0, 0, 0), 1704067200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeDataToSeconds(c.iTime), c.iSeconds) << c.iTime.iYear;
    // The two records differ only in their last field, which must not affect the seconds.
    EXPECT_EQ(TimeDataToSeconds(STimeData(2020, 5, 5, 5, 5, 5, 1)),
              TimeDataToSeconds(STimeData(2020, 5, 5, 5, 5, 5, 900)));
}

} // namespace
