// The account of the current drive's sectors that may still hold their old
// data. Every set is kept as runs of sectors, so that a sweep that writes
// track after track, or a drive on which every sector fails, costs an entry
// or two, not one per sector.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "engine/wiper.h"

#include "disk/int13ext.h"
#include "engine/sector_runs.h"
#include "log/pass_content.h"
#include "methods/wtools.h"

namespace {

uint64_t driveSectors = 0;
SectorRuns confirmed;  // written, and a flush that succeeded came after
SectorRuns pending;    // written since the last flush that succeeded
SectorRuns failed;     // a failure left standing

// The count as it stood at the account's last change, and whether a drive
// is being worked on, for a signal handler (which may not walk the runs).
std::atomic<uint64_t> countNow{0};
std::atomic<bool> accountOpen{false};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

void refreshCountNow() { countNow.store(HD_not_sanitized_count(), std::memory_order_release); }

// How many sectors of [begin, end) lie in neither a nor b.
uint64_t outsideBoth(uint64_t begin, uint64_t end, const SectorRuns& a, const SectorRuns& b) {
    SectorRuns inside;
    a.overlaps(begin, end, [&](uint64_t x, uint64_t y) { inside.add(x, y - x); });
    b.overlaps(begin, end, [&](uint64_t x, uint64_t y) { inside.add(x, y - x); });
    uint64_t n = end - begin;
    for (const auto& [x, y] : inside.runs()) n -= y - x;
    return n;
}

// How many sectors [first, first + count) adds to the sectors not sanitized
// when it is written (pending) or fails: those that counted as sanitized
// before, the confirmed ones (and any past the drive's end) that are neither
// failed nor pending. The walk covers only the runs the range touches.
uint64_t addedToNotSanitized(uint64_t first, uint64_t count) {
    uint64_t end = first + count;
    if (end < first) end = UINT64_MAX;
    uint64_t added = 0;
    confirmed.overlaps(first, std::min(end, driveSectors),
                       [&](uint64_t b, uint64_t e) { added += outsideBoth(b, e, failed, pending); });
    if (end > driveSectors) added += outsideBoth(std::max(first, driveSectors), end, failed, pending);
    return added;
}

// Appends s to out[0..size) at *used, as far as it fits.
void append(char* out, size_t size, size_t& used, const char* s) noexcept {
    for (; *s && used + 1 < size; ++s) out[used++] = *s;
    if (size) out[used] = 0;
}

// The sentence for n of total sectors (see HD_not_sanitized_sentence), without
// the C library's formatting, so that a signal handler may make it.
size_t formatSentence(char* out, size_t size, uint64_t n, uint64_t total) noexcept {
    size_t used = 0;
    if (size) out[0] = 0;
    if (total == 0) {
        append(out, size, used, "No sector of the drive was sanitized.");
        return used;
    }
    const uint64_t figure = n == 0 ? total : n;
    char digits[32];
    size_t d = sizeof digits - 1;
    digits[d] = 0;
    int grouped = 0;
    uint64_t v = figure;
    do {
        if (grouped == 3) {
            digits[--d] = ',';
            grouped = 0;
        }
        digits[--d] = char('0' + v % 10);
        v /= 10;
        ++grouped;
    } while (v);
    if (n == 0) append(out, size, used, "All ");
    append(out, size, used, digits + d);
    append(out, size, used, n == 0 ? " sectors sanitized." : n == 1 ? " sector NOT sanitized." : " sectors NOT sanitized.");
    return used;
}

}  // namespace

void HD_begin_sector_account(uint64_t total) {
    driveSectors = total;
    confirmed.clear();
    pending.clear();
    failed.clear();
    refreshCountNow();
    accountOpen.store(true, std::memory_order_release);
}

void HD_end_sector_account() { accountOpen.store(false, std::memory_order_release); }

size_t HD_not_sanitized_sentence_now(char* out, size_t size) noexcept {
    if (size) out[0] = 0;
    if (!accountOpen.load(std::memory_order_acquire)) return 0;
    return formatSentence(out, size, countNow.load(std::memory_order_acquire), driveSectors);
}

volatile uint64_t HD_PassReach = 0;

namespace {

// The index in the current sweep of the last sector of [first, first +
// count) that the sweep writes, plus one. Back to front the sweep takes the
// tracks from the last, each from its first sector.
uint64_t sweepReachOf(uint64_t first, uint64_t count) {
    const uint64_t total = pc::sectorsOf(HD_Cylinders, HD_Heads, HD_Sectors);
    if (total == 0 || count == 0) return 0;
    uint64_t last = first + count - 1;
    if (last >= total) last = total - 1;
    if (first > last) return 0;
    if (!HD_fDirection || HD_Sectors == 0) return last + 1;
    // The sweep reaches the range's lowest track last, and ends in it where
    // the range or that track ends.
    const uint64_t end = std::min(last, first / HD_Sectors * HD_Sectors + HD_Sectors - 1);
    return pass::sweepIndex(end, total, HD_Sectors, true) + 1;
}

}  // namespace

void HD_note_written(uint64_t first, uint64_t count) {
    if (count == 0) return;
    // The count kept for a signal handler goes on by what this write adds,
    // without a walk over every run (a drive with many failures has many).
    countNow.fetch_add(addedToNotSanitized(first, count), std::memory_order_release);
    pending.add(first, count);
    if (const uint64_t reach = sweepReachOf(first, count); reach > HD_PassReach) HD_PassReach = reach;
}

void HD_note_flushed() {
    confirmed.add(pending);
    pending.clear();
    refreshCountNow();
}

void HD_note_not_sanitized(uint64_t first, uint64_t count) {
    if (count == 0) return;
    countNow.fetch_add(addedToNotSanitized(first, count), std::memory_order_release);
    failed.add(first, count);
}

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
    for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
    return digits;
}

std::string HD_not_sanitized_sentence() {
    // A drive whose geometry covers none of its sectors has a size nobody
    // here knows: a count of 0 would read as nothing left.
    char text[64];
    const size_t n = formatSentence(text, sizeof text, HD_not_sanitized_count(), driveSectors);
    return std::string(text, n);
}
