// The count of the current drive's sectors that may still hold their old
// data. The sectors are kept as runs, so a drive on which every sector
// fails costs one entry.
#include <iterator>
#include <map>

#include "engine/wiper.h"

uint64_t HD_NotSanitizedSectors = 0;

namespace {

// First sector of each run → one past its last; runs neither overlap nor
// touch.
std::map<uint64_t, uint64_t> runs;

}  // namespace

void HD_note_not_sanitized(uint64_t first, uint64_t count) {
    if (count == 0) return;
    uint64_t begin = first, end = first + count;
    if (end < begin) end = UINT64_MAX;  // past the last sector number
    auto it = runs.upper_bound(begin);
    if (it != runs.begin() && std::prev(it)->second >= begin) --it;
    // Every run that overlaps or touches [begin, end) is merged into it.
    while (it != runs.end() && it->first <= end) {
        if (it->first < begin) begin = it->first;
        if (it->second > end) end = it->second;
        HD_NotSanitizedSectors -= it->second - it->first;
        it = runs.erase(it);
    }
    runs.emplace(begin, end);
    HD_NotSanitizedSectors += end - begin;
}

void HD_forget_not_sanitized() {
    runs.clear();
    HD_NotSanitizedSectors = 0;
}
