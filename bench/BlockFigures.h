#pragma once
// What the benchmarks that run their sides in turn, block by block, make of
// the blocks' times.

#include <algorithm>
#include <chrono>
#include <vector>

using BenchClock = std::chrono::steady_clock;

inline double Seconds(BenchClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
