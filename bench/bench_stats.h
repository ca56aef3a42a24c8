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

// Keeps the time per iteration of each run, by benchmark name, for the
// ratios a program prints after the table.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& aRuns) override
    {
        for (const Run& run : aRuns) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                iSeconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(aRuns);
    }
    std::map<std::string, double> iSeconds;
};

} // namespace benchutil
