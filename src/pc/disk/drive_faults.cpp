/*
 * Turns the text of a fault list into Fault records and makes an inner drive appear to fail by
 * them. parseFaults splits the text at white space and gives each item to parseItem. read and
 * write ask strike about single blocks, pass the healthy stretches to the inner drive and set
 * injected_ when the status they return came from a fault. strike keeps its count per fault and
 * block in attempts_, so repeated transfers can use a fault up. Queued transfers that overlap no
 * fault go through start and finish to the inner drive.
 */
#include "pc/disk/drive_faults.h"

#include <charconv>
#include <sstream>

namespace pc {

namespace {

// Takes the digits off the front of `s`, so the caller goes on with whatever follows them. A sign,
// a leading blank or a value beyond 64 bits gives false and leaves `s` as it was.
bool parseNumber(std::string_view& s, uint64_t& value, int base) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec != std::errc() || end == s.data()) return false;
    s.remove_prefix(size_t(end - s.data()));
    return true;
}

// Reads the parts strictly from left to right, each one removing its text from `s`. "R:10-12:10x2"
// gives kind R, blocks 10 to 12, status 10h and two failing attempts per block.
bool parseItem(std::string_view s, uint64_t sectorCount, Fault& f, std::string& why) {
    if (s.size() < 3 || (s[0] != 'W' && s[0] != 'R' && s[0] != 'L') || s[1] != ':') {
        why = "the kind must be W, R or L followed by ':'";
        return false;
    }
    f.kind = s[0];
    f.status = f.kind == 'R' ? DiskStatus::readError : DiskStatus::writeFault;
    s.remove_prefix(2);
    if (!parseNumber(s, f.first, 10)) {
        why = "the first block is not a number";
        return false;
    }
    f.last = f.first;
    if (!s.empty() && s[0] == '-') {
        s.remove_prefix(1);
        if (!parseNumber(s, f.last, 10)) {
            why = "the last block is not a number";
            return false;
        }
        if (f.last < f.first) {
            why = "the last block comes before the first";
            return false;
        }
    }
    if (!s.empty() && s[0] == ':') {
        s.remove_prefix(1);
        uint64_t status = 0;
        if (f.kind == 'L') {
            why = "a lost write has no status";
            return false;
        }
        // 'x' is no hex digit, so "CCx3" yields CCh here and leaves "x3" for the count below.
        if (!parseNumber(s, status, 16) || status == 0 || status > 0xFF) {
            why = "the status must be a hex byte from 01 to FF";
            return false;
        }
        f.status = DiskStatus(uint8_t(status));
    }
    if (!s.empty() && s[0] == 'x') {
        s.remove_prefix(1);
        uint64_t times = 0;
        if (!parseNumber(s, times, 10) || times == 0 || times > 0xFFFFFFFFu) {
            why = "xN needs a count from 1";
            return false;
        }
        f.times = uint32_t(times);
    }
    // Catches parts in the wrong order too: "W:5x2:10" ends with ":10" left over.
    if (!s.empty()) {
        why = "unexpected '" + std::string(s) + "'";
        return false;
    }
    // Since first <= last by now, testing the last block covers the whole range.
    if (f.last >= sectorCount) {
        why = "block " + std::to_string(f.last) + " is past the end of the drive (" +
              std::to_string(sectorCount) + " sectors)";
        return false;
    }
    return true;
}

}  // namespace

bool parseFaults(const std::string& text, uint64_t sectorCount, std::vector<Fault>& faults,
                 std::string& error) {
    std::istringstream in(text);
    std::string item;
    // Blank text gives an empty list and success. After a failure the items before the bad one are
    // still in `faults`.
    faults.clear();
    while (in >> item) {
        Fault f;
        std::string why;
        if (!parseItem(item, sectorCount, f, why)) {
            error = "fault '" + item + "': " + why;
            return false;
        }
        faults.push_back(f);
    }
    return true;
}

// The first matching fault in list order wins, and one that is used up lets later ones apply. With
// times = 2, a block's first two calls strike and the third passes. The index in faults_ is part
// of the count's key, so the list must keep its order.
const Fault* FaultyDrive::strike(char kind, uint64_t block) {
    for (size_t i = 0; i < faults_.size(); ++i) {
        const Fault& f = faults_[i];
        if (f.kind != kind || block < f.first || block > f.last) continue;
        if (f.times == 0) return &f;
        uint32_t& n = attempts_[{i, block}];
        if (n < f.times) {
            ++n;
            return &f;
        }
    }
    return nullptr;
}

DiskStatus FaultyDrive::read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) {
    injected_ = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (const Fault* f = strike('R', block + i)) {
            // The blocks before the fault are really read, and an error of the inner drive among
            // them takes precedence. With i = 0 there is nothing to read.
            const DiskStatus s = i ? inner_->read(block, i, buffer, done) : DiskStatus::ok;
            if (s != DiskStatus::ok) return s;
            done = i;
            injected_ = true;
            return f->status;
        }
    }
    return inner_->read(block, count, buffer, done);
}

DiskStatus FaultyDrive::write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) {
    injected_ = false;
    const auto* data = static_cast<const uint8_t*>(buffer);
    // The write stops at the first failing block; lost blocks within are skipped.
    uint32_t end = count;
    const Fault* failed = nullptr;
    // W faults are looked up before L faults, so a lost write is counted only for blocks ahead of
    // the failing one.
    for (uint32_t i = 0; i < count && !failed; ++i)
        if ((failed = strike('W', block + i))) end = i;
    uint32_t run = 0;  // start of the run of blocks still to be written
    // The extra turn at i == end writes the last run. With five blocks and block 2 lost, i = 2
    // writes blocks 0-1, run becomes 3, and i = 5 writes blocks 3-4.
    for (uint32_t i = 0; i <= end; ++i) {
        const bool lost = i < end && strike('L', block + i);
        if (i < end && !lost) continue;
        if (i > run) {
            uint32_t d = 0;
            const DiskStatus s = inner_->write(block + run, i - run, data + size_t(run) * kSectorSize, d);
            if (s != DiskStatus::ok) {
                // `d` counts from the start of the run, while the caller counts from the start of
                // the transfer.
                done = run + d;
                return s;
            }
        }
        run = i + 1;
    }
    done = end;
    injected_ = failed != nullptr;
    return failed ? failed->status : DiskStatus::ok;
}

bool FaultyDrive::touches(const QueuedTransfer& t) const {
    for (const Fault& f : faults_) {
        const bool applies = t.writing ? f.kind == 'W' || f.kind == 'L' : f.kind == 'R';
        if (applies && f.first < t.block + t.count && f.last >= t.block) return true;
    }
    return false;
}

// Asks touches and not strike, because merely looking must not use up an attempt.
bool FaultyDrive::start(QueuedTransfer& t) {
    if (touches(t)) return false;
    inner_->submit(t.writing, t.block, t.count, t.buffer);
    return true;
}

// Copies just the result, so the inner queue must hand back the transfer that start submitted for
// `t`.
void FaultyDrive::finish(QueuedTransfer& t) {
    QueuedTransfer inner;
    inner_->next(inner);
    t.status = inner.status;
    t.done = inner.done;
}

}  // namespace pc
