/*
 * Puts a counting handler in front of the machine's BIOS disk calls and a key-recording display
 * behind the screen under test. Tests install a drive, queue keys, run the screen, then look at
 * the page as it was at each key.
 */
#include "support/machine_file.h"
#include "support/screen_drive_test.h"

#include "disk/int13ext.h"
#include "pc/disk/bios_disk.h"
#include "pc/disk/machine.h"

void ScreenDriveTest::SetUp() {
    HeadlessTest::SetUp();
    pc::setDisplay(&keys);
    verify.assign(HD_SECTOR_BUFFER_SIZE, 0);
    sectorData.assign(HD_SECTOR_BUFFER_SIZE, 0);
    HD_verify_data = verify.data();
    HD_sector_data = sectorData.data();
    // AH 03h and 43h are the plain and extended writes, 02h and 42h the reads. Each call still
    // goes on to the machine.
    pc::setInt13Handler([this](pc::Registers& r) {
        if (r.ah() == 0x03 || r.ah() == 0x43) ++writes;
        if (r.ah() == 0x02 || r.ah() == 0x42) ++reads;
        pc::machineInt13(r);
    });
}

void ScreenDriveTest::TearDown() {
    EXPECT_EQ(writes, 0) << "a drive was written to";
    // The handler holds this fixture's address, so it must not outlive the test.
    pc::setInt13Handler({});
    pc::installMachine(nullptr);
    HD_verify_data = HD_sector_data = nullptr;
    HeadlessTest::TearDown();
}

void ScreenDriveTest::floppy(const std::string& extraIni) {
    std::string image(kFloppySectors * 512, '\0');
    // Byte 5 of sector 300 is 305, stored as 49.
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i % 512 + i / 512);
    dir.write("a.img", image);
    machine("FLOPPY0=a.img\n" + extraIni);
}

void ScreenDriveTest::machine(const std::string& ini) {
    ASSERT_NO_FATAL_FAILURE(useMachineFile(dir, ini));
    HD_init();
}

void ScreenDriveTest::type(const std::string& text) {
    // Through uint8_t, so that a character above 127 is not sign-extended into the key's high
    // byte.
    for (char c : text) keys.pushKey(uint16_t(uint8_t(c)));
}

std::string ScreenDriveTest::row(size_t i, int y, int x1, int x2) const {
    return pageRowText(keys.at(i), y, x1, x2);
}

uint8_t ScreenDriveTest::attr(size_t i, int x, int y) const { return keys.at(i).at(x, y).attr; }
