// Interrupt 13h at the register level over a machine of memory and image drives.
#include <gtest/gtest.h>

#include <cstring>

#include "disk_address_packet.h"
#include "pc/disk/bios_disk.h"
#include "pc/disk/drive_faults.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"

using namespace pc;

namespace {

// Every test gets a fresh machine with one floppy of 2880 sectors (type 4) and one hard drive of
// 100800 sectors that has planted faults. Calls go through int13() with registers, and results are
// checked both in the registers and in the drives' memory.
class BiosDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto m = std::make_unique<Machine>();
        auto f = std::make_unique<MemoryDrive>(2880);
        // The machine takes ownership of the drives below; these plain pointers are only for
        // looking at the bytes, and must be fetched before the move.
        floppy = f.get();
        m->addFloppy(std::move(f), 4);
        auto h = std::make_unique<MemoryDrive>(16 * 63 * 100);
        // This points at the memory under the FaultyDrive, so it shows what really reached the
        // drive, without the faults.
        hard = h.get();
        std::vector<Fault> faults;
        std::string error;
        // Writes to block 500 fail with status CCh, reads of blocks 600 to 601 with 10h. The
        // sector count has to be read here, while h still holds the drive.
        ASSERT_TRUE(parseFaults("W:500:CC R:600-601:10", h->sectorCount(), faults, error));
        m->addHard(std::make_unique<FaultyDrive>(std::move(h), faults));
        installMachine(std::move(m));
    }
    void TearDown() override { installMachine(nullptr); }

    // Only the function and drive number are set; each test fills in the other registers its
    // function reads.
    Registers call(uint8_t ah, uint8_t dl) {
        Registers r;
        r.setAh(ah);
        r.setDl(dl);
        return r;
    }

    MemoryDrive* floppy = nullptr;
    MemoryDrive* hard = nullptr;
};

}  // namespace

// Writes two sectors at the very end of the floppy, checks where they landed in the image, then
// reads them back through the same address.
TEST_F(BiosDiskTest, ClassicTransferUnpacksCylinderHeadAndSector) {
    // Floppy type 4: 80 cylinders, 2 heads, 18 sectors. Cylinder 79, head 1, sector 17.
    std::vector<uint8_t> data(2 * 512, 0xA5);
    Registers r = call(0x03, 0x00);
    r.setAl(2);
    r.setCh(79);
    r.setCl(17);
    r.setDh(1);
    r.es_bx = data.data();
    int13(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ah(), 0);
    EXPECT_EQ(r.al(), 2);
    // Sectors count from 1, cylinders and heads from 0, so sector 17 adds 16: 159 * 18 + 16 =
    // 2878. Two sectors from there end exactly at 2880.
    const uint64_t block = (79 * 2 + 1) * 18 + 16;
    EXPECT_EQ(floppy->bytes()[block * 512], 0xA5);
    EXPECT_EQ(floppy->bytes()[(block + 2) * 512 - 1], 0xA5);
    EXPECT_EQ(floppy->bytes().size(), (block + 2) * 512) << "the run is the last two sectors";
    // The byte just before the run is still zero, so the write did not start too early.
    EXPECT_EQ(floppy->bytes()[block * 512 - 1], 0);

    // A new zeroed buffer, so equal contents can only come from the read.
    std::vector<uint8_t> back(2 * 512);
    r = call(0x02, 0x00);
    r.setAl(2);
    r.setCh(79);
    r.setCl(17);
    r.setDh(1);
    r.es_bx = back.data();
    int13(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(back, data);
}

// Each failure must set carry, put the status in AH and the number of sectors transferred in AL.
// The fifth case starts at block 2878 and asks for 4, so 2 are done before the end.
TEST_F(BiosDiskTest, ClassicTransferOutsideTheGeometryOrPastTheEnd) {
    std::vector<uint8_t> buf(4 * 512);
    const struct {
        uint8_t ch, cl, dh, al, status, done;
    } cases[] = {
        {80, 1, 0, 1, 0x04, 0},   // cylinder 80 of 80
        {0, 19, 0, 1, 0x04, 0},   // sector 19 of 18
        {0, 0, 0, 1, 0x04, 0},    // sector 0
        {0, 1, 2, 1, 0x04, 0},    // head 2 of 2
        {79, 17, 1, 4, 0x04, 2},  // the last two sectors, then the end
        {0, 1, 0, 0, 0x01, 0},    // no sectors
    };
    for (const auto& c : cases) {
        Registers r = call(0x02, 0x00);
        r.setAl(c.al);
        r.setCh(c.ch);
        r.setCl(c.cl);
        r.setDh(c.dh);
        r.es_bx = buf.data();
        int13(r);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ah(), c.status) << int(c.ch) << "/" << int(c.dh) << "/" << int(c.cl);
        EXPECT_EQ(r.al(), c.done);
    }
    Registers r = call(0x02, 0x01);  // no second floppy
    r.setAl(1);
    r.setCl(1);
    r.es_bx = buf.data();
    int13(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), 0x01);
}

// Function 08h answers with the highest numbers, not with counts: 80 cylinders give 79, 2 heads
// give 1, while sectors count from 1 and give 18. DL holds the number of drives of that kind.
TEST_F(BiosDiskTest, GeometryCountsAndFloppyType) {
    Registers r = call(0x08, 0x00);
    int13(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.dl(), 1) << "one floppy drive";
    EXPECT_EQ(r.bl(), 4);
    EXPECT_EQ(r.ch(), 79);
    EXPECT_EQ(r.cl(), 18);
    EXPECT_EQ(r.dh(), 1);

    r = call(0x08, 0x80);
    int13(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.dl(), 1) << "one hard drive";
    // 100800 sectors: 64 sectors, 225 heads, 7 cylinders; CL holds at most 63.
    EXPECT_EQ(r.ch(), 6);
    // The upper two bits of CL belong to the cylinder number, so they are masked off.
    EXPECT_EQ(r.cl() & 0x3F, 63);
    // 225 heads, and heads count from 0.
    EXPECT_EQ(r.dh(), 224);

    r = call(0x08, 0x81);
    int13(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.dl(), 1) << "the count also for a drive that is not there";
    r = call(0x08, 0x01);
    int13(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.bl(), 0);
}

TEST_F(BiosDiskTest, ExtensionsForHardDrivesOnly) {
    Registers r = call(0x41, 0x80);
    // The caller passes 55AAh and the answer swaps it to AA55h, which tells a real answer from an
    // untouched register.
    r.bx = 0x55AA;
    int13(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.bx, 0xAA55);
    // Bit 0 of CX announces the packet functions such as 42h and 43h.
    EXPECT_EQ(r.cx & 1, 1);
    EXPECT_NE(r.ah(), 0);
    r = call(0x41, 0x00);
    r.bx = 0x55AA;
    int13(r);
    EXPECT_TRUE(r.carry);
    EXPECT_NE(r.bx, 0xAA55);
    r = call(0xBB, 0x00);
    r.bx = 0x1234;
    int13(r);
    EXPECT_TRUE(r.carry) << "no Zip drive driver";
}

TEST_F(BiosDiskTest, ParametersWithTheValidGeometry) {
    // The first word is the buffer size the caller offers, 1Ah = 26 bytes, which just covers the
    // sector size at bytes 24 and 25.
    uint8_t p[30] = {0x1A, 0};
    Registers r = call(0x48, 0x80);
    r.ds_si = p;
    int13(r);
    ASSERT_FALSE(r.carry);
    uint32_t cyl, heads, spt;
    uint64_t total;
    uint16_t flags, bps;
    std::memcpy(&flags, p + 2, 2);
    std::memcpy(&cyl, p + 4, 4);
    std::memcpy(&heads, p + 8, 4);
    std::memcpy(&spt, p + 12, 4);
    std::memcpy(&total, p + 16, 8);
    std::memcpy(&bps, p + 24, 2);
    // Bit 1 says that the cylinder, head and sector fields are valid.
    EXPECT_EQ(flags & 0x02, 0x02);
    // Whatever geometry is chosen, it must multiply out to the whole drive; the cast keeps the
    // product in 64 bits.
    EXPECT_EQ(uint64_t(cyl) * heads * spt, 100800u);
    EXPECT_EQ(total, 100800u);
    EXPECT_EQ(bps, 512);
}

// The packet's count is both input and output: after the call it holds the sectors done. It
// therefore has to be set again before every call.
TEST_F(BiosDiskTest, ExtendedTransferReportsTheSectorsDone) {
    std::vector<uint8_t> data(8 * 512, 0x3C);
    DiskAddressPacket pk;
    pk.count = 8;
    pk.block = 496;  // 496..503, block 500 refuses writes
    pk.flat = reinterpret_cast<uintptr_t>(data.data());
    Registers r = call(0x43, 0x80);
    r.ds_si = &pk;
    int13(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), 0xCC);
    // Blocks 496 to 499 were written before 500 refused.
    EXPECT_EQ(pk.count, 4);
    EXPECT_EQ(hard->bytes()[499 * 512], 0x3C);
    EXPECT_EQ(hard->bytes()[500 * 512], 0);

    pk.count = 8;
    pk.block = 100800 - 8;  // the last eight sectors
    r = call(0x43, 0x80);
    r.ds_si = &pk;
    int13(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(pk.count, 8);
    EXPECT_EQ(hard->bytes().back(), 0x3C);

    pk.count = 8;
    // Only blocks 100797 to 100799 remain, so 3 of the 8 are read.
    pk.block = 100800 - 3;
    r = call(0x42, 0x80);
    r.ds_si = &pk;
    int13(r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), 0x04) << "past the end";
    EXPECT_EQ(pk.count, 3);

    pk.count = 4;
    // Blocks 598 and 599 are read, then the planted read fault at 600 stops the transfer with 10h.
    pk.block = 598;
    r = call(0x42, 0x80);
    r.ds_si = &pk;
    int13(r);
    EXPECT_EQ(r.ah(), 0x10);
    EXPECT_EQ(pk.count, 2);
}

// A drive whose cache write-back fails once, as the system reports it.
class FlushFailsOnce : public MemoryDrive {
public:
    using MemoryDrive::MemoryDrive;
    // The count is raised on each call, so only the first flush fails and every later one
    // succeeds.
    DiskStatus flush() override { return flushes++ == 0 ? DiskStatus::writeFault : DiskStatus::ok; }
    int flushes = 0;
};

// The drive itself reports the fault once and then ok, so the second and third reset can only fail
// if the first failure is remembered outside the drive. Otherwise lost data would go unnoticed
// after one more reset.
TEST(BiosDiskReset, AFailedFlushIsAnsweredByEveryLaterReset) {
    auto m = std::make_unique<Machine>();
    m->addHard(std::make_unique<FlushFailsOnce>(16 * 63));
    installMachine(std::move(m));
    for (int reset = 0; reset < 3; ++reset) {
        Registers r;
        r.setAh(0x00);
        r.setDl(0x80);
        int13(r);
        EXPECT_TRUE(r.carry) << reset;
        EXPECT_EQ(r.ah(), 0xCC) << reset;
    }
    installMachine(nullptr);
}

TEST_F(BiosDiskTest, ResetFlushesTheDrive) {
    Registers r = call(0x00, 0x80);
    int13(r);
    EXPECT_FALSE(r.carry);
    // Drive 85h would be the sixth hard drive, and the machine has one.
    r = call(0x00, 0x85);
    int13(r);
    EXPECT_TRUE(r.carry);
}
