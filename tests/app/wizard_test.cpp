// The main sequence on the headless display: start-up, the whole road over
// image drives, every branch back into the wizard, the completion screens,
// unattended running, the orderly end, the start-up failures and the break
// key.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "app/wizard_fixture.h"
#include "disk/int13ext.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "support/tempdir.h"
#include "ui/oostui.h"
#include "ui/tools.h"

namespace fs = std::filesystem;

namespace {

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string plain(std::string text) {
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
        for (TSCheckListBox* list : {static_cast<TSCheckListBox*>(&drivesBox),
                                     static_cast<TSCheckListBox*>(&methodsBox),
                                     static_cast<TSCheckListBox*>(&optionsBox)})
            list->setrange(0);
        drivesBox.fShowCount = 0;
        drivesBox.move(4, 6, 76, 10);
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
    std::vector<std::string> reports() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(logs())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string reportText(const std::string& name) const {
        return plain(readFile(logs() / name));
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
    display.onWait = [&] {
        aligned = aligned && HD_sector_data && HD_verify_data &&
                  reinterpret_cast<uintptr_t>(HD_sector_data) % 4096 == 0 &&
                  reinterpret_cast<uintptr_t>(HD_verify_data) % 4096 == 0;
    };

    EXPECT_EQ(domain(), 0);
    EXPECT_EQ(display.keysLeft(), 0u);
    EXPECT_TRUE(aligned);
    EXPECT_EQ(HD_sector_data, nullptr);  // freed at the end

    EXPECT_TRUE(holdsOnly("a.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("d.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("c.img", 'C')) << "an unchecked drive was touched";

    ASSERT_EQ(reports(), std::vector<std::string>{"1.LOG"});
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
    const int methods = pageWith("Select a Sanitize Method", error + 1);
    ASSERT_GT(methods, error);
    const int options = pageWith("Sanitizing Options", methods);
    ASSERT_GT(options, methods);
    EXPECT_GT(pageWith("WARNING !!!", options), options);

    EXPECT_TRUE(holdsOnly("c.img", '\x11'));
    // The failed attempt's report was closed empty; the next attempt has its own.
    ASSERT_EQ(reports(), (std::vector<std::string>{"1.LOG", "2.LOG"}));
    EXPECT_EQ(reportText("1.LOG"), "");
    EXPECT_NE(reportText("2.LOG").find("SANITIZE METHOD:\nGood (1 passes)"), std::string::npos);
    EXPECT_FALSE(log_isopen());
}

TEST_F(MainSequence, NoDriveCheckedReturnsToTheFinalWarningEachAttemptWithItsOwnReport) {
    method("ONE.MET", "NAME=One\r\nHEXA= 11\r\n");
    settings(settingsText(0, 0, 0, 1, 0, 1, 0, 0));
    image("c.img", 256, 'C');
    machineFile("HARD0=c.img\n");
    std::vector<bool> openAtWarning;
    display.onWait = [&] {
        if (rowText(5).find("WARNING !!!") != std::string::npos) openAtWarning.push_back(log_isopen());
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
    ASSERT_EQ(reports(), (std::vector<std::string>{"1.LOG", "2.LOG", "3.LOG"}));
    EXPECT_EQ(reportText("1.LOG"), "");
    EXPECT_EQ(reportText("2.LOG"), "");
    EXPECT_EQ(countOf(reportText("3.LOG"), "SANITIZE COMPLETED"), 1u);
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
    // Without the report option there is no Alt+L button.
    EXPECT_EQ(display.pageText(size_t(done)).find("Alt+L"), std::string::npos);
    const int again = pageWith("Available physical drives", done);
    ASSERT_GT(again, done);
    const std::string page = display.pageText(size_t(again));
    EXPECT_NE(page.find("[ ]  Hard Drive 1"), std::string::npos);
    EXPECT_NE(page.find(" 0 drive(s) selected to be sanitized"), std::string::npos);
    EXPECT_TRUE(holdsOnly("c.img", '\x11'));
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
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 600;
    setrlimit(RLIMIT_FSIZE, &small);
    const int16_t result = domain();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);

    EXPECT_EQ(result, 0);
    const int done = pageWith("Sanitize Completed.");
    ASSERT_GE(done, 0);
    EXPECT_NE(display.pageText(size_t(done)).find("The report is INCOMPLETE"), std::string::npos);
    EXPECT_NE(display.pageText(size_t(done)).find("Press Alt+L"), std::string::npos);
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
