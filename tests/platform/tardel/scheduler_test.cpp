/*
 * Tests the scheduler with sources whose action is a lambda. A test signals its sources and then
 * blocks in Start on a wait object, where the sources run until one of them, or another thread,
 * calls AsyncStop. Sources that stop the loop have a lower priority than the ones under test where
 * those must run first. What the lambdas recorded is checked after Start has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tardel/scheduler.h"

namespace {

// A source that runs a given action each time it runs.
class CTestSource : public CActiveSource
{
public:
    CTestSource(TInt aPriority, std::function<void()> aAction)
        : CActiveSource(aPriority), iAction(std::move(aAction))
    {
    }
    using CActiveSource::Signal;
    int iRuns = 0;

private:
    void RunSource() override
    {
        // Counted before the action, so an action can read which run it is in: the first sees 1.
        ++iRuns;
        // Must stay the last statement, since an action may delete this source and no member may
        // be used after that.
        iAction();
    }
    std::function<void()> iAction;
};

TEST(Scheduler, RunsReadySourcesByPriorityThenInSignalOrder)
{
    CActiveSchedulerWait wait;
    std::vector<int> order;
    CTestSource low(-2, [&] { order.push_back(1); });
    CTestSource normalA(0, [&] { order.push_back(2); });
    CTestSource normalB(0, [&] { order.push_back(3); });
    CTestSource high(5, [&] { order.push_back(4); });
    CTestSource last(-100, [&] { wait.AsyncStop(); });
    // The stopping source is signalled first on purpose: with priority -100 it must still run
    // last. The others give 4 (priority 5), then 2 and 3 (both 0, in signal order), then 1 (-2).
    for (CTestSource* source : {&last, &low, &normalA, &normalB, &high})
        source->Signal();
    // A second signal before it runs is merged into one run.
    normalA.Signal();
    wait.Start();
    EXPECT_EQ(order, (std::vector<int>{4, 2, 3, 1}));
    EXPECT_EQ(normalA.iRuns, 1);
}

TEST(Scheduler, NestedWaitRunsTheOtherSourcesButNeverTheRunningOne)
{
    CActiveSchedulerWait outer;
    CActiveSchedulerWait inner;
    int depth = 0;
    int maxDepth = 0;
    int otherRuns = 0;
    CTestSource* selfPtr = nullptr;
    CTestSource other(0, [&] {
        ++otherRuns;
        inner.AsyncStop();
    });
    CTestSource self(0, [&] {
        maxDepth = std::max(maxDepth, ++depth);
        if (selfPtr->iRuns == 1) {
            selfPtr->Signal(); // must wait until this run returns
            other.Signal();
            EXPECT_TRUE(TrapLeave([&] { outer.Start(); }) == KErrArgument);
            // Both self and other are ready now. The nested loop must pass over self, which is
            // still running, and run other, whose action ends this loop. Were self run here, depth
            // would reach 2.
            inner.Start();
            EXPECT_EQ(otherRuns, 1);
        } else {
            outer.AsyncStop();
        }
        --depth;
    });
    selfPtr = &self;
    self.Signal();
    outer.Start();
    EXPECT_EQ(self.iRuns, 2);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_FALSE(outer.IsStarted());
}

TEST(Scheduler, SignalsFromOtherThreadsWakeAnIdleLoop)
{
    CActiveSchedulerWait wait;
    std::atomic<int> signalled{0};
    int runs = 0;
    constexpr int KThreads = 4;
    constexpr int KSignals = 2000;
    CTestSource* sourcePtr = nullptr;
    CTestSource stopper(-1, [&] { wait.AsyncStop(); });
    CTestSource source(0, [&] {
        ++runs;
        if (signalled.load() == KThreads * KSignals)
            stopper.Signal();
    });
    sourcePtr = &source;
    std::vector<std::thread> threads;
    for (int t = 0; t < KThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < KSignals; ++i) {
                // Counted before the signal, so the run that follows the last signal sees all 8000
                // and starts the stopper. The other order could let that run miss the total and
                // leave the loop waiting.
                signalled.fetch_add(1);
                sourcePtr->Signal();
            }
        });
    }
    wait.Start();
    for (std::thread& thread : threads)
        thread.join();
    // Signals merge, but the last one is never lost.
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, KThreads * KSignals);
}

TEST(Scheduler, AsyncStopFromAnotherThreadEndsAWaitingLoop)
{
    CActiveSchedulerWait wait;
    std::thread stopper([&] {
        while (!wait.IsStarted())
            std::this_thread::yield();
        wait.AsyncStop();
    });
    wait.Start();
    stopper.join();
    EXPECT_FALSE(wait.IsStarted());
}

TEST(Scheduler, ASourceDeletedWhileItRunsIsNotTouchedAgain)
{
    CActiveSchedulerWait wait;
    CTestSource* doomed = nullptr;
    doomed = new CTestSource(0, [&] {
        // Leaves the source ready again at the moment it is deleted, so the scheduler must drop
        // the pending run too. The stopper, at -1, runs after this.
        doomed->Signal();
        delete doomed;
    });
    CTestSource stopper(-1, [&] { wait.AsyncStop(); });
    doomed->Signal();
    stopper.Signal();
    wait.Start();
    SUCCEED();
}

} // namespace
