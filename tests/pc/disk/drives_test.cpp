// Drive backends: geometry, statuses, fault injection, image files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "pc/disk/drive.h"
#include "pc/disk/drive_faults.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/drive_posix.h"
#include "support/tempdir.h"

using namespace pc;

namespace {

// Test data in which neighbouring sectors differ. i * 7 alone repeats every 256 bytes, so all
// sectors would be equal and data landing in the wrong sector would pass; i / 512 adds one per
// sector. With seed 1, sector 0 starts with 1 and sector 2 with 3.
std::vector<uint8_t> pattern(uint32_t sectors, uint8_t seed) {
    std::vector<uint8_t> v(size_t(sectors) * kSectorSize);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(seed + i * 7 + i / 512);
    return v;
}

}  // namespace

TEST(Geometry, CoversEverySectorWithTheLargestDivisors) {
    // The composite counts test the search: 15015 gives 55 sectors per track, then 273 / 55 tracks
    // are no use but 273 = 3 * 91 gives 91 heads and 3 cylinders. A prime leaves 1 and 1, so the
    // one above 2^32 needs a cylinder count wider than 32 bits.
    const uint64_t counts[] = {1,         2,           1u << 20,   1000003 /* prime */,
                               63 * 255 * 1021ull, 3 * 5 * 7 * 11 * 13ull, 4294967311ull /* prime > 2^32 */,
                               7814037168ull /* a 4 TB disk */};
    for (uint64_t n : counts) {
        const Geometry g = hardDiskGeometry(n);
        EXPECT_EQ(g.totalSectors(), n) << n;
        EXPECT_LE(g.sectors, 64u);
        EXPECT_LE(g.heads, 255u);
        // No larger divisor may exist within the limit. Sectors are chosen first, and the heads
        // are then judged on what is left, n / g.sectors.
        for (uint32_t d = g.sectors + 1; d <= 64; ++d) EXPECT_NE(n % d, 0u) << n << " spt " << d;
        for (uint32_t d = g.heads + 1; d <= 255; ++d)
            EXPECT_NE((n / g.sectors) % d, 0u) << n << " heads " << d;
    }
    // 2^20 / 64 = 16384, whose largest divisor up to 255 is 128, which leaves 128 cylinders.
    EXPECT_EQ(hardDiskGeometry(1u << 20), (Geometry{128, 128, 64}));
    EXPECT_EQ(hardDiskGeometry(1000003), (Geometry{1000003, 1, 1}));
    // An empty disk has no divisors to look for and gives the default geometry.
    EXPECT_EQ(hardDiskGeometry(0), Geometry{});
}

TEST(Geometry, ChsToBlockAndBack) {
    const Geometry g{100, 16, 63};
    // (2 * 16 + 3) * 63 + (4 - 1) = 2208. Sectors count from 1, cylinders and heads from 0.
    EXPECT_EQ(chsToBlock(g, 2, 3, 4), 2208u);
    EXPECT_EQ(chsToBlock(g, 0, 0, 1), 0u);
    EXPECT_EQ(chsToBlock(g, 99, 15, 63), g.totalSectors() - 1);
    // Each refusal is one step outside its range. It has to be distinct from block 0, which is a
    // valid answer above.
    EXPECT_FALSE(chsToBlock(g, 100, 0, 1));
    EXPECT_FALSE(chsToBlock(g, 0, 16, 1));
    EXPECT_FALSE(chsToBlock(g, 0, 0, 0));
    EXPECT_FALSE(chsToBlock(g, 0, 0, 64));
    const Geometry big{5'000'000'000ull, 1, 1};
    // The block number has to stay 64 bits wide all the way through.
    EXPECT_EQ(chsToBlock(big, 4'999'999'999ull, 0, 1), 4'999'999'999ull);
}

TEST(Geometry, FloppyTypesBySize) {
    const struct {
        uint64_t bytes;
        uint8_t type;
        uint64_t sectors;
    } cases[] = {{368640, 1, 720}, {1228800, 2, 2400}, {737280, 3, 1440}, {1474560, 4, 2880},
                 {2949120, 6, 5760}};
    for (const auto& c : cases) {
        EXPECT_EQ(floppyTypeForSize(c.bytes), c.type);
        EXPECT_EQ(floppyGeometry(c.type)->totalSectors(), c.sectors);
    }
    // Sizes match exactly: one sector more than a known format gives type 0, which has no
    // geometry.
    EXPECT_EQ(floppyTypeForSize(1474560 + 512), 0);
    EXPECT_FALSE(floppyGeometry(5));
    EXPECT_FALSE(floppyGeometry(0));
}

TEST(DiskStatusTable, ErrnoToBiosStatus) {
    // The second argument says whether the operation was a write: the same EIO becomes a read
    // error or a write fault.
    EXPECT_EQ(statusFromErrno(EIO, false), DiskStatus::readError);
    EXPECT_EQ(statusFromErrno(EIO, true), DiskStatus::writeFault);
    EXPECT_EQ(statusFromErrno(EROFS, true), DiskStatus::writeProtected);
    EXPECT_EQ(statusFromErrno(ENXIO, false), DiskStatus::notReady);
    EXPECT_EQ(statusFromErrno(ENOMEDIUM, true), DiskStatus::notReady);
    EXPECT_EQ(statusFromErrno(ENOSPC, true), DiskStatus::writeFault);
    EXPECT_EQ(statusFromErrno(12345, true), DiskStatus::undefinedError);
}

// ---- FAULTS -----------------------------------------------------------------

TEST(FaultList, ParsesEveryForm) {
    std::vector<Fault> f;
    std::string error;
    // An item is kind, first block, optional last block, optional hex status and optional count.
    // Left out, the last block equals the first, the status is readError for R and writeFault for
    // W and L, and the count is stored as 0. Extra spaces between items are allowed.
    ASSERT_TRUE(parseFaults("W:100-103:CC R:200:10x3 L:300  R:7x2 W:5", 1000, f, error)) << error;
    const std::vector<Fault> expected = {
        {'W', 100, 103, DiskStatus::writeFault, 0}, {'R', 200, 200, DiskStatus::readError, 3},
        {'L', 300, 300, DiskStatus::writeFault, 0}, {'R', 7, 7, DiskStatus::readError, 2},
        {'W', 5, 5, DiskStatus::writeFault, 0}};
    EXPECT_EQ(f, expected);
    // The list is replaced, not added to: f[0] was a write fault before this call. An empty text
    // is valid too and empties it.
    ASSERT_TRUE(parseFaults("W:1:aa", 10, f, error));
    EXPECT_EQ(f[0].status, DiskStatus::notReady);
    EXPECT_TRUE(parseFaults("", 10, f, error));
    EXPECT_TRUE(f.empty());
}

TEST(FaultList, RejectsMalformedItems) {
    // The disk has 10 blocks, so 9 is the last valid one. A status must be a nonzero value that
    // fits a byte, and L takes none because a lost write reports success.
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"X:1", "kind"},          {"W1", "kind"},           {"W:", "kind"},
        {"W:a", "first block"},   {"W:5-2", "before"},      {"W:1-", "last block"},
        {"W:1:0", "hex byte"},    {"W:1:100", "hex byte"},  {"W:1:zz", "hex byte"},
        {"L:1:CC", "no status"},  {"R:1x0", "count"},       {"R:1x", "count"},
        {"W:1;", "unexpected"},   {"W:10", "past the end"}, {"W:3-12", "past the end"},
    };
    for (const auto& c : cases) {
        std::vector<Fault> f;
        std::string error;
        // A valid item comes first, so the parser has to get past it and name the faulty item in
        // its message.
        EXPECT_FALSE(parseFaults(std::string("R:1 ") + c.text, 10, f, error)) << c.text;
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
    }
}

// Puts a FaultyDrive over a 64-sector MemoryDrive and keeps a way to look at the memory behind it,
// so a test can compare what the drive reported with what was stored.
class FaultyDriveTest : public ::testing::Test {
protected:
    void make(const std::string& faults) {
        auto inner = std::make_unique<MemoryDrive>(64);
        // Taken before the move below. The FaultyDrive owns the memory drive from then on, so this
        // pointer is good only as long as drive is.
        memory = inner.get();
        std::vector<Fault> f;
        std::string error;
        ASSERT_TRUE(parseFaults(faults, 64, f, error)) << error;
        drive = std::make_unique<FaultyDrive>(std::move(inner), f);
    }
    MemoryDrive* memory = nullptr;
    std::unique_ptr<FaultyDrive> drive;
    // Starts at a count no test expects, so a call that fails to set it shows.
    uint32_t done = 99;
};

TEST_F(FaultyDriveTest, WriteFailureStopsAtTheFaultyBlock) {
    make("W:10-11:CC");
    const auto data = pattern(8, 1);
    // Blocks 8 to 15 are asked for and 10 is the first faulty one, so 10 - 8 = 2 sectors go
    // through.
    EXPECT_EQ(drive->write(8, 8, data.data(), done), DiskStatus::writeFault);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(0, std::memcmp(memory->bytes().data() + 8 * 512, data.data(), 2 * 512));
    EXPECT_EQ(memory->bytes()[10 * 512], 0) << "nothing past the fault is written";
    EXPECT_EQ(drive->write(12, 8, data.data(), done), DiskStatus::ok);
    EXPECT_EQ(done, 8u);
    EXPECT_EQ(drive->write(11, 1, data.data(), done), DiskStatus::writeFault);
    EXPECT_EQ(done, 0u);
}

TEST_F(FaultyDriveTest, ReadFailureWithItsStatusAndTheSectorsBefore) {
    make("R:20:40");
    std::vector<uint8_t> buf(16 * 512);
    // The request starts at 16 and fails at 20, so four sectors count as read. The status is the
    // 0x40 given in the fault, not the default read error.
    EXPECT_EQ(drive->read(16, 16, buf.data(), done), DiskStatus::seekFailed);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(drive->read(21, 4, buf.data(), done), DiskStatus::ok);
    uint32_t w = 0;
    EXPECT_EQ(drive->write(20, 1, buf.data(), w), DiskStatus::ok) << "a read fault does not touch writes";
}

TEST_F(FaultyDriveTest, LostWriteReportsSuccessAndKeepsTheOldData) {
    make("L:3-4");
    // A mark that differs from the data about to be written, so an overwritten sector would show.
    memory->bytes()[3 * 512] = 0x55;
    const auto data = pattern(6, 9);
    EXPECT_EQ(drive->write(1, 6, data.data(), done), DiskStatus::ok);
    // Lost sectors are counted as written; the caller gets no sign of them.
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(memory->bytes()[3 * 512], 0x55);
    EXPECT_EQ(memory->bytes()[4 * 512], 0);
    EXPECT_EQ(0, std::memcmp(memory->bytes().data() + 512, data.data(), 2 * 512));
    // The data after the gap keeps its place: block 5 is the fifth sector of the request, so it
    // comes from offset 4 * 512.
    EXPECT_EQ(0, std::memcmp(memory->bytes().data() + 5 * 512, data.data() + 4 * 512, 2 * 512));
}

TEST_F(FaultyDriveTest, TransientFaultsFailExactlyNTimesPerBlock) {
    make("W:5-6:CCx2 R:30:10x3 L:40x1");
    const auto data = pattern(1, 3);
    std::vector<uint8_t> buf(512);
    // Each block in the range has its own count: using up the two failures of block 5 leaves both
    // of block 6 to come.
    for (uint64_t block : {5, 6}) {
        for (int i = 0; i < 2; ++i) EXPECT_EQ(drive->write(block, 1, data.data(), done), DiskStatus::writeFault);
        EXPECT_EQ(drive->write(block, 1, data.data(), done), DiskStatus::ok) << block;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(drive->read(30, 1, buf.data(), done), DiskStatus::readError);
    EXPECT_EQ(drive->read(30, 1, buf.data(), done), DiskStatus::ok);
    EXPECT_EQ(drive->write(40, 1, data.data(), done), DiskStatus::ok);
    EXPECT_EQ(memory->bytes()[40 * 512], 0) << "the first write is lost";
    EXPECT_EQ(drive->write(40, 1, data.data(), done), DiskStatus::ok);
    EXPECT_EQ(memory->bytes()[40 * 512], data[0]);
}

// ---- Image files --------------------------------------------------------------

TEST(ImageFile, BytesLandAtBlockTimes512FromAnyBuffer) {
    TempDir dir;
    const auto path = dir.write("disk.img", std::string(100 * 512, '\0'));
    std::string error;
    auto drive = openImageFile(path.string(), error);
    ASSERT_TRUE(drive) << error;
    EXPECT_EQ(drive->sectorCount(), 100u);
    // An odd address and single sectors: not aligned for direct I/O.
    std::vector<uint8_t> raw(10 * 512 + 1);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 13 + 1);
    uint8_t* odd = raw.data() + 1;
    uint32_t done = 0;
    EXPECT_EQ(drive->write(3, 1, odd, done), DiskStatus::ok);
    EXPECT_EQ(drive->write(17, 10, odd, done), DiskStatus::ok);
    EXPECT_EQ(done, 10u);
    // Read from the file itself and before flush(), so the offsets are checked without relying on
    // the drive's own read.
    const std::string bytes = dir.read("disk.img");
    EXPECT_EQ(0, std::memcmp(bytes.data() + 3 * 512, odd, 512));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 17 * 512, odd, 10 * 512));
    // The last byte before and the first byte after the single sector: a write that used a larger
    // block must leave the neighbours as they were.
    EXPECT_EQ(bytes[2 * 512 + 511], 0);
    EXPECT_EQ(bytes[4 * 512], 0);
    std::vector<uint8_t> back(10 * 512 + 1);
    EXPECT_EQ(drive->read(17, 10, back.data() + 1, done), DiskStatus::ok);
    EXPECT_EQ(0, std::memcmp(back.data() + 1, odd, 10 * 512));
    EXPECT_EQ(drive->flush(), DiskStatus::ok);
}

TEST(ImageFile, RefusesWhatCannotBeUsed) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(openImageFile((dir.path() / "missing.img").string(), error));
    EXPECT_NE(error.find("missing.img: cannot open the image"), std::string::npos) << error;
    // 1000 bytes are one sector and 488 bytes over.
    const auto odd = dir.write("odd.img", std::string(1000, '\0'));
    EXPECT_FALSE(openImageFile(odd.string(), error));
    EXPECT_NE(error.find("not a whole number of 512-byte sectors"), std::string::npos) << error;
    EXPECT_FALSE(openImageFile(dir.path().string(), error));
    EXPECT_NE(error.find("not an image file"), std::string::npos) << error;
    const auto img = dir.write("a.img", std::string(4096, '\0'));
    // first has to stay alive during the second open, since it is what keeps the image in use.
    auto first = openImageFile(img.string(), error);
    ASSERT_TRUE(first);
    EXPECT_FALSE(openImageFile(img.string(), error)) << "an image is used by one drive at a time";
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}
