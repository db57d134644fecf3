// Queued transfers (functions E2h, E3h, E4h): the same outcome as the
// synchronous functions 42h and 43h, handed back in the order queued, over
// memory drives and over image files with and without io_uring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "disk_address_packet.h"
#include "pc/disk/bios_disk.h"
#include "pc/disk/drive_faults.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/drive_posix.h"
#include "pc/disk/machine.h"
#include "support/tempdir.h"

using namespace pc;

namespace {

struct Completion {
    uint8_t size = 0x18, function = 0, status = 0, count = 0, done = 0, reserved[3] = {};
    uint64_t block = 0;
    uint64_t buffer = 0;
};
static_assert(sizeof(Completion) == 24);

struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

Buffer aligned(size_t bytes, uint8_t fill) {
    // aligned_alloc takes whole multiples of the alignment only.
    Buffer b(static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)));
    std::memset(b.get(), fill, bytes);
    return b;
}

// One transfer through the BIOS: AH and carry, with the sectors done.
struct Outcome {
    uint8_t status;
    bool carry;
    uint32_t done;
    bool operator==(const Outcome&) const = default;
};

Registers packetCall(uint8_t fn, uint8_t drive, DiskAddressPacket& p) {
    Registers r;
    r.setAh(fn);
    r.setDl(drive);
    r.ds_si = &p;
    int13(r);
    return r;
}

DiskAddressPacket packetFor(uint64_t block, uint8_t count, void* buffer) {
    DiskAddressPacket p;
    p.count = count;
    p.block = block;
    p.flat = reinterpret_cast<uintptr_t>(buffer);
    return p;
}

Outcome synchronous(uint8_t fn, uint8_t drive, uint64_t block, uint8_t count, void* buffer) {
    DiskAddressPacket p = packetFor(block, count, buffer);
    const Registers r = packetCall(fn, drive, p);
    return {r.ah(), r.carry, p.count};
}

Registers queue(uint8_t fn, uint8_t drive, uint64_t block, uint8_t count, void* buffer) {
    DiskAddressPacket p = packetFor(block, count, buffer);
    return packetCall(fn, drive, p);
}

Registers complete(uint8_t drive, Completion& c) {
    Registers r;
    r.setAh(0xE4);
    r.setDl(drive);
    r.ds_si = &c;
    int13(r);
    return r;
}

// A queued transfer's outcome in the terms of 42h/43h: AH, carry, sectors done.
Outcome outcomeOf(const Completion& c) { return {c.status, c.status != 0, c.done}; }

constexpr uint64_t kSectors = 16 * 63 * 10;
const char* const kFaults = "W:500:CC R:600-601:10 L:700-701 W:800:03x2";

class QueuedTransfers : public ::testing::Test {
protected:
    void SetUp() override {
        auto m = std::make_unique<Machine>();
        auto f = std::make_unique<MemoryDrive>(2880);
        m->addFloppy(std::move(f), 4);
        auto h = std::make_unique<MemoryDrive>(kSectors);
        hard = h.get();
        std::vector<Fault> faults;
        std::string error;
        ASSERT_TRUE(parseFaults(kFaults, kSectors, faults, error));
        m->addHard(std::make_unique<FaultyDrive>(std::move(h), faults));
        installMachine(std::move(m));
    }
    void TearDown() override { installMachine(nullptr); }

    MemoryDrive* hard = nullptr;
};

struct TransferCase {
    const char* what;
    uint8_t fn;  // 42h read, 43h write; the queued function is A0h above it (E2h, E3h)
    uint64_t block;
    uint8_t count;
};

// Each case runs twice over the same blocks: once synchronous, once
// queued; the faults here strike every attempt, so both see the same.
const TransferCase kCases[] = {
    {"a clean write", 0x43, 10, 64},
    {"a write into a failing block", 0x43, 498, 8},
    {"a write over lost blocks", 0x43, 696, 8},
    {"a read over failing blocks", 0x42, 598, 8},
    {"a clean read", 0x42, 10, 64},
    {"a write reaching past the end", 0x43, kSectors - 3, 8},
    {"a read reaching past the end", 0x42, kSectors - 3, 8},
    {"a write beyond the end", 0x43, kSectors + 5, 1},
    {"nothing to transfer", 0x43, 10, 0},
};

}  // namespace

TEST_F(QueuedTransfers, SameOutcomeAsTheSynchronousFunctions) {
    for (const TransferCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data(64 * 512, 0x5A), queued(64 * 512, 0xA5);
        const Outcome expected = synchronous(c.fn, 0x80, c.block, c.count, data.data());
        const std::vector<uint8_t> afterSync = hard->bytes();
        const Registers q = queue(uint8_t(c.fn + 0xA0), 0x80, c.block, c.count, queued.data());
        EXPECT_FALSE(q.carry);
        EXPECT_EQ(q.ah(), 0);
        Completion done;
        const Registers r = complete(0x80, done);
        ASSERT_FALSE(r.carry);
        EXPECT_EQ(outcomeOf(done), expected);
        EXPECT_EQ(done.function, c.fn + 0xA0);
        EXPECT_EQ(done.count, c.count);
        EXPECT_EQ(done.block, c.block);
        EXPECT_EQ(done.buffer, reinterpret_cast<uintptr_t>(queued.data()));
        if (c.fn == 0x42) {
            EXPECT_EQ(std::memcmp(queued.data(), data.data(), size_t(expected.done) * 512), 0);
        } else {
            // The queued write left the same blocks changed as the synchronous one.
            std::vector<uint8_t> mask = hard->bytes(), expectedBytes = afterSync;
            for (size_t i = 0; i < mask.size(); ++i)
                if (afterSync[i] == 0x5A) expectedBytes[i] = 0xA5;
            EXPECT_EQ(mask, expectedBytes);
        }
    }
}

TEST_F(QueuedTransfers, HandedBackInTheOrderQueuedWithFaultAttemptsCounted) {
    std::vector<uint8_t> data(8 * 512, 0x11);
    // Block 800 fails its first two attempts with 03h, then takes the write.
    const uint64_t blocks[] = {800, 0, 800, 16, 800};
    for (uint64_t b : blocks) EXPECT_FALSE(queue(0xE3, 0x80, b, 1, data.data()).carry);
    const uint8_t statuses[] = {0x03, 0, 0x03, 0, 0};
    for (size_t i = 0; i < std::size(blocks); ++i) {
        Completion c;
        ASSERT_FALSE(complete(0x80, c).carry);
        EXPECT_EQ(c.block, blocks[i]) << i;
        EXPECT_EQ(c.status, statuses[i]) << i;
        EXPECT_EQ(c.done, statuses[i] ? 0 : 1) << i;
    }
    Completion none;
    const Registers r = complete(0x80, none);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), 0x01);
}

TEST_F(QueuedTransfers, RefusedWhereTheExtendedFunctionsRefuse) {
    std::vector<uint8_t> data(512);
    Registers probe;
    probe.setAh(0x41);
    probe.bx = 0x55AA;
    probe.setDl(0x80);
    int13(probe);
    EXPECT_EQ(probe.cx & 0x0080, 0x0080);

    DiskAddressPacket bad;
    bad.count = 1;
    bad.segoff = 0x12345678;  // a segment:offset, which cannot name memory here
    EXPECT_EQ(packetCall(0xE3, 0x80, bad).ah(), 0x01);
    DiskAddressPacket tooMany;
    tooMany.count = 128;
    tooMany.flat = reinterpret_cast<uintptr_t>(data.data());
    EXPECT_EQ(packetCall(0xE2, 0x80, tooMany).ah(), 0x01);
    EXPECT_TRUE(queue(0xE3, 0x00, 0, 1, data.data()).carry);  // floppies take the classic path
    EXPECT_TRUE(queue(0xE3, 0x81, 0, 1, data.data()).carry);  // no such drive
    Completion none;
    EXPECT_TRUE(complete(0x80, none).carry);  // nothing was queued
    Completion small;
    small.size = 0x10;
    queue(0xE3, 0x80, 0, 1, data.data());
    EXPECT_TRUE(complete(0x80, small).carry);
    EXPECT_FALSE(complete(0x80, none).carry);  // still there for a proper record
}

namespace {

// A long packet (size 20h, count byte FFh, the count at 18h) and a long
// completion record (the counts in 32 bits at 18h and 1Ch).
struct LongPacket {
    DiskAddressPacket p;
    uint32_t count = 0, reserved = 0;
};
struct LongCompletion {
    Completion c;
    uint32_t count = 0, done = 0;
};
static_assert(sizeof(LongPacket) == 32 && sizeof(LongCompletion) == 32);

Registers queueLong(uint8_t fn, uint64_t block, uint32_t count, void* buffer) {
    LongPacket lp;
    lp.p = packetFor(block, 0xFF, buffer);
    lp.p.size = 0x20;
    lp.count = count;
    Registers r;
    r.setAh(fn);
    r.setDl(0x80);
    r.ds_si = &lp;
    int13(r);
    return r;
}

}  // namespace

TEST_F(QueuedTransfers, ALongTransferCountsItsSectorsInThirtyTwoBits) {
    // Requests of 1000 sectors over the faults: a clean write of 1000-1999;
    // a write of 100-1099 stopped at block 500 after 400; one of 650-1649
    // past the lost blocks 700-701, stopped at 800 after 150; a read of
    // 590-1589 stopped at 600 after 10.
    struct Case {
        uint8_t fn;
        uint64_t block;
        uint8_t status;
        uint32_t done;
    };
    const Case cases[] = {{0xE3, 1000, 0, 1000}, {0xE3, 100, 0xCC, 400}, {0xE3, 650, 0x03, 150},
                          {0xE2, 590, 0x10, 10}};
    Buffer data = aligned(1000 * 512, 0x3C);
    for (const Case& c : cases) EXPECT_FALSE(queueLong(c.fn, c.block, 1000, data.get()).carry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        LongCompletion l;
        l.c.size = 0x20;
        ASSERT_FALSE(complete(0x80, l.c).carry);
        EXPECT_EQ(l.c.function, c.fn);
        EXPECT_EQ(l.c.status, c.status);
        EXPECT_EQ(l.count, 1000u);
        EXPECT_EQ(l.done, c.done);
        EXPECT_EQ(l.c.count, 0xFF) << "more than a byte holds";
        EXPECT_EQ(l.c.done, std::min<uint32_t>(c.done, 0xFF));
    }
    const std::vector<uint8_t> bytes = hard->bytes();
    for (uint64_t block : {100, 499, 650, 699, 702, 799, 1000, 1999})
        EXPECT_EQ(bytes[block * 512], 0x3C) << "block " << block;
    for (uint64_t block : {500, 649, 700, 701, 800, 2000}) EXPECT_EQ(bytes[block * 512], 0) << "block " << block;

    // Beyond what one queued transfer may hold, or past the drive's end: refused.
    EXPECT_EQ(queueLong(0xE3, 0, kMaxQueuedSectors + 1, data.get()).ah(), 0x01);
    Completion none;
    EXPECT_TRUE(complete(0x80, none).carry) << "nothing was queued";
}

TEST_F(QueuedTransfers, TheLimitsOfQueuedTransfersAreTheDevicesWhereItHasThem) {
    uint8_t record[16] = {0x10};
    Registers r;
    r.setAh(0xE5);
    r.setDl(0x80);
    r.ds_si = record;
    int13(r);
    ASSERT_FALSE(r.carry);
    uint32_t maxSectors = 0, maxQueued = 1;
    std::memcpy(&maxSectors, record + 4, 4);
    std::memcpy(&maxQueued, record + 8, 4);
    EXPECT_EQ(maxSectors, kMaxQueuedSectors) << "a memory drive sets no limit of its own";
    EXPECT_EQ(maxQueued, 0u);
    r.setAh(0xE5);
    r.setDl(0x00);
    int13(r);
    EXPECT_TRUE(r.carry) << "floppies have no queued transfers";
}

// ---- Image files: io_uring and the synchronous path give the same ----

namespace {

constexpr uint32_t kTrack = 64;
constexpr uint32_t kTracks = 40;
const char* const kImageFaults = "W:130:CC L:300-301 W:1000:AAx1 R:2000-2001:10";

struct Ring {
    const char* name;
    bool allowed;
};

void PrintTo(const Ring& r, std::ostream* os) { *os << r.name; }

class QueuedImageFile : public ::testing::TestWithParam<Ring> {
protected:
    void SetUp() override {
        allowIoUring(GetParam().allowed);
        image = dir.path() / "disk.img";
        std::ofstream(image, std::ios::binary) << std::string(size_t(kTracks) * kTrack * 512, '\xEE');
        std::string error;
        std::unique_ptr<Drive> file = openImageFile(image.string(), error);
        ASSERT_TRUE(file) << error;
        std::vector<Fault> faults;
        ASSERT_TRUE(parseFaults(kImageFaults, file->sectorCount(), faults, error)) << error;
        drive = std::make_unique<FaultyDrive>(std::move(file), faults);
    }
    void TearDown() override {
        drive.reset();
        allowIoUring(true);
    }

    // Every track queued at once from its own buffer (track t filled with
    // t), then handed back; the outcomes in order.
    std::vector<QueuedTransfer> writeAllTracks(std::vector<Buffer>& buffers) {
        for (uint32_t t = 0; t < kTracks; ++t) {
            buffers.push_back(aligned(kTrack * 512, uint8_t(t)));
            drive->submit(true, uint64_t(t) * kTrack, kTrack, buffers.back().get());
        }
        std::vector<QueuedTransfer> out;
        for (QueuedTransfer q; drive->next(q);) out.push_back(q);
        return out;
    }

    TempDir dir;
    std::filesystem::path image;
    std::unique_ptr<Drive> drive;
};

}  // namespace

TEST_P(QueuedImageFile, WritesAndReadsLikeTheSynchronousPath) {
    std::vector<Buffer> buffers;
    const std::vector<QueuedTransfer> written = writeAllTracks(buffers);
    ASSERT_EQ(written.size(), kTracks);
    for (uint32_t t = 0; t < kTracks; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(written[t].block, uint64_t(t) * kTrack);
        EXPECT_TRUE(written[t].writing);
        // Block 130 (track 2) always fails; block 1000 (track 15) the first time.
        const DiskStatus status = t == 2 ? DiskStatus::writeFault
                                  : t == 15 ? DiskStatus::notReady
                                            : DiskStatus::ok;
        EXPECT_EQ(written[t].status, status);
        EXPECT_EQ(written[t].done, t == 2 ? 2u : t == 15 ? 1000u - 15 * kTrack : kTrack);
    }
    ASSERT_EQ(drive->flush(), DiskStatus::ok);

    const std::string bytes = readFile(image);
    ASSERT_EQ(bytes.size(), size_t(kTracks) * kTrack * 512);
    for (uint64_t block = 0; block < uint64_t(kTracks) * kTrack; ++block) {
        const uint32_t t = uint32_t(block / kTrack);
        const bool kept = (t == 2 && block >= 130) || block == 300 || block == 301 ||
                          (t == 15 && block >= 1000);
        const char expected = kept ? '\xEE' : char(t);
        ASSERT_EQ(bytes[block * 512], expected) << "block " << block;
        ASSERT_EQ(bytes[block * 512 + 511], expected) << "block " << block;
    }

    // Read back queued: every track but the one with the failing reads.
    std::vector<Buffer> readBack;
    for (uint32_t t = 0; t < kTracks; ++t) {
        readBack.push_back(aligned(kTrack * 512, '?'));
        drive->submit(false, uint64_t(t) * kTrack, kTrack, readBack.back().get());
    }
    for (uint32_t t = 0; t < kTracks; ++t) {
        QueuedTransfer q;
        ASSERT_TRUE(drive->next(q));
        const bool failing = t == 2000 / kTrack;
        EXPECT_EQ(q.status, failing ? DiskStatus::readError : DiskStatus::ok) << t;
        EXPECT_EQ(q.done, failing ? 2000 - t * kTrack : kTrack) << t;
        EXPECT_EQ(std::memcmp(readBack[t].get(), bytes.data() + size_t(t) * kTrack * 512, q.done * 512), 0)
            << t;
    }
}

TEST_P(QueuedImageFile, FlushEndsWhatIsQueuedAndStillHandsItBack) {
    std::vector<Buffer> buffers;
    for (uint32_t t = 3; t < 10; ++t) {
        buffers.push_back(aligned(kTrack * 512, uint8_t(0x40 + t)));
        drive->submit(true, uint64_t(t) * kTrack, kTrack, buffers.back().get());
    }
    ASSERT_EQ(drive->flush(), DiskStatus::ok);
    const std::string bytes = readFile(image);
    for (uint32_t t = 3; t < 10; ++t) EXPECT_EQ(bytes[size_t(t) * kTrack * 512 + 7], char(0x40 + t)) << t;
    for (uint32_t t = 3; t < 10; ++t) {
        QueuedTransfer q;
        ASSERT_TRUE(drive->next(q));
        EXPECT_EQ(q.block, uint64_t(t) * kTrack);
        EXPECT_EQ(q.status, DiskStatus::ok);
    }
    QueuedTransfer none;
    EXPECT_FALSE(drive->next(none));
}

TEST_P(QueuedImageFile, UnalignedBuffersGoTheirWayToo) {
    // A buffer off the alignment of direct I/O cannot go to the ring as it
    // stands; the transfer still happens, and in its turn.
    Buffer raw = aligned(kTrack * 512 + 512, 0x77);
    Buffer other = aligned(kTrack * 512, 0x78);
    drive->submit(true, 5 * kTrack, kTrack, raw.get() + 1);
    drive->submit(true, 6 * kTrack, kTrack, other.get());
    QueuedTransfer a, b;
    ASSERT_TRUE(drive->next(a));
    ASSERT_TRUE(drive->next(b));
    EXPECT_EQ(a.block, 5 * kTrack);
    EXPECT_EQ(a.status, DiskStatus::ok);
    EXPECT_EQ(b.status, DiskStatus::ok);
    ASSERT_EQ(drive->flush(), DiskStatus::ok);
    const std::string bytes = readFile(image);
    EXPECT_EQ(bytes[5 * kTrack * 512], '\x77');
    EXPECT_EQ(bytes[6 * kTrack * 512 + 100], '\x78');
}

INSTANTIATE_TEST_SUITE_P(Rings, QueuedImageFile,
                         ::testing::Values(Ring{"IoUring", true}, Ring{"Synchronous", false}),
                         [](const auto& info) { return std::string(info.param.name); });
