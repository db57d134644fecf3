// The sanitizer end to end: the real built dorvel in a pseudo-terminal, in a
// directory of its own with a machine.ini of image files; and the demo
// command, as far as its intro screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "check/quellor_check.h"
#include "log/json.h"
#include "pty_session.h"
#include "support/tempdir.h"
#include "support/report.h"

namespace fs = std::filesystem;

namespace {

const std::string kTab = "\t", kSpace = " ", kDown = "\x1b[B", kEnter = "\r";
const std::string kAltS = "\x1bs", kAltX = "\x1bx";
const std::string kShiftTab = "\x1b[Z";  // the terminal's back-tab

// The program copied into a directory of its own, with one method, an empty
// LOGS, sanit.ini, three image drives and their machine.ini: floppy drive A
// (1.44 MB of 'A'), hard drives 1 and 2 (1 MiB of 'C' and of 'D').
class DorvelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(DORVEL_PROGRAM, dir.path() / "dorvel");
        fs::create_directory(dir.path() / "METHODS");
        fs::create_directory(dir.path() / "LOGS");
        dir.write("METHODS/TWO.MET", "NAME=Two passes\r\nHEXA= 55\r\nHEXA= AA\r\n");
        dir.write("sanit.ini",
                  "VERIFY=1\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=1\r\n"
                  "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
        dir.write("a.img", std::string(1474560, 'A'));
        dir.write("c.img", std::string(1 << 20, 'C'));
        dir.write("d.img", std::string(1 << 20, 'D'));
        dir.write("machine.ini", "FLOPPY0=a.img\nHARD0=c.img\nHARD1=d.img\nLPT1=printer.txt\n");
    }

    bool start(PtySession& s) {
        return s.start({(dir.path() / "dorvel").string()}, "xterm-256color", dir.path().string()) &&
               s.waitForText("Norvik Quellor Ostrel Version 1.0");
    }
    // Sends keys and waits until the screen shows text.
    static bool keysThen(PtySession& s, const std::string& keys, const std::string& text,
                         int timeoutMs = 10000) {
        s.send(keys);
        return s.waitForText(text, timeoutMs);
    }
    // sanit.ini: the report without its Department of Defense style part,
    // no verification, interrupting allowed.
    void plainReportWithoutVerifying() const {
        dir.write("sanit.ini",
                  "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
                  "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
    }
    // Sends the running program sig; it must end by that signal and give the
    // terminal back.
    static void endBySignal(PtySession& s, int sig) {
        ASSERT_EQ(kill(s.pid(), sig), 0);
        const int status = s.waitExit();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        expectTerminalRestored(s);
    }
    // Starts the program and walks the wizard to its final warning: `marks`
    // typed on the drive list (its count line then says `selected`), the
    // first method and the options as they are.
    void walkToFinalWarning(PtySession& s, const std::string& marks, int selected) {
        ASSERT_TRUE(start(s)) << s.output();
        ASSERT_TRUE(keysThen(s, kTab, "Available physical drives connected to your computer"));
        ASSERT_TRUE(keysThen(s, marks, " " + std::to_string(selected) + " drive(s) selected to be sanitized"));
        ASSERT_TRUE(keysThen(s, kTab, "Select a Sanitize Method"));
        ASSERT_TRUE(keysThen(s, kTab, "Sanitizing Options"));
        ASSERT_TRUE(keysThen(s, kTab, "WARNING !!!"));
    }
    // Checks the first two drives and runs up to the completion screen of
    // the first.
    void runFirstOfTwoDrives(PtySession& s) {
        ASSERT_NO_FATAL_FAILURE(walkToFinalWarning(s, kSpace + kDown + kSpace, 2));
        ASSERT_TRUE(keysThen(s, kAltS, "Press Tab to continue with the next drive", 60000));
    }
    // Certificate n.json says that the run was cut off (by `signalName`,
    // when not null) and holds `drives` drives, each cut off with its count
    // of sectors NOT sanitized not known; no record is left beside it, and
    // the checker finds it sound with its report.
    void expectCutOffCertificate(int n, const char* signalName, size_t drives) const {
        const std::string json = "LOGS/" + std::to_string(n) + ".json";
        cert::Json file;
        std::string why;
        ASSERT_TRUE(cert::parseJson(dir.read(json), file, why)) << why;
        const cert::Json* c = file.member("certificate");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->member("state")->string, "cut off");
        if (signalName) {
            EXPECT_EQ(c->member("cut_off_by")->string, signalName);
        }
        const cert::Json* list = c->member("drives");
        ASSERT_EQ(list->items.size(), drives) << dir.read(json);
        for (size_t i = 0; i < drives; ++i) {
            const cert::Json& d = list->items[i];
            EXPECT_EQ(d.member("name")->string, "Hard Drive " + std::to_string(i + 1) + " (Size: 1 MB)");
            EXPECT_EQ(d.member("ended")->string, "cut off") << i;
            EXPECT_EQ(d.member("not_sanitized")->member("count")->kind, cert::Json::Kind::null) << i;
        }
        for (const auto& e : fs::directory_iterator(dir.path() / "LOGS"))
            EXPECT_EQ(e.path().filename().string().find(".PRT"), std::string::npos) << e.path();
        cert::CheckedCertificate found;
        FILE* out = std::tmpfile();
        EXPECT_EQ(cert::checkCertificate((dir.path() / json).string(), "", found, out), cert::kCheckSound);
        std::rewind(out);
        char told[4096] = "";
        told[std::fread(told, 1, sizeof told - 1, out)] = 0;
        std::fclose(out);
        EXPECT_NE(std::string(told).find("Verdict: SOUND"), std::string::npos) << told;
    }
    bool holdsOnly(const std::string& name, char value) const {
        const std::string bytes = dir.read(name);
        return !bytes.empty() && bytes.find_first_not_of(value) == std::string::npos;
    }

    TempDir dir;
};

}  // namespace

TEST_F(DorvelEndToEnd, WholeRoadByKeysThenTheImagesAndTheReport) {
    PtySession s;
    ASSERT_TRUE(start(s)) << s.output();
    ASSERT_TRUE(keysThen(s, kTab, "Available physical drives connected to your computer"));
    s.send(kSpace + kDown + kDown);
    ASSERT_TRUE(keysThen(s, kSpace, " 2 drive(s) selected to be sanitized"));
    ASSERT_TRUE(keysThen(s, kTab, "Select a Sanitize Method"));
    ASSERT_TRUE(keysThen(s, kTab, "Sanitizing Options"));
    ASSERT_TRUE(keysThen(s, kTab, "Enter the name of the person responsible"));
    ASSERT_TRUE(keysThen(s, "Ann" + kEnter, "Enter a description or ID"));
    ASSERT_TRUE(keysThen(s, "Disk set 7" + kEnter, "WARNING !!!"));
    ASSERT_TRUE(keysThen(s, kAltS, "Press Tab to continue with the next drive", 60000));
    ASSERT_TRUE(keysThen(s, kTab, "Press Tab to run the Sanitizer on another drive(s)", 60000));
    EXPECT_TRUE(s.waitForText("Sanitize Completed."));
    s.send(kAltX);
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectTerminalRestored(s);

    EXPECT_TRUE(holdsOnly("a.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("d.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("c.img", 'C')) << "an unchecked drive was touched";
    std::string report = dir.read("LOGS/1.LOG");
    report.erase(std::remove(report.begin(), report.end(), '\r'), report.end());
    EXPECT_EQ(countOf(report, "**  SANITIZE LOG FILE"), 1u);
    EXPECT_NE(report.find("PERSON RESPONSIBLE WITH SANITIZING:\nAnn\n"), std::string::npos);
    // Each drive's name, then what it is: here its image file.
    EXPECT_NE(report.find("SANITIZING MEDIA:\nFloppy Drive A\nImage file " +
                          (dir.path() / "a.img").string() + "\nSides: 2 "),
              std::string::npos);
    EXPECT_NE(report.find("SANITIZING MEDIA:\nHard Drive 2 (Size: 1 MB)\nImage file " +
                          (dir.path() / "d.img").string() + "\nSides: "),
              std::string::npos);
    EXPECT_EQ(countOf(report, "VERIFYING SANITIZE PASS"), 4u);
    EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 2u);
    EXPECT_EQ(report.find("Error"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "LOGS" / "2.LOG"));
}

// Shift+Tab goes back one screen at a time, from the final warning to the
// drive list, every choice kept (the method list on the checked method);
// on the drive list it does nothing. The run then takes the choices as
// they were, changed on the way.
TEST_F(DorvelEndToEnd, ShiftTabGoesBackThroughTheWizardKeepingEveryChoice) {
    plainReportWithoutVerifying();
    dir.write("METHODS/ONE.MET", "NAME=One pass\r\nHEXA= 11\r\n");
    PtySession s;
    ASSERT_TRUE(start(s)) << s.output();
    ASSERT_TRUE(keysThen(s, kTab, "Available physical drives connected to your computer"));
    ASSERT_TRUE(keysThen(s, kSpace, " 1 drive(s) selected to be sanitized"));
    ASSERT_TRUE(keysThen(s, kTab, "Select a Sanitize Method"));
    ASSERT_TRUE(keysThen(s, kDown + kSpace, "(*)  Two passes"));
    ASSERT_TRUE(keysThen(s, kTab, "Sanitizing Options"));
    ASSERT_TRUE(keysThen(s, kSpace, "[x]  Verify sanitizing"));
    ASSERT_TRUE(keysThen(s, kTab, "WARNING !!!"));

    ASSERT_TRUE(keysThen(s, kShiftTab, "Sanitizing Options"));
    EXPECT_TRUE(s.waitForText("[x]  Verify sanitizing"));
    ASSERT_TRUE(keysThen(s, kShiftTab, "Select a Sanitize Method"));
    EXPECT_TRUE(s.waitForText("( )  One pass"));
    EXPECT_TRUE(s.waitForText("(*)  Two passes"));
    // The checked method is the current line: its row in the list's colour
    // of the current line, the other not.
    int checkedRow = 0, otherRow = 0;
    for (int y = 1; y <= 25; ++y) {
        if (s.rowText(y).find("(*)  Two passes") != std::string::npos) checkedRow = y;
        if (s.rowText(y).find("( )  One pass") != std::string::npos) otherRow = y;
    }
    ASSERT_GT(checkedRow, 0);
    ASSERT_GT(otherRow, 0);
    const size_t x = s.rowText(checkedRow).find("(*)") + 1;
    VTermScreenCell checked = s.cell(int(x), checkedRow), other = s.cell(int(x), otherRow);
    EXPECT_FALSE(vterm_color_is_equal(&checked.bg, &other.bg));
    ASSERT_TRUE(keysThen(s, kShiftTab, "Available physical drives connected to your computer"));
    EXPECT_TRUE(s.waitForText(" 1 drive(s) selected to be sanitized"));
    EXPECT_TRUE(s.waitForText("[x]  Floppy Drive A"));
    s.send(kShiftTab);  // nothing before the drive list
    s.pump(300);
    EXPECT_TRUE(s.waitForText("Available physical drives connected to your computer"));

    ASSERT_TRUE(keysThen(s, kDown + kSpace, " 2 drive(s) selected to be sanitized"));
    ASSERT_TRUE(keysThen(s, kTab, "Select a Sanitize Method"));
    ASSERT_TRUE(keysThen(s, kTab, "Sanitizing Options"));
    ASSERT_TRUE(keysThen(s, kTab, "WARNING !!!"));
    ASSERT_TRUE(keysThen(s, kAltS, "Press Tab to continue with the next drive", 60000));
    ASSERT_TRUE(keysThen(s, kTab, "Press Tab to run the Sanitizer on another drive(s)", 60000));
    s.send(kAltX);
    EXPECT_EQ(s.waitExit(), 0);
    expectTerminalRestored(s);

    EXPECT_TRUE(holdsOnly("a.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("c.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("d.img", 'D'));
    std::string report = dir.read("LOGS/1.LOG");
    report.erase(std::remove(report.begin(), report.end(), '\r'), report.end());
    EXPECT_NE(report.find("SANITIZE METHOD:\nTwo passes (2 passes)"), std::string::npos) << report;
    EXPECT_EQ(countOf(report, "VERIFYING SANITIZE PASS"), 4u);
    EXPECT_FALSE(fs::exists(dir.path() / "LOGS" / "2.LOG"));
}

// Ended by a signal in the middle of a drive (the error dialog of a write
// fault waits for the operator), the program closes the report with a line
// saying so, gives the terminal back and ends by that signal.
TEST_F(DorvelEndToEnd, ASignalInTheMiddleOfARunClosesTheReportAndTheTerminal) {
    plainReportWithoutVerifying();
    dir.write("machine.ini", "HARD0=c.img\nHARD0FAULTS=W:100\n");
    const struct {
        int sig;
        const char* name;
    } cases[] = {{SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession s;
        ASSERT_NO_FATAL_FAILURE(walkToFinalWarning(s, kSpace, 1));
        ASSERT_TRUE(keysThen(s, kAltS, "Disk Error on Hard Drive 1", 60000));
        ASSERT_NO_FATAL_FAILURE(endBySignal(s, c.sig));

        const std::string report = dir.read("LOGS/" + std::to_string(++n) + ".LOG");
        EXPECT_NE(report.find("SANITIZING MEDIA:\r\nHard Drive 1"), std::string::npos);
        EXPECT_NE(report.find("PERFORMING SANITIZE PASS 1 OUT OF 2\r\n"), std::string::npos);
        const std::string cut = "\r\nSANITIZING CUT OFF at ";
        const size_t at = report.rfind(cut);
        ASSERT_NE(at, std::string::npos) << report;
        // "HH:MM:SS (UTC): ...", then the last line, the drive's count (no
        // flush has confirmed a write yet), then the row of stars.
        const std::string tail = report.substr(at + cut.size() + 8);
        EXPECT_EQ(tail, std::string(" (UTC): the program was ended by ") + c.name +
                            "\r\nThe run was not finished: sanitizing this drive is incomplete.\r\n"
                            "2,048 sectors NOT sanitized.\r\n" +
                            std::string(79, '*') + "\r\n");
        EXPECT_EQ(report.find("SANITIZE COMPLETED"), std::string::npos);

        // The certificate, made in the signal handler, says so, is signed
        // and has the digest of the report with its cut-off line.
        const std::string json = "LOGS/" + std::to_string(n) + ".json";
        const std::string certificate = dir.read(json);
        EXPECT_NE(certificate.find("\"state\":\"cut off\""), std::string::npos) << certificate;
        EXPECT_NE(certificate.find(std::string("\"cut_off_by\":\"") + c.name + "\""), std::string::npos);
        EXPECT_NE(certificate.find("\"ended\":\"cut off\""), std::string::npos);
        cert::CheckedCertificate found;
        FILE* out = std::fopen("/dev/null", "w");
        EXPECT_EQ(cert::checkCertificate((dir.path() / json).string(), "", found, out), cert::kCheckSound);
        std::fclose(out);
    }
}

// Ended by a signal on the completion screen of the first of two drives,
// where the report is closed until the next drive, the report still ends
// with the cut-off line, saying that the drive to follow was not sanitized;
// that drive is untouched. The line goes to the report itself, also when its
// name in LOGS has been given to a link meanwhile.
TEST_F(DorvelEndToEnd, ASignalBetweenTwoDrivesOfARunStillEndsTheReport) {
    plainReportWithoutVerifying();
    dir.write("machine.ini", "HARD0=c.img\nHARD1=d.img\n");
    const struct {
        int sig;
        const char* name;
        bool linkPlanted;
    } cases[] = {{SIGHUP, "SIGHUP", false}, {SIGTERM, "SIGTERM", false}, {SIGTERM, "SIGTERM", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.linkPlanted ? ", a link planted" : ""));
        PtySession s;
        ASSERT_NO_FATAL_FAILURE(runFirstOfTwoDrives(s));
        std::string name = "LOGS/" + std::to_string(++n) + ".LOG";
        if (c.linkPlanted) {
            dir.write("victim", "victim");
            fs::rename(dir.path() / name, dir.path() / "LOGS/moved");
            fs::create_symlink(dir.path() / "victim", dir.path() / name);
        }
        ASSERT_NO_FATAL_FAILURE(endBySignal(s, c.sig));

        EXPECT_TRUE(holdsOnly("d.img", 'D')) << "the second drive was touched";
        if (c.linkPlanted) {
            EXPECT_EQ(dir.read("victim"), "victim");
            name = "LOGS/moved";
        }
        const std::string report = dir.read(name);
        EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 1u);
        EXPECT_EQ(report.find("Hard Drive 2"), std::string::npos);
        const std::string cut = std::string(79, '*') + "\r\n\r\nSANITIZING CUT OFF at ";
        const size_t at = report.rfind(cut);
        ASSERT_NE(at, std::string::npos) << report;
        const std::string tail = report.substr(at + cut.size() + 8);
        EXPECT_EQ(tail, std::string(" (UTC): the program was ended by ") + c.name +
                            "\r\nThe run was not finished: the drives that were to follow were "
                            "not sanitized.\r\n" +
                            std::string(79, '*') + "\r\n");
    }
}

// Alt+A through the real program: the run screen's row per drive, the dialog
// of drive 2's failed sector, naming it, answered while the others finish,
// the completion list, the report with the three sections in drive order.
TEST_F(DorvelEndToEnd, AllDrivesAtOnceFromTheFinalWarningToTheReport) {
    plainReportWithoutVerifying();
    dir.write("e.img", std::string(1 << 20, 'E'));
    dir.write("machine.ini", "HARD0=c.img\nHARD1=d.img\nHARD1FAULTS=W:100\nHARD2=e.img\n");
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(walkToFinalWarning(s, kSpace + kDown + kSpace + kDown + kSpace, 3));
    ASSERT_TRUE(s.waitForText("Press Alt+A to sanitize all drives at the same time", 10000));  // drawn after the title
    const std::string dialog = "Disk Error on Hard Drive 2", ended = "All drives have ended.";
    ASSERT_TRUE(keysThen(s, "\x1b" "a", dialog, 60000));
    // Ignore on each dialog, only while one is shown (one per writing pass
    // of the method's two: the next may follow at once, with nothing between
    // to see, so the report counts them).
    for (int answered = 0; answered < 4; ++answered) {
        ASSERT_TRUE(s.waitFor([&] { return s.screenContains(dialog) || s.screenContains(ended); }, 60000))
            << "neither a dialog nor the end came";
        if (s.screenContains(ended)) break;
        s.send("\x1b[C\x1b[C\r");
        s.waitFor([&] { return !s.screenContains(dialog) || s.screenContains(ended); }, 5000);
    }
    // The list is drawn row by row after its title: wait for the whole of it.
    // Each drive's name whole, with its size; the file's name has no room.
    const std::vector<std::string> rows = {
        "Hard Drive 1 (Size: 1 MB)    Completed         All 2,048 sectors sanitized.",
        "Hard Drive 2 (Size: 1 MB)    Completed         1 sector NOT sanitized.",
        "Hard Drive 3 (Size: 1 MB)    Completed         All 2,048 sectors sanitized."};
    s.waitFor([&] {
        return std::all_of(rows.begin(), rows.end(), [&](const std::string& r) { return s.screenContains(r); });
    }, 60000);
    for (const std::string& row : rows) EXPECT_TRUE(s.screenContains(row)) << row;
    s.send(kAltX);
    EXPECT_EQ(s.waitExit(), 0);
    expectTerminalRestored(s);

    EXPECT_TRUE(holdsOnly("c.img", '\xAA'));
    EXPECT_TRUE(holdsOnly("e.img", '\xAA'));
    const std::string report = dir.read("LOGS/1.LOG");
    const size_t one = report.find("SANITIZING MEDIA:\r\nHard Drive 1");
    const size_t two = report.find("SANITIZING MEDIA:\r\nHard Drive 2");
    const size_t three = report.find("SANITIZING MEDIA:\r\nHard Drive 3");
    ASSERT_NE(three, std::string::npos) << report;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_EQ(countOf(report.substr(two, three - two), "Decision: IGNORE"), 2u);
    EXPECT_EQ(countOf(report, "Decision:"), 2u);
    EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 3u);
    EXPECT_FALSE(fs::exists(dir.path() / "LOGS/1-2.PRT"));
}

// On the run screen Down makes drive 2 current, Alt+P pauses it alone (its
// pause screen names it), and Alt+X there with Yes on the confirmation
// gives it up as aborted by the user, while drives 1 and 3 complete.
TEST_F(DorvelEndToEnd, AllDrivesAtOnceThePauseAndAbortKeysActOnTheCurrentDrive) {
    plainReportWithoutVerifying();
    dir.write("e.img", std::string(1 << 20, 'E'));
    // Drive 2 large enough to be still at work when the keys come, however
    // fast the machine: its keys wait for nothing but the run screen.
    fs::resize_file(dir.path() / "d.img", uint64_t(4) << 30);
    dir.write("machine.ini", "HARD0=c.img\nHARD1=d.img\nHARD2=e.img\n");
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(walkToFinalWarning(s, kSpace + kDown + kSpace + kDown + kSpace, 3));
    ASSERT_TRUE(keysThen(s, "\x1b" "a", "Sanitizing all drives at the same time", 60000));
    ASSERT_TRUE(keysThen(s, kDown + "\x1bp", "Sanitizing Hard Drive 2", 20000));
    EXPECT_TRUE(s.waitForText("PAUSED"));
    ASSERT_TRUE(keysThen(s, kAltX, "Do you really want to abort?"));
    ASSERT_TRUE(keysThen(s, "\x1b[D" + kEnter, "All drives have ended.", 60000));
    // Each drive's name whole, with its size; how it ended beside it, or on
    // the row below when the aborted drive's count leaves no room beside.
    const auto endedAs = [&](const std::string& name, const std::string& ending) {
        for (int y = 1; y < 25; ++y)
            if (s.rowText(y).find(name) != std::string::npos)
                return s.rowText(y).find(ending) != std::string::npos ||
                       s.rowText(y + 1).find("  " + ending) != std::string::npos;
        return false;
    };
    // The list is drawn row by row after its title: wait for the whole of it.
    s.waitFor([&] {
        return endedAs("Hard Drive 1 (Size: 1 MB)", "Completed") &&
               endedAs("Hard Drive 2 (Size: 4294 MB)", "Aborted by user") &&
               endedAs("Hard Drive 3 (Size: 1 MB)", "Completed");
    });
    EXPECT_TRUE(endedAs("Hard Drive 1 (Size: 1 MB)", "Completed"));
    EXPECT_TRUE(endedAs("Hard Drive 2 (Size: 4294 MB)", "Aborted by user"));
    EXPECT_TRUE(endedAs("Hard Drive 3 (Size: 1 MB)", "Completed"));
    s.send(kAltX);
    EXPECT_EQ(s.waitExit(), 0);

    const std::string report = dir.read("LOGS/1.LOG");
    const size_t two = report.find("SANITIZING MEDIA:\r\nHard Drive 2");
    const size_t three = report.find("SANITIZING MEDIA:\r\nHard Drive 3");
    ASSERT_NE(three, std::string::npos) << report;
    EXPECT_NE(report.substr(two, three - two).find("\r\nSANITIZING ABORTED BY USER"), std::string::npos);
    EXPECT_EQ(countOf(report, "SANITIZE COMPLETED"), 2u);
}

// All three drives at once, each held at its first failed sector: a signal
// to the program ends every drive's section with the cut-off line, joined
// into the report in drive order, the certificate cut off by that signal
// with every drive's record, and gives the terminal back. A run killed
// outright leaves its sections and records in side files, which the next
// start joins, each section closed with a line saying the drive was cut
// off, the certificate signed again over the report as it then is.
TEST_F(DorvelEndToEnd, ACutOffRunOfAllDrivesAtOnceClosesEverySection) {
    plainReportWithoutVerifying();
    dir.write("e.img", std::string(1 << 20, 'E'));
    dir.write("machine.ini", "HARD0=c.img\nHARD0FAULTS=W:100\nHARD1=d.img\nHARD1FAULTS=W:200\n"
                             "HARD2=e.img\nHARD2FAULTS=W:300\n");
    const std::string kAltA = "\x1b" "a";
    const auto sidesLeft = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path() / "LOGS"))
            n += e.path().extension() == ".PRT";
        return n;
    };
    // Each drive has written the heading of its pass and waits for its
    // decision.
    const auto allWaiting = [&](PtySession& s) {
        return s.waitFor([&] {
            int headed = 0;
            for (const auto& e : fs::directory_iterator(dir.path() / "LOGS"))
                if (e.path().extension() == ".PRT")
                    headed += countOf(dir.read("LOGS/" + e.path().filename().string()),
                                      "PERFORMING SANITIZE PASS 1 OUT OF") == 1;
            return headed == 3;
        }, 20000);
    };
    int n = 0;
    for (const auto& [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        PtySession s;
        ASSERT_NO_FATAL_FAILURE(walkToFinalWarning(s, kSpace + kDown + kSpace + kDown + kSpace, 3));
        ASSERT_TRUE(keysThen(s, kAltA, "Disk Error on Hard Drive", 60000));
        ASSERT_TRUE(allWaiting(s));
        s.pump(300);
        ASSERT_NO_FATAL_FAILURE(endBySignal(s, sig));
        EXPECT_EQ(sidesLeft(), 0);
        const std::string report = dir.read("LOGS/" + std::to_string(++n) + ".LOG");
        const size_t one = report.find("SANITIZING MEDIA:\r\nHard Drive 1");
        const size_t two = report.find("SANITIZING MEDIA:\r\nHard Drive 2");
        const size_t three = report.find("SANITIZING MEDIA:\r\nHard Drive 3");
        ASSERT_NE(three, std::string::npos) << report;
        EXPECT_LT(one, two);
        EXPECT_LT(two, three);
        const std::string line = std::string(" (UTC): the program was ended by ") + name +
                                 "\r\nThe run was not finished: sanitizing this drive is incomplete.\r\n"
                                 "2,048 sectors NOT sanitized.\r\n" +
                                 std::string(79, '*') + "\r\n";
        EXPECT_EQ(countOf(report, line), 3u) << report;
        for (size_t at : {two, three}) EXPECT_NE(report.rfind(line, at), std::string::npos);
        EXPECT_EQ(report.find("SANITIZE COMPLETED"), std::string::npos);
        // The certificate says the run was cut off by the signal, with
        // every drive's record joined, cut off; their files are gone.
        ASSERT_NO_FATAL_FAILURE(expectCutOffCertificate(n, name, 3));
        EXPECT_EQ(report.find("The certificate's record of drive"), std::string::npos) << report;
    }

    PtySession killed;
    ASSERT_NO_FATAL_FAILURE(walkToFinalWarning(killed, kSpace + kDown + kSpace + kDown + kSpace, 3));
    ASSERT_TRUE(keysThen(killed, kAltA, "Disk Error on Hard Drive", 60000));
    ASSERT_TRUE(allWaiting(killed));
    ASSERT_EQ(kill(-killed.pid(), SIGKILL), 0);
    killed.waitExit();
    ASSERT_TRUE(killed.waitFor([&] { return sidesLeft() == 3; }, 5000));
    const std::string before = dir.read("LOGS/3.LOG");
    EXPECT_EQ(before.find("SANITIZING MEDIA:"), std::string::npos) << "only the header";
    EXPECT_NE(dir.read("LOGS/3.json").find("\"state\":\"in progress\""), std::string::npos);
    for (int k = 1; k <= 3; ++k) EXPECT_TRUE(fs::exists(dir.path() / ("LOGS/3-" + std::to_string(k) + ".PRT.json")));
    // The drives' processes, killed too, let go of LOGS as they end; then
    // this test holds it, as another program's run does. While a run holds
    // it, a start joins nothing, removes nothing, and says why.
    const int logs = ::open((dir.path() / "LOGS").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(logs, 0);
    ASSERT_TRUE(killed.waitFor([&] { return ::flock(logs, LOCK_SH | LOCK_NB) == 0; }, 5000));
    dir.write("LOGS/.4.json.new", "{");
    PtySession during;
    ASSERT_TRUE(start(during));
    EXPECT_TRUE(during.waitForText("NOTE: A run of the sanitizer is going on with the same LOGS"));
    during.send(kAltX);
    during.waitExit();
    EXPECT_EQ(sidesLeft(), 3);
    EXPECT_EQ(dir.read("LOGS/3.LOG"), before);
    EXPECT_TRUE(fs::exists(dir.path() / "LOGS/.4.json.new"));
    ::close(logs);

    PtySession next;
    ASSERT_TRUE(start(next));
    EXPECT_EQ(sidesLeft(), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "LOGS/.4.json.new"));
    EXPECT_TRUE(next.waitForText("NOTE: A run that was cut off left the sections of 3 drive(s) in LOGS:"));
    EXPECT_TRUE(next.screenContains("they are now joined into its report, in drive order."));
    EXPECT_FALSE(next.screenContains("NOTE: A run of the sanitizer"));
    next.send(kAltX);
    next.waitExit();
    const std::string report = dir.read("LOGS/3.LOG");
    EXPECT_EQ(report.substr(0, before.size()), before);
    EXPECT_EQ(countOf(report, "The section that follows was joined at the next start of the program"), 3u);
    EXPECT_EQ(countOf(report, "SANITIZING CUT OFF: the program ended before this drive was done (found at "
                              "the next start).\r\nThe run was not finished: sanitizing this drive is "
                              "incomplete.\r\n" + std::string(79, '*') + "\r\n"),
              3u)
        << report;
    EXPECT_LT(report.find("Hard Drive 1"), report.find("Hard Drive 2"));
    EXPECT_LT(report.find("Hard Drive 2"), report.find("Hard Drive 3"));
    // The drives' records joined into the certificate, which is signed
    // again over the report as it now is: sound, the run and every drive
    // cut off.
    ASSERT_NO_FATAL_FAILURE(expectCutOffCertificate(3, "not known (found at the next start)", 3));
    EXPECT_EQ(report.find("The certificate's record of drive"), std::string::npos) << report;
}

// Printing the report from its viewer between the drives of a run: the
// command's messages on the program's own blank screen, then a key; nothing
// of it on the terminal once the program has ended, and the run goes on.
TEST_F(DorvelEndToEnd, PrintingRunsOnTheProgramsOwnScreenAndLeavesNothingOnTheTerminal) {
    plainReportWithoutVerifying();
    dir.write("machine.ini", "HARD0=c.img\nHARD1=d.img\nLPT1=printer.txt\n");
    PtySession s;
    ASSERT_NO_FATAL_FAILURE(runFirstOfTwoDrives(s));
    ASSERT_TRUE(keysThen(s, "\x1bl", "Log File Saved As")) << s.output();
    ASSERT_TRUE(keysThen(s, "\x1bp", "Press any key to continue . . .")) << s.output();
    EXPECT_TRUE(s.altScreen()) << "on the program's own screen";
    EXPECT_TRUE(s.screenContains("1 file(s) copied"));
    EXPECT_FALSE(s.screenContains("SANITIZING MEDIA")) << "no line of the report on it";
    ASSERT_TRUE(keysThen(s, kSpace, "Log File Saved As"));
    ASSERT_TRUE(keysThen(s, "\x1b", "Press Tab to continue with the next drive"));
    ASSERT_TRUE(keysThen(s, kTab, "Press Tab to run the Sanitizer on another drive(s)", 60000));
    s.send(kAltX);
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectTerminalRestored(s);
    for (int y = 1; y <= 25; ++y) {
        EXPECT_EQ(s.rowText(y).find("file(s) copied"), std::string::npos) << s.rowText(y);
        EXPECT_EQ(s.rowText(y).find("Press any key"), std::string::npos) << s.rowText(y);
    }
    const std::string printed = dir.read("printer.txt");
    EXPECT_EQ(countOf(printed, "SANITIZE COMPLETED"), 1u) << "drive 1's section, as it stood";
    EXPECT_EQ(countOf(dir.read("LOGS/1.LOG"), "SANITIZE COMPLETED"), 2u);
    EXPECT_TRUE(holdsOnly("d.img", '\x55') || holdsOnly("d.img", '\xAA'));
}

// Two programs started at once in one directory: one of them runs, the
// other ends saying that an image is in use by another program.
TEST_F(DorvelEndToEnd, OfTwoProgramsStartedAtOnceInOneDirectoryOneRuns) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        PtySession first, second;
        ASSERT_TRUE(first.start({(dir.path() / "dorvel").string()}, "xterm-256color", dir.path().string()));
        ASSERT_TRUE(second.start({(dir.path() / "dorvel").string()}, "xterm-256color", dir.path().string()));
        const auto runs = [](PtySession& s) { return s.screenContains("Norvik Quellor Ostrel Version 1.0"); };
        const auto refused = [](PtySession& s) {
            return s.output().find("the image is in use by another program") != std::string::npos;
        };
        ASSERT_TRUE(first.waitFor([&] {
            second.pump(0);
            return (runs(first) || refused(first)) && (runs(second) || refused(second));
        }, 20000)) << first.output() << second.output();
        EXPECT_NE(runs(first), runs(second)) << first.output() << second.output();
        PtySession& running = runs(first) ? first : second;
        PtySession& ended = runs(first) ? second : first;
        EXPECT_TRUE(refused(ended));
        const int status = ended.waitExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        running.send(kAltX);
        EXPECT_EQ(running.waitExit(), 0);
    }
}

TEST_F(DorvelEndToEnd, BreakKeysAreIgnoredOnAWizardScreen) {
    PtySession s;
    ASSERT_TRUE(start(s)) << s.output();
    ASSERT_TRUE(keysThen(s, kTab, "Available physical drives connected to your computer"));
    s.send("\x03");  // Ctrl+C
    s.send("\x1c");  // Ctrl+backslash
    kill(s.pid(), SIGINT);
    kill(s.pid(), SIGQUIT);
    s.pump(300);
    int status = 0;
    ASSERT_EQ(waitpid(s.pid(), &status, WNOHANG), 0) << "the program ended";
    EXPECT_TRUE(s.waitForText(" 0 drive(s) selected to be sanitized"));
    EXPECT_TRUE(s.waitForText("[ ]  Floppy Drive A"));
    s.send(kAltX);
    status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DorvelEndToEnd, AltXOnTheIntroRestoresTheTerminalAndTouchesNothing) {
    PtySession s;
    // Any command line behaves as none, switches included.
    ASSERT_TRUE(s.start({(dir.path() / "dorvel").string(), "/S", "--help", "-x"}, "xterm-256color",
                        dir.path().string()));
    ASSERT_TRUE(s.waitForText("Norvik Quellor Ostrel Version 1.0"))
        << s.output();
    EXPECT_TRUE(s.altScreen());
    s.send(kAltX);
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectTerminalRestored(s);
    EXPECT_TRUE(holdsOnly("a.img", 'A'));
    EXPECT_TRUE(fs::is_empty(dir.path() / "LOGS"));
}

TEST_F(DorvelEndToEnd, WithoutMethodsItSaysSoOnThePlainTerminal) {
    fs::remove_all(dir.path() / "METHODS");
    PtySession s;
    ASSERT_TRUE(s.start({(dir.path() / "dorvel").string()}, "xterm-256color", dir.path().string()));
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(s.screenContains("There are no sanitize methods defined in the METHODS directory."));
    EXPECT_TRUE(s.screenContains("Norvik Quellor Ostrel cannot run without sanitize methods."));
    EXPECT_EQ(s.output().find("\x1b[?1049h"), std::string::npos) << "a screen was drawn";
    EXPECT_EQ(dir.read("sanit.ini").substr(0, 8), "VERIFY=1");
}

TEST(BuiltProgram, RunsInPlaceWithTheMethodsBesideIt) {
    // The build lays out its directory as an installation: the program with
    // METHODS and an empty LOGS beside it. Started from elsewhere (beside a
    // machine.ini), it finds them and leaves its settings where it started.
    const fs::path build = fs::path(DORVEL_PROGRAM).parent_path();
    EXPECT_TRUE(fs::exists(build / "METHODS" / "ZERO.MET"));
    EXPECT_TRUE(fs::is_directory(build / "LOGS"));
    TempDir dir;
    dir.write("machine.ini", "");
    PtySession s;
    ASSERT_TRUE(s.start({DORVEL_PROGRAM}, "xterm-256color", dir.path().string()));
    ASSERT_TRUE(s.waitForText("Norvik Quellor Ostrel Version 1.0"))
        << s.output();
    s.send(kAltX);
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "sanit.ini"));
}

TEST(DemoCommand, BuildsAndShowsTheIntroScreenOfTheDemoPc) {
    const char* source = std::getenv("DORVEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    TempDir dir;
    const fs::path demo = dir.path() / "demo";
    setenv("DORVEL_BUILD_DIR", DORVEL_BUILD_DIR, 1);
    PtySession s;
    ASSERT_TRUE(s.start({"/bin/bash", (fs::path(source) / "scripts" / "demo").string(), demo.string()}));
    ASSERT_TRUE(s.waitForText("Norvik Quellor Ostrel Version 1.0", 180000))
        << s.output();
    s.send(kAltX);
    const int status = s.waitExit(10000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectTerminalRestored(s);
    EXPECT_TRUE(s.screenContains("The demo PC is in " + demo.string()));

    // The demo PC: its machine.ini and its three images, untouched.
    const std::string ini = readFile(demo / "machine.ini");
    EXPECT_NE(ini.find("HARD1FAULTS=W:1000 L:2000"), std::string::npos);
    EXPECT_EQ(fs::file_size(demo / "floppy.img"), 1474560u);
    EXPECT_EQ(fs::file_size(demo / "disk1.img"), 300u << 20);
    EXPECT_EQ(fs::file_size(demo / "disk2.img"), 8u << 20);
    EXPECT_EQ(readFile(demo / "floppy.img").substr(0, 34), "Old data on the demo floppy disk. ");
    EXPECT_TRUE(fs::exists(demo / "METHODS" / "ZERO.MET"));
    EXPECT_TRUE(fs::is_empty(demo / "LOGS"));
}
