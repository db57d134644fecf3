/*
 * Holds the parts that drive backends share: turning errno values into BIOS statuses, keeping
 * transfers in order, and computing geometries. submit() and post() append to the queue and next()
 * takes from its front; each entry's `started` flag tells whether finish() is still owed for it. A
 * backend that does not override start() has its transfers performed inside submit().
 */
#include "pc/disk/drive.h"

#include <cerrno>

#include "pc/disk/sector_address.h"

namespace pc {

namespace {

// Two statuses are needed because one errno can mean different things by direction: ENODATA gives
// 10h when reading and CCh when writing.
struct ErrnoStatus {
    int err;
    DiskStatus reading;
    DiskStatus writing;
};

// The block layer reports a medium error as ENODATA, a failed protection
// check as EILSEQ, a failed target as EREMOTEIO; a lost path to the device
// (transport, nexus) as ENOLINK or EBADE, an offline device as ENODEV.
constexpr ErrnoStatus kErrnoTable[] = {
    {EIO, DiskStatus::readError, DiskStatus::writeFault},
    {ENODATA, DiskStatus::readError, DiskStatus::writeFault},
    {EREMOTEIO, DiskStatus::readError, DiskStatus::writeFault},
    {EBADMSG, DiskStatus::readError, DiskStatus::writeFault},
    {EILSEQ, DiskStatus::readError, DiskStatus::writeFault},
    {ENOSPC, DiskStatus::sectorNotFound, DiskStatus::writeFault},
    {EDQUOT, DiskStatus::sectorNotFound, DiskStatus::writeFault},
    {EFBIG, DiskStatus::sectorNotFound, DiskStatus::sectorNotFound},
    {EROFS, DiskStatus::writeProtected, DiskStatus::writeProtected},
    {EPERM, DiskStatus::writeProtected, DiskStatus::writeProtected},
    {EACCES, DiskStatus::writeProtected, DiskStatus::writeProtected},
    {ENXIO, DiskStatus::notReady, DiskStatus::notReady},
    {ENODEV, DiskStatus::notReady, DiskStatus::notReady},
    {ENOMEDIUM, DiskStatus::notReady, DiskStatus::notReady},
    {ESHUTDOWN, DiskStatus::notReady, DiskStatus::notReady},
    {ENOLINK, DiskStatus::notReady, DiskStatus::notReady},
    {EBADE, DiskStatus::notReady, DiskStatus::notReady},
    {EBADF, DiskStatus::notReady, DiskStatus::notReady},
    {ETIMEDOUT, DiskStatus::timeout, DiskStatus::timeout},
    {ETIME, DiskStatus::timeout, DiskStatus::timeout},
    {EINVAL, DiskStatus::badCommand, DiskStatus::badCommand},
};

struct FloppyType {
    uint8_t type;
    Geometry geometry;
};

// The five sizes all differ, so a lookup by size finds at most one type.
constexpr FloppyType kFloppyTypes[] = {
    {1, {40, 2, 9}}, {2, {80, 2, 15}}, {3, {80, 2, 9}}, {4, {80, 2, 18}}, {6, {80, 2, 36}},
};

// Counts down, so the first hit is the largest divisor: 1000 with limit 64 gives 50. `n` must not
// be zero, as every number would then divide it.
uint32_t largestDivisorUpTo(uint64_t n, uint32_t limit) noexcept {
    for (uint32_t d = limit; d > 1; --d)
        if (n % d == 0) return d;
    return 1;
}

}  // namespace

DiskStatus statusFromErrno(int err, bool writing) noexcept {
    for (const ErrnoStatus& e : kErrnoTable)
        if (e.err == err) return writing ? e.writing : e.reading;
    return DiskStatus::undefinedError;
}

void Drive::submit(bool writing, uint64_t block, uint32_t count, void* buffer) {
    Entry e{QueuedTransfer{writing, block, count, buffer, DiskStatus::ok, 0}, false};
    // The entry is copied into the queue only afterwards, so a backend must not keep the address
    // of the transfer that start() receives.
    e.started = start(e.transfer);
    if (!e.started) {
        QueuedTransfer& t = e.transfer;
        // An error is not returned here; it stays in the entry until next() hands it back.
        t.status = writing ? write(block, count, buffer, t.done) : read(block, count, buffer, t.done);
    }
    queue_.push_back(e);
}

void Drive::post(const QueuedTransfer& t) { queue_.push_back(Entry{t, false}); }

bool Drive::next(QueuedTransfer& t) {
    if (queue_.empty()) return false;
    Entry e = queue_.front();
    queue_.pop_front();
    // Only started entries have an end to wait for; the others already hold their final status.
    if (e.started) finish(e.transfer);
    t = e.transfer;
    return true;
}

void Drive::settle() {
    for (Entry& e : queue_)
        if (e.started) {
            finish(e.transfer);
            // Cleared so that next() does not finish the same transfer a second time.
            e.started = false;
        }
}

Geometry hardDiskGeometry(uint64_t sectorCount) noexcept {
    if (sectorCount == 0) return {};
    Geometry g;
    // For 1,000,000 sectors this gives 64 per track, leaving 15,625, then 125 heads and 125
    // cylinders. A large prime count ends as one head, one sector and that many cylinders.
    g.sectors = largestDivisorUpTo(sectorCount, 64);
    const uint64_t rest = sectorCount / g.sectors;
    g.heads = largestDivisorUpTo(rest, 255);
    g.cylinders = rest / g.heads;
    return g;
}

std::optional<uint64_t> chsToBlock(const Geometry& g, uint64_t cylinder, uint32_t head,
                                   uint32_t sector) noexcept {
    // Cylinders and heads count from 0 but sectors from 1, so sector 0 is refused and the last one
    // accepted. An all-zero geometry refuses everything.
    if (cylinder >= g.cylinders || head >= g.heads || sector < 1 || sector > g.sectors)
        return std::nullopt;
    return addressOfChs(cylinder, head, sector, g.heads, g.sectors).logical;
}

std::optional<Geometry> floppyGeometry(uint8_t type) noexcept {
    for (const FloppyType& f : kFloppyTypes)
        if (f.type == type) return f.geometry;
    return std::nullopt;
}

uint8_t floppyTypeForSize(uint64_t bytes) noexcept {
    for (const FloppyType& f : kFloppyTypes)
        if (f.geometry.totalSectors() * kSectorSize == bytes) return f.type;
    return 0;
}

}  // namespace pc
