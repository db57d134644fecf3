// What the benchmarks measure with: seconds on the monotonic clock, CPU
// seconds, and the median of repeated runs.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Seconds from `since` until now.
inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// User and system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN (those
// ended and waited for) so far.
inline double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One timed run of a tool: wall seconds (negative: it failed) and CPU seconds.
struct Run {
    double wall = -1, cpu = 0;
};

// The middle value of the runs (the upper one of an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of one figure of the runs (Run::wall or Run::cpu).
inline double medianOf(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    return median(v);
}
