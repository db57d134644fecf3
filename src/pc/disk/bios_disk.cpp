/*
 * Serves BIOS disk calls: it looks up the slot that DL names, picks a handler by AH, and the
 * handler reads its arguments from registers or from a packet at DS:SI, then reports through AH
 * and the carry flag. Immediate transfers pass through transfer(), which cuts them at the end of
 * the drive. Queued ones enter the drive's queue by E2h/E3h and leave it, oldest first, by E4h. A
 * replaceable hook stands before the dispatcher, while the accessors at the end read the slot
 * directly and bypass it.
 */
#include "pc/disk/bios_disk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/disk/machine.h"

namespace pc {

namespace {

// The function object is built on first use, so a handler can be installed even during another
// file's static initialisation. Empty means not hooked.
std::function<void(Registers&)>& hook() {
    static std::function<void(Registers&)> h;
    return h;
}

void finish(Registers& r, DiskStatus s) {
    r.setAh(byte(s));
    r.carry = s != DiskStatus::ok;
}

// `count` sectors at `block`, within the drive: the part inside is
// transferred, a transfer reaching past the end then fails with 04h.
DiskStatus transfer(DriveSlot& d, bool writing, uint64_t block, uint32_t count, void* buffer,
                    uint32_t& done) {
    done = 0;
    const uint64_t total = d.drive->sectorCount();
    // Testing `block` first keeps `total - block` from wrapping. With 100 sectors, block 98 and
    // count 5, two sectors are transferred, `done` is 2 and the status is 04h.
    const uint64_t inside = block >= total ? 0 : std::min<uint64_t>(count, total - block);
    if (inside > 0) {
        const DiskStatus s = writing ? d.drive->write(block, uint32_t(inside), buffer, done)
                                     : d.drive->read(block, uint32_t(inside), buffer, done);
        // The drive's own error takes precedence over 04h, and `done` keeps the value the drive
        // gave.
        if (s != DiskStatus::ok) return s;
    }
    done = uint32_t(inside);
    return inside == count ? DiskStatus::ok : DiskStatus::sectorNotFound;
}

void classicTransfer(Registers& r, DriveSlot* d, bool writing) {
    const uint32_t count = r.al();
    // AL is both the request and the result, so it is read first and then cleared: every early
    // return below reports zero sectors.
    r.setAl(0);
    if (!d || count == 0 || !r.es_bx) return finish(r, DiskStatus::badCommand);
    // CH 23h with CL 45h gives cylinder 123h: bit 6 of CL moves up to bit 8, and the low six bits
    // leave sector 5.
    const uint64_t cylinder = r.ch() | uint64_t(r.cl() & 0xC0) << 2;
    const auto block = chsToBlock(d->geometry, cylinder, r.dh(), r.cl() & 0x3F);
    if (!block) return finish(r, DiskStatus::sectorNotFound);
    // A classic transfer stays inside the geometry the BIOS reports.
    const uint64_t room = d->geometry.totalSectors() - *block;
    uint32_t done = 0;
    DiskStatus s = transfer(*d, writing, *block, uint32_t(std::min<uint64_t>(count, room)), r.es_bx, done);
    // transfer() was given the clipped count and saw nothing missing, so the shortfall is reported
    // here. With 3 sectors of room and 5 asked, AL is 3 and the status 04h.
    if (s == DiskStatus::ok && room < count) s = DiskStatus::sectorNotFound;
    r.setAl(uint8_t(done));
    finish(r, s);
}

void geometry(Registers& r, Machine& m, DriveSlot* d) {
    // DL must be read before it is overwritten with the drive count below. That count is returned
    // even when the drive itself does not exist.
    const bool hard = r.dl() & 0x80;
    const int count = hard ? m.hardCount() : m.floppyCount();
    r.cx = 0;
    r.setDh(0);
    r.setBl(0);
    r.setDl(uint8_t(count));
    if (!d) return finish(r, DiskStatus::badCommand);
    const Geometry& g = d->geometry;
    if (g.totalSectors() > 0) {
        // The nonzero total guarantees at least one cylinder, so the subtraction cannot wrap.
        const uint64_t maxCylinder = std::min<uint64_t>(g.cylinders - 1, 1023);
        r.setCh(uint8_t(maxCylinder));
        // Highest cylinder 700 (2BCh) with 63 sectors gives CH BCh and CL BFh: cylinder bits 8-9
        // go to bits 6-7, the sector count to bits 0-5.
        r.setCl(uint8_t((maxCylinder >> 8) << 6 | std::min<uint32_t>(g.sectors, 63)));
        r.setDh(uint8_t(std::min<uint32_t>(g.heads, 256) - 1));
    }
    if (!hard) r.setBl(d->floppyType);
    r.ax = 0;
    finish(r, DiskStatus::ok);
}

void extensionsProbe(Registers& r, DriveSlot* d) {
    if (!d || !(r.dl() & 0x80) || r.bx != 0x55AA) return finish(r, DiskStatus::badCommand);
    r.bx = 0xAA55;
    r.cx = 0x0081;  // fixed-disk access; queued transfers
    // AH carries the version here instead of a status, which is why this path does not end in
    // finish().
    r.setAh(0x30);
    r.carry = false;
}

uint64_t readLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Starts at the highest byte, so bytes 34h 12h give 1234h whatever the host's byte order or
    // the alignment of `p`.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void writeLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = uint8_t(v);
}

// The packet of functions 42h, 43h, E2h and E3h; false (and the count
// cleared) when it is refused. A queued transfer's packet may be long
// (size 20h, count byte FFh): its count is then the 32-bit one at 18h.
bool readPacket(Registers& r, DriveSlot* d, uint64_t& block, uint32_t& count, void*& buffer,
                bool queued = false) {
    auto* packet = static_cast<uint8_t*>(r.ds_si);
    if (!packet) return false;
    count = packet[2];
    // Only a queued call may use the long form. Elsewhere a count byte of FFh is taken as 255 and
    // refused below for exceeding 127.
    const bool longCount = queued && packet[0] >= 0x20 && count == 0xFF;
    if (longCount) count = uint32_t(readLe(packet + 0x18, 4));
    // The size byte must cover the 64-bit buffer address, which ends at 18h. Block and buffer are
    // set only once every check has passed.
    if (!d || !(r.dl() & 0x80) || packet[0] < 0x18 || readLe(packet + 4, 4) != 0xFFFFFFFFu ||
        (!longCount && count > 127) || (longCount && count > kMaxQueuedSectors)) {
        packet[2] = 0;
        return false;
    }
    block = readLe(packet + 8, 8);
    buffer = reinterpret_cast<void*>(uintptr_t(readLe(packet + 16, 8)));
    return true;
}

void extendedTransfer(Registers& r, DriveSlot* d, bool writing) {
    uint64_t block = 0;
    uint32_t count = 0;
    void* buffer = nullptr;
    if (!readPacket(r, d, block, count, buffer)) return finish(r, DiskStatus::badCommand);
    uint32_t done = 0;
    // A count of zero succeeds without touching the drive.
    const DiskStatus s = count ? transfer(*d, writing, block, count, buffer, done) : DiskStatus::ok;
    static_cast<uint8_t*>(r.ds_si)[2] = uint8_t(done);
    finish(r, s);
}

void queueTransfer(Registers& r, DriveSlot* d, bool writing) {
    uint64_t block = 0;
    uint32_t count = 0;
    void* buffer = nullptr;
    if (!readPacket(r, d, block, count, buffer, true)) return finish(r, DiskStatus::badCommand);
    const uint64_t total = d->drive->sectorCount();
    // Comparing with `total - block` avoids the overflow that `block + count` could have for a
    // block number near the top of 64 bits.
    if (count > 0 && block < total && count <= total - block) {
        d->drive->submit(writing, block, count, buffer);
    } else {
        // Nothing to start, or a transfer reaching past the end: performed
        // now, as function 42h/43h would, and handed back in its turn.
        QueuedTransfer t{writing, block, count, buffer, DiskStatus::ok, 0};
        if (count) t.status = transfer(*d, writing, block, count, buffer, t.done);
        d->drive->post(t);
    }
    // This status only says that the transfer was accepted; a failed one shows its status when E4h
    // hands it back.
    finish(r, DiskStatus::ok);
}

void completeTransfer(Registers& r, DriveSlot* d) {
    auto* record = static_cast<uint8_t*>(r.ds_si);
    QueuedTransfer t;
    // next() comes last because it removes the transfer from the queue: a null or short record
    // must be refused before that, or the completion would be lost.
    if (!d || !record || record[0] < 0x18 || !d->drive->next(t)) return finish(r, DiskStatus::badCommand);
    record[1] = t.writing ? 0xE3 : 0xE2;
    record[2] = byte(t.status);
    // Counts above 255 saturate here: 300 sectors are stored as FFh, and the exact number needs
    // the longer record below.
    record[3] = uint8_t(std::min<uint32_t>(t.count, 0xFF));
    record[4] = uint8_t(std::min<uint32_t>(t.done, 0xFF));
    writeLe(record + 8, t.block, 8);
    writeLe(record + 16, uintptr_t(t.buffer), 8);
    if (record[0] >= 0x20) {
        writeLe(record + 0x18, t.count, 4);
        writeLe(record + 0x1C, t.done, 4);
    }
    finish(r, DiskStatus::ok);
}

void queueLimits(Registers& r, DriveSlot* d) {
    auto* record = static_cast<uint8_t*>(r.ds_si);
    if (!d || !(r.dl() & 0x80) || !record || record[0] < 0x0C) return finish(r, DiskStatus::badCommand);
    const QueueLimits l = d->drive->queueLimits();
    // A device limit of 0 means none, so the constant applies; otherwise the smaller wins: 1024
    // stays 1024, 65536 becomes 32768.
    writeLe(record + 4, l.maxSectors ? std::min(l.maxSectors, kMaxQueuedSectors) : kMaxQueuedSectors, 4);
    writeLe(record + 8, l.maxQueued, 4);
    finish(r, DiskStatus::ok);
}

void queueBuffers(Registers& r, DriveSlot* d) {
    auto* record = static_cast<uint8_t*>(r.ds_si);
    // Regions may change only while the queue is empty, since transfers in it may still rely on
    // the former ones.
    if (!d || !(r.dl() & 0x80) || !record || record[0] < 0x10 || d->drive->queued() != 0)
        return finish(r, DiskStatus::badCommand);
    const auto count = size_t(readLe(record + 2, 2));
    const auto* list = reinterpret_cast<const uint8_t*>(uintptr_t(readLe(record + 8, 8)));
    if (count && !list) return finish(r, DiskStatus::badCommand);
    std::vector<BufferRegion> regions;
    // List entries are 16 bytes apart, address first and length 8 bytes later. A count of zero
    // skips the loop and hands over an empty list.
    for (size_t i = 0; i < count; ++i)
        regions.push_back({reinterpret_cast<void*>(uintptr_t(readLe(list + 16 * i, 8))),
                           size_t(readLe(list + 16 * i + 8, 8))});
    d->drive->useBuffers(regions);
    finish(r, DiskStatus::ok);
}

void parameters(Registers& r, DriveSlot* d) {
    auto* p = static_cast<uint8_t*>(r.ds_si);
    // The size field is a 16-bit word here, unlike the size byte of the queue records.
    if (!d || !(r.dl() & 0x80) || !p || readLe(p, 2) < 0x1A) return finish(r, DiskStatus::badCommand);
    const Geometry& g = d->geometry;
    writeLe(p + 0, 0x1A, 2);
    writeLe(p + 2, 0x02, 2);  // geometry valid; fixed, not removable
    writeLe(p + 4, std::min<uint64_t>(g.cylinders, 0xFFFFFFFFu), 4);
    writeLe(p + 8, g.heads, 4);
    writeLe(p + 12, g.sectors, 4);
    writeLe(p + 16, d->drive->sectorCount(), 8);
    writeLe(p + 24, kSectorSize, 2);
    finish(r, DiskStatus::ok);
}

}  // namespace

void machineInt13(Registers& r) {
    Machine& m = machine();
    DriveSlot* d = m.find(r.dl());
    switch (r.ah()) {
    case 0x00:
        if (!d) return finish(r, DiskStatus::badCommand);
        // The first flush failure is kept in the slot, and this function does not clear it: later
        // resets flush again but still return it, even when that flush succeeds.
        if (const DiskStatus s = d->drive->flush(); s != DiskStatus::ok && d->flushFailure == DiskStatus::ok)
            d->flushFailure = s;
        return finish(r, d->flushFailure);
    case 0x02:
    case 0x03:
        return classicTransfer(r, d, r.ah() == 0x03);
    case 0x08:
        return geometry(r, m, d);
    case 0x41:
        return extensionsProbe(r, d);
    case 0x42:
    case 0x43:
        return extendedTransfer(r, d, r.ah() == 0x43);
    case 0x48:
        return parameters(r, d);
    case 0xE2:
    case 0xE3:
        return queueTransfer(r, d, r.ah() == 0xE3);
    case 0xE4:
        return completeTransfer(r, d);
    case 0xE5:
        return queueLimits(r, d);
    case 0xE6:
        return queueBuffers(r, d);
    default:
        return finish(r, DiskStatus::badCommand);
    }
}

void int13(Registers& r) {
    // A hook that passes calls on must call machineInt13(), because int13() would lead straight
    // back to the hook.
    if (hook()) hook()(r);
    else machineInt13(r);
}

void setInt13Handler(std::function<void(Registers&)> handler) { hook() = std::move(handler); }

std::string driveIdentity(uint8_t biosDrive) {
    const DriveSlot* s = machine().find(biosDrive);
    return s ? s->identity() : std::string();
}

DriveFacts driveFacts(uint8_t biosDrive) {
    const DriveSlot* s = machine().find(biosDrive);
    return s ? s->facts : DriveFacts{};
}

bool driveReadOnly(uint8_t biosDrive) {
    const DriveSlot* s = machine().find(biosDrive);
    return s && s->readOnly;
}

DriveError driveError(uint8_t biosDrive) {
    const DriveSlot* s = machine().find(biosDrive);
    // A slot without a drive object gives the same empty error as an unknown drive number.
    return s && s->drive ? s->drive->lastError() : DriveError{};
}

}  // namespace pc
