// The wizard's lists: the row texts of the drive, method and option lists,
// the count line of the drive list, the descriptions, and the report
// details dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/sanimain.h"
#include "app/wizard_fixture.h"
#include "disk/drive_label.h"
#include "disk/int13ext.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"
#include "support/posix_faults.h"
#include "support/tempdir.h"
#include "ui/fancytd.h"
#include "ui/tools.h"

namespace fs = std::filesystem;

namespace {

// text padded with blanks to n characters, or cut to them.
std::string padded(std::string text, size_t n) {
    text.resize(n, ' ');
    return text;
}

class Lists : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        resetLists();
    }
    void TearDown() override {
        resetLists();
        WizardTest::TearDown();
    }
};

}  // namespace

TEST_F(Lists, DriveRowsFloppiesFirstEachExactlyWidthMinusOne) {
    // 20,480 sectors are 10,485,760 bytes: 10 decimal megabytes.
    memoryDrives(1, {20480, 100});
    drivesBox.setrange(3);
    drivesBox.setcheck(2, 1);
    struct Row {
        int item;
        std::string text;
        int16_t drive;
    };
    const Row rows[] = {
        {1, "[ ]  Floppy Drive A", 0x00},
        {2, "[x]  Hard Drive 1 (Size: 10 MB)", 0x80},
        {3, "[ ]  Hard Drive 2 (Size: 0 MB)", 0x81},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(std::string(drivesBox.getString(r.item)), padded(r.text, 72)) << r.item;
        EXPECT_EQ(driveOfItem(r.item), r.drive) << r.item;
    }
}

TEST_F(Lists, WithoutFloppyTheFirstLineIsHardDriveOne) {
    memoryDrives(0, {2048});
    drivesBox.setrange(1);
    EXPECT_EQ(std::string(drivesBox.getString(1)), padded("[ ]  Hard Drive 1 (Size: 1 MB)", 72));
    EXPECT_EQ(driveOfItem(1), 0x80);
}

// What each drive is, on its row after the longest name and in the details
// area: the serial number whole or not at all, a long model cut, a long file
// name without its middle; never past the list's width.
TEST_F(Lists, EveryDriveSaysWhatItIsWithinItsRow) {
    const std::string longModel(50, 'M'), longName = std::string(30, 'a') + "-" + std::string(30, 'b') + ".img";
    struct Case {
        pc::DriveFacts facts;  // device, model, serial, file
        std::string row;       // what follows the name and two blanks
        std::vector<std::string> details;
    };
    const Case cases[] = {
        {{"", "", "", "/srv/images/disk1.img"}, "disk1.img", {"Image file disk1.img", "in /srv/images"}},
        {{"", "", "", "/d/" + longName}, std::string(18, 'a') + "..." + std::string(15, 'b') + ".img",
         {"Image file " + std::string(29, 'a') + "..." + std::string(25, 'b') + ".img", "in /d"}},
        {{"/dev/sdb", "WDC WD40EFRX-68N32N0", "WD-WCC7K1234567", ""},
         "WDC WD40EFRX-68N32~, S/N WD-WCC7K1234567",  // to the last column
         {"Model: WDC WD40EFRX-68N32N0  Serial: WD-WCC7K1234567", "Block device /dev/sdb"}},
        {{"/dev/sdb", longModel, "S6B0NL0W123456X", ""}, std::string(18, 'M') + "~, S/N S6B0NL0W123456X",
         {"Model: " + std::string(39, 'M') + "~  Serial: S6B0NL0W123456X", "Block device /dev/sdb"}},
        {{"/dev/vdb", "", "QM00005", ""}, "S/N QM00005", {"Model: unknown  Serial: QM00005", "Block device /dev/vdb"}},
        {{"/dev/sdc", "QEMU HARDDISK", "", ""}, "QEMU HARDDISK",
         {"Model: QEMU HARDDISK  Serial: unknown", "Block device /dev/sdc"}},
        // A long model without a serial number: cut to the row, marked.
        {{"/dev/sdf", longModel, "", ""}, std::string(39, 'M') + "~",
         {"Model: " + std::string(47, 'M') + "~  Serial: unknown", "Block device /dev/sdf"}},
        {{"/dev/sde", "", "", ""}, "/dev/sde", {"Model: unknown  Serial: unknown", "Block device /dev/sde"}},
        {{"/dev/loop3", "", "", "/srv/disk.img"}, "disk.img", {"Loop device /dev/loop3 of disk.img", "in /srv"}},
        // A serial number the row cannot hold whole is left to the details.
        {{"/dev/sdd", "X", std::string(41, '7'), ""}, "",
         {"Model: X  Serial: " + std::string(41, '7'), "Block device /dev/sdd"}},
        {{}, "", {}},  // a drive in memory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.facts.device + c.facts.file);
        auto m = std::make_unique<pc::Machine>();
        m->addHard(std::make_unique<pc::MemoryDrive>(2048));
        m->find(0x80)->facts = c.facts;
        pc::installMachine(std::move(m));
        HD_init();
        drivesBox.setrange(1);
        const std::string name = "[ ]  Hard Drive 1 (Size: 1 MB)";
        EXPECT_EQ(std::string(drivesBox.getString(1)), padded(c.row.empty() ? name : name + "  " + c.row, 72));
        EXPECT_EQ(driveDetailLines(0x80, 72), c.details);
    }
}

TEST_F(Lists, DriveCountLineFollowsEveryKeyOnlyWhenShown) {
    memoryDrives(1, {2048, 2048});
    drivesBox.setrange(3);
    setPalette(drivesBox.palette, 0x9F, 0x0F);
    drivesBox.draw();
    window(1, 1, 80, 25);
    drivesBox.fShowCount = 1;
    uint16_t key = kbSpace;
    drivesBox.handleKeyEvent(key);
    EXPECT_EQ(rowText(kDriveCountRow, 3, 45), padded(" 1 drive(s) selected to be sanitized", 43));
    for (int x = 3; x <= 45; ++x) ASSERT_EQ(attrAt(x, kDriveCountRow), 0xF0) << x;
    // A key the list ignores still redraws the line.
    win(3, kDriveCountRow, 45, kDriveCountRow, 0x07);
    key = kbF1;
    drivesBox.handleKeyEvent(key);
    EXPECT_EQ(trimmed(kDriveCountRow, 3, 45), " 1 drive(s) selected to be sanitized");
    key = kbDown;
    drivesBox.handleKeyEvent(key);
    key = kbSpace;
    drivesBox.handleKeyEvent(key);
    EXPECT_EQ(trimmed(kDriveCountRow, 3, 45), " 2 drive(s) selected to be sanitized");

    drivesBox.fShowCount = 0;
    win(3, kDriveCountRow, 45, kDriveCountRow, 0x07);
    key = kbSpace;
    drivesBox.handleKeyEvent(key);
    EXPECT_EQ(trimmed(kDriveCountRow, 3, 45), "");
    EXPECT_EQ(drivesBox.getcheckcount(), 1);
}

// Below the list, without machine.ini: that these are the computer's own
// disks, or why the list is empty, and the disks left out with the reason.
// Nothing for the drives of a machine.ini. (A kernel tree of disks in use:
// no device is opened.)
TEST_F(Lists, OwnDisksAnnouncedAndTheOnesLeftOutTold) {
    TempDir tree;
    for (const auto& [name, number] : {std::pair{"sda", "8:0"}, std::pair{"sdb", "8:16"}}) {
        fs::create_directories(tree.path() / "sys/block" / name / "holders");
        tree.write(std::string("sys/block/") + name + "/dev", std::string(number) + "\n");
        tree.write(std::string("sys/block/") + name + "/size", "1000\n");
        tree.write(std::string("sys/block/") + name + "/device/type", "0\n");
    }
    tree.write("sys/block/sdb/holders/md0", "");
    tree.write("mountinfo", "22 1 8:0 / / rw - ext4 /dev/sda rw\n");
    const pc::KernelTables tables{(tree.path() / "sys/block").string(), (tree.path() / "mountinfo").string(),
                                  (tree.path() / "swaps").string(), "/dev", ""};
    pc::installMachine(pc::realMachine(tables));
    HD_init();
    drawDrivesOrigin();
    EXPECT_EQ(trimmed(kDriveNoteRow, 4), "No disk of this computer can be offered.");
    EXPECT_EQ(trimmed(kDriveNoteRow + 1, 4), "2 disks left out: /dev/sda in use (mounted), /dev/sdb in use (held by md0)");

    // Offered disks are announced as the computer's own.
    auto own = std::make_unique<pc::Machine>();
    own->ownDisks = true;
    own->addHard(std::make_unique<pc::MemoryDrive>(2048), "/dev/sdc");
    pc::installMachine(std::move(own));
    HD_init();
    win(1, kDriveNoteRow, 80, kDriveNoteRow + 1, 0x07);
    drawDrivesOrigin();
    EXPECT_EQ(trimmed(kDriveNoteRow, 4), "These are this computer's own disks (there is no machine.ini).");
    EXPECT_EQ(trimmed(kDriveNoteRow + 1, 4), "");

    memoryDrives(0, {2048});
    win(1, kDriveNoteRow, 80, kDriveNoteRow + 1, 0x07);
    drawDrivesOrigin();
    EXPECT_EQ(trimmed(kDriveNoteRow), "");
    EXPECT_EQ(trimmed(kDriveNoteRow + 1), "");
}

// A read-only drive says so on its row, and cannot be checked.
TEST_F(Lists, ReadOnlyDriveShownAndNeverChecked) {
    image("ro.img", 2048, 0);
    image("rw.img", 2048, 0);
    {
        PosixFaults faults({{PosixCall::open, 1, -1, EACCES}});  // ro.img is opened first
        machineFile("HARD0=ro.img\nHARD1=rw.img\n");
    }
    HD_init();
    drivesBox.setrange(2);
    setPalette(drivesBox.palette, 0x9F, 0x0F);
    drivesBox.drawFromTop();
    EXPECT_EQ(std::string(drivesBox.getString(1)), padded("[ ]  Hard Drive 1 (Size: 1 MB) read-only  ro.img", 72));
    EXPECT_EQ(std::string(drivesBox.getString(2)), padded("[ ]  Hard Drive 2 (Size: 1 MB)            rw.img", 72));
    uint16_t key = kbSpace;
    drivesBox.handleKeyEvent(key);
    EXPECT_EQ(drivesBox.getcheck(1), 0);
    EXPECT_EQ(drivesBox.setcheck(1, 1), -1);
    key = kbDown;
    drivesBox.handleKeyEvent(key);
    key = kbSpace;
    drivesBox.handleKeyEvent(key);
    EXPECT_EQ(drivesBox.getcheckcount(), 1);
    EXPECT_EQ(drivesBox.getcheck(2), 1);
}

TEST_F(Lists, MethodRowsNameOrPathCutToTheWidth) {
    method("A.MET", "NAME=Three passes\r\nHEXA= 00\r\n");
    method("B.MET", "HEXA= 00\r\n");  // no NAME=: listed under its path
    method("C.MET", "NAME=" + std::string(200, 'n') + "\r\nHEXA= 00\r\n");
    ASSERT_EQ(WIPEM_loadmethods(), 3);
    methodsBox.setrange(3);
    methodsBox.setcheck(1, 1);
    const std::string path = (dir.path() / "METHODS" / "B.MET").string();
    EXPECT_EQ(std::string(methodsBox.getString(1)), padded("(*)  Three passes", 72));
    EXPECT_EQ(std::string(methodsBox.getString(2)), padded("( )  " + path, 72));
    EXPECT_EQ(std::string(methodsBox.getString(3)), padded("( )  " + std::string(200, 'n'), 72));
}

TEST_F(Lists, OptionRowsFollowTheMarks) {
    optionsBox.setrange(HD_OPTIONCOUNT);
    optionsBox.setcheck(4, 1);
    for (int i = 1; i <= HD_OPTIONCOUNT; ++i)
        EXPECT_EQ(std::string(optionsBox.getString(i)),
                  padded(std::string(i == 4 ? "[x]  " : "[ ]  ") + stroptions[i - 1], 72));
}

TEST_F(Lists, MethodDescriptionIsTheCurrentLineNotTheCheckedOne) {
    method("A.MET", "NAME=A\r\nDESCRIPTION1=First of A\r\nDESCRIPTION6=Sixth of A\r\nHEXA= 00\r\n");
    method("B.MET", "NAME=B\r\nDESCRIPTION2=Second of B\r\nHEXA= 00\r\n");
    ASSERT_EQ(WIPEM_loadmethods(), 2);
    methodsBox.setrange(2);
    methodsBox.setcheck(1, 1);
    setPalette(methodsBox.palette, 0x9F, 0x0F);
    methodsBox.draw();
    methodsBox.showdescription();
    EXPECT_EQ(trimmed(15), "   First of A");
    EXPECT_EQ(trimmed(16), "");
    EXPECT_EQ(trimmed(20), "   Sixth of A");
    EXPECT_EQ(attrAt(3, 21), 0xB0);

    uint16_t key = kbDown;
    methodsBox.handleKeyEvent(key);
    EXPECT_EQ(trimmed(15), "");
    EXPECT_EQ(trimmed(16), "   Second of B");
    EXPECT_EQ(methodsBox.getCheckedItem(), 1);
    key = kbSpace;
    methodsBox.handleKeyEvent(key);
    EXPECT_EQ(methodsBox.getCheckedItem(), 2);
    EXPECT_EQ(methodsBox.getcheck(1), 0);
}

TEST_F(Lists, OptionDescriptionBreaksAtItsLineEnds) {
    optionsBox.setrange(HD_OPTIONCOUNT);
    optionsBox.curItem = 8;
    optionsBox.showdescription();
    EXPECT_EQ(trimmed(16), "   If this option is selected, the Sanitizer will automatically pause");
    EXPECT_EQ(trimmed(17), "   after performing each sanitize pass. This way you can use the built-in");
    EXPECT_EQ(attrAt(4, 21), 0xB0);
    EXPECT_EQ(attrAt(76, 21), 0x07);
}

TEST_F(Lists, ReportDetailsKeepWhatWasTypedWithEnterOrEsc) {
    log_operator[0] = log_targetname[0] = 0;
    type("Ann Smith");
    keys({kbEnter});
    type("Disk 7");
    keys({kbEsc});
    logGetInfo();
    EXPECT_STREQ(log_operator, "Ann Smith");
    EXPECT_STREQ(log_targetname, "Disk 7");
    EXPECT_NE(rowText(9, 7, 70).find("Collecting information for the sanitizing report"),
              std::string::npos);
    EXPECT_EQ(rowText(11, 9, 54), "Enter a description or ID of the disk drive(s)");
    EXPECT_EQ(trimmed(12, 9, 70), "about to sanitize:");
    EXPECT_EQ(rowText(14, 10, 15), "Disk 7");

    // The input starts from the answers before: nothing typed keeps them.
    keys({kbEnter, kbEnter});
    logGetInfo();
    EXPECT_STREQ(log_operator, "Ann Smith");
    EXPECT_STREQ(log_targetname, "Disk 7");
}
