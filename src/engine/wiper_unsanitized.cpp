// The account of the current drive's sectors that may still hold their old
// data. Every set is kept as runs of sectors, so that a sweep that writes
// track after track, or a drive on which every sector fails, costs an entry
// or two, not one per sector.
#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "engine/wiper.h"

#include "disk/int13ext.h"
#include "methods/wtools.h"

namespace {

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
    const std::map<uint64_t, uint64_t>& runs() const { return runs_; }

private:
    std::map<uint64_t, uint64_t> runs_;
};

uint64_t driveSectors = 0;
SectorRuns confirmed;  // written, and a flush that succeeded came after
SectorRuns pending;    // written since the last flush that succeeded
SectorRuns failed;     // a failure left standing

}  // namespace

void HD_begin_sector_account(uint64_t total) {
    driveSectors = total;
    confirmed.clear();
    pending.clear();
    failed.clear();
}

volatile uint64_t HD_PassReach = 0;

namespace {

// The index in the current sweep of the last sector of [first, first +
// count) that the sweep writes, plus one. Back to front the sweep takes the
// tracks from the last, each from its first sector.
uint64_t sweepReachOf(uint64_t first, uint64_t count) {
    const uint64_t total = uint64_t(HD_Sectors) * HD_Heads * HD_Cylinders;
    uint64_t last = first + count - 1;
    if (last >= total) last = total - 1;
    if (first > last) return 0;
    if (!HD_fDirection || HD_Sectors == 0) return last + 1;
    // The sweep reaches the range's lowest track last, and ends in it where
    // the range or that track ends.
    const uint64_t track = first / HD_Sectors;
    const uint64_t end = std::min(last, track * HD_Sectors + HD_Sectors - 1);
    return (total / HD_Sectors - 1 - track) * HD_Sectors + end % HD_Sectors + 1;
}

}  // namespace

void HD_note_written(uint64_t first, uint64_t count) {
    if (count == 0) return;
    pending.add(first, count);
    if (const uint64_t reach = sweepReachOf(first, count); reach > HD_PassReach) HD_PassReach = reach;
}

void HD_note_flushed() {
    confirmed.add(pending);
    pending.clear();
}

void HD_note_not_sanitized(uint64_t first, uint64_t count) { failed.add(first, count); }

std::vector<HD_SectorRange> HD_not_sanitized_ranges() {
    // The drive's sectors outside the confirmed runs, with the unconfirmed
    // and the failed ones (which may lie inside them) added.
    SectorRuns out = failed;
    out.add(pending);
    uint64_t next = 0;
    for (const auto& [begin, end] : confirmed.runs()) {
        if (begin >= driveSectors) break;
        if (begin > next) out.add(next, begin - next);
        if (end > next) next = end;
    }
    if (next < driveSectors) out.add(next, driveSectors - next);
    std::vector<HD_SectorRange> ranges;
    for (const auto& [begin, end] : out.runs()) ranges.push_back(HD_SectorRange{begin, end - begin});
    return ranges;
}

uint64_t HD_not_sanitized_count() {
    uint64_t n = 0;
    for (const HD_SectorRange& r : HD_not_sanitized_ranges()) n += r.count;
    return n;
}

uint64_t HD_account_sectors() { return driveSectors; }

std::string HD_group_digits(uint64_t n) {
    std::string digits = std::to_string(n);
    for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

std::string HD_not_sanitized_sentence() {
    // A drive whose geometry covers none of its sectors has a size nobody
    // here knows: a count of 0 would read as nothing left.
    if (driveSectors == 0) return "No sector of the drive was sanitized.";
    const uint64_t n = HD_not_sanitized_count();
    if (n == 0) return "All " + HD_group_digits(driveSectors) + " sectors sanitized.";
    return HD_group_digits(n) + (n == 1 ? " sector" : " sectors") + " NOT sanitized.";
}
