// All the checked drives at the same time, through the whole program on the
// headless display: the bytes of every drive and the report against a run
// of the same drives one after another, the decision of one drive asked
// while the others go on, a drive whose process is killed, one that stops
// answering, and the screens.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "app/wizard_fixture.h"
#include "check/quellor_check.h"
#include "engine/wiper.h"
#include "log/logging.h"
#include "methods/wtools.h"
#include "pc/console/terminal_restore.h"
#include "pc/disk/drive_identity.h"
#include "pc/disk/machine.h"
#include "support/fake_device.h"
#include "support/report.h"
#include "ui/oostui.h"
#include "ui/tools.h"

namespace fs = std::filesystem;

namespace {

std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

time_t fixedTime() { return 1700000000; }

// A drive backend that passes everything to another.
class PassingDrive : public pc::Drive {
public:
    explicit PassingDrive(std::unique_ptr<pc::Drive> inner) : inner_(std::move(inner)) {}
    pc::DiskStatus read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) override {
        return inner_->read(block, count, buffer, done);
    }
    pc::DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) override {
        return inner_->write(block, count, buffer, done);
    }
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    pc::DiskStatus flush() override { return inner_->flush(); }
    pc::DiskStatus close() override { return inner_->close(); }
    pc::DriveError lastError() const override { return inner_->lastError(); }
    bool readOnly() const override { return inner_->readOnly(); }

private:
    std::unique_ptr<pc::Drive> inner_;
};

// A drive that stops answering in a drive's process (never in the test's
// own): its first write from block `at` on stops the process (SIGSTOP),
// as a drive that no longer responds holds it in the kernel. With
// `closePipes` the process first closes its pipes, as one stuck in its exit
// does: it cannot be waited for though nothing more comes from it.
class StallingDrive : public PassingDrive {
public:
    StallingDrive(std::unique_ptr<pc::Drive> inner, uint64_t at, bool closePipes)
        : PassingDrive(std::move(inner)), at_(at), closePipes_(closePipes) {}
    pc::DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) override {
        if (::getpid() != owner_ && block + count > at_) stall();
        return PassingDrive::write(block, count, buffer, done);
    }

private:
    void stall() const {
        if (closePipes_) {
            std::vector<int> pipes;
            for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                if (fs::read_symlink(e.path(), ec).string().rfind("pipe:", 0) == 0)
                    pipes.push_back(std::stoi(e.path().filename().string()));
            }
            for (int fd : pipes) ::close(fd);
        }
        for (;;) ::raise(SIGSTOP);
    }
    const pid_t owner_ = ::getpid();
    uint64_t at_;
    bool closePipes_;
};

// A drive still at work in a drive's process (never in the test's own): its
// first write from block `at` on waits there until a signal ends the
// process (a process never signalled ends after a minute).
class HoldingDrive : public PassingDrive {
public:
    HoldingDrive(std::unique_ptr<pc::Drive> inner, uint64_t at) : PassingDrive(std::move(inner)), at_(at) {}
    pc::DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) override {
        if (::getpid() != owner_ && block + count > at_) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (std::chrono::steady_clock::now() < until) ::usleep(100000);
            ::_exit(1);
        }
        return PassingDrive::write(block, count, buffer, done);
    }

private:
    const pid_t owner_ = ::getpid();
    uint64_t at_;
};

// A drive whose identify data says a sanitize of its own has not finished:
// every method refuses it.
class StillSanitizingDrive : public PassingDrive {
public:
    using PassingDrive::PassingDrive;
    // No command is sent to a drive refused: a descriptor that is none.
    int commandHandle() const override { return 1 << 20; }
};

// An image whose drive's own commands go to the fake ATA drive; once the
// fake has erased or sanitized (in this process: each drive's process has
// its own copy of the fake), the image is zeroes from its next transfer on.
class FirmwareImage : public PassingDrive {
public:
    FirmwareImage(std::unique_ptr<pc::Drive> inner, const FakeAta& ata) : PassingDrive(std::move(inner)), ata_(ata) {}
    int commandHandle() const override { return FakeDevice::kFd; }
    pc::DiskStatus read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) override {
        zeroOnceErased();
        return PassingDrive::read(block, count, buffer, done);
    }
    pc::DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) override {
        zeroOnceErased();
        return PassingDrive::write(block, count, buffer, done);
    }

private:
    void zeroOnceErased() {
        if (zeroed_ || !(ata_.erased || ata_.sanitizeDone)) return;
        zeroed_ = true;
        const std::vector<uint8_t> zeroes(sectorCount() * 512);
        uint32_t done = 0;
        PassingDrive::write(0, uint32_t(sectorCount()), zeroes.data(), done);
    }
    const FakeAta& ata_;
    bool zeroed_ = false;
};

// A random pass, a pattern and the zero pass: the random stream, the pattern
// and the direction all show in the bytes.
constexpr const char* kMethod = "NAME=Mixed\r\nRAND= 00 FF\r\nHEXA= 5A A5\r\n";

class AllAtOnce : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        std::snprintf(SanitizerName, sizeof SanitizerName, "%s", "Norvik Quellor Ostrel");
        fCancelPressed = 0;
        savedSeedClock_ = HD_seed_clock;
        savedLogClock_ = log_clock;
        HD_seed_clock = fixedTime;
        log_clock = fixedTime;
        method("MIXED.MET", kMethod);
    }
    void TearDown() override {
        HD_seed_clock = savedSeedClock_;
        log_clock = savedLogClock_;
        resetLists();
        WizardTest::TearDown();
    }
    // VERIFY, DIRECTION, ZEROPASS, REPORT, DODSTYLEREPORT, ALLOWINTERRUPT,
    // NOINTERVENTION, AUTOPAUSE.
    void settings(int direction, int unattended, int allowInterrupt = 1) const {
        dir.write("sanit.ini", "VERIFY=1\r\nDIRECTION=" + std::to_string(direction) +
                                   "\r\nZEROPASS=1\r\nREPORT=1\r\nDODSTYLEREPORT=1\r\nALLOWINTERRUPT=" +
                                   std::to_string(allowInterrupt) + "\r\nNOINTERVENTION=" +
                                   std::to_string(unattended) + "\r\nAUTOPAUSE=0\r\n");
    }
    // Three hard drives of 256 sectors, each of its own old byte, with these
    // fault lists.
    void threeDrives(const std::vector<std::string>& faults) {
        std::string lines;
        for (int i = 0; i < 3; ++i) {
            image(std::string(1, char('c' + i)) + ".img", 256, char('C' + i));
            lines += "HARD" + std::to_string(i) + "=" + std::string(1, char('c' + i)) + ".img\n";
            if (!faults[size_t(i)].empty())
                lines += "HARD" + std::to_string(i) + "FAULTS=" + faults[size_t(i)] + "\n";
        }
        machineFile(lines);
    }
    // Through the wizard to the run of all three drives, started with
    // `start`; then `after` (the keys of the completion screen).
    void runAll(uint16_t start, std::initializer_list<uint16_t> after = {kbAltX}) {
        // The report details are asked (both report options are on): left empty.
        keys({kbTab, kbSpace, kbDown, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbEnter, kbEnter, start});
        keys(after);
        EXPECT_EQ(domain(), 0);
    }
    std::string imageBytes(int i) const {
        return readFile(dir.path() / (std::string(1, char('c' + i)) + ".img"));
    }
    std::vector<std::string> logNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(logs())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string report() const { return withoutCarriageReturns(readFile(logs() / "1.LOG")); }
    // The section of the report that begins with drive `name`'s header.
    std::string section(const std::string& name) const {
        const std::string text = report();
        const size_t at = text.find("SANITIZING MEDIA:\n" + name + " ");
        if (at == std::string::npos) return "";
        const size_t end = text.find("SANITIZING MEDIA:\n", at + 1);
        return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }

private:
    time_t (*savedSeedClock_)() = nullptr;
    time_t (*savedLogClock_)() = nullptr;
};

}  // namespace

// Every drive gets what it gets alone, and the report is the very file of
// the sequential run: both directions, a drive with failing and lost writes,
// a sound one, one whose reads fail for a while before it vanishes; and with
// the sound one refused by the method, whose section comes first in both.
TEST_F(AllAtOnce, TheBytesAndTheReportEqualARunOfOneDriveAfterAnother) {
    const std::vector<std::string> faults = {"W:10-11 L:30", "", "R:50:10x2 W:120-255:AA R:120-255:AA"};
    struct Case {
        int direction;
        bool refuseDrive2;
        std::vector<int> sections;  // the drives (from 0) in the order of their sections
    };
    for (const Case& c : {Case{0, false, {0, 1, 2}}, Case{1, false, {0, 1, 2}}, Case{0, true, {1, 0, 2}}}) {
        SCOPED_TRACE(std::string(c.direction ? "back to front" : "front to back") +
                     (c.refuseDrive2 ? ", drive 2 refused" : ""));
        std::string images[2][3], reports[2], certified[2];
        for (int allAtOnce : {0, 1}) {
            for (const auto& e : fs::directory_iterator(logs())) fs::remove(e.path());
            settings(c.direction, 1);
            threeDrives(faults);
            if (c.refuseDrive2) {
                pc::DriveSlot* two = pc::machine().find(0x81);
                two->drive = std::make_unique<StillSanitizingDrive>(std::move(two->drive));
                two->media = pc::DriveIdentity{};
                two->media->sanitizeInProgress = true;
            }
            runAll(allAtOnce ? kbAltA : kbAltS);
            resetLists();
            for (int i = 0; i < 3; ++i) images[allAtOnce][i] = imageBytes(i);
            reports[allAtOnce] = report();
            EXPECT_EQ(logNames(), (std::vector<std::string>{"1.LOG", "1.json"}))
                << "no side file is left, no report number taken";
            // The certificate's drives, as each drive's process recorded
            // it, in the order of the sections, and sound; the drive the
            // method refused had no pass, so no sector can be compared.
            const std::string json = readFile(logs() / "1.json");
            certified[allAtOnce] = json.substr(json.find("\"drives\":"), json.find(",\"end\":") - json.find("\"drives\":"));
            cert::CheckedCertificate found;
            FILE* out = std::fopen("/dev/null", "w");
            EXPECT_EQ(cert::checkCertificate((logs() / "1.json").string(), "", found, out), cert::kCheckSound);
            EXPECT_EQ(found.drives.size(), 3u);
            for (int k = 0; k < 3 && k < int(found.drives.size()); ++k) {
                const int i = c.sections[size_t(k)];
                EXPECT_EQ(cert::checkDrive(found, k + 1, (dir.path() / (std::string(1, char('c' + i)) + ".img")).string(),
                                           true, 0, out),
                          c.refuseDrive2 && i == 1 ? cert::kCheckCannot : cert::kCheckSound)
                    << i;
            }
            std::fclose(out);
        }
        EXPECT_EQ(certified[1], certified[0]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(images[0][i].size(), 256u * 512) << i;
            EXPECT_TRUE(images[0][i] == images[1][i]) << "Hard Drive " << i + 1;
        }
        if (c.refuseDrive2) {
            EXPECT_EQ(images[1][1].find_first_not_of('D'), std::string::npos);
        }
        EXPECT_EQ(countOf(reports[0], "SANITIZING MEDIA:"), 3u);
        EXPECT_GT(countOf(reports[0], "Decision: IGNORE"), 0u);
        EXPECT_EQ(countOf(reports[0], "Decision: GIVEN UP"), 1u);
        EXPECT_EQ(countOf(reports[0], "SANITIZING REFUSED"), c.refuseDrive2 ? 1u : 0u);
        size_t at = 0;
        for (int i : c.sections) {
            at = reports[0].find("SANITIZING MEDIA:\nHard Drive " + std::to_string(i + 1) + " ", at);
            EXPECT_NE(at, std::string::npos) << "Hard Drive " << i + 1 << "\n" << reports[0];
        }
        EXPECT_EQ(reports[1], reports[0]);
    }
}

// Attended, a failed sector of drive 2 brings up its dialog, naming the
// drive, while drives 1 and 3 go on to their end; the decision goes into
// drive 2's section. The completion lists how each drive ended.
TEST_F(AllAtOnce, ADecisionOfOneDriveIsAskedWhileTheOthersFinish) {
    settings(0, 0);
    threeDrives({"", "W:40", ""});
    bool othersDoneMeanwhile = false;
    int dialogs = 0;
    display.onWait = [&] {
        if (display.keysLeft() > 0) return;
        if (rowText(5).find("All drives have ended.") != std::string::npos) return keys({kbAltX});
        if (rowText(7).find("Disk Error on Hard Drive 2") == std::string::npos &&
            rowText(7).find("Sector Not Sanitized on Hard Drive 2") == std::string::npos)
            return;
        keys({kbRight, kbRight, kbEnter});  // Ignore
        if (++dialogs > 1) return;
        // Drives 1 and 3 end with their zero pass verified: every byte zero.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string c = imageBytes(0), e = imageBytes(2);
            if (c.find_first_not_of('\0') == std::string::npos &&
                e.find_first_not_of('\0') == std::string::npos &&
                fs::exists(logs() / "1-3.PRT") &&
                countOf(withoutCarriageReturns(readFile(logs() / "1-3.PRT")), "SANITIZE COMPLETED") == 1) {
                othersDoneMeanwhile = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    runAll(kbAltA, {});
    EXPECT_TRUE(othersDoneMeanwhile);
    // The failed write and the sector found not sanitized after it, in each
    // of the three passes.
    EXPECT_EQ(dialogs, 6);
    EXPECT_GE(pageWith("Disk Error on Hard Drive 2"), 0);
    const int done = pageWith("All drives have ended.");
    ASSERT_GE(done, 0);
    const std::string page = display.pageText(size_t(done));
    EXPECT_NE(page.find("Hard Drive 1"), std::string::npos);
    EXPECT_NE(page.find("Completed         All 256 sectors sanitized."), std::string::npos) << page;
    EXPECT_NE(page.find("Completed         1 sector NOT sanitized."), std::string::npos) << page;
    EXPECT_EQ(countOf(section("Hard Drive 2"), "Decision: IGNORE"), 6u) << report();
    EXPECT_EQ(countOf(section("Hard Drive 1"), "Error"), 0u);
    EXPECT_EQ(countOf(section("Hard Drive 3"), "Error"), 0u);
    EXPECT_EQ(countOf(report(), "SANITIZE COMPLETED"), 3u);
}

// With one drive checked the final warning offers no Alt+A, and the key
// starts nothing: Alt+S then runs the drive as ever.
TEST_F(AllAtOnce, OneCheckedDriveIsNotOfferedAllAtOnce) {
    settings(0, 1);
    threeDrives({"", "", ""});
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbEnter, kbEnter, kbAltA, kbAltS, kbAltX});
    EXPECT_EQ(domain(), 0);
    const int warning = pageWith("WARNING !!!");
    ASSERT_GE(warning, 0);
    EXPECT_EQ(display.pageText(size_t(warning)).find("Alt+A"), std::string::npos);
    EXPECT_EQ(pageWith("at the same time"), -1);
    EXPECT_GE(pageWith("Sanitize Completed."), 0);
    EXPECT_EQ(imageBytes(0).find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(imageBytes(1).find_first_not_of('D'), std::string::npos);
}

// The processes this test has started and that still run.
static std::vector<pid_t> childProcesses() {
    std::vector<pid_t> pids;
    std::istringstream in(readFile("/proc/" + std::to_string(getpid()) + "/task/" +
                                   std::to_string(getpid()) + "/children"));
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// The completion screen waits for its key with every drive's process
// waited for: a process that ended after the run screen left (its end told
// just before it exits) stays no zombie while the screen waits.
TEST_F(AllAtOnce, NoDriveProcessIsLeftAZombieWhileTheCompletionWaits) {
    settings(0, 1);
    threeDrives({"", "", ""});
    std::vector<pid_t> left;
    bool looked = false;
    display.onWait = [&] {
        if (looked || rowText(5).find("All drives have ended.") == std::string::npos) return;
        looked = true;
        // Time for the last process to have exited after telling its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        left = childProcesses();
    };
    runAll(kbAltA);
    EXPECT_TRUE(looked);
    EXPECT_TRUE(left.empty()) << left.size() << " drive process(es) not waited for";
}

// The automatic pause holds only its own drive: each drive's pause screen
// comes up on its own, named. Drive 2 is aborted from its pause screen with
// the same confirmation as ever and ends aborted by the user; drive 3's
// process is killed while it waits there, and its section says so; drive 1
// finishes.
TEST_F(AllAtOnce, AnAbortedDriveAndAKilledOneLeaveTheOthersGoing) {
    dir.write("sanit.ini", "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
                           "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=1\r\n");
    threeDrives({"", "", ""});
    std::vector<std::string> paused;
    display.onWait = [&] {
        if (display.keysLeft() > 0) return;
        if (rowText(5).find("All drives have ended.") != std::string::npos) return keys({kbAltX});
        if (rowText(8).find("Do you really want to abort?") != std::string::npos)
            return keys({kbLeft, kbEnter});  // Yes
        for (const char* drive : {"Hard Drive 1", "Hard Drive 2", "Hard Drive 3"}) {
            if (rowText(18).find(std::string("Sanitizing ") + drive) == std::string::npos) continue;
            paused.push_back(drive);
            if (paused.back() == "Hard Drive 2") return keys({kbAltX});
            if (paused.back() == "Hard Drive 3") {
                // The newest process is drive 3's: the drives start in
                // order (the others may have ended already).
                const std::vector<pid_t> pids = childProcesses();
                ASSERT_FALSE(pids.empty());
                kill(*std::max_element(pids.begin(), pids.end()), SIGKILL);
            }
            return keys({kbTab});
        }
    };
    keys({kbTab, kbSpace, kbDown, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbAltA});
    EXPECT_EQ(domain(), 0);
    std::sort(paused.begin(), paused.end());
    EXPECT_EQ(paused, (std::vector<std::string>{"Hard Drive 1", "Hard Drive 2", "Hard Drive 3"}));
    EXPECT_TRUE(childProcesses().empty()) << "every drive's process was reaped";

    // The method's pattern on drive 1; drive 2 stopped after the random pass.
    EXPECT_EQ(imageBytes(0).substr(0, 4), "\x5A\xA5\x5A\xA5");
    EXPECT_EQ(imageBytes(1).find("\x5A\xA5\x5A\xA5"), std::string::npos);
    EXPECT_EQ(imageBytes(1).find(std::string(512, 'D')), std::string::npos);
    const std::string one = section("Hard Drive 1"), two = section("Hard Drive 2"),
                      three = section("Hard Drive 3");
    EXPECT_NE(one.find("All 256 sectors sanitized."), std::string::npos) << one;
    EXPECT_NE(one.find("\nSANITIZE COMPLETED"), std::string::npos) << one;
    EXPECT_NE(two.find("\nSANITIZING ABORTED BY USER"), std::string::npos) << two;
    EXPECT_NE(three.find("PERFORMING SANITIZE PASS 1 OUT OF 2"), std::string::npos) << three;
    EXPECT_NE(three.find("The drive's process was ended by signal 9 before the drive was done"),
              std::string::npos)
        << three;
    EXPECT_NE(three.find("\nSANITIZING GIVEN UP"), std::string::npos);
    EXPECT_LT(report().find("Hard Drive 2"), report().find("Hard Drive 3"));
    // The certificate says so too: drive 3 given up, its count not known.
    cert::CheckedCertificate found;
    FILE* out = std::fopen("/dev/null", "w");
    EXPECT_EQ(cert::checkCertificate((logs() / "1.json").string(), "", found, out), cert::kCheckSound);
    std::fclose(out);
    ASSERT_EQ(found.drives.size(), 3u);
    EXPECT_EQ(found.drives[0].ended, "completed");
    EXPECT_EQ(found.drives[1].ended, "aborted by user");
    EXPECT_EQ(found.drives[2].ended, "given up");
    EXPECT_FALSE(found.drives[2].notSanitizedKnown);

    const int done = pageWith("All drives have ended.");
    ASSERT_GE(done, 0);
    const std::string page = display.pageText(size_t(done));
    // Aborted at the pause after a whole pass: nothing was left unwritten.
    EXPECT_NE(page.find("Aborted by user   All 256 sectors sanitized."), std::string::npos) << page;
    EXPECT_NE(page.find("Process ended     not known (ended by signal 9)"), std::string::npos)
        << page;
}

// A SIGTERM while the screen process joins a section (here as the report
// reaches the medium after drive 1's, the others held at work) waits for
// the join: the run's own cut-off then ends every drive, joins every
// section with the cut-off line and says so in the certificate with every
// drive. Reopening the report for the join took the signals for the report
// alone before: the drives went on unseen and only drive 1's section was
// in the report.
TEST_F(AllAtOnce, ASignalDuringAJoinStillCutsOffTheWholeRun) {
    settings(0, 1);
    threeDrives({"", "", ""});
    for (const uint8_t number : {0x81, 0x82}) {
        pc::DriveSlot* slot = pc::machine().find(number);
        slot->drive = std::make_unique<HoldingDrive>(std::move(slot->drive), 128);
    }
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        pc::leaveTerminalAlone();  // a SIGTERM calls the cut-off hook, then ends the process
        static pid_t screen;
        static int syncs;
        screen = getpid();
        syncs = 0;
        log_datasync = [](int fd) {
            // The first is the header's, before the drives start; the
            // second drive 1's section's.
            if (getpid() == screen && ++syncs == 2) raise(SIGTERM);
            return fdatasync(fd);
        };
        keys({kbTab, kbSpace, kbDown, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbEnter, kbEnter, kbAltA,
              kbAltX});
        domain();
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(logNames(), (std::vector<std::string>{"1.LOG", "1.json"}));
    EXPECT_NE(section("Hard Drive 1").find("SANITIZE COMPLETED"), std::string::npos) << report();
    for (const char* drive : {"Hard Drive 2", "Hard Drive 3"})
        EXPECT_NE(section(drive).find("the program was ended by SIGTERM\nThe run was not finished: sanitizing this "
                                      "drive is incomplete."),
                  std::string::npos)
            << report();
    const std::string json = readFile(logs() / "1.json");
    EXPECT_NE(json.find("\"state\":\"cut off\""), std::string::npos);
    EXPECT_EQ(countOf(json, "\"name\":\"Hard Drive "), 3u) << json;
    cert::CheckedCertificate found;
    FILE* out = std::fopen("/dev/null", "w");
    EXPECT_EQ(cert::checkCertificate((logs() / "1.json").string(), "", found, out), cert::kCheckSound);
    std::fclose(out);
}

// Without LOGS there is no report: the drives are sanitized all the same,
// nothing is left beside the program, and the completion says so.
TEST_F(AllAtOnce, WithoutAReportTheDrivesAreSanitizedAndTheCompletionSaysSo) {
    settings(0, 1);
    threeDrives({"", "", ""});
    fs::remove(logs());
    runAll(kbAltA);
    const int done = pageWith("All drives have ended.");
    ASSERT_GE(done, 0);
    const std::string page = display.pageText(size_t(done));
    EXPECT_NE(page.find("NO REPORT was kept"), std::string::npos) << page;
    EXPECT_EQ(page.find("Alt+L"), std::string::npos);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(imageBytes(i).find_first_not_of('\0'), std::string::npos) << i;
    EXPECT_FALSE(fs::exists(logs()));
}

// A certificate that cannot be written is told on the completion screen and
// in the report.
TEST_F(AllAtOnce, ACertificateThatCannotBeWrittenIsTold) {
    settings(0, 1);
    threeDrives({"", "", ""});
    log_certsync = [](int) {
        errno = ENOSPC;
        return -1;
    };
    runAll(kbAltA);
    log_certsync = nullptr;
    const int done = pageWith("All drives have ended.");
    ASSERT_GE(done, 0);
    const std::string page = display.pageText(size_t(done));
    EXPECT_NE(page.find("The certificate could not be written: .1.json.new: No space left on device"),
              std::string::npos) << page;
    EXPECT_NE(report().find("The certificate could not be written: .1.json.new: No space left on device\n"),
              std::string::npos) << report();
}

// Sections lost in a full LOGS are told on each drive's row of the
// completion screen, and the certificate does not call the run finished:
// whether the report could take no section, or a drive's side file lost
// what its process wrote.
TEST_F(AllAtOnce, SectionsLostInAFullLogsAreToldAndTheRunIsNotFinished) {
    static pid_t screen;
    screen = ::getpid();
    // The writes of the screen process, to the report, fail.
    const auto reportFull = [](int fd) {
        if (::getpid() != screen) return ::fdatasync(fd);
        errno = ENOSPC;
        return -1;
    };
    // Drive 2's process finds its side file empty at its end.
    const auto sideFull = [](int fd) {
        char path[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        if (::getpid() == screen || n < 0 || !std::string(path, size_t(n)).ends_with("-2.PRT"))
            return ::fdatasync(fd);
        (void)::ftruncate(fd, 0);
        errno = ENOSPC;
        return -1;
    };
    const struct Case {
        const char* name;
        int (*sync)(int);
        std::vector<bool> lost;
    } cases[] = {
        {"the report", reportFull, {true, true, true}},
        {"a side file", sideFull, {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(logs())) fs::remove(e.path());
        settings(0, 1);
        threeDrives({"", "", ""});
        const int before = int(display.seen.size());
        log_datasync = c.sync;
        runAll(kbAltA);
        log_datasync = nullptr;
        resetLists();
        const int done = pageWith("All drives have ended.", before);
        ASSERT_GE(done, 0);
        const std::string page = display.pageText(size_t(done));
        for (int i = 0; i < 3; ++i) {
            const std::string drive = "Hard Drive " + std::to_string(i + 1);
            const size_t row = page.find(drive);
            ASSERT_NE(row, std::string::npos) << page;
            const std::string rows = page.substr(row, 2 * 81);
            EXPECT_EQ(rows.find("All 256 sectors sanitized. NOT in the report.") != std::string::npos, c.lost[size_t(i)])
                << drive << page;
            EXPECT_EQ(imageBytes(i).find_first_not_of('\0'), std::string::npos) << i;
        }
        EXPECT_NE(page.find("A section NOT in the report could not be written to it in LOGS (is it full?)."),
                  std::string::npos) << page;
        const std::string certificate = readFile(logs() / "1.json");
        EXPECT_NE(certificate.find("\"state\":\"incomplete\""), std::string::npos) << certificate;
        EXPECT_EQ(certificate.find("\"finished\""), std::string::npos) << certificate;
        if (!c.lost[0]) {
            // The report holds the others' sections and names the lost one.
            EXPECT_NE(section("Hard Drive 1"), "") << report();
            EXPECT_NE(section("Hard Drive 3"), "") << report();
            EXPECT_NE(report().find("Hard Drive 2: its section of this report could not be written in LOGS"),
                      std::string::npos) << report();
            // The checker takes the certificate, and notes its state.
            cert::CheckedCertificate found;
            char* said = nullptr;
            size_t saidSize = 0;
            FILE* out = ::open_memstream(&said, &saidSize);
            EXPECT_EQ(cert::checkCertificate((logs() / "1.json").string(), "", found, out), cert::kCheckSound);
            std::fclose(out);
            EXPECT_NE(std::string(said, saidSize).find("Note: the run's state is \"incomplete\""), std::string::npos)
                << said;
            std::free(said);
        }
    }
}

// The completion list names each drive whole, as the screens of a run of
// one drive after another do, with its size; only what the drive is
// follows, cut with the drive list's mark where the column ends.
TEST_F(AllAtOnce, TheCompletionListNamesEachDriveWholeAndMarksWhatIsCut) {
    settings(0, 1);
    image("floppy-of-the-front-desk.img", 2880, 'A');
    image("c.img", 256, 'C');
    machineFile("FLOPPY0=floppy-of-the-front-desk.img\nHARD0=c.img\n");
    keys({kbTab, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbEnter, kbEnter, kbAltA, kbAltX});
    EXPECT_EQ(domain(), 0);
    const int done = pageWith("All drives have ended.");
    ASSERT_GE(done, 0);
    const std::string page = display.pageText(size_t(done));
    const auto row = [&](int y) {
        std::string s = page.substr(size_t(y - 1) * 81 + 2, 75);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    EXPECT_EQ(row(7), "Floppy Drive A flopp...k.img Completed         All 2,880 sectors sanitized.") << page;
    EXPECT_EQ(row(8), "Hard Drive 1 (Size: 0 MB)    Completed         All 256 sectors sanitized.") << page;
}

// The run screen's rows say what each drive is, as the drive list does:
// beside the name where it fits, else on a row of the drive's own above
// its state, for every drive alike.
TEST_F(AllAtOnce, TheRunRowsSayWhatEachDriveIs) {
    struct Case {
        const char* what;
        std::string first;                // hard drive 1's image
        std::vector<std::string> rows;    // rows 7 on, as far as given: the start of each
    };
    const std::string under(22, ' ');
    const Case cases[] = {
        {"beside", "c.img", {"Hard Drive 1 c.img     ", "Hard Drive 2 d.img     "}},
        {"above", "front-desk-disk-of-room-4.img",
         {"Hard Drive 1 (Size: 0 MB) front-desk-disk-of-room-4.img", under, "Hard Drive 2 (Size: 0 MB) d.img",
          under}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings(0, 1);
        fs::remove_all(logs());
        fs::create_directory(logs());
        image(c.first, 256, 'C');
        image("d.img", 256, 'D');
        machineFile("HARD0=" + c.first + "\nHARD1=d.img\n");
        std::vector<std::string> seen;
        display.onLook = [&] {
            if (rowText(5).find("Sanitizing all drives at the same time") != std::string::npos) {
                seen.clear();
                for (int y = 7; y < 7 + int(c.rows.size()); ++y) seen.push_back(rowText(y).substr(2, 75));
            }
            return false;
        };
        keys({kbTab, kbSpace, kbDown, kbSpace, kbTab, kbTab, kbTab, kbEnter, kbEnter, kbAltA, kbAltX});
        EXPECT_EQ(domain(), 0);
        display.onLook = nullptr;
        resetLists();
        ASSERT_EQ(seen.size(), c.rows.size());
        for (size_t r = 0; r < c.rows.size(); ++r) {
            EXPECT_EQ(seen[r].substr(0, c.rows[r].size()), c.rows[r]) << r;
            EXPECT_NE(seen[r].find_first_not_of(' '), std::string::npos) << r << ": a row left blank";
        }
    }
}

// Ends, after `seconds`, every process of this test that is stopped, so that
// a run that would wait on one for ever comes back (and says so: fired).
class StoppedProcessWatch {
public:
    explicit StoppedProcessWatch(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return over_; })) return;
              fired = true;
              for (pid_t pid : childProcesses()) {
                  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
                  const size_t end = stat.rfind(')');
                  if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T') kill(pid, SIGKILL);
              }
          }) {}
    ~StoppedProcessWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        done_.notify_one();
        thread_.join();
    }
    std::atomic<bool> fired{false};

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

// A drive whose process stops answering holds neither the screen nor the
// other drives: stopped mid-run, its row says it is not answering, and the
// operator gives it up with Alt+X (with interrupting not allowed as well:
// nothing else ends it), or, unattended, it is given up by itself; one that
// closed its pipes and cannot be waited for is given up as well. Drives 1 and 3 finish; drive 2 is given up, its section says why
// and is never called sanitized, and the completion list comes.
TEST_F(AllAtOnce, ADriveThatStopsAnsweringIsGivenUpAndHoldsNothing) {
    struct Case {
        const char* what;
        bool closePipes;
        int unattended, allowInterrupt;
        bool operatorGivesUp;  // Alt+X on its row, then Yes
        const char* why;       // in its section, after "The drive's process "
        const char* count;     // on the completion list
    };
    const Case cases[] = {
        {"stopped, given up by the operator", false, 0, 1, true,
         " seconds and was given up by the operator before the drive was done", "not known (it did not answer)"},
        {"stopped, given up by the operator, interrupting not allowed", false, 0, 0, true,
         " seconds and was given up by the operator before the drive was done", "not known (it did not answer)"},
        {"stopped, unattended", false, 1, 1, false,
         " seconds and was given up without asking (the run is unattended) before the drive was done",
         "not known (it did not answer)"},
        {"its pipes closed, not ending", true, 0, 1, false,
         "stopped without telling its end and was given up before the drive was done",
         "not known (its process stopped)"},
    };
    const AllAtOnceWaits saved = allAtOnceWaits;
    allAtOnceWaits = {0.3, 0.6, 0.3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(logs())) fs::remove(e.path());
        display.seen.clear();
        settings(0, c.unattended, c.allowInterrupt);
        threeDrives({"", "", ""});
        pc::DriveSlot* two = pc::machine().find(0x81);
        two->drive = std::make_unique<StallingDrive>(std::move(two->drive), 128, c.closePipes);
        bool askedToGiveUp = false;
        display.onWait = [&] {
            if (display.keysLeft() == 0 && rowText(5).find("All drives have ended.") != std::string::npos)
                keys({kbAltX});
        };
        // The operator gives drive 2 up once the others have finished.
        display.onLook = [&] {
            if (rowText(5).find("Sanitizing all drives at the same time") == std::string::npos) return false;
            if (c.operatorGivesUp && !askedToGiveUp && rowText(8).find("Not answering") != std::string::npos &&
                rowText(7).find("Completed") != std::string::npos &&
                rowText(9).find("Completed") != std::string::npos) {
                askedToGiveUp = true;
                keys({kbDown, kbAltX, kbLeft, kbEnter});
            }
            return display.keysLeft() > 0;
        };
        {
            StoppedProcessWatch watch(20);
            runAll(kbAltA, {});
            EXPECT_FALSE(watch.fired) << "the run waited on the stopped drive";
        }
        resetLists();
        EXPECT_EQ(askedToGiveUp, c.operatorGivesUp);
        if (c.operatorGivesUp) {
            const int asked = std::max(pageWith("Do you want to give up Hard Drive 2?"), 0);
            const std::string keysShown = display.pageText(size_t(asked)).substr(20 * 81);
            EXPECT_NE(keysShown.find("Press Alt+X to Give Up the current drive"), std::string::npos) << keysShown;
            EXPECT_EQ(keysShown.find("Alt+P") != std::string::npos, c.allowInterrupt == 1) << keysShown;
        }

        const int done = pageWith("All drives have ended.");
        EXPECT_GE(done, 0);
        const std::string page = display.pageText(size_t(std::max(done, 0)));
        EXPECT_NE(page.find(std::string("Given up          ") + c.count), std::string::npos) << page;
        EXPECT_EQ(countOf(page, "Completed         All 256 sectors sanitized."), 2u) << page;
        const std::string two_ = section("Hard Drive 2");
        EXPECT_NE(two_.find("PERFORMING SANITIZE PASS 1 OUT OF 3"), std::string::npos) << two_;
        EXPECT_NE(two_.find(std::string("The drive's process ") + (c.closePipes ? "" : "did not answer for ")),
                  std::string::npos)
            << two_;
        EXPECT_NE(two_.find(std::string(c.why) + ": sanitizing this drive is incomplete, and its count of sectors "
                                                 "NOT sanitized is not known."),
                  std::string::npos)
            << two_;
        EXPECT_NE(two_.find("\nSANITIZING GIVEN UP"), std::string::npos) << two_;
        EXPECT_EQ(two_.find("SANITIZE COMPLETED"), std::string::npos) << two_;
        EXPECT_EQ(countOf(report(), "SANITIZE COMPLETED"), 2u);
        EXPECT_LT(report().find("Hard Drive 1"), report().find("Hard Drive 2"));
        EXPECT_LT(report().find("Hard Drive 2"), report().find("Hard Drive 3"));
        for (const std::string& name : logNames()) EXPECT_EQ(name.find(".PRT"), std::string::npos) << name;
        const std::string json = readFile(logs() / "1.json");
        EXPECT_EQ(countOf(json, "\"ended\":\"completed\""), 2u) << json;
    }
    allAtOnceWaits = saved;
}

// A firmware command that runs for several times the wait after which a
// silent drive is shown not answering (and, unattended, given up) keeps its
// drive answering: the drive's process tells the elapsed time while it
// watches the command. Unattended, every drive ends completed, never shown
// not answering, never given up: a security erase cut off half way could
// leave its drive locked with a password. The command holds its call (a
// security erase) or is polled to its end (a sanitize), at the engine's own
// pace of polling.
TEST_F(AllAtOnce, ADriveBusyWithALongFirmwareCommandIsNeverTakenForOneThatDoesNotAnswer) {
    struct Case {
        const char* method;
        int eraseMs;        // the security erase holds its call this long
        int sanitizePolls;  // the sanitize runs for this many looks, a second apart
    };
    const Case cases[] = {
        {"ATA-SECURITY-ERASE", 6000, 2},
        {"ATA-SANITIZE-BLOCK", 0, 6},
    };
    const AllAtOnceWaits saved = allAtOnceWaits;
    // The elapsed time the drive's process shows changes once a second:
    // waits of two seconds, commands of six.
    allAtOnceWaits = {2.0, 2.0, 5.0};
    fs::remove(dir.path() / "METHODS" / "MIXED.MET");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        for (const auto& e : fs::directory_iterator(logs())) fs::remove(e.path());
        display.seen.clear();
        method("FIRMWARE.MET", std::string("NAME=Firmware\r\nFIRMWARE=") + c.method + "\r\n");
        dir.write("sanit.ini", "VERIFY=1\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=1\r\n"
                               "ALLOWINTERRUPT=1\r\nNOINTERVENTION=1\r\nAUTOPAUSE=0\r\n");
        threeDrives({"", "", ""});
        FakeDevice dev{FakeDevice::Kind::ata};
        dev.ata.identify = typicalAtaSsd(256);
        dev.ata.currentMax = dev.ata.nativeMax = 255;
        dev.ata.eraseMs = c.eraseMs;
        dev.ata.sanitizePolls = c.sanitizePolls;
        for (uint8_t drv : {0x80, 0x81, 0x82}) {
            pc::DriveSlot* s = pc::machine().find(drv);
            s->drive = std::make_unique<FirmwareImage>(std::move(s->drive), dev.ata);
            s->media = pc::identifyDrive(FakeDevice::kFd, "/nonexistent/sdq", {"/nonexistent"});
        }
        bool sawNotAnswering = false;
        display.onWait = [&] {
            if (display.keysLeft() == 0 && rowText(5).find("All drives have ended.") != std::string::npos)
                keys({kbAltX});
        };
        display.onLook = [&] {
            for (int y = 7; y <= 9; ++y)
                sawNotAnswering = sawNotAnswering || rowText(y).find("Not answering") != std::string::npos;
            return display.keysLeft() > 0;
        };
        runAll(kbAltA, {});
        resetLists();
        EXPECT_FALSE(sawNotAnswering);

        const int done = pageWith("All drives have ended.");
        ASSERT_GE(done, 0);
        const std::string page = display.pageText(size_t(done));
        EXPECT_EQ(countOf(page, "Completed         All 256 sectors sanitized."), 3u) << page;
        const std::string r = report();
        for (const char* drive : {"Hard Drive 1", "Hard Drive 2", "Hard Drive 3"}) {
            const std::string s = section(drive);
            EXPECT_NE(s.find("Completion status: completed without error"), std::string::npos) << s;
            EXPECT_NE(s.find("\nSANITIZE COMPLETED"), std::string::npos) << s;
            EXPECT_EQ(s.find("given up"), std::string::npos) << s;
            EXPECT_EQ(s.find("GIVEN UP"), std::string::npos) << s;
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(imageBytes(i).find_first_not_of('\0'), std::string::npos) << i;
    }
    allAtOnceWaits = saved;
}
