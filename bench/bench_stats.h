// Helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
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

} // namespace benchutil
