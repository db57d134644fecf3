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
#include "pc/disk/drive_posix.h"
#include "pc/disk/machine.h"
#include "support/fake_device.h"
#include "support/report.h"
#include "support/tempdir.h"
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
    // Hard drive 1: the NVMe drive (its sectors 'N'); hard drive 2: memory
    // ('M'), or the image file `image` of 2,048 sectors of 'D'.
    // `discardMaxBytes`: what the kernel's tables say one discard may cover
    // on the NVMe drive (0: none).
    void drives(const std::string& device = "/dev/nvme9n1", const std::string& imageFile = {},
                uint64_t discardMaxBytes = 0) {
        auto nvme = std::make_unique<FakeCommandDrive>(2048);
        nvmeBytes = &nvme->bytes();
        std::fill(nvmeBytes->begin(), nvmeBytes->end(), 'N');
        dev.onErase = [this] { std::fill(nvmeBytes->begin(), nvmeBytes->end(), 0); };
        auto m = std::make_unique<pc::Machine>();
        m->addHard(std::move(nvme), "nvme");
        if (imageFile.empty()) {
            auto plain = std::make_unique<pc::MemoryDrive>(2048);
            plainBytes = &plain->bytes();
            std::fill(plainBytes->begin(), plainBytes->end(), 'M');
            m->addHard(std::move(plain), "memory");
        } else {
            const std::string path = image(imageFile, 2048, 'D').string();
            std::string why;
            m->addHard(pc::openDriveFile(path, why), imageFile);
            m->find(0x81)->facts.file = path;
        }
        pc::DriveSlot* s = m->find(0x80);
        s->facts.device = device;
        s->facts.model = "Fake NVMe SSD";
        s->facts.serial = "FAKE0001";
        s->media = pc::identifyDrive(FakeDevice::kFd, "/nonexistent/nvme9n1", {"/nonexistent"});
        s->media->discardMaxBytes = discardMaxBytes;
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
    // current drive down to the second; start; leave on the completion
    // screen (the refused drive has none).
    keys({kbTab, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbDown, kbAltS, kbAltX});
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
    const pc::TextPage& first = display.at(size_t(warning));
    EXPECT_EQ(pageRowText(first, 12, 3, 58), " 1 drive(s) will be destroyed, 1 refused for this method");
    // The refused drive says so on its own row, in the note's colour; the
    // other row says nothing of it.
    EXPECT_EQ(pageRowText(first, 7, 67, 74), " refused");
    for (int x = 68; x <= 74; ++x) EXPECT_EQ(first.at(x, 7).attr, 0x4E) << x;
    EXPECT_EQ(pageRowText(first, 6, 4, 74).find("refused"), std::string::npos);
    EXPECT_NE(first.at(68, 6).attr, 0x4E);
    // The second drive, current: refused, with the reason.
    const pc::TextPage& second = display.at(size_t(warning + 1));
    EXPECT_EQ(pageRowText(second, 10, 4, 75).rfind("REFUSED: NVME-FORMAT-USER-DATA: the drive's own commands do not", 0), 0u)
        << pageRowText(second, 10, 4, 75);
    EXPECT_EQ(second.at(4, 10).attr, 0x4E);

    EXPECT_TRUE(dev.nvme.formatted);
    EXPECT_TRUE(std::all_of(nvmeBytes->begin(), nvmeBytes->end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(plainBytes->begin(), plainBytes->end(), [](uint8_t b) { return b == 'M'; }));
}

// A format the controller applies to all its namespaces (FNA bit 0) says so
// on the final warning, where the refusal of a drive would stand, and in the
// report.
TEST_F(FirmwareWarning, AFormatOfEveryNamespaceSaysSoOnTheFinalWarningAndInTheReport) {
    dev.nvme.controller[524] = 0x01;
    method("NVMEFMT.MET", "NAME=NVMe format\r\nFIRMWARE=NVME-FORMAT-USER-DATA\r\n");
    dir.write("sanit.ini",
              "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
              "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
    drives();
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltX});
    EXPECT_EQ(domain(), 0);
    const int warning = pageWith("WARNING !!!");
    ASSERT_GE(warning, 0);
    const pc::TextPage& page = display.at(size_t(warning));
    EXPECT_EQ(pageRowText(page, 10, 4, 75).rfind("ALSO ERASED: NVME-FORMAT-USER-DATA: the controller applies the", 0), 0u)
        << pageRowText(page, 10, 4, 75);
    EXPECT_EQ(pageRowText(page, 12, 3, 58).rfind(" 1 drive(s) will be destroyed", 0), 0u) << pageRowText(page, 12, 3, 58);
    EXPECT_TRUE(dev.nvme.formatted);
    const std::string report = readFile(dir.path() / "LOGS" / "1.LOG");
    EXPECT_NE(report.find("Scope: the controller applies the format to all its namespaces, not this one alone"),
              std::string::npos)
        << report;
}

// A discard is not a sanitization: a method of discards alone, on a drive
// that takes them and reads zeroes after, ends with the title and count of
// a drive not sanitized, every sector counted, never all sectors sanitized.
TEST_F(FirmwareWarning, ADiscardAloneEndsWithEverySectorNotSanitized) {
    method("DISCARD.MET", "NAME=Discard\r\nFIRMWARE=DISCARD\r\n");
    dir.write("sanit.ini",
              "VERIFY=1\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
              "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
    drives("/dev/nvme9n1", {}, 1 << 30);
    // Intro; check the NVMe drive; method, options, the final warning; start; leave.
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltX});
    EXPECT_EQ(domain(), 0);
    EXPECT_TRUE(std::all_of(nvmeBytes->begin(), nvmeBytes->end(), [](uint8_t b) { return b == 0; }));
    EXPECT_GE(pageWith("Sanitize Completed. 2,048 sectors NOT sanitized."), 0);
    EXPECT_EQ(pageWith("sectors sanitized."), -1);
    std::string text = readFile(logs() / "1.LOG");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    for (const char* line : {"\n2,048 sectors NOT sanitized.\n",
                             "\nLevel reached: not sanitized (a discard is not a sanitization)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_NE(readFile(logs() / "1.json").find("\"not_sanitized\":{\"count\":2048,\"ranges\":[[0,2047]]}"),
              std::string::npos);
}

// A reason longer than a row goes on in the second row between two words, and
// the count tells the refused drives apart.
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
    EXPECT_EQ(pageRowText(second, 12, 3, 58), " 0 drive(s) will be destroyed, 2 refused for this method");
    // Both rows marked, the current one too.
    for (int y : {6, 7}) EXPECT_EQ(pageRowText(second, y, 67, 74), " refused") << y;
    EXPECT_TRUE(std::all_of(plainBytes->begin(), plainBytes->end(), [](uint8_t b) { return b == 'M'; }));
}

// What the identify data says, after a long device path, is cut between two
// of its items, never inside a word.
TEST_F(FirmwareWarning, ALongDetailsLineIsCutBetweenItems) {
    drives("/dev/disk/by-id/nvme-Fake_NVMe_SSD_FAKE0001");
    EXPECT_EQ(driveDetailLines(0x80, 72).at(1), "/dev/disk/by-id/nvme-Fake_NVMe_SSD_FAKE0001 NVMe SSD 1.0 MB, ...");
}

// A drive refused for the method is not sanitized and gets no completion
// screen of its own: its section says refused and why, with all its sectors
// NOT sanitized, and the drive sanitized beside it is the run's last. When the
// method is refused on every drive checked, the run says so, brings back the
// methods and, having not begun, leaves no report.
TEST_F(FirmwareWarning, ARefusedDriveHasItsSectionAndNoCompletionScreen) {
    method("DISCARD.MET", "NAME=Discard\r\nFIRMWARE=DISCARD\r\n");
    method("NVMEFMT.MET", "NAME=NVMe format\r\nFIRMWARE=NVME-FORMAT-USER-DATA\r\n");
    dir.write("sanit.ini",
              "VERIFY=1\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
              "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
    drives("/dev/nvme9n1", "d.img");
    // Intro; check both drives; the discard (neither drive takes it),
    // options, start; the message; the NVMe format, options, start; leave.
    keys({kbTab, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});
    keys({kbEnter});
    keys({kbDown, kbSpace, kbTab, kbTab, kbAltS});
    keys({kbAltX});
    EXPECT_EQ(domain(), 0);

    const int message = pageWith("No drive was sanitized: none of the");
    ASSERT_GE(message, 0);
    EXPECT_GT(pageWith("Select a Sanitize Method", message + 1), message);
    // One completion screen in all, the NVMe drive's, and it is the last.
    const int completed = pageWith("Sanitize Completed.");
    ASSERT_GT(completed, message);
    EXPECT_GE(pageWith("Press Tab to run the Sanitizer on another drive(s)", completed), completed);
    for (const char* never : {"continue with the next drive", "was given up", "was refused"})
        EXPECT_EQ(pageWith(never), -1) << never;

    EXPECT_TRUE(std::all_of(nvmeBytes->begin(), nvmeBytes->end(), [](uint8_t b) { return b == 0; }));
    const std::string old = readFile(dir.path() / "d.img");
    EXPECT_EQ(old, std::string(2048 * 512, 'D'));

    auto section = [](const std::string& reason) {
        return std::vector<std::string>{"The drive is REFUSED: " + reason + "\nNothing was written to it.\n",
                                        "\n2,048 sectors NOT sanitized.\n",
                                        "Level reached: not sanitized (refused: " + reason + ")",
                                        "\nSANITIZING REFUSED"};
    };
    // The run that began is the only report.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(logs())) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"1.LOG", "1.json"}));
    std::vector<std::string> pieces = section("NVME-FORMAT-USER-DATA: the drive's own commands do not reach it "
                                              "(not a disk of this computer)");
    pieces.insert(pieces.end(), {"/dev/nvme9n1", "Level reached: Clear\n", "\nSANITIZE COMPLETED"});
    std::string text = readFile(logs() / "1.LOG");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    size_t at = 0;
    for (const std::string& p : pieces) {
        at = text.find(p, at);
        ASSERT_NE(at, std::string::npos) << p << "\n" << text;
    }
    EXPECT_EQ(countOf(text, "SANITIZING REFUSED"), 1u);
    EXPECT_EQ(countOf(text, "SANITIZE COMPLETED"), 1u);
    EXPECT_EQ(countOf(text, "GIVEN UP"), 0u);
    EXPECT_EQ(countOf(readFile(logs() / "1.json"), "\"ended\":\"refused\""), 1u);
}
