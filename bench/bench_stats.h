// Helpers shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace benchutil {

// The aFraction quantile of aSamples (sorted in place).
inline double Quantile(std::vector<double>& aSamples, double aFraction)
{
    if (aSamples.empty())
        return 0;
    std::sort(aSamples.begin(), aSamples.end());
    const auto index = std::size_t(aFraction * double(aSamples.size() - 1) + 0.5);
    return aSamples[std::min(index, aSamples.size() - 1)];
}

// Keeps the time per iteration of each benchmark, by name, for the ratios
// a program prints after the table: with repetitions
// (--benchmark_repetitions=N, best with --benchmark_enable_random_interleaving
// on a shared machine) the median of the repetitions. aCpuTime takes the
// process's CPU time instead of the wall clock, for code that never waits.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit CRatioReporter(bool aCpuTime = false) : iCpuTime(aCpuTime)
    {
    }
    void ReportRuns(const std::vector<Run>& aRuns) override
    {
        for (const Run& run : aRuns) {
            if (run.error_occurred)
                continue;
            std::string name = run.run_name.str();
            if (const auto at = name.find("/repeats:"); at != std::string::npos)
                name.erase(at);
            if (run.run_type == Run::RT_Iteration) {
                std::vector<double>& samples = iSamples[name];
                samples.push_back(Seconds(run));
                if (iFromAggregate.count(name) == 0)
                    iSeconds[name] = Quantile(samples, 0.5);
            } else if (run.aggregate_name == "median") {
                iSeconds[name] = Seconds(run);
                iFromAggregate[name] = true;
            }
        }
        ConsoleReporter::ReportRuns(aRuns);
    }
    std::map<std::string, double> iSeconds;

private:
    double Seconds(const Run& aRun) const
    {
        return iCpuTime ? aRun.GetAdjustedCPUTime() : aRun.GetAdjustedRealTime();
    }

    bool iCpuTime;
    std::map<std::string, std::vector<double>> iSamples;
    std::map<std::string, bool> iFromAggregate;
};

} // namespace benchutil
