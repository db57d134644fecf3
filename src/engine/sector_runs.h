// A set of sectors kept as runs, so that a sweep that goes track after
// track, or a drive on which every sector fails, costs an entry or two, not
// one per sector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

// Sectors as runs: first sector of each run -> one past its last. Runs
// neither overlap nor touch.
class SectorRuns {
public:
    void add(uint64_t first, uint64_t count) {
        if (count == 0) return;
        uint64_t begin = first, end = first + count;
        if (end < begin) end = UINT64_MAX;  // past the last sector number
        auto it = runs_.upper_bound(begin);
        if (it != runs_.begin() && std::prev(it)->second >= begin) --it;
        // Every run that overlaps or touches [begin, end) is merged into it.
        while (it != runs_.end() && it->first <= end) {
            if (it->first < begin) begin = it->first;
            if (it->second > end) end = it->second;
            it = runs_.erase(it);
        }
        runs_.emplace(begin, end);
    }
    void add(const SectorRuns& other) {
        for (const auto& [begin, end] : other.runs_) add(begin, end - begin);
    }
    void clear() { runs_.clear(); }
    bool empty() const { return runs_.empty(); }
    // How many sectors the set holds.
    uint64_t count() const {
        uint64_t n = 0;
        for (const auto& [begin, end] : runs_) n += end - begin;
        return n;
    }
    // The pieces of [begin, end) that lie in runs, in order, to f(begin, end).
    template <class F>
    void overlaps(uint64_t begin, uint64_t end, F f) const {
        auto it = runs_.upper_bound(begin);
        if (it != runs_.begin()) --it;
        for (; it != runs_.end() && it->first < end; ++it) {
            const uint64_t b = std::max(begin, it->first), e = std::min(end, it->second);
            if (b < e) f(b, e);
        }
    }
    const std::map<uint64_t, uint64_t>& runs() const { return runs_; }

private:
    std::map<uint64_t, uint64_t> runs_;
};
