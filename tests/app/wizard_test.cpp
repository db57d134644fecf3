// The main sequence on the headless display: start-up, the whole road over
// image drives, every branch back into the wizard, the completion screens,
// unattended running, the orderly end, the start-up failures and the break
// key.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "app/wizard_fixture.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "support/file_size_limit.h"
#include "support/posix_faults.h"
#include "support/tempdir.h"
#include "support/report.h"
#include "ui/oostui.h"
#include "ui/tools.h"

namespace fs = std::filesystem;

namespace {

std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The option lines of sanit.ini, in the order of the flags.
std::string settingsText(int verify, int direction, int zero, int report, int dod, int interrupt,
                         int unattended, int autopause) {
    return "VERIFY=" + std::to_string(verify) + "\r\nDIRECTION=" + std::to_string(direction) +
           "\r\nZEROPASS=" + std::to_string(zero) + "\r\nREPORT=" + std::to_string(report) +
           "\r\nDODSTYLEREPORT=" + std::to_string(dod) + "\r\nALLOWINTERRUPT=" +
           std::to_string(interrupt) + "\r\nNOINTERVENTION=" + std::to_string(unattended) +
           "\r\nAUTOPAUSE=" + std::to_string(autopause) + "\r\n";
}

class MainSequence : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        std::snprintf(SanitizerName, sizeof SanitizerName, "%s", "Norvik Quellor Ostrel");
        fCancelPressed = 0;
        sigaction(SIGINT, nullptr, &savedInt_);
        sigaction(SIGQUIT, nullptr, &savedQuit_);
        savedHalt_ = sviewhalt;
    }
    void TearDown() override {
        fCancelPressed = 0;
        sigaction(SIGINT, &savedInt_, nullptr);
        sigaction(SIGQUIT, &savedQuit_, nullptr);
        sviewhalt = savedHalt_;
        resetLists();
        WizardTest::TearDown();
    }

    void settings(const std::string& text) const { dir.write("sanit.ini", text); }
    // Floppy drive A (1.44 MB of 'A'), hard drives 1 and 2 (2,048 sectors of
    // 'C' and 'D') as image files.
    void threeImageDrives() {
        image("a.img", 2880, 'A');
        image("c.img", 2048, 'C');
        image("d.img", 2048, 'D');
        machineFile("FLOPPY0=a.img\nHARD0=c.img\nHARD1=d.img\n");
    }
    // True when every byte of the image is `value`.
    bool holdsOnly(const std::string& name, char value) const {
        const std::string bytes = readFile(dir.path() / name);
        return !bytes.empty() && bytes.find_first_not_of(value) == std::string::npos;
    }
    // Whether text holds these pieces one after the other.
    static bool inOrder(const std::string& text, std::initializer_list<std::string> pieces) {
        size_t at = 0;
        for (const std::string& p : pieces) {
            at = text.find(p, at);
            if (at == std::string::npos) return false;
            at += p.size();
        }
        return true;
    }
    // The sectors of image `name` that hold nothing but `old`.
    uint64_t sectorsHolding(const std::string& name, char old) const {
        const std::string bytes = readFile(dir.path() / name);
        const std::string sector(512, old);
        uint64_t n = 0;
        for (size_t at = 0; at + 512 <= bytes.size(); at += 512) n += bytes.compare(at, 512, sector) == 0;
        return n;
    }
    std::vector<std::string> reports() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(logs())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string reportText(const std::string& name) const {
        return withoutCarriageReturns(readFile(logs() / name));
    }
    // The page is the plain one of the orderly end: blank, light grey on black.
    static void expectPlainScreen() {
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) {
                ASSERT_EQ(attrAt(x, y), 0x07) << x << "," << y;
                ASSERT_EQ(charAt(x, y), ' ') << x << "," << y;
            }
    }

private:
    struct sigaction savedInt_ {}, savedQuit_ {};
    void (*savedHalt_)() = nullptr;
};

constexpr const char* kTwoPasses = "NAME=Two passes\r\nHEXA= 55\r\nHEXA= AA\r\n";

}  // namespace

TEST_F(MainSequence, WholeRoadLeavesTheLastPassOnCheckedDrivesAndOneReport) {
    method("TWO.MET", kTwoPasses);
    settings(settingsText(1, 0, 0, 1, 1, 1, 0, 0));
    threeImageDrives();
    keys({kbTab});                                          // intro
    keys({kbSpace, kbDown, kbDown, kbSpace, kbTab});        // floppy A and hard drive 2
    keys({kbTab});                                          // the first method
    keys({kbTab});                                          // options as they are
    type("Ann");
    keys({kbEnter});
    type("Disk set 7");
    keys({kbEnter});
    keys({kbAltS});                                         // final warning
    keys({kbTab});                                          // after floppy A
    keys({kbAltL, kbEsc, kbAltX});                          // after hard drive 2
    // Tracks go to the device straight from the sector buffers, which direct
    // I/O wants on 4,096-byte boundaries.
    bool aligned = true;
    // Each completion screen closes the report, so that what Alt+L shows is
    // complete on disk.
    std::vector<bool> openAtCompletion;
    std::string reportAtFirstCompletion;
    display.onWait = [&] {
        aligned = aligned && HD_sector_data && HD_verify_data &&
                  reinterpret_cast<uintptr_t>(HD_sector_data) % 4096 == 0 &&
                  reinterpret_cast<uintptr_t>(HD_verify_data) % 4096 == 0;
        if (rowText(5).find("Sanitize Completed.") == std::string::npos) return;
        openAtCompletion.push_back(log_isopen());
        if (openAtCompletion.size() == 1) reportAtFirstCompletion = reportText("1.LOG");
    };

    EXPECT_EQ(domain(), 0);
    EXPECT_EQ(display.keysLeft(), 0u);
    EXPECT_TRUE(aligned);
    EXPECT_EQ(HD_sector_data, nullptr);  // freed at the end

    EXPECT_TRUE(holdsOnly("a.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("d.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("c.img", 'C')) << "an unchecked drive was touched";

    EXPECT_EQ(openAtCompletion, (std::vector<bool>{false, false, false}));  // Tab; Alt+L, Alt+X
    EXPECT_EQ(countOf(reportAtFirstCompletion, "SANITIZE COMPLETED"), 1u);
    EXPECT_EQ(reportAtFirstCompletion.substr(reportAtFirstCompletion.size() - 81),
              "\n" + std::string(79, '*') + "\n");

    ASSERT_EQ(reports(), (std::vector<std::string>{"1.LOG", "1.json"}));  // each report with its certificate
    EXPECT_FALSE(log_isopen());
    const std::string report = reportText("1.LOG");
    EXPECT_EQ(countOf(report, "**  SANITIZE LOG FILE"), 1u);
    EXPECT_EQ(countOf(report, "Generated by Norvik Quellor Ostrel"), 1u);
    EXPECT_NE(report.find("PERSON RESPONSIBLE WITH SANITIZING:\nAnn\n"), std::string::npos);
    EXPECT_NE(report.find("DESCRIPTION OF MEDIA THAT WAS SANITIZED:\nDisk set 7\n"), std::string::npos);
    EXPECT_NE(report.find("SANITIZE METHOD:\nTwo passes (2 passes)"), std::string::npos);
    EXPECT_EQ(countOf(report, "SANITIZING MEDIA:\n"), 2u);
    const size_t floppy = report.find("SANITIZING MEDIA:\nFloppy Drive A");
    const size_t hard = report.find("SANITIZING MEDIA:\nHard Drive 2");
    ASSERT_NE(floppy, std::string::npos);
    ASSERT_NE(hard, std::string::npos);
    EXPECT_LT(floppy, hard);
    EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 2u);
    EXPECT_EQ(countOf(report, "\n" + std::string(79, '*') + "\n"), 4u);  // a heading and an end per drive
    EXPECT_EQ(report.find("Error"), std::string::npos);

    // The screens on the way, in order.
    int at = 0;
    for (const char* text : {" Norvik Quellor Ostrel Version 1.0",
                             "Available physical drives connected to your computer",
                             "Select a Sanitize Method", "Sanitizing Options",
                             "Collecting information for the sanitizing report", "WARNING !!!",
                             "Press Tab to continue with the next drive",
                             "Press Tab to run the Sanitizer on another drive(s)"}) {
        at = pageWith(text, at);
        ASSERT_GE(at, 0) << text;
    }
    EXPECT_NE(display.pageText(size_t(at)).find("Sanitize Completed."), std::string::npos);
    EXPECT_NE(display.pageText(size_t(at)).find("Press Alt+L to view and/or print the log file"),
              std::string::npos);

    EXPECT_EQ(dir.read("sanit.ini"), settingsText(1, 0, 0, 1, 1, 1, 0, 0));
    expectPlainScreen();
}

TEST_F(MainSequence, AnUnusableMethodBringsBackTheMethodAndOptionScreens) {
    method("A.MET", "NAME=Broken\r\nHEXA= 0G\r\n");
    method("B.MET", "NAME=Good\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    image("c.img", 256, 'C');
    machineFile("HARD0=c.img\n");
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS});  // the broken method
    keys({kbEnter});                                      // the error box
    keys({kbDown, kbSpace, kbTab, kbTab, kbAltS});        // the good one
    keys({kbAltX});

    EXPECT_EQ(domain(), 0);
    const int error = pageWith("be used because its definition file is");
    ASSERT_GE(error, 0);
    EXPECT_EQ(pageWith("A.MET, line 2: HEXA= holds a digit that is not hex"), error);
    const int methods = pageWith("Select a Sanitize Method", error + 1);
    ASSERT_GT(methods, error);
    const int options = pageWith("Sanitizing Options", methods);
    ASSERT_GT(options, methods);
    EXPECT_GT(pageWith("WARNING !!!", options), options);

    EXPECT_TRUE(holdsOnly("c.img", '\x11'));
    // The failed attempt's report was closed empty; the next attempt has its own.
    ASSERT_EQ(reports(), (std::vector<std::string>{"1.LOG", "1.json", "2.LOG", "2.json"}));
    EXPECT_EQ(reportText("1.LOG"), "");
    EXPECT_NE(reportText("2.LOG").find("SANITIZE METHOD:\nGood (1 passes)"), std::string::npos);
    EXPECT_FALSE(log_isopen());
}

// A method file whose pass the loader would pass over, or cut at a NUL, or
// that holds no pass, names itself, the line and the reason in the error
// box, and writes nothing: each of three tried in turn.
TEST_F(MainSequence, AMethodFileRefusedForItsKeysNamesTheFileAndTheLine) {
    method("A.MET", "NAME=Lower\r\nfirmware=DISCARD\r\n");
    method("B.MET", std::string("NAME=Cut\r\nFIRMWARE=DISCARD\0junk\r\n", 33));
    method("C.MET", "NAME=Nothing\r\n");
    settings(settingsText(0, 0, 0, 0, 0, 1, 0, 0));
    image("c.img", 256, 'C');
    machineFile("HARD0=c.img\n");
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbEnter});  // A.MET, the error box
    keys({kbDown, kbSpace, kbTab, kbTab, kbAltS, kbEnter});        // B.MET
    keys({kbDown, kbSpace, kbTab, kbTab, kbAltS, kbEnter});        // C.MET
    keys({kbAltX});

    EXPECT_EQ(domain(), 0);
    int at = 0;
    for (const char* reason : {"A.MET, line 2: keys are upper case: FIRMWARE=, not firmware=",
                               "B.MET, line 2: a NUL byte inside the line",
                               "C.MET: no pass line (HEXA=, RAND=, TEXT= or FIRMWARE=)"}) {
        const int error = pageWith("be used because its definition file is", at);
        ASSERT_GE(error, 0) << reason;
        EXPECT_EQ(pageWith(reason, at), error) << reason;
        at = error + 1;
    }
    EXPECT_TRUE(holdsOnly("c.img", 'C'));
}

// A start with no drive checked does not begin: it leaves no report file.
TEST_F(MainSequence, NoDriveCheckedReturnsToTheFinalWarningAndLeavesNoReport) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    image("c.img", 256, 'C');
    machineFile("HARD0=c.img\n");
    std::vector<bool> openAtWarning;
    display.onWait = [&] {
        if (rowText(4).find("WARNING !!!") != std::string::npos) openAtWarning.push_back(log_isopen());
    };
    keys({kbTab, kbTab, kbTab, kbTab});   // nothing checked
    keys({kbAltS, kbEnter, kbAltS, kbEnter});
    keys({kbSpace, kbAltS});              // checked on the final warning itself
    keys({kbAltX});

    EXPECT_EQ(domain(), 0);
    const int first = pageWith("You must select at least one drive to");
    ASSERT_GE(first, 0);
    const int second = pageWith("You must select at least one drive to", first + 1);
    ASSERT_GT(second, first);
    EXPECT_GT(pageWith("WARNING !!!", first), first);
    EXPECT_EQ(pageWith("Available physical drives", first), -1) << "went back to the drive selection";
    EXPECT_EQ(openAtWarning, (std::vector<bool>{false, false, false, false}));

    EXPECT_TRUE(holdsOnly("c.img", '\x11'));
    ASSERT_EQ(reports(), (std::vector<std::string>{"1.LOG", "1.json"}));
    EXPECT_EQ(countOf(reportText("1.LOG"), "SANITIZE COMPLETED"), 1u);
    EXPECT_FALSE(log_isopen());
}

TEST_F(MainSequence, TabOnTheLastCompletionScreenBringsBackTheDriveSelectionUnmarked) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 0, 0, 1, 0, 0));
    image("c.img", 256, 'C');
    machineFile("HARD0=c.img\n");
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS});
    keys({kbTab});   // the last completion screen
    keys({kbAltX});  // the drive selection again

    EXPECT_EQ(domain(), 0);
    const int done = pageWith("Press Tab to run the Sanitizer on another drive(s)");
    ASSERT_GE(done, 0);
    // Without the report option there is no Alt+L button: rows 17 and 18
    // hold only the background.
    EXPECT_EQ(display.pageText(size_t(done)).find("Alt+L"), std::string::npos);
    for (int y = 17; y <= 18; ++y)
        for (int x = 1; x <= 80; ++x) {
            ASSERT_EQ(display.at(size_t(done)).at(x, y).ch, ' ') << x << "," << y;
            ASSERT_EQ(display.at(size_t(done)).at(x, y).attr, 0x8F) << x << "," << y;
        }
    const int again = pageWith("Available physical drives", done);
    ASSERT_GT(again, done);
    const std::string page = display.pageText(size_t(again));
    EXPECT_NE(page.find("[ ]  Hard Drive 1"), std::string::npos);
    EXPECT_NE(page.find(" 0 drive(s) selected to be sanitized"), std::string::npos);
    EXPECT_TRUE(holdsOnly("c.img", '\x11'));
}

// A second run in the same start of the program uses the method picked for
// the first unless the operator picks another: the method list opens on it,
// also when it lies beyond the list's first four lines.
TEST_F(MainSequence, TheMethodChosenStaysChosenForTheProgramsLife) {
    for (char m = 'A'; m <= 'F'; ++m)
        method(std::string(1, m) + ".MET", std::string("NAME=Method ") + m + "\r\nDESCRIPTION1=About " +
                                               m + "\r\nHEXA= " + std::to_string(m - 'A' + 1) + "1\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    image("c.img", 256, 'C');
    image("d.img", 256, 'D');
    machineFile("HARD0=c.img\nHARD1=d.img\n");
    keys({kbTab, kbSpace, kbTab});                                    // hard drive 1
    keys({kbDown, kbDown, kbDown, kbDown, kbDown, kbSpace, kbTab});   // method F
    keys({kbTab, kbAltS, kbTab});                                     // run, then another
    keys({kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});             // hard drive 2, as it opens
    keys({kbAltX});

    EXPECT_EQ(domain(), 0);
    const int first = pageWith("Select a Sanitize Method");
    ASSERT_GE(first, 0);
    EXPECT_NE(display.pageText(size_t(first)).find("(*)  Method A"), std::string::npos);
    const int again = pageWith("Select a Sanitize Method", pageWith("Press Tab to run the Sanitizer"));
    ASSERT_GT(again, first);
    const pc::TextPage& page = display.at(size_t(again));
    std::string row9;
    for (int x = 4; x <= 20; ++x) row9 += char(page.at(x, 9).ch);
    EXPECT_EQ(row9, "(*)  Method F    ");  // checked, on the list's last line
    EXPECT_EQ(page.at(4, 9).attr, 0x0F);       // and current
    EXPECT_NE(display.pageText(size_t(again)).find("About F"), std::string::npos);

    EXPECT_TRUE(holdsOnly("c.img", '\x61'));
    EXPECT_TRUE(holdsOnly("d.img", '\x61'));
    ASSERT_EQ(reports(), (std::vector<std::string>{"1.LOG", "1.json", "2.LOG", "2.json"}));
    EXPECT_NE(reportText("2.LOG").find("SANITIZE METHOD:\nMethod F (1 passes)"), std::string::npos);
}

TEST_F(MainSequence, AltXOnTheFirstOfThreeCompletionScreensLeavesTheOtherTwoUntouched) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    threeImageDrives();
    keys({kbTab, kbSpace, kbDown, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});
    keys({kbAltX});

    EXPECT_EQ(domain(), 0);
    EXPECT_GE(pageWith("Press Tab to continue with the next drive"), 0);
    EXPECT_TRUE(holdsOnly("a.img", '\x11'));
    EXPECT_TRUE(holdsOnly("c.img", 'C'));
    EXPECT_TRUE(holdsOnly("d.img", 'D'));
    const std::string report = reportText("1.LOG");
    EXPECT_EQ(countOf(report, "SANITIZING MEDIA:\n"), 1u);
    EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 1u);
}

TEST_F(MainSequence, UnattendedPassesTheFirstCompletionScreenAndWaitsOnTheLast) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 1, 0));
    threeImageDrives();
    keys({kbTab, kbDown, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});
    keys({kbAltX});  // the one key after the run: on the last completion screen

    EXPECT_EQ(domain(), 0);
    EXPECT_EQ(pageWith("Press Tab to continue with the next drive"), -1);
    EXPECT_GE(pageWith("Press Tab to run the Sanitizer on another drive(s)"), 0);
    EXPECT_TRUE(holdsOnly("a.img", 'A'));
    EXPECT_TRUE(holdsOnly("c.img", '\x11'));
    EXPECT_TRUE(holdsOnly("d.img", '\x11'));
    EXPECT_EQ(countOf(reportText("1.LOG"), "SANITIZE COMPLETED"), 2u);
}

TEST_F(MainSequence, AnAbortedDriveIsToldAndTheRunGoesOnWithTheNext) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    image("c.img", 256, 'C');
    image("d.img", 256, 'D');
    machineFile("HARD0=c.img\nHARD0FAULTS=W:10\nHARD1=d.img\n");
    keys({kbTab, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});
    keys({kbRight, kbRight, kbRight, kbEnter});  // Abort in the error dialog
    keys({kbLeft, kbEnter});                     // Yes, give the drive up
    keys({kbTab});                               // the next drive
    keys({kbAltX});

    EXPECT_EQ(domain(), 0);
    const int aborted = pageWith("Sanitizing this drive was aborted by user.");
    ASSERT_GE(aborted, 0);
    // The sector the drive was given up on and every sector not reached may
    // still hold their data.
    const uint64_t old = sectorsHolding("c.img", 'C');
    EXPECT_GT(old, 1u);
    EXPECT_NE(display.pageText(size_t(aborted))
                  .find("Sanitizing this drive was aborted by user. " + std::to_string(old) +
                        " sectors NOT sanitized."),
              std::string::npos);
    EXPECT_NE(display.pageText(size_t(aborted)).find("Press Tab to continue with the next drive"),
              std::string::npos);
    EXPECT_GT(pageWith("Sanitize Completed.", aborted), aborted);
    EXPECT_TRUE(holdsOnly("d.img", '\x11'));
    const std::string c = readFile(dir.path() / "c.img");
    EXPECT_EQ(c.substr(10 * 512, 512), std::string(512, 'C'));  // the sector that failed
    const std::string report = reportText("1.LOG");
    EXPECT_EQ(countOf(report, "SANITIZING ABORTED BY USER"), 1u);
    EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 1u);
    EXPECT_LT(report.find("SANITIZING ABORTED BY USER"), report.find("SANITIZE COMPLETED"));
    EXPECT_NE(report.find("Decision: ABORT"), std::string::npos);
}

// A drive whose cache flush fails, and fails again when tried once more,
// has not confirmed that its data reached the medium: its completion title
// says so, and the reason stands in the box, with the report on or off; the
// count covers what was written since the last flush that succeeded; the
// report has the entry, the count and its own trailer. The machine's BIOS
// answers the first failed flush of a drive at every later one.
struct FlushCase {
    const char* name;
    int report;
    int failingFsync;  // the drive's fsync that fails first, from 1
    int verifications;
    const char* faults = "";  // the drive's FAULTS
    const char* ended = "Sanitizing this drive is NOT confirmed.";
    const char* trailer = "SANITIZING NOT CONFIRMED BY THE DRIVE at ";
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

class UnconfirmedDrive : public MainSequence, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(UnconfirmedDrive, IsToldOnTheScreenAndInTheReport) {
    const FlushCase& c = GetParam();
    method("TWO.MET", "NAME=Two\r\nHEXA= 11\r\nHEXA= 22\r\n");
    settings(settingsText(1, 0, 0, c.report, 0, 1, 1, 0));
    image("c.img", 256, 'C');
    PosixFaults faults({{PosixCall::fsync, c.failingFsync, -1, EIO}});
    machineFile("HARD0=c.img\nHARD0FAULTS=" + std::string(c.faults) + "\n");
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltX});

    EXPECT_EQ(domain(), 0);
    const int page = pageWith(std::string(c.ended) + " 256 sectors NOT sanitized.");
    ASSERT_GE(page, 0);
    const std::string text = display.pageText(size_t(page));
    EXPECT_NE(text.find("The drive did not confirm that the data reached the medium."), std::string::npos);
    EXPECT_EQ(pageWith("Sanitize Completed."), -1);
    if (!c.report) {
        EXPECT_TRUE(fs::is_empty(logs()));
        return;
    }
    const std::string report = reportText("1.LOG");
    EXPECT_EQ(countOf(report, "Error flushing the drive's cache: the drive did not confirm that the data "
                              "reached the medium\n"),
              1u)
        << report;
    EXPECT_EQ(countOf(report, "VERIFYING SANITIZE PASS"), size_t(c.verifications));
    EXPECT_TRUE(inOrder(report, {"Error flushing", "\n256 sectors NOT sanitized.\n", "\n" + std::string(c.trailer)}))
        << report;
    EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 0u);
    // So does the certificate, with every sector listed as not sanitized.
    const std::string certificate = readFile(logs() / "1.json");
    EXPECT_NE(certificate.find("not confirmed by the drive\",\"file\""), std::string::npos) << certificate;
    EXPECT_NE(certificate.find("\"not_sanitized\":{\"count\":256,\"ranges\":[[0,255]]}"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(FlushFailureByReport, UnconfirmedDrive,
                         ::testing::Values(FlushCase{"ReportOnFromTheFirstFlush", 1, 1, 0},
                                           FlushCase{"ReportOffFromTheFirstFlush", 0, 1, 0},
                                           FlushCase{"ReportOnAfterTheSecondPass", 1, 3, 1},
                                           FlushCase{"ReportOffAfterTheSecondPass", 0, 3, 1},
                                           // Given up, then its last flush fails: what it wrote counts too.
                                           FlushCase{"ReportOnGivenUpFirst", 1, 2, 0, "W:100:AA",
                                                     "Sanitizing this drive was given up.",
                                                     "SANITIZING GIVEN UP at "},
                                           FlushCase{"ReportOffGivenUpFirst", 0, 2, 0, "W:100:AA",
                                                     "Sanitizing this drive was given up.",
                                                     "SANITIZING GIVEN UP at "}),
                         [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// Every drive's progress starts afresh: a floppy and a hard drive, each done
// within a second, in a second run after a first; each completion screen
// shows the drive's elapsed time.
TEST_F(MainSequence, EveryDriveShowsItsOwnElapsedTime) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 0, 0, 1, 0, 0));
    threeImageDrives();
    keys({kbTab, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});  // hard drive 1
    keys({kbTab});                                              // another run
    keys({kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});  // floppy A, hard drive 1
    keys({kbTab, kbAltX});

    EXPECT_EQ(domain(), 0);
    int page = -1;
    for (int drive = 0; drive < 3; ++drive) {
        SCOPED_TRACE(drive);
        page = pageWith("Sanitize Completed.", page + 1);
        ASSERT_GE(page, 0);
        const std::string text = display.pageText(size_t(page));
        EXPECT_NE(text.find("Elapsed time:      00:00:"), std::string::npos) << text;
    }
    EXPECT_TRUE(holdsOnly("a.img", '\x11'));
}

// A drive given up at its first, a middle or its last track, front to back
// and back to front, by the operator (Abort) or unattended (the drive no
// longer answers): the completion title and the report's line before the
// trailer count every sector that an independent read of the image finds
// still holding its old data (the one given up on and every one never
// reached), and none of those written (the tracks in flight when the drive
// was given up, the sectors of the failed track before the bad one).
struct GiveUpCase {
    const char* name;
    uint64_t bad;  // the sector whose write fails
    int backToFront, unattended;
};

void PrintTo(const GiveUpCase& c, std::ostream* os) {
    *os << c.name << (c.backToFront ? ", back to front" : "") << (c.unattended ? ", unattended" : "");
}

class GivenUpDrive : public MainSequence, public ::testing::WithParamInterface<GiveUpCase> {};

constexpr uint64_t kGiveUpSectors = 8064;  // 128 tracks of 63 sectors

std::vector<GiveUpCase> giveUpCases() {
    std::vector<GiveUpCase> cases;
    const std::pair<const char*, uint64_t> places[] = {
        {"FirstTrack", 5}, {"MiddleTrack", 4000}, {"LastTrack", kGiveUpSectors - 3}};
    for (int backToFront : {0, 1})
        for (int unattended : {0, 1})
            for (const auto& [where, bad] : places) cases.push_back({where, bad, backToFront, unattended});
    return cases;
}

TEST_P(GivenUpDrive, EverySectorLeftAsItWasIsCounted) {
    const GiveUpCase& c = GetParam();
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, c.backToFront, 0, 1, 0, 1, c.unattended, 0));
    image("c.img", kGiveUpSectors, 'C');
    machineFile("HARD0=c.img\nHARD0FAULTS=W:" + std::to_string(c.bad) + (c.unattended ? ":AA\n" : "\n"));
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS});
    if (!c.unattended) keys({kbRight, kbRight, kbRight, kbEnter, kbLeft, kbEnter});  // Abort, Yes
    keys({kbAltX});

    EXPECT_EQ(domain(), 0);
    const uint64_t old = sectorsHolding("c.img", 'C');
    EXPECT_GE(old, 1u);
    EXPECT_EQ(sectorsHolding("c.img", '\x11'), kGiveUpSectors - old) << "a sector half written";
    const std::string sentence = HD_group_digits(old) + (old == 1 ? " sector" : " sectors") + " NOT sanitized.";
    const std::string ended = c.unattended ? "Sanitizing this drive was given up. "
                                           : "Sanitizing this drive was aborted by user. ";
    EXPECT_GE(pageWith(ended + sentence), 0);
    const std::string report = reportText("1.LOG");
    EXPECT_TRUE(inOrder(report, {"\nPERFORMING SANITIZE PASS 1", "\n" + sentence + "\n",
                                 c.unattended ? "\nSANITIZING GIVEN UP at " : "\nSANITIZING ABORTED BY USER at "}))
        << report;
}

INSTANTIATE_TEST_SUITE_P(EveryPlaceBothWaysEitherDecider, GivenUpDrive, ::testing::ValuesIn(giveUpCases()),
                         [](const ::testing::TestParamInfo<GiveUpCase>& info) {
                             return std::string(info.param.name) +
                                    (info.param.backToFront ? "BackToFront" : "FrontToBack") +
                                    (info.param.unattended ? "Unattended" : "Attended");
                         });

// Unattended, a drive that stopped answering is given up by the program at
// its first failed sector, not ignored sector by sector to its end; its
// completion says so without claiming an operator aborted it, and the run
// goes on with the next drive.
TEST_F(MainSequence, UnattendedADriveThatNoLongerAnswersIsGivenUpAndTheRunGoesOn) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 1, 0));
    image("c.img", 256, 'C');
    image("d.img", 256, 'D');
    image("e.img", 256, 'E');
    machineFile("HARD0=c.img\nHARD0FAULTS=W:10-255:AA R:10-255:AA\nHARD1=d.img\nHARD2=e.img\n"
                "HARD2FAULTS=W:20-255:AA\n");
    keys({kbTab, kbSpace, kbDown, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});
    keys({kbAltX});  // on the last completion screen

    EXPECT_EQ(domain(), 0);
    // The last drive's completion is the one screen an unattended run waits on.
    EXPECT_GE(pageWith("Sanitizing this drive was given up. 236 sectors NOT sanitized."), 0);
    EXPECT_EQ(pageWith("aborted by user"), -1);
    EXPECT_TRUE(holdsOnly("d.img", '\x11'));
    for (const auto& [name, good, old] : {std::tuple{"c.img", 10, 'C'}, std::tuple{"e.img", 20, 'E'}}) {
        const std::string bytes = readFile(dir.path() / name);
        EXPECT_EQ(bytes.substr(0, size_t(good) * 512), std::string(size_t(good) * 512, '\x11')) << name;
        EXPECT_EQ(bytes.substr(size_t(good) * 512), std::string(size_t(256 - good) * 512, old)) << name;
    }
    const std::string report = reportText("1.LOG");
    EXPECT_EQ(countOf(report, "Error Message: Drive not ready"), 2u);
    EXPECT_EQ(countOf(report, "Decision: GIVEN UP"), 2u) << "nobody decided";
    EXPECT_EQ(countOf(report, "Decision: ABORT"), 0u);
    EXPECT_EQ(countOf(report, "Decision: IGNORE"), 0u);
    EXPECT_EQ(countOf(report, "SANITIZING GIVEN UP"), 2u);
    EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 1u);
    EXPECT_EQ(countOf(report, "BY USER"), 0u);
    // Each drive's count, before its trailer.
    EXPECT_TRUE(inOrder(report, {"\n246 sectors NOT sanitized.\n", "\nSANITIZING GIVEN UP",
                                 "\nAll 256 sectors sanitized.\n", "\nSANITIZE COMPLETED",
                                 "\n236 sectors NOT sanitized.\n", "\nSANITIZING GIVEN UP"}))
        << report;
}

// Unattended with the report off, the title row of the completion screen is
// the only place that tells of errors left standing: after the Part's text,
// how many sectors may still hold their old data; nothing on a sound drive.
TEST_F(MainSequence, TheCompletionTitleTellsTheSectorsNotSanitized) {
    method("TWO.MET", kTwoPasses);
    settings(settingsText(1, 0, 0, 0, 0, 1, 1, 0));
    image("c.img", 256, 'C');
    image("d.img", 256, 'D');
    // Blocks 10 to 12 cannot be written, and writes to 20 are lost.
    machineFile("HARD0=c.img\nHARD1=d.img\nHARD1FAULTS=W:10-12 L:20\n");
    keys({kbTab, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltS});  // hard drive 2
    keys({kbTab});                                                // another run
    keys({kbSpace, kbTab, kbTab, kbTab, kbAltS});                 // hard drive 1
    keys({kbAltX});

    EXPECT_EQ(domain(), 0);
    auto titleRow = [&](int page) {
        std::string row = display.pageText(size_t(page)).substr(4 * 81 + 2, 74);  // row 5, columns 3 to 76
        row.erase(0, row.find_first_not_of(' '));
        row.erase(row.find_last_not_of(' ') + 1);
        return row;
    };
    const int faulty = pageWith("Press Tab to run the Sanitizer on another drive(s)");
    ASSERT_GE(faulty, 0);
    EXPECT_EQ(titleRow(faulty), "Sanitize Completed. 4 sectors NOT sanitized.");
    const int sound = pageWith("Press Tab to run the Sanitizer on another drive(s)", faulty + 1);
    ASSERT_GT(sound, faulty);
    EXPECT_EQ(titleRow(sound), "Sanitize Completed.");
    EXPECT_TRUE(holdsOnly("c.img", '\xAA'));
    EXPECT_TRUE(fs::is_empty(logs()));
}

TEST_F(MainSequence, AReportThatCannotBeCreatedIsToldBeforeAndAfterTheRun) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    image("c.img", 256, 'C');
    machineFile("HARD0=c.img\n");
    fs::remove(logs());
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltL, kbAltX});

    EXPECT_EQ(domain(), 0);
    const int warning = pageWith("WARNING !!!");
    ASSERT_GE(warning, 0);
    EXPECT_NE(display.pageText(size_t(warning)).find(
                  "NOTE: No report can be kept: LOGS beside the program cannot be written."),
              std::string::npos);
    const int done = pageWith("Sanitize Completed.");
    ASSERT_GE(done, 0);
    const std::string page = display.pageText(size_t(done));
    EXPECT_NE(page.find("NO REPORT was kept"), std::string::npos);
    EXPECT_EQ(page.find("Alt+L"), std::string::npos);
    EXPECT_TRUE(holdsOnly("c.img", '\x11'));  // the run itself went on
}

TEST_F(MainSequence, AReportWhoseWritesFailIsToldIncomplete) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    memoryDrives(0, {256});
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltX});
    // The file size limit stands in for a full disk: the report's writes
    // past 600 bytes fail (the drive is in memory, sanit.ini is shorter).
    int16_t result;
    {
        FileSizeLimit full(600);
        result = domain();
    }

    EXPECT_EQ(result, 0);
    const int done = pageWith("Sanitize Completed.");
    ASSERT_GE(done, 0);
    EXPECT_NE(display.pageText(size_t(done)).find("The report is INCOMPLETE"), std::string::npos);
    EXPECT_NE(display.pageText(size_t(done)).find("Press Alt+L"), std::string::npos);
}

// The drive's section reaches the medium before the completion title says
// how the drive ended; when it does not, the screen says the report is
// incomplete. Each sync sees the title row as it stands then.
TEST_F(MainSequence, TheCompletionTitleWaitsForTheSectionOnTheMedium) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    for (const bool syncFails : {false, true}) {
        SCOPED_TRACE(syncFails ? "the sync fails" : "the sync succeeds");
        display.seen.clear();
        memoryDrives(0, {256});
        keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltX});
        static std::vector<std::string> titlesAtSync;
        static bool failing;
        titlesAtSync.clear();
        failing = syncFails;
        log_datasync = [](int) {
            titlesAtSync.push_back(rowText(5));
            if (!failing) return 0;
            errno = EIO;
            return -1;
        };
        const int16_t result = domain();
        log_datasync = nullptr;

        EXPECT_EQ(result, 0);
        ASSERT_FALSE(titlesAtSync.empty());
        for (const std::string& title : titlesAtSync)
            EXPECT_EQ(title.find("Sanitize Completed."), std::string::npos) << title;
        const int done = pageWith("Sanitize Completed.");
        ASSERT_GE(done, 0);
        EXPECT_EQ(display.pageText(size_t(done)).find("The report is INCOMPLETE") != std::string::npos,
                  syncFails);
    }
}

// A certificate that cannot be written is told on the completion screen and
// at the end of the drive's section in the report, which is still written.
TEST_F(MainSequence, ACertificateThatCannotBeWrittenIsTold) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    memoryDrives(0, {256});
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltX});
    log_certsync = [](int) {
        errno = EIO;
        return -1;
    };
    const int16_t result = domain();
    log_certsync = nullptr;

    EXPECT_EQ(result, 0);
    const int done = pageWith("Sanitize Completed.");
    ASSERT_GE(done, 0);
    const std::string page = display.pageText(size_t(done));
    EXPECT_NE(page.find("The certificate could not be written: .1.json.new: Input/output error"), std::string::npos);
    EXPECT_EQ(page.find("The report is INCOMPLETE"), std::string::npos);
    const std::string report = readFile(log_getlogfilename());
    EXPECT_NE(report.find("The certificate could not be written: .1.json.new: Input/output error\r\n"),
              std::string::npos);
}

TEST_F(MainSequence, WithoutMethodsTheProgramSaysSoAndDrawsNothing) {
    settings("VERIFY=0\r\nJUNK\r\n");
    memoryDrives(0, {256});
    pc::page().at(40, 12) = pc::Cell{'Z', 0x1E};
    testing::internal::CaptureStdout();
    const int16_t result = domain();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out,
              "There are no sanitize methods defined in the METHODS directory.\n"
              "Norvik Quellor Ostrel cannot run without sanitize methods.\n"
              "Please reinstall the product.\n");
    EXPECT_TRUE(display.seen.empty());
    EXPECT_EQ(charAt(40, 12), 'Z');
    EXPECT_EQ(attrAt(1, 1), pc::page().at(1, 1).attr);
    EXPECT_EQ(dir.read("sanit.ini"), "VERIFY=0\r\nJUNK\r\n");
}

TEST_F(MainSequence, EveryOrderlyEndRewritesTheSettings) {
    struct Case {
        const char* where;
        std::vector<uint16_t> keys;
        int verify;  // what the options screen left
    };
    const Case cases[] = {
        {"intro", {kbAltX}, 1},
        {"drive selection", {kbTab, kbAltX}, 1},
        {"method selection", {kbTab, kbTab, kbAltX}, 1},
        {"options, a mark changed", {kbTab, kbTab, kbTab, kbSpace, kbAltX}, 0},
        {"final warning", {kbTab, kbTab, kbTab, kbTab, kbAltX}, 1},
    };
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    memoryDrives(0, {256});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        fCancelPressed = 0;
        settings("VERIFY=1\r\nDODSTYLEREPORT=0\r\nJUNK=1\r\n");
        for (uint16_t k : c.keys) display.pushKey(k);
        EXPECT_EQ(domain(), 0);
        EXPECT_EQ(display.keysLeft(), 0u);
        EXPECT_EQ(dir.read("sanit.ini"), settingsText(c.verify, 1, 0, 1, 0, 1, 0, 0));
        expectPlainScreen();
    }
}

TEST_F(MainSequence, BreakSignalsDoNotStopTheProgram) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    memoryDrives(0, {256});
    int waits = 0;
    display.onWait = [&] {
        if (waits++ == 0) {
            raise(SIGINT);
            raise(SIGQUIT);
        }
    };
    keys({0x2E03, kbTab, kbAltX});  // Ctrl+C is a key like any other
    EXPECT_EQ(domain(), 0);
    EXPECT_EQ(waits, 3);
    EXPECT_GE(pageWith("Available physical drives"), 0);
}

TEST_F(MainSequence, ScreensShowTheirCountLines) {
    for (const char* name : {"A", "B", "C", "D", "E", "F"})
        method(std::string(name) + ".MET", std::string("NAME=Method ") + name + "\r\nHEXA= 00\r\n");
    memoryDrives(1, {2048});
    keys({kbTab, kbSpace, kbTab, kbAltX});

    EXPECT_EQ(domain(), 0);
    const int drives = pageWith("Available physical drives");
    ASSERT_GE(drives, 0);
    EXPECT_NE(display.pageText(size_t(drives)).find(" 0 drive(s) selected to be sanitized"),
              std::string::npos);
    EXPECT_NE(display.pageText(size_t(drives) + 1).find(" 1 drive(s) selected to be sanitized"),
              std::string::npos);
    const int methods = pageWith("Select a Sanitize Method");
    ASSERT_GE(methods, 0);
    // Row 10 of the page: the count, and the arrows from column 51.
    const std::string row10 = display.pageText(size_t(methods)).substr(9 * 81, 80);
    EXPECT_EQ(row10.substr(2, 31), " 6 available sanitize methods  ");
    EXPECT_EQ(row10.substr(50, 25), "Press \x18\x19 for more methods");
    // Four of the six methods are shown, the first checked.
    const std::string page = display.pageText(size_t(methods));
    EXPECT_NE(page.find("(*)  Method A"), std::string::npos);
    EXPECT_NE(page.find("( )  Method D"), std::string::npos);
    EXPECT_EQ(page.find("Method E"), std::string::npos);
}

TEST_F(MainSequence, ViewerKeysOpenOnTheRightDriveAndEveryScreenComesBack) {
    method("TWO.MET", kTwoPasses);
    settings(settingsText(0, 0, 0, 0, 0, 1, 0, 0));  // no report: Alt+L does nothing
    threeImageDrives();
    struct Step {
        uint16_t key;
        const char* opens;  // what the page after this key shows, or null
    };
    // Each viewer is closed with the next key (Esc), after which the screen
    // must be exactly what it was when the viewer was opened.
    const Step steps[] = {
        {kbTab, nullptr},                                   // intro
        {kbF1, "Norvik Quellor Documentation"},             // drive selection
        {kbEsc, nullptr},
        {kbDown, nullptr},
        {kbDown, nullptr},
        {kbAltV, "Sector Viewer - Hard Drive 2 (Size: 1 MB)"},  // the third line is BIOS drive 81h
        {kbEsc, nullptr},
        {kbUp, nullptr},
        {kbUp, nullptr},
        {kbSpace, nullptr},
        {kbTab, nullptr},
        {kbF1, "Norvik Quellor Documentation"},  // method selection
        {kbEsc, nullptr},
        {kbTab, nullptr},
        {kbF1, "Norvik Quellor Documentation"},  // options
        {kbEsc, nullptr},
        {kbTab, nullptr},
        {kbF1, "Norvik Quellor Documentation"},  // final warning
        {kbEsc, nullptr},
        {kbAltS, nullptr},
        {kbAltV, "Sector Viewer - Floppy Drive A"},  // completion: the drive just done
        {kbEsc, nullptr},
        {kbAltL, nullptr},  // ignored without a report
        {kbF1, "Norvik Quellor Documentation"},
        {kbEsc, nullptr},
        {kbAltX, nullptr},
    };
    for (const Step& s : steps) display.pushKey(s.key);

    EXPECT_EQ(domain(), 0);
    ASSERT_EQ(display.seen.size(), std::size(steps));
    for (size_t i = 0; i + 1 < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].key == kbAltL) {
            EXPECT_TRUE(sameCells(display.at(i + 1), display.at(i)));
        }
        if (!steps[i].opens) continue;
        EXPECT_NE(display.pageText(i + 1).find(steps[i].opens), std::string::npos);
        ASSERT_LT(i + 2, std::size(steps));
        EXPECT_TRUE(sameCells(display.at(i + 2), display.at(i))) << "the screen was not restored";
    }
    // The viewer on the sanitized floppy shows the last pass.
    const size_t floppyView = 21;
    EXPECT_NE(display.pageText(floppyView).find("00000000:  AA AA AA AA"), std::string::npos);
    EXPECT_TRUE(holdsOnly("a.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("d.img", 'D'));
}

TEST_F(MainSequence, EveryScreenStandsAtItsPlaceInItsColours) {
    method("TWO.MET", std::string("NAME=Two passes\r\nDESCRIPTION1=First of two\r\n") + "HEXA= 55\r\nHEXA= AA\r\n");
    settings(settingsText(0, 0, 0, 1, 1, 1, 0, 0));
    threeImageDrives();
    keys({kbTab, kbSpace, kbDown, kbDown, kbSpace, kbTab, kbTab, kbTab, kbEnter, kbEnter, kbAltS});
    keys({kbTab, kbAltX});
    EXPECT_EQ(domain(), 0);

    constexpr uint8_t kButton = 0xF1;  // the one button of a bar has the focus
    struct Span {
        const char* screen;  // a text that only this screen's first page shows
        int x;               // 0: anywhere on the row
        int y;
        const char* text;
        uint8_t attr;
    };
    const std::string blankRow(80, ' ');
    const Span spans[] = {
        {"Available physical drives", 3, 4, " ", 0xF1},
        {"Available physical drives", 0, 4, "Available physical drives connected to your computer", 0xF1},
        {"Available physical drives", 4, 5, "[ ]  Floppy Drive A             a.img", 0x0F},
        {"Available physical drives", 4, 6, "[ ]  Hard Drive 1 (Size: 1 MB)  c.img", 0x9F},
        {"Available physical drives", 3, 10, " Image file a.img", 0x1F},  // the current drive
        {"Available physical drives", 3, 11, " in /", 0x1F},
        {"Available physical drives", 76, 11, " ", 0x1F},
        {"Available physical drives", 3, 12, " 0 drive(s) selected to be sanitized", 0xF0},
        {"Available physical drives", 46, 12, "   \xB3 ", 0xF0},
        {"Available physical drives", 51, 12, "Alt+V", 0xF4},
        {"Available physical drives", 56, 12, " View data on drive  ", 0xF0},
        {"Available physical drives", 5, 13, " ", 0x07},  // the box's shadow
        // Rows 14 and 15 are the note on the computer's own disks, none here.
        {"Available physical drives", 1, 14, blankRow.c_str(), 0x8F},
        {"Available physical drives", 1, 15, blankRow.c_str(), 0x8F},
        {"Available physical drives", 0, 16, "Help Screen", 0xF1},
        {"Available physical drives", 5, 17, "Please select the drives you would like to sanitize. To select (or", 0xB0},
        {"Available physical drives", 4, 18, " un-select) a drive, simply use the arrow key to highlight the drive", 0xB0},
        {"Available physical drives", 5, 20, "the next step is to select the sanitize method.", 0xB0},
        {"Available physical drives", 5, 21, "NOTE: To view the data that exists within sectors on a drive, select", 0xB0},
        {"Available physical drives", 5, 22, "the drive and press Alt+V to open the Sector Viewer.", 0xB0},
        {"Available physical drives", 40, 24, " ", 0x8F},
        {"Available physical drives", 41, 24, " ", kButton},
        {"Available physical drives", 0, 24, "Press Tab to continue >>", kButton},
        {"Available physical drives", 0, 24, "Alt+X to exit", kButton},

        {"Select a Sanitize Method", 0, 5, "Select a Sanitize Method", 0xF1},
        {"Select a Sanitize Method", 4, 6, "(*)  Two passes", 0x0F},
        {"Select a Sanitize Method", 3, 10, " 1 available sanitize methods", 0xF0},
        {"Select a Sanitize Method", 51, 10, "Press \x18\x19 for more methods", 0xF0},
        {"Select a Sanitize Method", 0, 13, "Method Description", 0xF1},
        {"Select a Sanitize Method", 3, 15, " First of two", 0xB0},
        {"Select a Sanitize Method", 3, 21, " ", 0xB0},
        {"Select a Sanitize Method", 0, 24, "Press Tab to continue >>", kButton},

        {"Sanitizing Options", 0, 5, "Sanitizing Options", 0xF1},
        {"Sanitizing Options", 4, 6, "[ ]  Verify sanitizing", 0x0F},
        {"Sanitizing Options", 4, 9, "[x]  Generate sanitizing log (report) file", 0x9F},
        {"Sanitizing Options", 4, 11, "[x]  Allow the sanitizing process to be interrupted or paused", 0x9F},
        {"Sanitizing Options", 3, 12, " ", 0xF0},
        {"Sanitizing Options", 51, 12, "Press \x18\x19 for more options", 0xF0},
        {"Sanitizing Options", 0, 15, "Option Description", 0xF1},
        {"Sanitizing Options", 4, 16, "If this option is selected, each sector that is sanitized will be", 0xB0},
        {"Sanitizing Options", 0, 24, "Press Tab to continue >>", kButton},

        {"Collecting information", 0, 9, "Collecting information for the sanitizing report", 0xF1},
        {"Collecting information", 9, 11, "Enter the name of the person responsible with the current", 0xB0},
        {"Collecting information", 8, 12, " sanitizing action:", 0xB0},
        {"Collecting information", 9, 14, "[", 0xB0},
        {"Collecting information", 10, 14, ".", 0x0F},
        {"Collecting information", 67, 14, ".", 0x0F},
        {"Collecting information", 68, 14, "]", 0xB0},

        {"WARNING !!!", 3, 4, " ", 0xF1},
        {"WARNING !!!", 0, 4, "WARNING !!!", 0xF1},
        {"WARNING !!!", 3, 5, " You are ready to sanitize the following drives:", 0x4F},
        {"WARNING !!!", 3, 6, " ", 0x4F},
        // Only the checked drives, the first current.
        {"WARNING !!!", 4, 6, "[x]  Floppy Drive A             a.img", 0x0F},
        {"WARNING !!!", 4, 7, "[x]  Hard Drive 2 (Size: 1 MB)  d.img", 0xF0},
        {"WARNING !!!", 4, 8, " ", 0xF0},
        {"WARNING !!!", 75, 9, " ", 0xF0},
        {"WARNING !!!", 76, 9, " ", 0x4F},
        {"WARNING !!!", 3, 10, " Image file a.img", 0x4F},
        {"WARNING !!!", 3, 12, " 2 drive(s) will be destroyed ", 0xF0},
        {"WARNING !!!", 76, 12, " ", 0xF0},
        {"WARNING !!!", 3, 13, " Sanitize method: Two passes ", 0x4F},
        {"WARNING !!!", 4, 15, "SANITIZING A DRIVE MEANS DESTROYING ITS ENTIRE DATA BEYOND RECOVERY!", 0x4F},
        {"WARNING !!!", 4, 16, "Please make sure this is what you want before starting to sanitize!", 0x4F},
        {"WARNING !!!", 4, 17, "There is no UNDO, no UNERASE and no UNFORMAT after sanitizing!", 0x4F},
        {"WARNING !!!", 17, 20, " ", kButton},
        {"WARNING !!!", 0, 20, "Press Alt+S to start sanitizing", kButton},
        // Two drives are checked: all at once is offered below Alt+S.
        {"WARNING !!!", 0, 22, "Press Alt+A to sanitize all drives at the same time", kButton},
        {"WARNING !!!", 0, 24, "Press Alt+X to cancel and exit program", kButton},
        {"WARNING !!!", 16, 21, " ", 0x8F},
        {"WARNING !!!", 18, 21, "\xDF", 0x80},  // the button's shadow
        {"WARNING !!!", 3, 24, "             ", 0x8F},  // no exit button of the frame

        {"continue with the next drive", 3, 5, " ", 0xF1},
        {"continue with the next drive", 30, 5, "Sanitize Completed.", 0xF1},
        {"continue with the next drive", 4, 7, "Floppy Drive A", 0xB0},
        {"continue with the next drive", 4, 16, " ", 0x8F},
        {"continue with the next drive", 5, 16, " ", 0x00},
        {"continue with the next drive", 78, 16, " ", 0x00},
        {"continue with the next drive", 79, 16, " ", 0x8F},
        {"continue with the next drive", 1, 17, " ", 0x8F},
        {"continue with the next drive", 12, 18, " ", 0x8F},
        {"continue with the next drive", 13, 18, " ", kButton},
        {"continue with the next drive", 12, 22, " ", 0x8F},
        {"continue with the next drive", 13, 22, " ", kButton},
        {"continue with the next drive", 0, 18, "Press Alt+L to view and/or print the log file", kButton},
        {"continue with the next drive", 0, 20, "Press Alt+V to view the result of sanitizing", kButton},
        {"continue with the next drive", 0, 22, "Press Tab to continue with the next drive", kButton},
        {"continue with the next drive", 0, 24, "Press Alt+X to abort sanitizing and exit program", kButton},

        {"run the Sanitizer on another", 30, 5, "Sanitize Completed.", 0xF1},
        {"run the Sanitizer on another", 4, 7, "Hard Drive 2 (Size: 1 MB)", 0xB0},
        {"run the Sanitizer on another", 0, 18, "Press Alt+L to view and/or print the log file", kButton},
        {"run the Sanitizer on another", 0, 20, "Press Alt+V to view the result of sanitizing", kButton},
        {"run the Sanitizer on another", 0, 22, "Press Tab to run the Sanitizer on another drive(s)", kButton},
        {"run the Sanitizer on another", 0, 24, "Press Alt+X to exit program", kButton},
    };
    for (const Span& s : spans) {
        SCOPED_TRACE(std::string(s.screen) + ", row " + std::to_string(s.y) + ": " + s.text);
        const int page = pageWith(s.screen);
        ASSERT_GE(page, 0);
        const pc::TextPage& p = display.at(size_t(page));
        const std::string row = pageRowText(p, s.y);
        const size_t at = s.x ? size_t(s.x - 1) : row.find(s.text);
        ASSERT_NE(at, std::string::npos) << row;
        EXPECT_EQ(row.substr(at, std::strlen(s.text)), s.text) << row;
        for (size_t i = 0; i < std::strlen(s.text); ++i)
            EXPECT_EQ(p.at(int(at + i + 1), s.y).attr, s.attr) << "column " << at + i + 1;
    }
}

TEST_F(MainSequence, TheProgressBoxShowsItsButtonsOnlyWhenInterruptingIsAllowed) {
    for (int16_t allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        HD_fAllowInterrupt = allowed;
        screenProgress();
        EXPECT_EQ(rowText(5, 3, 16), " Sanitizing...");
        for (int x = 3; x <= 76; ++x) ASSERT_EQ(attrAt(x, 5), 0xF1) << x;
        for (int y = 6; y <= 19; ++y) {
            ASSERT_EQ(attrAt(3, y), 0xB0) << y;
            ASSERT_EQ(attrAt(76, y), 0xB0) << y;
        }
        EXPECT_EQ(trimmed(22).find("Press Alt+P to Pause Sanitizing") != std::string::npos, allowed == 1);
        EXPECT_EQ(trimmed(24).find("Press Alt+X to Abort Sanitizing") != std::string::npos, allowed == 1);
        if (allowed) {
            EXPECT_EQ(attrAt(20, 22), 0x8F);
            EXPECT_EQ(attrAt(21, 22), 0xF1);
            EXPECT_EQ(attrAt(21, 24), 0xF1);
        } else {
            for (int y = 21; y <= 25; ++y) EXPECT_EQ(trimmed(y), "") << y;  // no exit button either
            EXPECT_EQ(attrAt(3, 24), 0x8F);
        }
    }
}

TEST_F(MainSequence, TheReportDetailsAreAskedOnlyWhenBothReportOptionsAreOnAndTabLeaves) {
    struct Case {
        const char* what;
        int16_t report, extended;
        std::vector<uint16_t> keys;
        bool asked;
    };
    const Case cases[] = {
        {"both on, Tab", 1, 1, {kbTab}, true},
        {"both on, Alt+X", 1, 1, {kbAltX}, false},
        {"report off", 0, 1, {kbTab}, false},
        {"extended report off", 1, 0, {kbTab}, false},
        {"report switched on here", 0, 1, {kbDown, kbDown, kbDown, kbSpace, kbTab}, true},
        {"report switched off here", 1, 1, {kbDown, kbDown, kbDown, kbSpace, kbTab}, false},
        {"extended report switched off here", 1, 1, {kbDown, kbDown, kbDown, kbDown, kbSpace, kbTab}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fCancelPressed = 0;
        HD_fLogging = c.report;
        HD_fDODLog = c.extended;
        display.seen.clear();
        for (uint16_t k : c.keys) display.pushKey(k);
        if (c.asked) {
            type("Ann");
            keys({kbEnter});
            type("Disk 7");
            keys({kbEnter});
        }
        log_operator[0] = log_targetname[0] = 0;
        EXPECT_NO_THROW(screenSelectOptions()) << "the dialog came when it should not";
        EXPECT_EQ(display.keysLeft(), 0u);
        EXPECT_EQ(pageWith("Collecting information for the sanitizing report") >= 0, c.asked);
        EXPECT_STREQ(log_operator, c.asked ? "Ann" : "");
        EXPECT_STREQ(log_targetname, c.asked ? "Disk 7" : "");
    }
}

// The second time in a session, each question of the report details starts
// from the answer before, the cursor after it: Enter keeps it, and it is
// edited as any text.
TEST_F(MainSequence, TheReportDetailsStartFromTheAnswersBefore) {
    log_operator[0] = log_targetname[0] = 0;
    type("Ann");
    keys({kbEnter});
    type("Disk 7");
    keys({kbEnter});
    logGetInfo();
    keys({kbEnter});                    // the person as before
    keys({kbBack});
    type("8");
    keys({kbEnter});                    // the description edited
    display.seen.clear();
    logGetInfo();
    EXPECT_EQ(display.keysLeft(), 0u);
    EXPECT_STREQ(log_operator, "Ann");
    EXPECT_STREQ(log_targetname, "Disk 8");
    // Both fields open on the answer before.
    const int person = pageWith("Enter the name of the person responsible");
    ASSERT_GE(person, 0);
    EXPECT_NE(display.pageText(size_t(person)).find("[Ann..."), std::string::npos) << display.pageText(size_t(person));
    const int description = pageWith("Enter a description or ID");
    ASSERT_GT(description, person);
    EXPECT_NE(display.pageText(size_t(description)).find("[Disk 7..."), std::string::npos)
        << display.pageText(size_t(description));
}

// Twelve drives, only Hard Drive 8 checked: the final warning shows that
// drive and what it is, and no other, with the count and the method; every
// screen on the way names the drive's image. A drive unchecked on the warning
// stays listed.
TEST_F(MainSequence, TheFinalWarningShowsTheDrivesItDestroysAndWhatTheyAre) {
    method("ONE.MET", "NAME=One pass of 11h\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 0, 0, 1, 0, 0));
    const std::string eighth = "eighth-hard-drive-with-a-name-too-long-for-its-row.img";
    std::string ini;
    for (int i = 0; i < 4; ++i) {
        image("f" + std::to_string(i) + ".img", 720, 'F');
        ini += "FLOPPY" + std::to_string(i) + "=f" + std::to_string(i) + ".img\n";
    }
    for (int i = 0; i < 8; ++i) {
        const std::string name = i == 7 ? eighth : "h" + std::to_string(i) + ".img";
        image(name, 256, 'H');
        ini += "HARD" + std::to_string(i) + "=" + name + "\n";
    }
    machineFile(ini);
    keys({kbTab, kbCtrlPgDn, kbAltV, kbEsc, kbSpace, kbTab, kbTab, kbTab});
    keys({kbSpace, kbSpace, kbAltS, kbAltX});

    EXPECT_EQ(domain(), 0);
    ASSERT_EQ(display.seen.size(), 12u);
    const std::string cut = "eighth-hard-drive-...ong-for-its-row.img";  // 40 columns
    // The drive selection: the first drive's details, then the eighth's.
    EXPECT_EQ(pageRowText(display.at(1), 5, 4, 75), "[ ]  Floppy Drive A             f0.img" + std::string(34, ' '));
    EXPECT_EQ(pageRowText(display.at(1), 10, 4, 20), "Image file f0.img");
    EXPECT_EQ(pageRowText(display.at(2), 9, 4, 75), "[ ]  Hard Drive 8 (Size: 0 MB)  " + cut);
    EXPECT_EQ(pageRowText(display.at(2), 10, 4, 75), "Image file " + eighth + std::string(7, ' '));
    EXPECT_EQ(pageRowText(display.at(2), 11, 4, 7), "in /");
    EXPECT_EQ(pageRowText(display.at(3), 5, 1, 80).find("Sector Viewer - Hard Drive 8 (Size: 0 MB) - eighth-hard"), 2u);

    // The final warning, as it opens: the one checked drive, current.
    const pc::TextPage& warning = display.at(8);
    ASSERT_NE(pageRowText(warning, 4).find("WARNING !!!"), std::string::npos);
    // One column narrower than the drive selection's.
    EXPECT_EQ(pageRowText(warning, 6, 4, 75), "[x]  Hard Drive 8 (Size: 0 MB)  eighth-hard-drive-...ng-for-its-row.img ");
    EXPECT_EQ(warning.at(4, 6).attr, 0x0F);
    for (int y = 7; y <= 9; ++y) EXPECT_EQ(pageRowText(warning, y, 4, 75), std::string(72, ' ')) << y;
    EXPECT_EQ(display.pageText(8).find("Floppy Drive"), std::string::npos);
    EXPECT_EQ(pageRowText(warning, 10, 4, 75), "Image file " + eighth + std::string(7, ' '));
    EXPECT_EQ(pageRowText(warning, 12, 3, 32), " 1 drive(s) will be destroyed ");
    EXPECT_EQ(pageRowText(warning, 13, 3, 40), " Sanitize method: One pass of 11h     ");
    // Space unchecks it; it stays listed, and the count follows.
    EXPECT_EQ(pageRowText(display.at(9), 6, 4, 34), "[ ]  Hard Drive 8 (Size: 0 MB) ");
    EXPECT_EQ(pageRowText(display.at(9), 12, 3, 32), " 0 drive(s) will be destroyed ");
    EXPECT_EQ(pageRowText(display.at(10), 12, 3, 32), " 1 drive(s) will be destroyed ");

    EXPECT_TRUE(holdsOnly(eighth, '\x11'));
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(holdsOnly("h" + std::to_string(i) + ".img", 'H')) << i;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(holdsOnly("f" + std::to_string(i) + ".img", 'F')) << i;
}

// More checked drives than the warning's four rows: the list scrolls over
// them, the first checked drive current; one unchecked there stays listed
// and is left alone by the run.
TEST_F(MainSequence, TheFinalWarningScrollsOverManyCheckedDrives) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 0, 0, 1, 1, 0));
    std::string ini;
    for (int i = 0; i < 7; ++i) {
        image("h" + std::to_string(i) + ".img", 256, 'H');
        ini += "HARD" + std::to_string(i) + "=h" + std::to_string(i) + ".img\n";
    }
    machineFile(ini);
    keys({kbTab});
    for (int i = 0; i < 6; ++i) keys({kbDown, kbSpace});  // hard drives 2 to 7
    keys({kbTab, kbTab, kbTab});
    keys({kbCtrlPgDn, kbSpace, kbAltS, kbAltX});

    EXPECT_EQ(domain(), 0);
    const int opened = pageWith("WARNING !!!");
    ASSERT_GE(opened, 0);
    const pc::TextPage& first = display.at(size_t(opened));
    for (int n = 2; n <= 5; ++n)
        EXPECT_EQ(pageRowText(first, 4 + n, 4, 41),
                  "[x]  Hard Drive " + std::to_string(n) + " (Size: 0 MB)  h" + std::to_string(n - 1) + ".img");
    EXPECT_EQ(first.at(4, 6).attr, 0x0F);
    EXPECT_EQ(first.at(4, 7).attr, 0xF0);
    EXPECT_EQ(pageRowText(first, 10, 4, 20), "Image file h1.img");
    EXPECT_EQ(pageRowText(first, 12, 3, 32), " 6 drive(s) will be destroyed ");
    const pc::TextPage& last = display.at(size_t(opened) + 2);  // Ctrl+PgDn, then Space
    EXPECT_EQ(pageRowText(last, 6, 4, 20), "[x]  Hard Drive 4");
    EXPECT_EQ(pageRowText(last, 9, 4, 20), "[ ]  Hard Drive 7");
    EXPECT_EQ(last.at(4, 9).attr, 0x0F);
    EXPECT_EQ(pageRowText(last, 10, 4, 20), "Image file h6.img");
    EXPECT_EQ(pageRowText(last, 12, 3, 32), " 5 drive(s) will be destroyed ");

    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(holdsOnly("h" + std::to_string(i) + ".img", i == 0 || i == 6 ? 'H' : '\x11')) << i;
}

TEST_F(MainSequence, TheDriveListShowsAtMostEightHardDrives) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    memoryDrives(1, std::vector<uint64_t>(9, 2048));
    keys({kbTab, kbCtrlPgDn, kbAltV, kbEsc, kbAltX});

    EXPECT_EQ(domain(), 0);
    EXPECT_EQ(drivesBox.range, 9);  // floppy drive A and hard drives 1 to 8
    ASSERT_EQ(display.seen.size(), 5u);
    EXPECT_EQ(pageRowText(display.at(2), 9, 4, 33), "[ ]  Hard Drive 8 (Size: 1 MB)");
    EXPECT_NE(display.pageText(3).find("Sector Viewer - Hard Drive 8 (Size: 1 MB)"), std::string::npos);
    EXPECT_EQ(pageWith("Hard Drive 9"), -1);
}

TEST_F(MainSequence, WithoutDrivesTheListIsEmptyAltVDoesNothingAndTheRunRefuses) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 0, 0, 1, 0, 0));
    machineFile("");
    keys({kbTab, kbAltV, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbEnter, kbAltX});

    EXPECT_EQ(domain(), 0);
    EXPECT_EQ(drivesBox.range, 0);
    ASSERT_EQ(display.seen.size(), 9u);
    EXPECT_TRUE(sameCells(display.at(2), display.at(1))) << "Alt+V opened something";
    EXPECT_EQ(pageRowText(display.at(1), 5, 3, 76), std::string(74, ' '));
    EXPECT_NE(display.pageText(3).find(" 0 drive(s) selected to be sanitized"), std::string::npos);
    EXPECT_NE(display.pageText(7).find("You must select at least one drive to"), std::string::npos);
    EXPECT_NE(display.pageText(8).find("WARNING !!!"), std::string::npos);
}
