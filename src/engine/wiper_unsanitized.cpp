// The account of the current drive's sectors that may still hold their old
// data. Every set is kept as runs of sectors, so that a sweep that writes
// track after track, or a drive on which every sector fails, costs an entry
// or two, not one per sector.
#include <iterator>
#include <map>
#include <string>

#include "engine/wiper.h"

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

void HD_note_written(uint64_t first, uint64_t count) { pending.add(first, count); }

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
