// The single-sector read with its retries and its "Disk Error" box.
#include <gtest/gtest.h>

#include <cstring>

#include "disk/int13ext.h"
#include "pc/disk/bios_disk.h"
#include "pc/disk/machine.h"
#include "support/headless.h"
#include "support/machine_file.h"
#include "support/tempdir.h"
#include "ui/oostui.h"

namespace {

// Runs HD_ReadSector against an emulated floppy whose image marks each sector with a letter, so a
// test can tell from the buffer which block was read. SetUp writes the image, lends the fixture's
// buffers to the HD_ globals and hooks INT 13h to count resets and reads. A test then calls
// machine() with its faults, queues a key if a box will wait for one, reads, and checks the
// result, counters, buffer and screen.
class ReadSectorTest : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        std::string image(1440 * 512, '\0');
        // Division comes first: byte 14848 is in sector 29, and 29 % 26 = 3 gives 'd'. Letters
        // repeat every 26 sectors.
        for (size_t i = 0; i < image.size(); ++i) image[i] = char('a' + i / 512 % 26);
        dir.write("a.img", image);
        HD_verify_data = verify;
        HD_sector_data = sector;
        // Watches the calls and passes them on to the machine.
        pc::setInt13Handler([this](pc::Registers& r) {
            if (r.ah() == 0x00) ++resets;
            if (r.ah() == 0x02) ++reads;
            pc::machineInt13(r);
        });
    }
    void TearDown() override {
        // The handler captures this, so it must be gone before the fixture is destroyed.
        pc::setInt13Handler({});
        pc::installMachine(nullptr);
        HD_verify_data = HD_sector_data = nullptr;
        HeadlessTest::TearDown();
    }
    void machine(const std::string& faults) {
        ASSERT_NO_FATAL_FAILURE(useMachineFile(dir, "FLOPPY0=a.img\nFLOPPY0FAULTS=" + faults + "\n"));
        HD_init();
        HD_prepare_drive(0);
        // Zeroed last, so that calls made while preparing the drive are not counted as part of the
        // read.
        resets = reads = 0;
    }
    int boxes() const {
        int n = 0;
        for (int y = 1; y <= 25; ++y)
            if (rowText(y).find("Disk Error") != std::string::npos) ++n;
        return n;
    }

    TempDir dir;
    uint8_t verify[HD_SECTOR_BUFFER_SIZE] = {};
    uint8_t sector[HD_SECTOR_BUFFER_SIZE] = {};
    int resets = 0, reads = 0;
};

}  // namespace

TEST_F(ReadSectorTest, ReadsTheSectorOfCylinderHeadAndSector) {
    machine("");
    // Cylinder 1, head 1, sector 3 of 9 sectors, 2 heads: block 29.
    EXPECT_EQ(HD_ReadSector(0, 3, 1, 1), 0);
    EXPECT_EQ(verify[0], 'a' + 29 % 26);
    EXPECT_EQ(verify[511], 'a' + 29 % 26);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(boxes(), 0);
}

TEST_F(ReadSectorTest, FourFailuresShowOneBoxAndLeaveTheFiller) {
    machine("R:29:10");
    // Queued before the read, because HD_ReadSector returns only after the box is closed.
    screen.pushKey(0x1C0D);  // Enter closes the box
    // The BIOS status is in the high byte: 0x10, the code given in the fault.
    EXPECT_EQ(HD_ReadSector(0, 3, 1, 1), 0x1000);
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(resets, 3) << "a reset before each repeat";
    EXPECT_EQ(screen.keysLeft(), 0u);
    EXPECT_EQ(boxes(), 1);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(verify[i], '?') << i;
    EXPECT_EQ(verify[512], 0) << "only the first sector is filled";
    std::string page;
    for (int y = 8; y <= 19; ++y) page += rowText(y, 12, 68) + "\n";
    EXPECT_NE(page.find("Sector 29 of 1439 (Cyl: 1 Side: 1 Sector: 3)"), std::string::npos) << page;
    EXPECT_NE(page.find("Error message: Bad CRC/ECC on disk read"), std::string::npos) << page;
    EXPECT_EQ(attrAt(20, 12), 0x4F);
}

TEST_F(ReadSectorTest, SuccessOnTheFourthTryShowsNothing) {
    // x3 limits the fault to three failures; without a count, as in the test above, all four tries
    // fail.
    machine("R:29:10x3");
    EXPECT_EQ(HD_ReadSector(0, 3, 1, 1), 0);
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(resets, 3);
    EXPECT_EQ(boxes(), 0);
    EXPECT_EQ(verify[0], 'a' + 29 % 26);
}

TEST_F(ReadSectorTest, FullNumbersOfSectorsPast32Bits) {
    // A drive of 5 * 2^32 sectors would need a 2.5 TiB image; the text alone is checked
    // through a drive that is not there.
    pc::installMachine(std::make_unique<pc::Machine>());
    HD_Sectors = 1;
    HD_Heads = 1;
    // 5 * 2^32 is 21474836480, so the last sector is 21474836479; cut to 32 bits it would show as
    // 4294967295.
    HD_Cylinders = 5ull << 32;
    HD_RealMaxSectors = 5ull << 32;
    screen.pushKey(0x1C0D);
    EXPECT_EQ(HD_ReadSector(0x80, 1, (5ull << 32) - 1, 0), 0x0100);
    std::string page;
    for (int y = 8; y <= 19; ++y) page += rowText(y, 12, 68);
    EXPECT_NE(page.find("Sector 21474836479 of 21474836479"), std::string::npos) << page;
}
