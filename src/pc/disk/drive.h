// Drives of the virtual PC: the BIOS disk statuses, the narrow interface
// every drive backend offers, and the geometry that addresses its sectors.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "pc/disk/sector_address.h"

namespace pc {

constexpr uint32_t kSectorSize = 512;

// BIOS disk status codes (AH after interrupt 13h), by their byte values.
enum class DiskStatus : uint8_t {
    ok = 0x00,
    badCommand = 0x01,
    addressMarkNotFound = 0x02,
    writeProtected = 0x03,
    sectorNotFound = 0x04,  // also: beyond the end of the drive
    resetFailed = 0x05,
    mediaChanged = 0x06,
    dmaOverrun = 0x08,
    badSector = 0x0A,
    readError = 0x10,  // uncorrectable CRC/ECC error on read
    controllerFailed = 0x20,
    seekFailed = 0x40,
    timeout = 0x80,
    notReady = 0xAA,  // device gone or not ready
    undefinedError = 0xBB,
    writeFault = 0xCC,
};

constexpr uint8_t byte(DiskStatus s) noexcept { return static_cast<uint8_t>(s); }

// The status for a failed system call: the one table from errno to BIOS
// statuses. An errno the table lacks gives undefinedError.
DiskStatus statusFromErrno(int err, bool writing) noexcept;

// The failed system call behind a drive's last status, for an error entry
// that says more than the status: errno (0 when the last transfer or flush
// did not fail in a system call), the call, and the block it was at.
struct DriveError {
    int err = 0;
    const char* operation = "";
    uint64_t block = 0;
};

// One queued transfer: what was asked, and once handed back, how it ended
// (the same status and sectors done as read() or write() give).
struct QueuedTransfer {
    bool writing = false;
    uint64_t block = 0;
    uint32_t count = 0;
    void* buffer = nullptr;
    DiskStatus status = DiskStatus::ok;
    uint32_t done = 0;
};

// What a device takes of queued transfers; 0 where it sets no limit.
struct QueueLimits {
    uint32_t maxSectors = 0;  // in one transfer
    uint32_t maxQueued = 0;   // transfers the device keeps queued at once
};

// Memory that the caller's queued transfers will use.
struct BufferRegion {
    void* address = nullptr;
    size_t bytes = 0;
};

// A drive backend: n 512-byte sectors at a 64-bit block number. The caller
// keeps transfers inside sectorCount(). On failure `done` tells how many
// sectors, from the first, were transferred before it.
//
// Queued transfers: submit() starts one and returns without waiting for it;
// next() hands the transfers back in the order they were submitted, each
// after it has ended. Until then its buffer belongs to the drive. A backend
// that cannot start a transfer without waiting performs it at submit(),
// with read() or write(), so the results are those of the synchronous path.
class Drive {
public:
    virtual ~Drive() = default;
    virtual DiskStatus read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) = 0;
    virtual DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) = 0;
    virtual uint64_t sectorCount() const = 0;
    // Nothing written stays only in a cache after a successful flush. A
    // backend that starts transfers ends them all first (settle()).
    virtual DiskStatus flush() = 0;
    // Flushes and gives the drive's resources back, each step checked: the
    // status of the first that failed (its errno in lastError()). The drive
    // takes no transfers afterwards. Called when the machine is torn down.
    virtual DiskStatus close() { return flush(); }
    // The system call behind the status of the last transfer or flush.
    virtual DriveError lastError() const { return {}; }
    // Nothing can be written to the drive: every write fails with
    // writeProtected, and it cannot be sanitized.
    virtual bool readOnly() const { return false; }
    // The descriptor the drive's own commands (SG_IO, the NVMe admin ioctl)
    // go to: a block device's; -1 for a drive that has none.
    virtual int commandHandle() const { return -1; }
    // The device's own limits of transfers (a block device's queue).
    virtual QueueLimits queueLimits() const { return {}; }
    // The memory the queued transfers to come use (empty: none in
    // particular), so that a backend can prepare it once instead of at every
    // transfer. Only with nothing queued. A transfer from anywhere else still
    // works.
    virtual void useBuffers(const std::vector<BufferRegion>& /*regions*/) {}
    // Reads the device's size again, after its capacity has changed (a
    // hidden area removed); false when it cannot (the size stays).
    virtual bool remeasure() { return false; }

    // Queues a read (or, when writing, a write) of count sectors at block,
    // started without waiting or else performed now; next() hands it back.
    void submit(bool writing, uint64_t block, uint32_t count, void* buffer);
    // A transfer the caller has already performed, handed back in its turn.
    void post(const QueuedTransfer& t);
    // The oldest transfer not yet handed back, waiting for its end; false
    // when there is none.
    bool next(QueuedTransfer& t);
    size_t queued() const noexcept { return queue_.size(); }

protected:
    // Starts t without waiting; false when it has to be performed now.
    virtual bool start(QueuedTransfer& /*t*/) { return false; }
    // Waits for the oldest started transfer to end and sets its status and
    // sectors done. Called once per started transfer, in the order started.
    virtual void finish(QueuedTransfer& /*t*/) {}
    // Ends every started transfer now; they are still handed back by next().
    void settle();

private:
    struct Entry {
        QueuedTransfer transfer;
        bool started;
    };
    std::deque<Entry> queue_;
};

// Cylinders, heads and sectors per track (sectors within a track from 1).
struct Geometry {
    uint64_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectors = 0;

    uint64_t totalSectors() const noexcept { return sectorsOf(cylinders, heads, sectors); }
    bool operator==(const Geometry&) const = default;
};

// A geometry that covers exactly `sectorCount` sectors: sectors per track the
// largest divisor of the count up to 64, heads the largest divisor of the
// rest up to 255, cylinders what remains. Zero sectors: all zero.
Geometry hardDiskGeometry(uint64_t sectorCount) noexcept;

// The block of cylinder, head and sector; nothing when outside the geometry.
std::optional<uint64_t> chsToBlock(const Geometry& g, uint64_t cylinder, uint32_t head,
                                   uint32_t sector) noexcept;

// Floppy geometry of a BIOS floppy type (1, 2, 3, 4, 6); nothing for others.
std::optional<Geometry> floppyGeometry(uint8_t type) noexcept;
// BIOS floppy type of an image of `bytes` bytes (360K 1, 1.2M 2, 720K 3,
// 1.44M 4, 2.88M 6); 0 when no type has that size.
uint8_t floppyTypeForSize(uint64_t bytes) noexcept;

}  // namespace pc
