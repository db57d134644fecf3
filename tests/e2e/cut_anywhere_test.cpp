// The program cut off at instants drawn from a fixed seed, in runs of small
// images with known old data, one drive after another and all at once:
// its screen process killed (SIGKILL), one drive's process killed, told to
// end (SIGTERM), its terminal closed (SIGHUP), and, as root, the power cut:
// LOGS is then an ext4 file system on a buffered loop device; every process
// of the program is stopped, the file system's image copied as the medium
// holds it, the program killed, the copy checked (e2fsck -p) and mounted in
// its place. After each cut the program is started once and quit, and then
// the report, its certificate, the checker and the images must agree.
// DORVEL_CUT_INSTANTS sets how many instants a run of the test takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/quellor_check.h"
#include "log/json.h"
#include "pty_session.h"
#include "support/loop_device.h"
#include "support/report.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Runs the program in a pseudo-terminal, ends it at a drawn instant, starts it again and compares
// what it left behind. The test first times both kinds of run uncut, then draws a cut and an
// instant for each round. runAndCut lays new images, leads the screens to the final warning, lets
// cutNow end the run, restarts the program and calls check, which hands each new report to
// checkRun. LOGS is kept from round to round, and seen holds its last contents. Faults are
// collected and reported at the end, so one bad instant does not hide the rest.
const std::string kTab = "\t", kSpace = " ", kDown = "\x1b[B", kAltS = "\x1bs", kAltA = "\x1b" "a",
                  kAltX = "\x1bx";
const std::string kStars = std::string(79, '*') + "\r\n";
// 4 MiB, which is 8,192 sectors of 512 bytes.
constexpr uint64_t kImageBytes = 4u << 20;
constexpr char kLastPass = '\x55';  // the method's last pass lays it

enum class Cut { killScreen, killDrive, term, hup, power };

const char* nameOf(Cut c) {
    switch (c) {
    case Cut::killScreen: return "SIGKILL of the screen";
    case Cut::killDrive: return "SIGKILL of a drive";
    case Cut::term: return "SIGTERM";
    case Cut::hup: return "SIGHUP";
    case Cut::power: return "power cut";
    }
    return "";
}

// LOGS as an ext4 file system on a loop device over an image file.
class LogsMedium {
public:
    // Only keeps the paths. Nothing is attached until mount() is called.
    LogsMedium(fs::path image, fs::path logs) : image_(std::move(image)), logs_(std::move(logs)) {}
    ~LogsMedium() { unmount(); }
    bool mount(std::string& why) {
        // A failed step gives the loop device back and leaves mounted_ false, so a later unmount()
        // has nothing to undo.
        loop_ = std::make_unique<LoopDevice>(image_);
        if (loop_->path().empty()) {
            why = "losetup: " + loop_->why();
            loop_.reset();
            return false;
        }
        int status = 0;
        const std::string out = runCaptured({"mount", "-t", "ext4", loop_->path(), logs_.string()}, status);
        if (status != 0) {
            why = "mount: " + out;
            loop_.reset();
            return false;
        }
        mounted_ = true;
        return true;
    }
    void unmount() {
        // The file system goes before the loop device under it. Since mounted_ is cleared, a
        // second call, such as the destructor's after replaceWith, does nothing.
        if (mounted_) {
            int status = 0;
            runCaptured({"umount", logs_.string()}, status);
            mounted_ = false;
        }
        loop_.reset();
    }
    // The power goes: what the medium holds now (what the loop device has
    // written to its image) is copied.
    void cutPower(const fs::path& copy) const { fs::copy_file(image_, copy, fs::copy_options::overwrite_existing); }
    // The copy becomes the file system, checked as a start after a power
    // cut checks it, and mounted in place. False with the reason.
    bool replaceWith(const fs::path& copy, std::string& why) {
        // The unmount may still write to the old image. That does not matter, because the copy was
        // taken before and takes the image's place. A false return leaves LOGS unmounted.
        unmount();
        int status = 0;
        const std::string out = runCaptured({"e2fsck", "-p", copy.string()}, status);
        // e2fsck exits with 0 when it found no errors and with 1 when it corrected them; a file
        // system cut off in use may well need the second. Other codes mean it is not fit to mount.
        if (status != 0 && status != 1) {
            why = "e2fsck -p exited " + std::to_string(status) + ": " + out;
            return false;
        }
        fs::remove(image_);
        fs::rename(copy, image_);
        return mount(why);
    }

private:
    fs::path image_, logs_;
    std::unique_ptr<LoopDevice> loop_;
    bool mounted_ = false;
};

// The processes of the program (its session: the pseudo-terminal's), by id.
std::vector<pid_t> processesOf(pid_t session) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        // Process directories in /proc have names of digits only; the rest are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        // A process may end between the listing and this read. The line then stays empty, no
        // parenthesis is found and the entry is skipped.
        std::getline(stat, line);
        // The command's name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the last one is taken. From \"1234 (dorvel) S 1200 1234 1200\" the
        // reading goes on at S: state S, parent 1200, group 1234, session 1200.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0, pgrp = 0, sid = 0;
        rest >> state >> ppid >> pgrp >> sid;
        // A zombie has already ended and only waits to be collected by its parent, so it does not
        // count as running.
        if (sid == session && state != 'Z') found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

bool waitGone(pid_t session, int ms) {
    // Looks about every 10 ms, so 10000 ms make 1000 rounds, and looks once more after the last
    // sleep.
    for (int i = 0; i < ms / 10; ++i) {
        if (processesOf(session).empty()) return true;
        ::usleep(10000);
    }
    return processesOf(session).empty();
}

void sleepFor(std::chrono::microseconds t) {
    // Splits the time into seconds and nanoseconds: 1,250,000 microseconds become 1 s and
    // 250,000,000 ns. The monotonic clock keeps a change of the system time from moving the cut.
    const timespec ts{long(t.count() / 1000000), long(t.count() % 1000000) * 1000};
    ::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// "2,048" as a number.
uint64_t grouped(const std::string& digits) {
    uint64_t v = 0;
    // Whatever is not a digit is passed over, so separators and spaces drop out. A text without
    // digits gives 0.
    for (const char c : digits)
        if (c >= '0' && c <= '9') v = v * 10 + uint64_t(c - '0');
    return v;
}

// The name is the line after the section's heading. The text starts at the heading itself and runs
// up to the next one.
struct Section {
    std::string name, text;
};

// The drives' sections of a report, in order.
std::vector<Section> sectionsOf(const std::string& report) {
    static const std::string kMedia = "SANITIZING MEDIA:\r\n";
    std::vector<Section> found;
    for (size_t at = report.find(kMedia); at != std::string::npos;) {
        // The search starts one character on so as not to find the same heading again. The last
        // section reaches to the end of the report and so includes the lines that close the run.
        const size_t next = report.find(kMedia, at + 1);
        const size_t nameEnd = report.find("\r\n", at + kMedia.size());
        found.push_back({report.substr(at + kMedia.size(), nameEnd - at - kMedia.size()),
                         report.substr(at, next == std::string::npos ? std::string::npos : next - at)});
        at = next;
    }
    return found;
}

// How many sectors a section says may still hold their old data: its last
// count line; -1 when it has none.
long long claimedNotSanitized(const std::string& section) {
    // Each count line overwrites the one before, so the last one in the section stands.
    long long claimed = -1;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        // getline splits at the line feed and leaves the carriage return of the report's line
        // ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("All ", 0) == 0 && line.find(" sectors sanitized.") != std::string::npos) claimed = 0;
        const size_t at = line.find(" NOT sanitized.");
        // Accepts the line only when nothing but a number stands before \" sector\". In \"2,048
        // sectors NOT sanitized.\" that text starts at 5 and the first other character is at 6, so
        // 2048 is read. A sentence that merely contains the words is passed over.
        if (at != std::string::npos && line.find_first_not_of("0123456789, ") >= line.find(" sector"))
            claimed = (long long)grouped(line.substr(0, line.find(" sector")));
    }
    return claimed;
}

// A section says its drive completed (the run may be cut off after it).
bool sectionCompleted(const std::string& section) {
    // The line break in front makes this match only at the start of a line.
    return section.find("\r\nSANITIZE COMPLETED ") != std::string::npos;
}
bool sectionCutOff(const std::string& section) {
    return section.find("sanitizing this drive is incomplete") != std::string::npos;
}

// Keeps one directory for the whole test: the program, its settings, the images and LOGS. The
// members also carry state from one round to the next, so the rounds cannot be run in isolation or
// out of order.
class CutAtAnyInstant : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(DORVEL_PROGRAM, dir.path() / "dorvel");
        fs::create_directory(dir.path() / "METHODS");
        fs::create_directory(dir.path() / "LOGS");
        // A random pass, then 55h, which must stay the same as kLastPass. The old bytes C, D and E
        // are 43h, 44h and 45h, so a sector that got the last pass cannot be taken for an old one.
        dir.write("METHODS/CUT.MET", "NAME=Random, then 55h\r\nRAND= 00 FF\r\nHEXA= 55\r\n");
        dir.write("sanit.ini",
                  "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
                  "ALLOWINTERRUPT=1\r\nNOINTERVENTION=1\r\nAUTOPAUSE=0\r\n");
        // The order matters: the checks take Hard Drive 1 to be c.img, 2 to be d.img and 3 to be
        // e.img.
        dir.write("machine.ini", "HARD0=c.img\nHARD1=d.img\nHARD2=e.img\n");
        // atoi gives 0 for a text that is no number; max then still leaves one instant to run.
        if (const char* n = std::getenv("DORVEL_CUT_INSTANTS")) instants = std::max(1, std::atoi(n));
    }

    // LOGS on its own ext4 file system, for the power cuts; false (with
    // the reason) when this machine cannot have it.
    bool logsOnItsOwnMedium(std::string& why) {
        if (::geteuid() != 0) {
            why = "needs root to attach a loop device and mount LOGS";
            return false;
        }
        if (!fs::exists("/dev/loop-control")) {
            why = "no loop devices (/dev/loop-control)";
            return false;
        }
        // The image lies in the same directory as the copy made at a power cut, so the copy can
        // later be renamed into its place.
        const fs::path image = dir.path() / "logs.ext4";
        int status = 0;
        {
            std::ofstream(image).close();
            // 16 MiB, set as a length without writing the data; mkfs.ext4 then fills in what it
            // needs.
            fs::resize_file(image, 16u << 20);
        }
        const std::string out = runCaptured({"mkfs.ext4", "-q", "-F", image.string()}, status);
        if (status != 0) {
            why = "mkfs.ext4: " + out;
            return false;
        }
        medium = std::make_unique<LogsMedium>(image, dir.path() / "LOGS");
        // Mounts over the empty LOGS directory, so this has to come before the first run writes a
        // report there.
        return medium->mount(why);
    }

    void freshImages() const {
        // Each image is filled with the capital of its own letter. oldByteOf depends on this to
        // tell old data from the file's name alone.
        dir.write("c.img", std::string(kImageBytes, 'C'));
        dir.write("d.img", std::string(kImageBytes, 'D'));
        dir.write("e.img", std::string(kImageBytes, 'E'));
    }
    // Waits until no open file holds an image's lock: the transfers a killed
    // program left in flight (in its io_uring) end in the kernel a while
    // after its processes are gone, and hold the image until then.
    bool imagesFreeWithin(int ms) const {
        // One deadline for the three images together, not one for each.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (const char* name : {"c.img", "d.img", "e.img"}) {
            const int fd = ::open((dir.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            bool free = false;
            // The lock is tried before the clock is read, so each image gets at least one try even
            // when the time has run out. Closing the file gives the lock back.
            while (!(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < until)
                ::usleep(10000);
            ::close(fd);
            if (!free) return false;
        }
        return true;
    }
    // For \"/tmp/d.img\" the stem is \"d\", which gives 'D'.
    static char oldByteOf(const std::string& image) { return char(std::toupper(fs::path(image).stem().string()[0])); }

    bool start(PtySession& s) const {
        return s.start({(dir.path() / "dorvel").string()}, "xterm-256color", dir.path().string()) &&
               s.waitForText("Norvik Quellor Ostrel Version 1.0", 20000);
    }
    // Waits for text of the next screen before returning, so that further keys are not sent while
    // the old screen is still up.
    static bool keysThen(PtySession& s, const std::string& keys, const std::string& text, int ms = 20000) {
        s.send(keys);
        return s.waitForText(text, ms);
    }
    // Up to the final warning with `drives` drives checked.
    bool toFinalWarning(PtySession& s, int drives) const {
        // Space checks the first drive, and Down with Space each further one: for 3 drives the
        // keys are Space, Down, Space, Down, Space.
        std::string marks = kSpace;
        for (int i = 1; i < drives; ++i) marks += kDown + kSpace;
        // The chain stops at the first screen that does not appear. The offer of Alt+A is waited
        // for only with two or more drives.
        return start(s) && keysThen(s, kTab, "Available physical drives connected to your computer") &&
               keysThen(s, marks, " " + std::to_string(drives) + " drive(s) selected to be sanitized") &&
               keysThen(s, kTab, "Select a Sanitize Method") && keysThen(s, kTab, "Sanitizing Options") &&
               keysThen(s, kTab, "WARNING !!!") &&
               (drives < 2 || s.waitForText("Press Alt+A to sanitize all drives at the same time"));
    }
    static bool runEnded(const PtySession& s) {
        return s.screenContains("All drives have ended.") ||
               s.screenContains("Press Tab to run the Sanitizer on another drive(s)");
    }
    // The drives the screen shows completed.
    static std::set<std::string> shownCompleted(const PtySession& s) {
        // \"Hard Drive 1\" has 12 characters, so the names are cut to that length, which fits
        // drive numbers of one digit. checkRun cuts the certificate's names the same way to
        // compare them.
        std::set<std::string> names;
        for (int y = 1; y <= 25; ++y) {
            const std::string row = s.rowText(y);
            const size_t at = row.find("Hard Drive ");
            if (at != std::string::npos && row.find("Completed", at) != std::string::npos)
                names.insert(row.substr(at, 12));
        }
        // The screen of a single drive has its name in row 7 and the word in another place, so it
        // is read separately. A drive found both ways is still in the set once.
        if (s.screenContains("Sanitize Completed.")) {
            const std::string row = s.rowText(7);
            const size_t at = row.find("Hard Drive ");
            if (at != std::string::npos) names.insert(row.substr(at, 12));
        }
        return names;
    }

    // Runs the program once, from the final warning to the cut `cut` at
    // `after` from the key that starts the run (never: the run is let
    // end), then starts it once more and quits; then checks. Faults go to
    // `faults`, each as one line.
    void runAndCut(bool allAtOnce, Cut cut, std::chrono::microseconds after, bool never) {
        // The images are laid anew, but LOGS is left as it is. The reports pile up, and check can
        // see whether a later run touched an earlier one.
        freshImages();
        const int drives = allAtOnce ? 3 : 2;
        // Declared outside the block below because it is needed after that session is gone.
        std::set<std::string> shown;
        {
            // The block ends this session before the image locks are waited for and before the
            // second start.
            PtySession s;
            if (!toFinalWarning(s, drives)) return fault("setup", "the final warning was not reached: " + s.output().substr(0, 200));
            // Taken just before the key, the same point from which the sleep before a cut is
            // counted.
            const auto began = std::chrono::steady_clock::now();
            s.send(allAtOnce ? kAltA : kAltS);
            if (never) {
                if (!s.waitFor([&] { return runEnded(s); }, 120000)) return fault("setup", "the run did not end");
                // Set only by a run that is let end. The test draws its instants from this length.
                lastRun = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
                // Read before Alt+X, which takes the screen away.
                shown = shownCompleted(s);
                s.send(kAltX);
                s.waitExit(20000);
            } else {
                sleepFor(after);
                cutNow(s, cut, shown);
            }
        }
        // Noted as a fault without returning, so the restart and the comparison still take place.
        if (!imagesFreeWithin(20000)) fault("cut", "an image stayed locked after the program's processes ended");
        PtySession again;
        // This start has to come before check, because checkRun counts a certificate whose state
        // is neither finished nor cut off as a fault.
        if (!start(again)) return fault("restart", "the program did not start again: " + again.output().substr(0, 200));
        again.send(kAltX);
        if (again.waitExit(20000) != 0) fault("restart", "the start after the cut did not end well");
        check(drives, shown);
    }

    void cutNow(PtySession& s, Cut cut, std::set<std::string>& shown) {
        // The terminal's process leads its session, so one number serves as its process id and as
        // the key for processesOf.
        const pid_t session = s.pid();
        switch (cut) {
        case Cut::power: {
            ::kill(-session, SIGSTOP);
            // The signal to the group misses processes of the session that are in groups of their
            // own, so these are stopped one by one.
            for (const pid_t p : processesOf(session)) ::kill(p, SIGSTOP);
            // Reads what the program had written to the terminal before it was stopped, so that
            // shown belongs to the instant of the cut.
            s.pump(50);
            shown = shownCompleted(s);
            const fs::path copy = dir.path() / "logs.cut";
            // Copied while the processes are stopped, so they cannot write another report or
            // certificate between the reading of the screen and the copy.
            medium->cutPower(copy);
            // Comes after the copy, so nothing that happens while the program ends can get into
            // it. SIGKILL also ends a stopped process.
            for (const pid_t p : processesOf(session)) ::kill(p, SIGKILL);
            s.waitExit(10000);
            // The processes have to be gone before the unmount, which fails while one still has a
            // file open in LOGS.
            if (!waitGone(session, 10000)) fault("cut", "the program's processes did not end after SIGKILL");
            std::string why;
            if (!medium->replaceWith(copy, why)) fault("cut", why);
            return;
        }
        case Cut::killDrive: {
            std::vector<pid_t> children;
            // Waits up to about 2 s for a process other than the screen's, or until the run has
            // ended.
            for (int i = 0; i < 200 && !runEnded(s); ++i) {
                for (const pid_t p : processesOf(session))
                    if (p != session) children.push_back(p);
                if (!children.empty()) break;
                s.pump(10);
            }
            s.pump(0);
            shown = shownCompleted(s);
            // Takes the middle of those found: index 1 of 3. When none was found nothing is
            // killed, and the run simply comes to its end.
            if (!children.empty()) ::kill(children[children.size() / 2], SIGKILL);
            // The screen's process is still alive here and must notice by itself that a drive's
            // process is gone.
            if (!s.waitFor([&] { return runEnded(s); }, 120000)) fault("cut", "the run did not end after a drive was killed");
            s.send(kAltX);
            s.waitExit(20000);
            break;
        }
        case Cut::killScreen:
        case Cut::term:
        case Cut::hup:
            s.pump(0);
            // Whatever was on the screen before the signal counts as a promise to the user, and
            // checkRun holds the image to it.
            shown = shownCompleted(s);
            ::kill(session, cut == Cut::killScreen ? SIGKILL : cut == Cut::term ? SIGTERM : SIGHUP);
            s.waitExit(20000);
            break;
        }
        // The signal went to the screen's process alone, so the others have to end by themselves
        // within 60 s. If they do not, they are killed after the fault is noted, or they would go
        // on writing during the next round.
        if (!waitGone(session, 60000)) {
            fault("cut", "the program's processes did not end");
            for (const pid_t p : processesOf(session)) ::kill(p, SIGKILL);
            waitGone(session, 10000);
        }
    }

    // Counts the fault under its kind for the summary and keeps a line with the round's number and
    // description. Rounds without a cut have number 0. Nothing is returned, so callers can write
    // \"return fault(...)\" to leave early.
    void fault(const std::string& kind, const std::string& what) {
        ++faults[kind];
        lines.push_back("instant " + std::to_string(instant) + " (" + current + "): " + kind + ": " + what);
    }

    // What LOGS, the certificate, the checker and the images say after a cut.
    void check(int drives, const std::set<std::string>& shown) {
        const fs::path logs = dir.path() / "LOGS";
        std::map<std::string, std::string> now;
        for (const auto& e : fs::directory_iterator(logs)) {
            const std::string name = e.path().filename();
            // mkfs.ext4 makes this directory; it is present only when LOGS is a file system of its
            // own.
            if (name == "lost+found") continue;
            if (!e.is_regular_file()) {
                fault("LOGS", name + " is not a file");
                continue;
            }
            now[name] = readFile(e.path());
        }
        // What the round before left must still be there with the same bytes, certificates
        // included.
        for (const auto& [name, text] : seen) {
            if (!now.count(name)) fault("earlier report changed", name + " is gone");
            else if (now[name] != text) fault("earlier report changed", name);
        }
        for (const auto& [name, text] : now) {
            if (text.empty()) fault("empty file", name);
            unsigned long n = 0, k = 0;
            char rest[16] = "";
            // \"12-3.PRT.json\" gives n = 12, k = 3 and the rest \"PRT.json\". Such a file may
            // stay only when it has exactly that form and report 12.LOG says that it was left.
            if (std::sscanf(name.c_str(), "%lu-%lu.%15s", &n, &k, rest) == 3) {
                const std::string side = std::to_string(n) + "-" + std::to_string(k) + ".PRT";
                // Asks count first, because operator[] would add an empty entry for a missing
                // report to the map being walked.
                const std::string report = now.count(std::to_string(n) + ".LOG") ? now[std::to_string(n) + ".LOG"] : "";
                if (name != side + ".json" || report.find("it was left in LOGS/" + name) == std::string::npos)
                    fault("side file left", name);
            } else if (name[0] == '.') {
                fault("side file left", name);
            }
        }
        for (const auto& [name, text] : now) {
            // Files known from the round before were compared above, so only new ones go on from
            // here.
            if (seen.count(name)) continue;
            unsigned long n = 0;
            char rest[16] = "";
            // \"12.LOG\" gives 12 and \"LOG\". A name such as \"12-3.PRT.json\" stops at the
            // hyphen and is passed over.
            if (std::sscanf(name.c_str(), "%lu.%15s", &n, rest) != 2) continue;
            const std::string base = std::to_string(n);
            if (name == base + ".LOG" && !now.count(base + ".json")) fault("report without certificate", name);
            if (name == base + ".json" && !now.count(base + ".LOG")) fault("certificate without report", name);
            // Called on the report's name only, so each pair is checked once although both of its
            // files are met in this loop.
            if (name == base + ".LOG" && now.count(base + ".json")) checkRun(logs, base, now, drives, shown);
        }
        // Nothing shown completed without a report saying so.
        if (!shown.empty() && !newRunChecked) fault("shown completed", "no report of the run");
        // Cleared for the next round, after its only use above. seen is replaced last, when all
        // comparisons with the old contents are done.
        newRunChecked = false;
        seen = now;
    }

    void checkRun(const fs::path& logs, const std::string& base, std::map<std::string, std::string>& now, int drives,
                  const std::set<std::string>& shown) {
        // Set before anything can return early, so a broken pair is reported for what it is and
        // not also as a missing report.
        newRunChecked = true;
        const std::string& report = now[base + ".LOG"];
        // After a power cut a file can have its length on the medium but not its data, and the gap
        // then reads as zeroes.
        if (report.find('\0') != std::string::npos) fault("half-written file", base + ".LOG holds zeroes");
        cert::Json file;
        std::string why;
        // Returns because everything below reads members of the certificate.
        if (!cert::parseJson(now[base + ".json"], file, why) || !file.member("certificate"))
            return fault("half-written file", base + ".json: " + why);
        const cert::Json& c = *file.member("certificate");
        const std::vector<Section> sections = sectionsOf(report);
        const cert::Json* list = c.member("drives");
        const std::string state = c.member("state")->string;
        ++outcomes["certificates " + state];
        const cert::Json* by = c.member("cut_off_by");
        // Stays empty when the member is absent or is not a string.
        const std::string cutBy = by && by->kind == cert::Json::Kind::string ? by->string : "";

        // The same drives, each once, in the same order.
        std::vector<std::string> named, certified;
        // Comparing the two lists as a whole covers the number of drives, their names and their
        // order.
        for (const Section& s : sections) named.push_back(s.name);
        for (const cert::Json& d : list->items) certified.push_back(d.member("name")->string);
        if (named != certified) {
            std::string both = "report:";
            for (const auto& n : named) both += " [" + n + "]";
            both += " certificate:";
            for (const auto& n : certified) both += " [" + n + "]";
            fault("drives differ", both);
        }
        if (std::set<std::string>(named.begin(), named.end()).size() != named.size())
            fault("drives differ", "a drive twice in the report");
        // Which completed; how the run ended.
        for (size_t i = 0; i < sections.size() && i < list->items.size(); ++i) {
            // Compares only the beginning, so words that follow \"completed\" do not matter.
            const bool certifiedDone = list->items[i].member("ended")->string.rfind("completed", 0) == 0;
            if (sectionCompleted(sections[i].text) && sectionCutOff(sections[i].text))
                fault("completed and cut off", sections[i].name);
            if (sectionCompleted(sections[i].text) != certifiedDone)
                fault("completed differs", sections[i].name + ": certificate " + list->items[i].member("ended")->string);
        }
        // A drive whose process ended before it began has no section, and
        // its image all its old data.
        int notBegun = 0;
        for (int k = 1; k <= drives; ++k) {
            if (report.find("Hard Drive " + std::to_string(k) +
                            ": its process ended before it began: nothing was written to this drive.") ==
                std::string::npos)
                continue;
            ++notBegun;
            // Turns the drive's number into its image: 1 gives c.img, 2 gives d.img and 3 gives
            // e.img.
            const std::string image = (dir.path() / std::string(1, char('c' + k - 1))).string() + ".img";
            // One byte other than the old one proves a write that the report denies.
            if (readFile(image).find_first_not_of(oldByteOf(image)) != std::string::npos)
                fault("written, said not", "Hard Drive " + std::to_string(k));
        }
        if (state == "finished") {
            // A drive that never began has no section but still counts: of 3 drives with 1 not
            // begun, 2 sections are expected in the report and 2 in the certificate.
            if (int(list->items.size()) + notBegun != drives || int(sections.size()) + notBegun != drives)
                fault("finished without every section", std::to_string(sections.size()) + " sections");
            if (report.find("SANITIZING CUT OFF") != std::string::npos) fault("signal differs", "finished, yet a cut-off line");
        } else if (state != "cut off") {
            fault("run left open", "state " + state);
        } else if (report.find("SANITIZING CUT OFF") == std::string::npos) {
            fault("signal differs", "cut off (" + cutBy + "), yet no cut-off line");
        }
        for (const char* sig : {"SIGTERM", "SIGHUP"}) {
            // Works in both directions: a signal named in the report must be the certificate's,
            // and the certificate's must be named in the report.
            const bool inReport = report.find(std::string("the program was ended by ") + sig) != std::string::npos;
            if (inReport != (cutBy == sig)) fault("signal differs", std::string("report ") + (inReport ? "" : "not ") + "ended by " + sig + ", certificate: " + cutBy);
        }
        // The checker.
        cert::CheckedCertificate found;
        FILE* out = std::tmpfile();
        // Also fills found, which checkDrive needs further down. That is why a verdict other than
        // sound ends the comparison here.
        const int verdict = cert::checkCertificate((logs / (base + ".json")).string(), "", found, out);
        std::rewind(out);
        char told[2048] = "";
        // Reads one byte less than the buffer holds, so there is room for the closing zero.
        told[std::fread(told, 1, sizeof told - 1, out)] = 0;
        std::fclose(out);
        if (verdict != cert::kCheckSound) return fault("checker", base + ".json: " + told);
        for (size_t k = 0; k < list->items.size(); ++k) {
            const cert::Json& d = list->items[k];
            // The image, as the certificate names it (a drive known only by
            // its section's header is named by what it is).
            const cert::Json* fileMember = d.member("file");
            std::string image = fileMember && fileMember->kind == cert::Json::Kind::string ? fileMember->string : "";
            // \"Image file \" has 11 characters; what follows is the path.
            if (image.empty() && d.member("identity")->string.rfind("Image file ", 0) == 0)
                image = d.member("identity")->string.substr(11);
            const std::string name = d.member("name")->string;
            if (image.empty()) {
                fault("drive without its image", name);
                continue;
            }
            const std::string bytes = readFile(image);
            const char old = oldByteOf(image);
            std::vector<uint64_t> stillOld;
            // A sector is old when the first differing byte lies beyond it. Sector 2 covers bytes
            // 1024 to 1535: a difference first found at 1536 leaves it old, one at 1535 does not.
            // When there is no difference up to the end, npos is larger than any offset and the
            // sector counts as old too.
            for (uint64_t s = 0; s < bytes.size() / 512; ++s)
                if (bytes.find_first_not_of(old, s * 512) >= (s + 1) * 512) stillOld.push_back(s);
            // True when at least one pass got as far as a sector. It decides which verdicts of the
            // checker are allowed below.
            bool reached = false;
            for (const cert::Json& p : d.member("passes")->items) reached = reached || p.member("sectors_completed")->integer > 0;
            FILE* o = std::tmpfile();
            // The checker counts drives from 1, the list from 0.
            const int v = cert::checkDrive(found, int(k + 1), image, true, 0, o);
            std::rewind(o);
            char said[2048] = "";
            said[std::fread(said, 1, sizeof said - 1, o)] = 0;
            std::fclose(o);
            ++outcomes[v == cert::kCheckSound    ? "drives checked sound"
                       : v == cert::kCheckCannot ? "drives that cannot be checked (no pass reached a sector)"
                                                 : "drives that do not match"];
            if (v == cert::kCheckMismatch) fault("checker", name + ": " + said);
            else if (v == cert::kCheckSound && !reached) fault("sound over nothing written", name);
            else if (v == cert::kCheckCannot && reached) fault("checker", name + ": cannot check: " + said);
            // Completed, shown or recorded: the last pass on every sector.
            const bool completed = d.member("ended")->string.rfind("completed", 0) == 0 || shown.count(name.substr(0, 12));
            if (completed && bytes.find_first_not_of(kLastPass) != std::string::npos)
                fault("completed drive not sanitized", name + (shown.count(name.substr(0, 12)) ? " (shown)" : ""));
            // What is still old is counted NOT sanitized.
            const cert::Json& ns = *d.member("not_sanitized");
            // The count need not be a number; without one there are no ranges to compare.
            if (ns.member("count")->kind == cert::Json::Kind::integer) {
                uint64_t inRanges = 0;
                std::vector<std::pair<uint64_t, uint64_t>> ranges;
                for (const cert::Json& r : ns.member("ranges")->items) {
                    ranges.emplace_back(uint64_t(r.items[0].integer), uint64_t(r.items[1].integer));
                    // Both ends belong to the range, so 0 to 2047 are 2,048 sectors.
                    inRanges += ranges.back().second - ranges.back().first + 1;
                }
                if (uint64_t(ns.member("count")->integer) != inRanges) fault("count differs from ranges", name);
                // Every sector that still holds old data must lie in a range. The other direction
                // is no fault: the certificate may list sectors that were in fact overwritten. One
                // line per drive is enough, hence the break.
                for (const uint64_t s : stillOld)
                    if (std::none_of(ranges.begin(), ranges.end(), [&](auto r) { return s >= r.first && s <= r.second; })) {
                        fault("old sector not counted", name + ": sector " + std::to_string(s));
                        break;
                    }
            }
            if (k < sections.size()) {
                const long long claimed = claimedNotSanitized(sections[k].text);
                // The report gives a number and no places, so it can only be asked not to be too
                // small. A claim of -1 means there is no count line to compare.
                if (claimed >= 0 && uint64_t(claimed) < stillOld.size())
                    fault("old sector not counted", name + ": the report counts " + std::to_string(claimed) + " of " +
                                                        std::to_string(stillOld.size()));
            }
        }
        (void)kStars;
    }

    TempDir dir;
    // Declared after dir and therefore destroyed before it, so LOGS is unmounted while its
    // directory still exists.
    std::unique_ptr<LogsMedium> medium;
    int instants = 24;
    int instant = 0;
    std::string current;
    std::chrono::microseconds lastRun{0};
    std::map<std::string, std::string> seen;  // LOGS after the last instant
    // Set by checkRun, then read and cleared by check.
    bool newRunChecked = false;
    std::map<std::string, int> faults, outcomes;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(CutAtAnyInstant, TheReportTheCertificateAndTheDisksAgree) {
    std::string why;
    const bool power = logsOnItsOwnMedium(why);
    // Without root or loop devices the test goes on with the other kinds of cut and says why.
    if (!power) std::printf("Power cuts left out: %s\n", why.c_str());
    // How long each kind of run takes uncut (checked as well).
    std::chrono::microseconds length[2];
    for (const bool allAtOnce : {false, true}) {
        current = allAtOnce ? "all at once, uncut" : "one after another, uncut";
        // The cut named here is not used, because the last argument lets the run end by itself.
        runAndCut(allAtOnce, Cut::term, {}, true);
        // The bool serves as the index: 0 for one after another, 1 for all at once.
        length[allAtOnce] = lastRun;
    }
    std::vector<Cut> kinds = {Cut::killScreen, Cut::killDrive, Cut::term, Cut::hup};
    if (power) kinds.push_back(Cut::power);
    // The fixed seed makes the generator give the same numbers each time. The kinds drawn still
    // depend on whether power cuts are among them, and the instants on the measured lengths.
    std::mt19937 random(20270104);
    std::map<std::string, int> tally;
    // Counts in the member, not in a local, because fault() puts the number in its lines.
    for (instant = 1; instant <= instants; ++instant) {
        const bool allAtOnce = random() % 2 == 1;
        Cut cut = kinds[random() % kinds.size()];
        // The kill of a drive is kept for runs with all drives at once; in the other runs this
        // draw becomes a kill of the screen.
        if (cut == Cut::killDrive && !allAtOnce) cut = Cut::killScreen;
        // A third in the first milliseconds after the key, the rest over the run.
        const long long span = random() % 3 == 0 ? 8000 : (long long)(length[allAtOnce].count() * 1.2);
        // The lower bound of 1 keeps the remainder from dividing by zero.
        const std::chrono::microseconds after{(long long)(random() % uint64_t(std::max(1LL, span)))};
        current = std::string(allAtOnce ? "all at once" : "one after another") + ", " + nameOf(cut) + " at " +
                  std::to_string(after.count() / 1000.0) + " ms";
        ++tally[std::string(allAtOnce ? "all at once" : "one after another") + ", " + nameOf(cut)];
        runAndCut(allAtOnce, cut, after, false);
    }
    std::printf("Cut at %d instants (runs uncut: one after another %.0f ms, all at once %.0f ms):\n", instants,
                length[0].count() / 1000.0, length[1].count() / 1000.0);
    for (const auto& [what, n] : tally) std::printf("  %-45s %d\n", what.c_str(), n);
    for (const auto& [what, n] : outcomes) std::printf("  %-45s %d\n", what.c_str(), n);
    if (faults.empty()) std::printf("Every check held at every instant.\n");
    for (const auto& [what, n] : faults) std::printf("  FAULT %-39s %d\n", what.c_str(), n);
    // Each collected line becomes a failure of its own, after the summary is printed.
    for (const std::string& line : lines) ADD_FAILURE() << line;
}
