// Message framework: cross-thread post-to-ProcessMsgL throughput beside a
// plain mutex + condition variable + deque queue, and the wake-up latency of
// an idle handler thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bench_stats.h"
#include "envoq/handler.h"
#include "envoq/thrdmng.h"
#include "tardel/scheduler.h"

namespace {

// Posted per iteration. The count is large so that starting and joining the producer thread weighs
// little against the messages.
constexpr int KMessages = 200000;

class CCountingHandler : public CQelAsyncHandler
{
public:
    CCountingHandler() : CQelAsyncHandler(0, FourCC("BNCH"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        iSum += aEnvelope.Param();
        // The count runs on across iterations and the test is for equality, so the wait is stopped
        // once per round: at 200000, then at 400000, and so on.
        if (++iCount == iStopAt)
            iWait.AsyncStop();
        return 0;
    }
    CActiveSchedulerWait iWait;
    long iCount = 0;
    long iStopAt = 0;
    long iSum = 0;
};

void BM_EnvoqCrossThreadPost(benchmark::State& aState)
{
    CCountingHandler handler;
    for (auto _ : aState) {
        // Set before the producer exists. Set later, the count could already have passed the mark,
        // and the wait below would never be stopped.
        handler.iStopAt = handler.iCount + KMessages;
        std::thread producer([&] {
            for (int i = 0; i < KMessages; ++i)
                handler.PostMsgL(1, nullptr, i, 0);
        });
        handler.iWait.Start();
        producer.join();
    }
    benchmark::DoNotOptimize(handler.iSum);
    aState.SetItemsProcessed(aState.iterations() * KMessages);
}
// The work is spread over two threads, so the rate is taken from the wall clock. UseRealTime also
// appends "/real_time" to the name, which Finalize looks up.
BENCHMARK(BM_EnvoqCrossThreadPost)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain queue carries the same envelope value.
void BM_PlainQueueCrossThread(benchmark::State& aState)
{
    std::mutex lock;
    std::condition_variable ready;
    std::deque<TQelEnvelope> queue;
    long sum = 0;
    for (auto _ : aState) {
        std::thread producer([&] {
            for (int i = 0; i < KMessages; ++i) {
                {
                    std::lock_guard guard(lock);
                    queue.emplace_back(1, nullptr, nullptr, i, false, nullptr);
                }
                // Notified after the lock is released, so the woken consumer does not run straight
                // into a mutex still held.
                ready.notify_one();
            }
        });
        for (int received = 0; received < KMessages; ++received) {
            std::unique_lock guard(lock);
            // The predicate covers both spurious wake-ups and envelopes that were queued before
            // the consumer began to wait, whose notification nobody heard.
            ready.wait(guard, [&] { return !queue.empty(); });
            TQelEnvelope envelope = queue.front();
            queue.pop_front();
            // The envelope is copied out first, so the producer can go on while the consumer works
            // on its copy.
            guard.unlock();
            sum += envelope.Param();
        }
        producer.join();
    }
    benchmark::DoNotOptimize(sum);
    aState.SetItemsProcessed(aState.iterations() * KMessages);
}
BENCHMARK(BM_PlainQueueCrossThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// A worker thread's handler that notes when each envelope arrived.
class CPingHandler : public CQelAsyncHandler
{
public:
    explicit CPingHandler(std::atomic<long>* aArrived) : CQelAsyncHandler(0, FourCC("PING"), nullptr), iArrived(aArrived) {}
    TInt ProcessMsgL(TQelEnvelope&) override
    {
        // The time is read on the receiving thread, so a delay in the polling thread does not
        // count. The release store pairs with the acquire load in MeasureWakeUps.
        iArrived->store(std::chrono::steady_clock::now().time_since_epoch().count(),
                        std::memory_order_release);
        return 0;
    }
    std::atomic<long>* iArrived;
};

// AddL is given a temporary factory, so whatever has to outlast that call needs the copy from
// CloneL. Copies and handlers share one iArrived, which must outlive them all.
class TPingFactory : public MQelComClassFactory
{
public:
    explicit TPingFactory(std::atomic<long>* aArrived) : iArrived(aArrived) {}
    MEnvelopeHandler* CreateL() override { return new CPingHandler(iArrived); }
    MQelComClassFactory* CloneL() const override { return new TPingFactory(iArrived); }
    std::atomic<long>* iArrived;
};

// Wakes a sleeping thread KSamples times through aWake and reports the
// median and 99th percentile from the wake call to the thread's reaction.
template <typename F>
void MeasureWakeUps(benchmark::State& aState, std::atomic<long>& aArrived, F&& aWake)
{
    // With the 200 microsecond pause before each sample, one pass takes at least 0.4 seconds,
    // which is why the callers ask for a single iteration.
    constexpr int KSamples = 2000;
    std::vector<double> latencies;
    for (auto _ : aState) {
        // Cleared on each pass, so the counters describe the last one.
        latencies.clear();
        for (int i = 0; i < KSamples; ++i) {
            // Long enough for the thread to go to sleep.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Zero stands for "not arrived yet". It must be stored before the wake call, or a
            // quick reply would be wiped out and the loop below would spin for ever.
            aArrived.store(0);
            const auto woken = std::chrono::steady_clock::now();
            aWake(i);
            long at;
            // Spins instead of sleeping, so that the measuring thread needs no wake-up of its own.
            while ((at = aArrived.load(std::memory_order_acquire)) == 0) {
            }
            // Turns clock ticks into microseconds, counting on a steady clock that ticks in
            // nanoseconds: 7500 becomes 7.5.
            latencies.push_back(double(at - woken.time_since_epoch().count()) / 1000.0);
        }
    }
    aState.counters["median_us"] = benchutil::Quantile(latencies, 0.5);
    // Of 2000 sorted samples this picks index 1979, as 0.99 * 1999 + 0.5 is cut to a whole number;
    // the median is index 1000.
    aState.counters["p99_us"] = benchutil::Quantile(latencies, 0.99);
}

void BM_IdleHandlerWakeUp(benchmark::State& aState)
{
    std::atomic<long> arrived{0};
    CThrdMng* threads = CThrdMng::NewL(nullptr, 0, "PingWorker");
    MEnvelopeHandler* handler = threads->AddL(TPingFactory(&arrived));
    MeasureWakeUps(aState, arrived, [&](int aIndex) { handler->PostMsgL(1, nullptr, aIndex, 0); });
    // Done before arrived goes out of scope, as the handler keeps a pointer to it.
    delete threads;
}
BENCHMARK(BM_IdleHandlerWakeUp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor set by the system: a bare condition variable wake-up.
void BM_PlainCondvarWakeUp(benchmark::State& aState)
{
    std::atomic<long> arrived{0};
    std::mutex lock;
    std::condition_variable wake;
    // This flag and stop are read and written under the lock alone.
    bool pending = false;
    bool stop = false;
    std::thread sleeper([&] {
        std::unique_lock guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return pending || stop; });
            if (stop)
                return;
            // Cleared before the arrival is published, so one wake call gives one arrival and the
            // next wait really sleeps.
            pending = false;
            arrived.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                          std::memory_order_release);
        }
    });
    MeasureWakeUps(aState, arrived, [&](int) {
        {
            // Setting the flag under the lock keeps it from slipping in between the sleeper's test
            // and its wait, where the notification would be lost.
            std::lock_guard guard(lock);
            pending = true;
        }
        wake.notify_one();
    });
    {
        std::lock_guard guard(lock);
        stop = true;
    }
    wake.notify_one();
    // Joined before the mutex, the condition variable and the flags it uses are destroyed.
    sleeper.join();
}
BENCHMARK(BM_PlainCondvarWakeUp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the throughput ratio once both queues have run.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& aRuns) override
    {
        for (const Run& run : aRuns) {
            // Present where a benchmark called SetItemsProcessed, so the wake-up benchmarks are
            // passed over. With repetitions the last one's rate stays.
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end())
                iRates[run.benchmark_name()] = items->second.value;
        }
        ConsoleReporter::ReportRuns(aRuns);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A benchmark left out by a filter gets a new entry of 0 here, and the test below then
        // drops the line. Rates are divided as they are: 6 against 10 million a second gives 0.60.
        const double envoq = iRates["BM_EnvoqCrossThreadPost/real_time"];
        const double plain = iRates["BM_PlainQueueCrossThread/real_time"];
        if (envoq > 0 && plain > 0)
            std::printf("cross-thread post: %.2f M/s, plain queue %.2f M/s, ratio %.2f (goal >= 0.5)\n",
                        envoq / 1e6, plain / 1e6, envoq / plain);
    }

private:
    std::map<std::string, double> iRates;
};

} // namespace

int main(int aArgc, char** aArgv)
{
    benchmark::Initialize(&aArgc, aArgv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
