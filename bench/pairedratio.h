// Compares two pieces of work by running short slices of each in turn on
// one thread and taking the median of the slices' CPU-time ratios. On the
// shared machine the speed of a core changes for stretches of a second or
// so; both slices of a pair fall in the same stretch, and the pairs a change
// falls in are outliers the median leaves out. Medians of each side's own
// repetitions can land in different stretches and swing a ratio by a third.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_stats.h"

namespace benchutil {

// One side of a comparison, set up before it is timed.
class CBenchWork
{
public:
    virtual ~CBenchWork() = default;
    // Readies aItems more items outside the timed part.
    virtual void Prepare(std::int64_t /*aItems*/) {}
    virtual void Run(std::int64_t aItems) = 0;
    // Why the work went wrong, checked once it ran; null when it did not.
    virtual const char* Failure() const { return nullptr; }
};

using TWorkFactory = std::function<std::unique_ptr<CBenchWork>()>;

inline double ThreadCpuSeconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU seconds per item of aItems items of aWork.
inline double TimeSlice(CBenchWork& aWork, std::int64_t aItems)
{
    aWork.Prepare(aItems);
    const double start = ThreadCpuSeconds();
    aWork.Run(aItems);
    return (ThreadCpuSeconds() - start) / double(aItems);
}

// Items of aWork that take about aSeconds, doubling from one after an item
// that warms it up.
inline std::int64_t ItemsPerSlice(CBenchWork& aWork, double aSeconds)
{
    TimeSlice(aWork, 1);
    std::int64_t items = 1;
    while (items < (std::int64_t(1) << 30) && TimeSlice(aWork, items) * double(items) < aSeconds)
        items *= 2;
    return items;
}

// The body of a benchmark for one side alone: an item per iteration, readied
// in chunks outside the timing.
inline void RunWork(benchmark::State& aState, const TWorkFactory& aMake)
{
    constexpr std::int64_t KChunk = 256;
    const std::unique_ptr<CBenchWork> work = aMake();
    work->Prepare(KChunk);
    std::int64_t ready = KChunk;
    for (auto _ : aState) {
        if (ready == 0) {
            aState.PauseTiming();
            work->Prepare(KChunk);
            ready = KChunk;
            aState.ResumeTiming();
        }
        work->Run(1);
        --ready;
    }
    if (const char* failure = work->Failure())
        aState.SkipWithError(failure);
}

// The body of a paired benchmark: each iteration times a slice of ours and
// one of the peer's, in alternating order so neither always runs second on
// caches the other warmed. The counter "ratio" is the median of ours' CPU
// time per item over the peer's.
inline void RunPaired(benchmark::State& aState, const TWorkFactory& aOurs,
                      const TWorkFactory& aPeer, double aSliceSeconds = 0.01)
{
    const std::unique_ptr<CBenchWork> ours = aOurs();
    const std::unique_ptr<CBenchWork> peer = aPeer();
    const std::int64_t oursItems = ItemsPerSlice(*ours, aSliceSeconds);
    const std::int64_t peerItems = ItemsPerSlice(*peer, aSliceSeconds);
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : aState) {
        double oursTime = 0;
        double peerTime = 0;
        if (oursFirst) {
            oursTime = TimeSlice(*ours, oursItems);
            peerTime = TimeSlice(*peer, peerItems);
        } else {
            peerTime = TimeSlice(*peer, peerItems);
            oursTime = TimeSlice(*ours, oursItems);
        }
        oursFirst = !oursFirst;
        if (peerTime > 0)
            ratios.push_back(oursTime / peerTime);
    }
    for (const CBenchWork* work : {ours.get(), peer.get()}) {
        if (const char* failure = work->Failure()) {
            aState.SkipWithError(failure);
            return;
        }
    }
    aState.counters["ratio"] = Quantile(ratios, 0.5);
}

// Registers the paired benchmark aName: aPairs pairs of slices, once.
inline void RegisterPaired(const std::string& aName, TWorkFactory aOurs, TWorkFactory aPeer,
                           int aPairs = 100)
{
    benchmark::RegisterBenchmark(aName.c_str(),
                                 [aOurs, aPeer](benchmark::State& aState) {
                                     RunPaired(aState, aOurs, aPeer);
                                 })
        ->Iterations(aPairs)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
}

// Keeps the "ratio" counter of each paired benchmark, by name.
class CPairedReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& aRuns) override
    {
        for (const Run& run : aRuns) {
            const auto ratio = run.counters.find("ratio");
            if (!run.error_occurred && ratio != run.counters.end())
                iRatios[run.run_name.function_name] = ratio->second.value;
        }
        ConsoleReporter::ReportRuns(aRuns);
    }
    // 0 when aName did not run.
    double Ratio(const std::string& aName) const
    {
        const auto found = iRatios.find(aName);
        return found != iRatios.end() ? found->second : 0;
    }

private:
    std::map<std::string, double> iRatios;
};

} // namespace benchutil
