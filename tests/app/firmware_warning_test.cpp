// The final warning of a firmware method: a drive that cannot take the
// drive's own command is shown refused with its reason, is not counted among
// those to be destroyed, and keeps its data through the run, while the drive
// that takes it is erased; the drive list's details say what the drive's
// identify data told.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "app/wizard_fixture.h"
#include "disk/drive_label.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"
#include "support/fake_device.h"
#include "ui/oostui.h"
#include "ui/tools.h"

namespace {

class FirmwareWarning : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        fCancelPressed = 0;
        HD_FirmwarePollMs = 0;
        putText(dev.nvme.controller, 4, 20, "FAKE0001");
        putText(dev.nvme.controller, 24, 40, "Fake NVMe SSD");
        putLe(dev.nvme.controller, 256, 0x0002, 2);  // Format NVM
        putLe(dev.nvme.ns, 0, 2048, 8);
        dev.nvme.ns[33] = 0x01;  // deallocated blocks read zeroes
        putLe(dev.nvme.ns, 128, uint64_t(9) << 16, 4);
    }
    void TearDown() override {
        fCancelPressed = 0;
        HD_FirmwarePollMs = 1000;
        for (TSCheckListBox* list : {static_cast<TSCheckListBox*>(&drivesBox),
                                     static_cast<TSCheckListBox*>(&methodsBox),
                                     static_cast<TSCheckListBox*>(&optionsBox)})
            list->setrange(0);
        drivesBox.fShowCount = 0;
        drivesBox.move(4, 6, 76, 10);
        WizardTest::TearDown();
    }
    // Hard drive 1: the NVMe drive (its sectors 'N'); hard drive 2: memory ('M').
    void drives(const std::string& device = "/dev/nvme9n1") {
        auto nvme = std::make_unique<FakeCommandDrive>(2048);
        auto plain = std::make_unique<pc::MemoryDrive>(2048);
        nvmeBytes = &nvme->bytes();
        plainBytes = &plain->bytes();
        std::fill(nvmeBytes->begin(), nvmeBytes->end(), 'N');
        std::fill(plainBytes->begin(), plainBytes->end(), 'M');
        dev.onErase = [this] { std::fill(nvmeBytes->begin(), nvmeBytes->end(), 0); };
        auto m = std::make_unique<pc::Machine>();
        m->addHard(std::move(nvme), "nvme");
        m->addHard(std::move(plain), "memory");
        pc::DriveSlot* s = m->find(0x80);
        s->facts.device = device;
        s->facts.model = "Fake NVMe SSD";
        s->facts.serial = "FAKE0001";
        s->media = pc::identifyDrive(FakeDevice::kFd, "/nonexistent/nvme9n1", {"/nonexistent"});
        pc::installMachine(std::move(m));
        HD_init();
    }

    FakeDevice dev{FakeDevice::Kind::nvme};
    std::vector<uint8_t>* nvmeBytes = nullptr;
    std::vector<uint8_t>* plainBytes = nullptr;
};

}  // namespace

TEST_F(FirmwareWarning, TheDriveThatCannotTakeTheCommandIsRefusedAndKeepsItsData) {
    method("NVMEFMT.MET", "NAME=NVMe format\r\nFIRMWARE=NVME-FORMAT-USER-DATA\r\n");
    // Every option off but the operator's keys.
    dir.write("sanit.ini",
              "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=0\r\nDODSTYLEREPORT=0\r\n"
              "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
    drives();
    // Intro; check both drives; method, options; the final warning: the
    // current drive down to the second; start; next drive; leave.
    keys({kbTab, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbDown, kbAltS, kbTab, kbAltX});
    EXPECT_EQ(domain(), 0);

    // The drive list: what the NVMe drive's identify data says (it offers
    // no discard: the kernel tables of this test list none).
    const int list = pageWith("drive(s) selected");
    ASSERT_GE(list, 0);
    EXPECT_EQ(pageRowText(display.at(size_t(list)), 11, 4, 75),
              "/dev/nvme9n1 NVMe SSD 1.0 MB, firmware: NVMe format (user data)" + std::string(9, ' '));

    const int warning = pageWith("WARNING !!!");
    ASSERT_GE(warning, 0);
    // The first drive takes the command; the count leaves the other out.
    EXPECT_EQ(pageRowText(display.at(size_t(warning)), 12, 3, 69),
              " 1 drive(s) will be destroyed, 1 refused (nothing is written to it)");
    // The second drive, current: refused, with the reason.
    const pc::TextPage& second = display.at(size_t(warning + 1));
    EXPECT_EQ(pageRowText(second, 10, 4, 75).rfind("REFUSED: NVME-FORMAT-USER-DATA: the drive's own commands do not", 0), 0u)
        << pageRowText(second, 10, 4, 75);
    EXPECT_EQ(second.at(4, 10).attr, 0x4E);

    EXPECT_TRUE(dev.nvme.formatted);
    EXPECT_TRUE(std::all_of(nvmeBytes->begin(), nvmeBytes->end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(plainBytes->begin(), plainBytes->end(), [](uint8_t b) { return b == 'M'; }));
}

// A reason longer than a row goes on in the second row between two words, and
// the count of refused drives speaks of them in the plural.
TEST_F(FirmwareWarning, AReasonOfTwoRowsBreaksBetweenWords) {
    method("DISCARD.MET", "NAME=Discard\r\nFIRMWARE=DISCARD\r\n");
    dir.write("sanit.ini",
              "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=0\r\nDODSTYLEREPORT=0\r\n"
              "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
    drives();
    // Intro; check both drives; method, options; the final warning: the
    // current drive down to the second (memory: no command reaches it); leave.
    keys({kbTab, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbDown, kbAltX});
    domain();

    const int warning = pageWith("WARNING !!!");
    ASSERT_GE(warning, 0);
    const pc::TextPage& second = display.at(size_t(warning + 1));
    const std::string reason = "REFUSED: DISCARD: the drive's own commands do not reach it (not a disk";
    EXPECT_EQ(pageRowText(second, 10, 4, 75), reason + std::string(72 - reason.size(), ' '));
    const std::string rest = "of this computer)";
    EXPECT_EQ(pageRowText(second, 11, 4, 75), rest + std::string(72 - rest.size(), ' '));
    EXPECT_EQ(pageRowText(second, 12, 3, 71),
              " 0 drive(s) will be destroyed, 2 refused (nothing is written to them)");
    EXPECT_TRUE(std::all_of(plainBytes->begin(), plainBytes->end(), [](uint8_t b) { return b == 'M'; }));
}

// What the identify data says, after a long device path, is cut between two
// of its items, never inside a word.
TEST_F(FirmwareWarning, ALongDetailsLineIsCutBetweenItems) {
    drives("/dev/disk/by-id/nvme-Fake_NVMe_SSD_FAKE0001");
    EXPECT_EQ(driveDetailLines(0x80, 72).at(1), "/dev/disk/by-id/nvme-Fake_NVMe_SSD_FAKE0001 NVMe SSD 1.0 MB, ...");
}
