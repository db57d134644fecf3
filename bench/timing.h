// What the benchmarks measure with: seconds on the monotonic clock, and the
// median of repeated runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// Seconds from `since` until now.
inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The middle value of the runs (the upper one of an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
