// Divisions: the report file and its name; time stamps and separators; the
// report's sections.
#include "log/logging.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "log/certificate.h"
#include "log/json.h"
#include "log/signkey.h"
#include "log/syncdir.h"
#include "methods/dostools.h"
#include "methods/wtools.h"
#include "pc/dos/command.h"
#include "pc/dos/dos.h"

char log_operator[100] = "";
char log_targetname[100] = "";
time_t (*log_clock)() = nullptr;
int (*log_datasync)(int fd) = nullptr;
int (*log_certsync)(int fd) = nullptr;

// ---- The report file ----

namespace {

// The stream the writers write to; null while the report is closed.
FILE* fp = nullptr;
// The report's stream, held from its creation until the next report is
// created, so that a further drive of the run writes to the very file the
// run began, never to whatever has taken its name in LOGS meanwhile.
FILE* held = nullptr;
// A Linux path may be far longer than DOS's 80 characters.
char logfilename[4096] = "";
int16_t status = LOG_OK;
// The report has said that its certificate could not be written.
bool certificateFailureTold = false;

void fail(int16_t why) {
    if (status == LOG_OK) status = why;
}

constexpr uint32_t kLastLogNumber = 99999998;  // keeps the name to 8 characters

// The open report's file, for the signal handler; -1 while none is open.
volatile sig_atomic_t reportFd = -1;
// The held report's file, and whether the report is closed between two
// drives of a run (a signal then still ends it there).
volatile sig_atomic_t heldFd = -1;
volatile sig_atomic_t betweenDrives = 0;
// The writers write to a side file of the report (log_opensidefile): the
// certificate is not this process's to write.
volatile sig_atomic_t aside = 0;
// A drive has its header and its end is not yet recorded.
volatile sig_atomic_t driveBegun = 0;

// Appends text to the report's file from a signal handler.
void writeRaw(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

const char* signalName(int sig) {
    return sig == SIGHUP ? "SIGHUP" : sig == SIGTERM ? "SIGTERM" : "a signal";
}

// Why the run was cut off, as the cut-off line says it.
const char* endedBy(int sig) {
    return sig == SIGHUP    ? "the program was ended by SIGHUP"
           : sig == SIGTERM ? "the program was ended by SIGTERM"
                            : "the program was ended by a signal";
}

// Writes the cut-off line (on a line of its own) with `last` after it, and
// the row of stars. Async-signal-safe: the time is taken as UTC, which needs
// no time zone data.
void writeCutOffLine(int fd, const char* cause, const char* last, time_t t, const char* count = "") {
    const long day = long(t % 86400 + 86400) % 86400;
    char clock[] = "00:00:00";
    const long parts[3] = {day / 3600, day / 60 % 60, day % 60};
    for (int i = 0; i < 3; ++i) {
        clock[3 * i] = char('0' + parts[i] / 10);
        clock[3 * i + 1] = char('0' + parts[i] % 10);
    }
    char stars[79 + 2];
    std::memset(stars, '*', 79);
    std::memcpy(stars + 79, "\r\n", 2);
    const char* const pieces[] = {"\r\nSANITIZING CUT OFF at ", clock, " (UTC): ", cause, last};
    for (const char* p : pieces) writeRaw(fd, p, std::strlen(p));
    if (*count) {
        writeRaw(fd, count, std::strlen(count));
        writeRaw(fd, "\r\n", 2);
    }
    writeRaw(fd, stars, sizeof stars);
}

// The count line of the drive being worked on (log_watchcount).
size_t (*countSentence)(char* out, size_t size) noexcept = nullptr;

const char* const kDriveIncomplete = "\r\nThe run was not finished: sanitizing this drive is incomplete.\r\n";

// A SIGTERM or SIGHUP ends the program: the open report gets a line saying
// that the run was cut off, and reaches the medium. Every entry before is in
// the file already (each is written through when it is made); an entry
// being written at that moment may stand there in part, so the line begins
// on a line of its own. Async-signal-safe calls only: the time is taken as
// UTC, which needs no time zone data.
void cutOffBecause(const char* cause, const char* certified) {
    int fd = reportFd;
    reportFd = -1;
    const bool between = fd < 0 && betweenDrives;
    betweenDrives = 0;
    if (between) fd = heldFd;
    if (fd < 0) return;
    const time_t t = log_clock ? log_clock() : std::time(nullptr);
    // A drive whose end is recorded (its section closed with it) or that
    // has not begun is not cut off: the drives to follow are.
    const bool driveOpen = !between && driveBegun;
    // A drive cut off has every sector not yet confirmed written counted.
    char count[96] = "";
    if (driveOpen && countSentence) countSentence(count, sizeof count);
    writeCutOffLine(fd, cause,
                    driveOpen ? kDriveIncomplete
                              : "\r\nThe run was not finished: the drives that were to follow were not "
                                "sanitized.\r\n",
                    t, count);
    ::fdatasync(fd);
    // The certificate says so, with the report's digest as it now stands.
    cert::cutOff(certified, status == LOG_OK, t);
}

// In a drive's process: the end of a pipe whose other end only the screen
// process holds (log_watchscreen); -1 for none.
volatile sig_atomic_t screenPipe = -1;

const char* const kScreenGone = "the program's screen process ended before this drive was done";

// A drive's process whose screen process is gone (killed: its files are
// closed before its terminal hangs up) is told to end by the terminal
// (SIGHUP) or by whoever ends what is left: the run was cut off by the end
// of the screen process, not by the signal.
// A SIGHUP may come while the killed screen process still closes its files:
// it is given a moment to.
bool screenGone(int sig) noexcept {
    if (!aside || screenPipe < 0) return false;
    for (int waited = 0;; waited += 10) {
        pollfd p{screenPipe, POLLIN, 0};
        if (::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR))) return true;
        if (sig != SIGHUP || waited >= 300) return false;
        const timespec step{0, 10000000};
        ::nanosleep(&step, nullptr);
    }
}

void cutOff(int sig) {
    if (screenGone(sig))
        cutOffBecause(kScreenGone, "not known (the screen process ended)");
    else
        cutOffBecause(endedBy(sig), signalName(sig));
}

// Ends the drive's writing: each drive's section reaches the medium when it
// ends. The stream stays held for a further drive.
void closeReport() {
    if (!fp) return;
    reportFd = -1;
    const int fd = pc::dosFileno(fp);
    if (std::fflush(fp) != 0 || (log_datasync ? log_datasync(fd) : ::fdatasync(fd)) != 0)
        fail(LOG_WRITEFAILED);
    fp = nullptr;
}

// Lets go of the report of the last run.
void releaseReport() {
    closeReport();
    betweenDrives = 0;
    heldFd = -1;
    if (held && std::fclose(held) != 0) fail(LOG_WRITEFAILED);
    held = nullptr;
    cert::release();
}

time_t now() { return log_clock ? log_clock() : std::time(nullptr); }

// ---- The run's hold on LOGS ----
//
// A run holds LOGS (a shared lock on the directory) from before its report
// takes a number to its end, so that a second program started on the same
// LOGS meanwhile leaves the run's side files and temporary files alone: the
// start-up join takes LOGS for itself, only when no run holds it. The
// drives' processes inherit the hold across fork, so it lasts while any of
// them still works, also when the screen process is gone. Runs of two
// programs hold it side by side.

// The run's open description of LOGS; -1 while no run holds it.
volatile sig_atomic_t runHold = -1;

int openLogs() {
    return ::open(pc::dosResolve(std::string(ExtractAppPath()) + "/LOGS").c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Waits while a start-up join has LOGS (it is short).
void holdLogs() {
    if (runHold >= 0) return;
    const int fd = openLogs();
    if (fd < 0) return;
    int r;
    while ((r = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        ::close(fd);
        return;
    }
    runHold = fd;
}

// The run is over in this process: closing its description lets go of the
// hold once no drive's process has it either. Async-signal-safe.
void letGoOfLogs() noexcept {
    const int fd = runHold;
    runHold = -1;
    if (fd >= 0) ::close(fd);
}

// Whether LOGS still holds the held report under its name: the same file,
// not a link or another file put in its place.
bool stillInPlace() {
    struct stat mine {}, named {};
    return held && ::fstat(pc::dosFileno(held), &mine) == 0 &&
           ::lstat(logfilename, &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
}

// Makes the held report the stream the writers write to.
bool resumeReport() {
    closeReport();
    betweenDrives = 0;
    if (!stillInPlace()) return false;
    fp = held;
    pc::dosSetCutOffHook(cutOff);
    reportFd = pc::dosFileno(fp);
    return true;
}

// Has the names in the program's directory `dir` (a DOS path) reach the
// medium, so that a power cut cannot lose a report or side file.
void syncLogs(const std::string& dir) { syncDirectory(pc::dosResolve(dir)); }

// Every entry goes to the file when it is made; a write that failed on the
// way is remembered, so the report is never taken for complete.
void flushEntry() {
    if (std::fflush(fp) != 0 || std::ferror(fp)) fail(LOG_WRITEFAILED);
}

}  // namespace

int16_t log_initlogging() {
    // A SIGTERM or SIGHUP waits until the report and its certificate are
    // made and the cut-off handler is in place: the run's first byte is
    // never written without it.
    const pc::CutOffHeld cutOffWaits;
    releaseReport();
    letGoOfLogs();
    holdLogs();
    logfilename[0] = 0;
    status = LOG_OK;
    driveBegun = 0;
    certificateFailureTold = false;
    std::string dir = std::string(ExtractAppPath()) + "/LOGS";
    // Every name already in LOGS is taken, ordinary file or not: a report
    // must not be lost by trying to open a directory that holds its name.
    std::set<std::string> taken;
    for (const pc::DosEntry& e : pc::dosDirectory(pc::dosResolve(dir))) {
        taken.insert(e.dosName);
        // n.json is no 8.3 name: its real name, in any case, takes it.
        std::string real = e.realName;
        for (char& c : real) c = char(std::toupper(static_cast<unsigned char>(c)));
        taken.insert(real);
        // So does a side file or record left under its number (its report
        // gone): a new report of that number would be joined with them.
        unsigned long n = 0, k = 0;
        char tail[16] = "";
        if (std::sscanf(real.c_str(), "%lu-%lu.%15s", &n, &k, tail) == 3 &&
            (real == std::to_string(n) + "-" + std::to_string(k) + ".PRT" ||
             real == std::to_string(n) + "-" + std::to_string(k) + ".PRT.JSON"))
            taken.insert(std::to_string(n) + ".LOG");
    }
    // The report is created, never opened: a name taken since the listing
    // (a file or a link planted there) makes the next number the report's.
    // The certificate n.json beside it takes the same number.
    for (uint32_t n = 1; n <= kLastLogNumber; ++n) {
        if (n < kLastLogNumber &&
            (taken.count(std::to_string(n) + ".LOG") || taken.count(std::to_string(n) + ".JSON")))
            continue;
        const std::string name = dir + "/" + std::to_string(n) + ".LOG";
        if (name.size() >= sizeof logfilename) break;
        std::memcpy(logfilename, name.c_str(), name.size() + 1);
        held = pc::dosOpen(logfilename, "ax");
        if (held) break;
        if (errno != EEXIST) break;
    }
    if (!held) {
        letGoOfLogs();
        fail(LOG_NOTCREATED);
        return 0;
    }
    heldFd = pc::dosFileno(held);
    // Held for the run, never handed to the programs the run starts.
    ::fcntl(heldFd, F_SETFD, ::fcntl(heldFd, F_GETFD) | FD_CLOEXEC);
    std::string json = logfilename;
    json.replace(json.size() - 4, 4, ".json");
    cert::begin(json, logfilename, ExtractAppPath(), now());
    syncLogs(dir);
    if (resumeReport()) return 1;
    fail(LOG_NOTCREATED);
    return 0;
}

namespace {

// A report of which not a byte could be written (LOGS is full) is no
// report: it goes, with its certificate, and the run has none, as when it
// could not be created. No empty file is left for one.
void dropEmptyReport() {
    const pc::CutOffHeld cutOffWaits;
    struct stat st {};
    if (!held || ::fstat(pc::dosFileno(held), &st) != 0 || st.st_size != 0 || !stillInPlace()) return;
    cert::discard();
    ::unlink(logfilename);
    syncLogs(std::string(ExtractAppPath()) + "/LOGS");
    reportFd = -1;
    fp = nullptr;
    heldFd = -1;
    std::fclose(held);
    held = nullptr;
    betweenDrives = 0;
    status = LOG_NOTCREATED;
    letGoOfLogs();
}

}  // namespace

int16_t log_reopenlogging() {
    if (resumeReport()) return 1;
    fail(LOG_WRITEFAILED);
    return 0;
}

namespace {

// The line at the end of a drive's section when its certificate could not
// be written (once a report).
void tellCertificateFailure(FILE* to) {
    if (!to || certificateFailureTold || cert::failure().empty()) return;
    certificateFailureTold = true;
    std::fprintf(to, "The certificate could not be written: %s\n", cert::failure().c_str());
    if (std::fflush(to) != 0 || std::ferror(to)) fail(LOG_WRITEFAILED);
}

}  // namespace

void log_donelogging(bool runGoesOn) {
    const bool wasOpen = fp != nullptr;
    FILE* const side = aside ? fp : nullptr;
    tellCertificateFailure(fp);
    closeReport();
    if (side) {
        if (std::fclose(side) != 0) fail(LOG_WRITEFAILED);
        return;
    }
    if (wasOpen) cert::close(runGoesOn, status == LOG_OK, now());
    // Its last write, after the section reached the medium, failed: the
    // report, still held, says so as well.
    if (wasOpen && !certificateFailureTold && !cert::failure().empty() && held && status == LOG_OK &&
        stillInPlace()) {
        tellCertificateFailure(held);
        if (pc::dosSync(held) != 0) fail(LOG_WRITEFAILED);
    }
    // A signal before the next drive still ends the held report.
    betweenDrives = runGoesOn && held && status != LOG_NOTCREATED;
    if (!runGoesOn) letGoOfLogs();
}

const char* log_getlogfilename() { return logfilename; }

// ---- Sections written aside ----

std::string log_sidefilename(int k) {
    std::string name = logfilename;
    if (name.size() > 4) name.resize(name.size() - 4);  // the ".LOG"
    return name + "-" + std::to_string(k) + ".PRT";
}

int16_t log_opensidefile(int k) {
    closeReport();
    betweenDrives = 0;
    aside = 1;
    driveBegun = 0;
    certificateFailureTold = false;  // the section tells of its own record
    const std::string name = log_sidefilename(k);
    // Without a report there is nothing to join a section into.
    FILE* side = held && logfilename[0] ? pc::dosOpen(name.c_str(), "ax") : nullptr;
    if (!side) {
        fail(LOG_WRITEFAILED);
        return 0;
    }
    const int fd = pc::dosFileno(side);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    syncLogs(std::string(ExtractAppPath()) + "/LOGS");
    fp = side;
    pc::dosSetCutOffHook(cutOff);
    reportFd = fd;
    cert::toSide(pc::dosResolve(name) + ".json");
    return 1;
}

namespace {

// The line that names the certificate's record of the drive whose section
// is the side file `sidePath` (LOGS/n-k.PRT), when it could not be joined
// into n.json and was left in its own file n-k.PRT.json, so that no record
// is left unseen: its length, 0 when no record is left there. It stays true
// once the next start has joined the record. Async-signal-safe.
size_t recordLeftLine(const char* sidePath, char (&line)[512]) noexcept {
    char json[4096];
    const size_t length = std::strlen(sidePath);
    if (length + 6 > sizeof json) return 0;
    std::memcpy(json, sidePath, length);
    std::memcpy(json + length, ".json", 6);
    if (::access(json, F_OK) != 0) return 0;
    const char* name = std::strrchr(sidePath, '/');
    name = name ? name + 1 : sidePath;
    const char* dash = std::strchr(name, '-');
    const char* dot = dash ? std::strchr(dash, '.') : nullptr;
    if (!dot) return 0;
    size_t at = 0;
    const auto add = [&](const char* s, size_t n) {
        if (at + n < sizeof line) {
            std::memcpy(line + at, s, n);
            at += n;
        }
    };
    const auto text = [&](const char* s) { add(s, std::strlen(s)); };
    text("\r\nThe certificate's record of drive ");
    add(dash + 1, size_t(dot - dash - 1));
    text(" of this run could not be joined into ");
    add(name, size_t(dash - name));
    text(".json: it was left in LOGS/");
    text(name);
    text(".json, for the next start of the program to join.\r\n");
    return at;
}

// The side files whose sections the cut-off handler joined
// (log_joinsideaftercutoff), in order: their records go into the
// certificate's cut-off rewrite (log_cutoffcertificate).
constexpr size_t kMaxSidesCutOff = 64;
const char* sidesCutOff[kMaxSidesCutOff];
size_t sidesCutOffCount = 0;

}  // namespace

namespace {

// The cut-off handler has told, in the sections it joined, that the run was
// cut off.
volatile sig_atomic_t cutOffTold = 0;

// The lines that close a section, for a drive whose record says it ended
// (`record`, the beginning of its canonical form): its end was recorded
// and its closing line had not been written when the run was cut off. Null
// for a drive still in progress there (or no record). Async-signal-safe.
const char* closingOfRecord(const char* record, size_t length) noexcept {
    static const char* const kClosings[][2] = {
        {"\"ended\":\"completed", "\r\nSANITIZE COMPLETED (the run was cut off before this line was written)\r\n"},
        {"\"ended\":\"aborted by user", "\r\nSANITIZING ABORTED BY USER (the run was cut off before this line was "
                                       "written)\r\n"},
        {"\"ended\":\"not confirmed by the drive", "\r\nSANITIZING NOT CONFIRMED BY THE DRIVE (the run was cut off "
                                                  "before this line was written)\r\n"},
        {"\"ended\":\"refused", "\r\nSANITIZING REFUSED (the run was cut off before this line was written)\r\n"},
        {"\"ended\":\"given up", "\r\nSANITIZING GIVEN UP (the run was cut off before this line was written)\r\n"}};
    for (const auto& c : kClosings)
        if (::memmem(record, length, c[0], std::strlen(c[0]))) return c[1];
    return nullptr;
}

}  // namespace

void log_joinsideaftercutoff(const char* path, int sig) noexcept {
    const int report = heldFd;
    if (report < 0) return;
    char record[4096];
    const size_t length = std::strlen(path);
    if (length + 6 > sizeof record) return;
    std::memcpy(record, path, length);
    std::memcpy(record + length, ".json", 6);
    const int side = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // The section as it begins: one without its header is no drive's (its
    // process writes nothing to its drive before it), and goes, with any
    // record beside it.
    char buffer[4096];
    size_t got = 0;
    ssize_t n = 0;
    while (side >= 0 && got < sizeof buffer && ((n = ::read(side, buffer + got, sizeof buffer - got)) > 0 ||
                                                (n < 0 && errno == EINTR)))
        if (n > 0) got += size_t(n);
    static const char kMedia[] = "SANITIZING MEDIA:\r\n";
    if (side < 0 || !::memmem(buffer, got, kMedia, sizeof kMedia - 1)) {
        if (side >= 0) {
            ::close(side);
            ::unlink(path);
            ::unlink(record);
        }
        return;
    }
    if (sidesCutOffCount < kMaxSidesCutOff) sidesCutOff[sidesCutOffCount++] = path;
    // The section's last bytes: how it ends.
    char tail[512];
    size_t tailLength = 0;
    const auto copy = [&](const char* data, size_t size) {
        writeRaw(report, data, size);
        if (size >= sizeof tail) {
            std::memcpy(tail, data + size - sizeof tail, sizeof tail);
            tailLength = sizeof tail;
            return;
        }
        const size_t keep = std::min(tailLength, sizeof tail - size);
        std::memmove(tail, tail + tailLength - keep, keep);
        std::memcpy(tail + keep, data, size);
        tailLength = keep + size;
    };
    copy(buffer, got);
    while ((n = ::read(side, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) copy(buffer, size_t(n));
    ::close(side);
    static const char kCut[] = "SANITIZING CUT OFF at ";
    if (::memmem(tail, tailLength, kCut, sizeof kCut - 1)) cutOffTold = 1;  // its process's cut-off line
    char stars[79 + 2];
    std::memset(stars, '*', 79);
    std::memcpy(stars + 79, "\r\n", 2);
    const bool closed = tailLength >= sizeof stars && std::memcmp(tail + tailLength - sizeof stars, stars, sizeof stars) == 0;
    if (!closed) {
        // Closed as its record says the drive ended, else cut off.
        char begins[4096];
        ssize_t r = -1;
        if (const int fd = ::open(record, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            r = ::read(fd, begins, sizeof begins);
            ::close(fd);
        }
        const char* closing = r > 0 ? closingOfRecord(begins, size_t(r)) : nullptr;
        if (closing) {
            writeRaw(report, closing, std::strlen(closing));
            writeRaw(report, stars, sizeof stars);
        } else {
            writeCutOffLine(report, endedBy(sig), kDriveIncomplete, log_clock ? log_clock() : std::time(nullptr));
            cutOffTold = 1;
        }
    }
    if (::fdatasync(report) == 0) ::unlink(path);
}

void log_roomforrecords(const std::vector<std::string>& paths) { cert::roomForRecords(paths); }

void log_cutoffcertificate(int sig) noexcept {
    const size_t sides = sidesCutOffCount;
    sidesCutOffCount = 0;
    const bool runOpen = reportFd >= 0 || betweenDrives;
    betweenDrives = 0;
    const int report = heldFd;
    const bool told = cutOffTold;
    cutOffTold = 0;
    if (report < 0 || !runOpen) return;
    // No section joined says that the run was cut off: the report's end does.
    if (!told) {
        writeCutOffLine(report, endedBy(sig),
                        "\r\nThe run was not finished: the drives that were to follow were not sanitized.\r\n",
                        log_clock ? log_clock() : std::time(nullptr));
        ::fdatasync(report);
    }
    cert::cutOff(signalName(sig), status == LOG_OK, log_clock ? log_clock() : std::time(nullptr), sidesCutOff,
                 sides);
    // A record that could not be joined is named at the report's end.
    bool named = false;
    for (size_t i = 0; i < sides; ++i) {
        char line[512];
        if (const size_t n = recordLeftLine(sidesCutOff[i], line)) {
            writeRaw(report, line, n);
            named = true;
        }
    }
    if (named) ::fdatasync(report);
    letGoOfLogs();
}

namespace {

// The row of stars that ends a drive's section and every cut-off line.
const std::string kStarsRow = std::string(79, '*') + "\r\n";

bool endsWithStars(const std::string& text) {
    return text.size() >= kStarsRow.size() &&
           text.compare(text.size() - kStarsRow.size(), kStarsRow.size(), kStarsRow) == 0;
}

// The closing line of a drive's section, found without it at the next
// start, for a drive that the certificate holds as ended `how` ("completed",
// "aborted by user", ...): the run ended after the certificate recorded the
// drive's end and before its line reached the report. Empty for a drive
// still in progress there.
std::string foundTrailer(const std::string& how) {
    static const std::pair<const char*, const char*> kTrailers[] = {
        {"completed", "SANITIZE COMPLETED"},
        {"aborted by user", "SANITIZING ABORTED BY USER"},
        {"not confirmed by the drive", "SANITIZING NOT CONFIRMED BY THE DRIVE"},
        {"refused", "SANITIZING REFUSED"},
        {"given up", "SANITIZING GIVEN UP"}};
    const std::string first = how.substr(0, how.find(','));
    for (const auto& [ended, line] : kTrailers)
        if (first == ended)
            return std::string("\r\n") + line +
                   " (found at the next start: the program ended before this line was written)\r\n" + kStarsRow;
    return {};
}

const std::string kDriveCutOffFound =
    "\r\nSANITIZING CUT OFF: the program ended before this drive was done (found at the next start).\r\n"
    "The run was not finished: sanitizing this drive is incomplete.\r\n" + kStarsRow;
const std::string kRunCutOffFound =
    "\r\nSANITIZING CUT OFF: the program ended before the run was done (found at the next start).\r\n"
    "The run was not finished: the drives that were to follow, if any, were not sanitized.\r\n" + kStarsRow;

// How the record a drive's process left at `path` says the drive ended;
// "" when there is none whole.
std::string recordEnded(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char block[8192];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) text.append(block, size_t(n));
    ::close(fd);
    cert::Json record;
    std::string why;
    if (!cert::parseJson(text, record, why)) return {};
    const cert::Json* ended = record.member("ended");
    return ended && ended->kind == cert::Json::Kind::string ? ended->string : std::string();
}

// What became of a section left aside at the next start.
enum class SectionJoin { kJoined, kThereAlready, kNothingInIt, kNotRead };

// Appends side file `sidePath` to the report `report` (whose text is
// `text`, kept as the report grows), after a line saying that the next
// start joined it, closed as its record says the drive ended (`ended`),
// else with the cut-off line, when it was cut off without its closing. A
// section the report holds already (joined by a run that ended before the
// side file went) is not appended again; one in which the drive's process
// wrote no header is not a drive's section (nothing was written to the
// drive before its header).
SectionJoin joinLeftSection(int report, std::string& text, const std::string& sidePath,
                            const std::string& ended) {
    const int side = ::open(sidePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (side < 0) return SectionJoin::kNotRead;
    std::string section;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(side, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) section.append(buffer, size_t(n));
    ::close(side);
    if (n < 0) return SectionJoin::kNotRead;
    // A power cut may leave zeroes where the last lines were to be.
    while (!section.empty() && section.back() == '\0') section.pop_back();
    if (section.find("SANITIZING MEDIA:\r\n") == std::string::npos) return SectionJoin::kNothingInIt;
    if (text.find(section) != std::string::npos) return SectionJoin::kThereAlready;
    std::string joined = "\r\nThe section that follows was joined at the next start of the "
                         "program: the run was cut off before it was joined.\r\n" + section;
    if (!endsWithStars(section)) {
        const std::string trailer = foundTrailer(ended);
        joined += trailer.empty() ? kDriveCutOffFound : trailer;
    }
    writeRaw(report, joined.data(), joined.size());
    text += joined;
    return ::fdatasync(report) == 0 ? SectionJoin::kJoined : SectionJoin::kNotRead;
}

// Ends the report `text` of a run that ended without its own end (a power
// cut, the program killed): a section still open is closed as the
// certificate holds its drive (`ended`, by drive from the first; "" for one
// it does not hold), else with the cut-off line; then the run's cut-off
// line. Returns what is to be appended.
std::string closeFound(const std::string& text, const std::vector<std::string>& ended) {
    std::string tail;
    const size_t lastMedia = text.rfind("SANITIZING MEDIA:\r\n");
    if (!endsWithStars(text) && lastMedia != std::string::npos &&
        (text.rfind(kStarsRow) == std::string::npos || text.rfind(kStarsRow) < lastMedia)) {
        size_t sections = 0;
        for (size_t at = text.find("SANITIZING MEDIA:\r\n"); at != std::string::npos;
             at = text.find("SANITIZING MEDIA:\r\n", at + 1))
            ++sections;
        const std::string trailer = sections <= ended.size() ? foundTrailer(ended[sections - 1]) : std::string();
        if (trailer.empty()) return kDriveCutOffFound;
        tail = trailer;
    }
    return tail + kRunCutOffFound;
}

// What a cut-off run left in LOGS (`dir`, resolved `real`), joined as
// log_joinleftsections tells, with LOGS held alone.
int joinLeft(const std::string& dir, const std::string& real) {
    cert::removeLeftovers(real);
    // By report number: the places of the sections (n-k.PRT) and of the
    // certificate records (n-k.PRT.json) left, each joined in that order;
    // and the reports that have a certificate.
    struct Left {
        std::set<unsigned long> sections, records;
        bool certificate = false, report = false;
    };
    std::map<unsigned long, Left> left;
    for (const pc::DosEntry& e : pc::dosDirectory(real)) {
        unsigned long n = 0, k = 0;
        char tail[16] = "";
        if (std::sscanf(e.realName.c_str(), "%lu.%15s", &n, tail) == 2 && e.realName == std::to_string(n) + ".json") {
            left[n].certificate = true;
            continue;
        }
        if (std::sscanf(e.realName.c_str(), "%lu.%15s", &n, tail) == 2 && e.realName == std::to_string(n) + ".LOG") {
            left[n].report = true;
            continue;
        }
        if (std::sscanf(e.realName.c_str(), "%lu-%lu.%15s", &n, &k, tail) != 3) continue;
        const std::string side = std::to_string(n) + "-" + std::to_string(k) + ".PRT";
        if (e.realName == side) left[n].sections.insert(k);
        else if (e.realName == side + ".json") left[n].records.insert(k);
    }
    int joined = 0;
    bool removed = false;
    for (const auto& [n, found] : left) {
        const bool leftAside = !found.sections.empty() || !found.records.empty();
        // A report made just before the power went, before its certificate
        // and its first line: it says nothing, and goes.
        if (found.report && !found.certificate && !leftAside) {
            const std::string reportName = real + "/" + std::to_string(n) + ".LOG";
            struct stat st {};
            if (::lstat(reportName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                ::unlink(reportName.c_str()) == 0)
                removed = true;
            continue;
        }
        cert::LeftRun run;
        if (found.certificate && !cert::leftRun(real, n, run)) continue;  // not this program's certificate
        // A finished run is left as it is; so is a report that is not the
        // one its certificate was made over (no part of it has its digest).
        if (!run.inProgress && !leftAside) continue;
        if (found.certificate && run.certifiedLength < 0) continue;
        const std::string reportName = real + "/" + std::to_string(n) + ".LOG";
        struct stat st {};
        if (::lstat(reportName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // kept as it is
        // Read as well: a section the report holds already is not appended again.
        const int report = ::open(reportName.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (report < 0) continue;
        std::string text;
        {
            char block[8192];
            ssize_t got;
            while ((got = ::pread(report, block, sizeof block, off_t(text.size()))) > 0) text.append(block, size_t(got));
        }
        // What a power cut left after the certified part: zeroes where lines
        // were to be are no part of the report.
        size_t keep = text.size();
        const size_t certified = run.certifiedLength > 0 ? size_t(run.certifiedLength) : 0;
        while (keep > certified && text[keep - 1] == '\0') --keep;
        if (keep < text.size() && ::ftruncate(report, off_t(keep)) == 0) text.resize(keep);
        // A report that an earlier start closed already is not closed again.
        const bool closedBefore = text.find("(found at the next start", certified) != std::string::npos;
        const auto sidePath = [&](unsigned long k) {
            return real + "/" + std::to_string(n) + "-" + std::to_string(k) + ".PRT";
        };
        // The drives whose records join the certificate: those left, and
        // those whose sections go into the report now (a drive whose
        // process left no record is there as not recorded).
        std::set<unsigned long> places = found.records;
        for (const unsigned long k : found.sections) {
            const SectionJoin how = joinLeftSection(report, text, sidePath(k), recordEnded(sidePath(k) + ".json"));
            if (how == SectionJoin::kNotRead) continue;
            if (how == SectionJoin::kJoined) places.insert(k);
            if (::unlink(sidePath(k).c_str()) == 0 && how == SectionJoin::kJoined) ++joined;
        }
        if (run.inProgress && !closedBefore) {
            const std::string closing = closeFound(text, run.ended);
            writeRaw(report, closing.data(), closing.size());
            text += closing;
        }
        ::fdatasync(report);
        std::string why;
        if (found.certificate &&
            !cert::joinLeftRecords(real, n, std::vector<unsigned long>(places.begin(), places.end()),
                                   ExtractAppPath(), why)) {
            // The records stay for the next start; the report names each
            // once.
            for (const unsigned long k : found.records) {
                char line[512];
                const size_t length = recordLeftLine(sidePath(k).c_str(), line);
                if (length && text.find(std::string(line, length)) == std::string::npos) writeRaw(report, line, length);
            }
            ::fdatasync(report);
        }
        ::close(report);
    }
    if (joined || removed) syncLogs(dir);
    return joined;
}

}  // namespace

int log_joinleftsections() {
    const std::string dir = std::string(ExtractAppPath()) + "/LOGS";
    const std::string real = pc::dosResolve(dir);
    // What is there may be a run's that still goes on: only with LOGS to
    // itself does the join touch anything.
    const int alone = openLogs();
    if (alone < 0) return 0;
    if (::flock(alone, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(alone);
        return held ? -1 : 0;
    }
    const int joined = joinLeft(dir, real);
    ::close(alone);
    return joined;
}

void log_watchscreen(int fd) { screenPipe = fd; }

void log_screengone() {
    const pc::CutOffHeld cutOffWaits;
    cutOffBecause(kScreenGone, "not known (the screen process ended)");
}

bool log_sidefileended(int k) {
    std::string section;
    if (FILE* side = pc::dosOpenOrdinaryText(log_sidefilename(k).c_str())) {
        char buffer[8192];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, side)) > 0) section.append(buffer, n);
        const bool whole = !std::ferror(side);
        std::fclose(side);
        if (!whole) return false;
    }
    // A drive's end is its end line and the trailer after it, the section's last.
    const std::string trailer = "\n" + std::string(79, '*') + "\n";
    if (section.size() < trailer.size() || section.compare(section.size() - trailer.size(), trailer.size(), trailer) != 0)
        return false;
    const size_t last = section.size() - trailer.size();
    const size_t from = section.rfind('\n', last - 1);
    if (from == std::string::npos) return false;
    const std::string line = section.substr(from + 1, last - from - 1);
    for (const char* end : {"SANITIZE COMPLETED ", "SANITIZING ABORTED BY USER ", "SANITIZING NOT CONFIRMED BY THE DRIVE ",
                            "SANITIZING REFUSED ", "SANITIZING GIVEN UP "})
        if (line.rfind(end, 0) == 0) return true;
    return false;
}

int16_t log_joinsidefile(int k, bool endTold) {
    if (!fp && !resumeReport()) {
        fail(LOG_WRITEFAILED);
        cert::sectionLost();
        return -2;
    }
    const std::string name = log_sidefilename(k);
    bool whole = false;
    std::string section;
    if (FILE* side = pc::dosOpenOrdinaryText(name.c_str())) {
        char buffer[8192];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, side)) > 0) section.append(buffer, n);
        whole = !std::ferror(side);
        std::fclose(side);
    }
    // Its process ended before it wrote the drive's header, and so before
    // it wrote to the drive: no section, and no record.
    // One that told its end had begun: its section could not be written
    // (LOGS full).
    if (whole && section.find("SANITIZING MEDIA:\n") == std::string::npos) {
        if (endTold) cert::sectionLost();
        pc::dosRemove(name.c_str());
        ::unlink((pc::dosResolve(name) + ".json").c_str());
        syncLogs(std::string(ExtractAppPath()) + "/LOGS");
        return -1;
    }
    std::fwrite(section.data(), 1, section.size(), fp);
    if (!whole)
        std::fprintf(fp, "\nThe section of this drive could not be read from %s: it is kept there.\n",
                     name.c_str());
    // The section is on the medium in the report before its side file goes.
    const int fd = pc::dosFileno(fp);
    if (std::fflush(fp) != 0 || std::ferror(fp) || (log_datasync ? log_datasync(fd) : ::fdatasync(fd)) != 0) {
        fail(LOG_WRITEFAILED);
        cert::sectionLost();
        return -2;
    }
    cert::joinDrive(pc::dosResolve(name) + ".json", section, endTold);
    if (!whole) return 0;
    pc::dosRemove(name.c_str());
    syncLogs(std::string(ExtractAppPath()) + "/LOGS");
    return 1;
}

const char* log_getcertificatename() { return cert::fileName().c_str(); }

const char* log_certificatefailure() { return cert::failure().c_str(); }

const char* log_keyline() {
    static std::string line;
    line = cert::keyLine(ExtractAppPath());
    return line.c_str();
}

std::string log_keeppassword(const char* drive, const std::string& password) {
    std::string name = "ATA-PASSWORD-";
    for (const char* c = drive; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    char stamp[32];
    const time_t t = now();
    struct tm utc {};
    gmtime_r(&t, &utc);
    std::strftime(stamp, sizeof stamp, "-%Y%m%dT%H%M%SZ.TXT", &utc);
    name += stamp;
    std::string why;
    if (!cert::keepSecret(ExtractAppPath(), name, password + "\n", why))
        return "the password could not be kept (" + why + ")";
    return "the password is kept in KEYS/" + name +
           ", readable by the program's owner only: unlock the drive and disable its password with it";
}

const char* log_keyrow() {
    static std::string row;
    row = cert::keyRow(ExtractAppPath());
    return row.c_str();
}

void log_passseed(uint32_t seed) {
    cert::seed(seed);
}

void log_watchsectors(const volatile uint64_t* counter) {
    cert::watchSectors(counter);
}

void log_watchcount(size_t (*sentence)(char* out, size_t size) noexcept) {
    const pc::CutOffHeld cutOffWaits;  // the cut-off handler calls it
    countSentence = sentence;
}

void log_firmwarepass(const char* command, const char* status, bool completed, bool readsZeroes) {
    cert::firmware(command, status, completed, readsZeroes);
}

void log_levelreached(const char* level) { cert::level(level); }
void log_drivehealth(const char* canonicalJson) { cert::health(canonicalJson); }
void log_hiddenarea(uint64_t nativeSectors, const char* reason) { cert::hiddenArea(nativeSectors, reason); }
void log_hiddenareasnotchecked(const char* reason) { cert::hiddenAreasNotChecked(reason); }

void log_drivefacts(const char* device, const char* model, const char* serial, const char* wwn,
                    const char* file) {
    cert::driveFacts(device, model, serial, wwn, file);
}

void log_driveended(const char* how, uint64_t notSanitized,
                    const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    cert::driveEnded(how, notSanitized, ranges);
    driveBegun = 0;
}

bool log_isopen() { return fp != nullptr; }

int16_t log_getstatus() { return status; }

bool log_canwrite() {
    const std::string dir = pc::dosResolve(std::string(ExtractAppPath()) + "/LOGS");
    struct stat st {};
    struct statvfs fs {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(dir.c_str(), W_OK | X_OK) == 0 && ::statvfs(dir.c_str(), &fs) == 0 &&
           !(fs.f_flag & ST_RDONLY) && fs.f_bavail > 0;
}

// ---- Time stamps and separators ----

void log_separator(char c, int16_t len, const char* sep) {
    if (!fp) return;
    char line[80];
    if (len < 0) len = 0;
    if (len > 79) len = 79;
    std::memset(line, c, size_t(len));
    line[len] = 0;
    std::fprintf(fp, sep, line);
    flushEntry();
}

void log_curtime(const char* s, int16_t fIncludeDate) {
    if (!fp) return;
    tzset();
    const time_t t = log_clock ? log_clock() : std::time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    char stamp[81];
    if (std::strftime(stamp, sizeof stamp,
                      fIncludeDate ? "on %A, %B %d %Y, at %H:%M:%S (%Z)" : "at %H:%M:%S (%Z)",
                      &local) == 0)
        stamp[0] = 0;
    std::fprintf(fp, s, stamp);
    flushEntry();
}

void log_logoption(const char* optionname, int16_t fValue) {
    if (!fp) return;
    std::fprintf(fp, "%s - %s\n", optionname, fValue ? "ENABLED" : "disabled");
    flushEntry();
}

// ---- The report's sections ----

namespace {

// The report details are typed into fixed arrays; never read past them.
int detailLength(const char (&text)[100]) { return int(strnlen(text, sizeof text)); }

const char* orEmpty(const char* s) { return s ? s : ""; }

}  // namespace

void log_newreport(const char* methodname, int16_t passcount) {
    if (!fp) return;
    std::fputs("\n", fp);
    log_separator('-', 79, "%s\n");
    std::fputs("**  SANITIZE LOG FILE "
               "*********************************************************\n", fp);
    log_separator('-', 79, "%s\n");
    std::fprintf(fp, "Generated by %.*s\n", int(strnlen(SanitizerName, sizeof SanitizerName)),
                 SanitizerName);
    std::fputs("Made by the developers of the dorvel disk sanitizer\n", fp);
    if (!cert::fileName().empty())
        std::fprintf(fp, "Certificate: %s beside this report\n", cert::fileName().c_str());
    else
        std::fputs("Certificate: NONE - it could not be created beside this report\n", fp);
    std::fprintf(fp, "%s\n", cert::keyLine(ExtractAppPath()).c_str());
    log_separator('-', 79, "%s\n");
    std::fputs("\n\n", fp);
    log_curtime("SANITIZING PERFORMED %s\n\n", 1);
    if (HD_fDODLog) {
        std::fprintf(fp, "PERSON RESPONSIBLE WITH SANITIZING:\n%.*s\n\n", detailLength(log_operator),
                     log_operator);
        std::fprintf(fp, "DESCRIPTION OF MEDIA THAT WAS SANITIZED:\n%.*s\n\n",
                     detailLength(log_targetname), log_targetname);
    }
    std::fprintf(fp, "SANITIZE METHOD:\n%s (%d passes)\n\n", orEmpty(methodname), passcount);
    std::fputs("SANITIZE OPTIONS:\n", fp);
    for (int i = 0; i < HD_OPTIONCOUNT; ++i) log_logoption(stroptions[i], *HD_optionflags[i]);
    std::fputs("\n", fp);
    flushEntry();
    cert::header(methodname);
    if (status != LOG_OK) dropEmptyReport();
}

void log_newdrive(const char* drivename, uint64_t cylinders, uint32_t heads, uint32_t sectors,
                  uint64_t maxsectors, double size, const char* identity) {
    if (!fp) return;
    std::fputs("\n\n", fp);
    log_separator('*', 79, "%s\n");
    std::fprintf(fp, "SANITIZING MEDIA:\n%s\n", orEmpty(drivename));
    if (identity && *identity) std::fprintf(fp, "%s\n", identity);
    std::fprintf(fp, "Sides: %" PRIu32 "  Tracks: %" PRIu64 "  Sectors per track: %" PRIu32 "\n",
                 heads, cylinders, sectors);
    std::fprintf(fp, "Total number of sectors: %" PRIu64 "  Size: %0.2f MB\n", maxsectors, size);
    log_curtime("Sanitizing started %s\n", 0);
    flushEntry();
    driveBegun = 1;
    cert::drive(drivename, identity, cylinders, heads, sectors, maxsectors);
}

void log_wipepass(const char* passtype, int16_t curpass, int16_t maxpass) {
    if (!fp) return;
    std::fputs("\n", fp);
    std::fprintf(fp, passtype, curpass, maxpass);
    std::fputs("\n", fp);
    log_separator('-', 79, "%s\n");
    std::fputs("\n", fp);
    flushEntry();
    cert::pass(std::strncmp(passtype, "VERIFYING", 9) == 0, curpass);
}

void log_sanitizeerror(const char* erroring, uint64_t cursector, uint64_t maxsectors,
                       uint32_t sector, uint64_t cylinder, uint32_t head, const char* errmsg,
                       int16_t decision, const char* detail) {
    if (!fp) return;
    std::fprintf(fp,
                 "Error %s sector %" PRIu64 " of %" PRIu64 " (Cyl: %" PRIu64 " Side: %" PRIu32
                 " Sector: %" PRIu32 ")\n",
                 orEmpty(erroring), cursector, maxsectors - 1, cylinder, head, sector);
    std::fprintf(fp, "Error Message: %s\n", orEmpty(errmsg));
    if (detail && *detail) std::fprintf(fp, "System Error: %s\n", detail);
    std::fprintf(fp, "Decision: %s\n\n",
                 decision == 0   ? "RETRY"
                 : decision == 1 ? "ABORT"
                 : decision == 3 ? "GIVEN UP"
                 : decision == 4 ? "ASKED ONCE FOR THE WHOLE READ-BACK, BELOW"
                                 : "IGNORE");
    flushEntry();
}

void log_drivegivenup(const char* reason) {
    if (!fp) return;
    std::fputs("Error: The drive cannot be sanitized: nothing was written to it\n", fp);
    std::fprintf(fp, "Error Message: %s\n\n", orEmpty(reason));
    flushEntry();
}

void log_flusherror(const char* errmsg) {
    if (!fp) return;
    std::fputs("Error flushing the drive's cache: the drive did not confirm that the data reached "
               "the medium\n",
               fp);
    std::fprintf(fp, "Error Message: %s\n\n", orEmpty(errmsg));
    flushEntry();
}

void log_driveline(const char* line) {
    if (!fp) return;
    std::fprintf(fp, "%s\n", orEmpty(line));
    flushEntry();
}

void log_dumpline(char (&out)[78], uint32_t offset, const uint8_t* line) {
    static const char hex[] = "0123456789ABCDEF";
    std::snprintf(out, sizeof out, "%08" PRIX32 ":  ", offset);
    char* p = out + 11;
    for (int i = 0; i < 16; ++i) {
        if (i == 8) {
            *p++ = '-';
            *p++ = ' ';
        }
        *p++ = hex[line[i] >> 4];
        *p++ = hex[line[i] & 15];
        *p++ = ' ';
    }
    for (int i = 0; i < 16; ++i) *p++ = line[i] > 0x20 ? char(line[i]) : '.';
    *p = 0;
}

void log_logsector(const char* msg, const uint8_t* hexmem, uint64_t cursector,
                   uint64_t maxsectors, uint32_t sector, uint64_t cylinder, uint32_t head,
                   int16_t fBad) {
    if (!fp) return;
    log_separator('=', 79, "%s\n");
    std::fputs(orEmpty(msg), fp);
    std::fprintf(fp,
                 "Sector %" PRIu64 " of %" PRIu64 " (Cyl: %" PRIu64 " Side: %" PRIu32
                 " Sector: %" PRIu32 ")\n\n",
                 cursector, maxsectors - 1, cylinder, head, sector);
    if (fBad)
        std::fputs("DISK READ ERROR! - Unable to correctly read sector\n"
                   "Note: The data that couldn't be read from disk is replaced with '?' "
                   "characters\n\n",
                   fp);
    char line[78];
    for (uint32_t k = 0; k < 32; ++k) {
        log_dumpline(line, 16 * k, hexmem + 16 * k);
        std::fputs(line, fp);
        std::fputs("\n", fp);
    }
    log_separator('=', 79, "%s\n");
    std::fputs("\n", fp);
    flushEntry();
}
