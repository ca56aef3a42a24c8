#include "kordel/criticalsection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The holder's operations call each other under the one lock: entering twice
// on one thread must not deadlock, and another thread must still wait.
TEST(CriticalSection, ReentersOnItsThreadAndExcludesOthers)
{
    CCriticalSection lock;
    lock.Enter();
    lock.Enter();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Enter();
        entered = true;
        lock.Leave();
    });
    lock.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    lock.Leave();
    other.join();
    EXPECT_TRUE(entered.load());
}
