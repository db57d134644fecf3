// Test fixture for screens that read a drive and wait for keys inside one
// call (the sector viewer, the operator's decisions): a 1.44 MB floppy image
// of known bytes, the sector buffers, the page as seen at every key, and a
// watch on the BIOS disk calls that fails the test if anything is written.
#pragma once

#include <string>
#include <vector>

#include "support/headless.h"
#include "support/key_snapshots.h"
#include "support/tempdir.h"

class ScreenDriveTest : public HeadlessTest {
protected:
    static constexpr uint64_t kFloppySectors = 2880;  // 80 cylinders, 2 sides, 18 sectors

    void SetUp() override;
    void TearDown() override;

    // Floppy A from an image whose byte i of sector n is (i + n) mod 256;
    // extraIni adds lines to its machine.ini.
    void floppy(const std::string& extraIni = "");
    // Installs the machine of this machine.ini (in dir) and measures its drives.
    void machine(const std::string& ini);
    // Queues the characters as keys.
    void type(const std::string& text);

    // Row y from column x1 to x2, and one attribute, of the page seen at key i.
    std::string row(size_t i, int y, int x1 = 1, int x2 = 80) const;
    uint8_t attr(size_t i, int x, int y) const;

    KeySnapshotDisplay keys;
    TempDir dir;
    std::vector<uint8_t> verify, sectorData;
    int writes = 0, reads = 0;  // BIOS disk writes and reads
};
