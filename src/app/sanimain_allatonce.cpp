// Divisions: what a drive's process and the screen process tell each other;
// the drive's process; the screen process's drives; the run screen; the
// completion screen; the run.
//
// Every checked drive is sanitized in a process of its own, forked after the
// final warning: it has its own drive and its own copy of the engine's
// state, so the engine runs there exactly as in a run of one drive. It
// writes its section of the report to a side file (log_opensidefile) and
// tells the screen process over a pipe how far it is, what it wants decided
// (asked with HD_remoteOperator, answered over a second pipe) and how it
// ended. The screen process never waits on a drive: it reads the pipes only
// when poll says they hold something, and waits for a process only when it
// has ended (WNOHANG). A drive that fails, hangs or is killed leaves the
// others going; one that tells nothing for long is shown not answering and
// can be given up (SIGKILL), unattended by itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "disk/drive_label.h"
#include "disk/int13ext.h"
#include "engine/timer.h"
#include "engine/wiper.h"
#include "log/logging.h"
#include "viewers/viewlog.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "pc/console/worker.h"
#include "pc/dos/command.h"
#include "pc/dos/dos.h"
#include "ui/fancytd.h"
#include "ui/palette.h"
#include "ui/saved_screen.h"
#include "ui/tools.h"
#include "ui/vtools.h"
#include "viewers/secview.h"
#include "viewers/viewdoc.h"

// ---- What a drive's process and the screen process tell each other ----

namespace {

// From a drive's process. Each note is written whole in one write (it is far
// below PIPE_BUF), so a reader never sees part of one.
struct Note {
    enum Kind : uint8_t { kProgress, kAsk, kEnded } kind = kProgress;
    enum Ask : uint8_t { kDecide, kPause, kConfirmAbort } ask = kDecide;
    int16_t pass = 0, passes = 0, verifying = 0;
    int16_t errorType = 0, errcode = 0;
    int16_t state = 0;  // fAbortSanitizing when ended
    uint8_t flushFailed = 0;
    uint64_t done = 0, total = 0;  // sector operations
    double elapsed = 0;
    uint64_t errors = 0;           // failed sectors so far
    uint64_t notSanitized = 0;
    uint64_t cursector = 0, maxsectors = 0;
    uint32_t sector = 0, head = 0;
    uint64_t cylinder = 0;
    char text[96] = "";  // the error message asked about; the sentence of the count when ended
};
static_assert(sizeof(Note) < PIPE_BUF);

// To a drive's process: a key for its engine, or the answer to what it asked.
struct Order {
    enum Kind : uint8_t { kKey, kAnswer } kind = kKey;
    uint16_t value = 0;
};

void copyText(char (&to)[96], const char* from) { std::snprintf(to, sizeof to, "%s", from ? from : ""); }

// Writes the whole record, waiting while the pipe is full. False when the
// other side is gone.
bool sendWhole(int fd, const void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n == ssize_t(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        return false;
    }
}

// Reads one whole record; false at the end of the pipe (or with `wait`
// false, when none is there).
bool readWhole(int fd, void* data, size_t size, bool wait) {
    if (!wait) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(data) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

}  // namespace

// ---- The drive's process ----

namespace {

int noteFd = -1, orderFd = -1;
std::deque<uint16_t> keysWaiting;  // keys that came while an answer was awaited
uint64_t errorsSoFar = 0;

Note progressNote() {
    Note n;
    n.pass = int16_t(HD_CurPass + 1);
    n.passes = HD_RealWipePassCount;
    n.done = HD_CurSector;
    n.total = HD_MaxSectors;
    n.elapsed = timerElapsed.time();
    n.errors = errorsSoFar;
    // The sweep: the engine's count tells it, every sweep being the drive's
    // size in sector operations.
    n.verifying = HD_fVerify && HD_RealMaxSectors && (HD_CurSector / HD_RealMaxSectors) % 2 == 1;
    return n;
}

// At most ten times a second; a note that finds the pipe full is dropped
// (the next one tells more).
void sendProgress() {
    static timespec last{};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - last.tv_sec) * 1000000000L + (now.tv_nsec - last.tv_nsec) < 100000000L) return;
    last = now;
    const Note n = progressNote();
    (void)!::write(noteFd, &n, sizeof n);
}

bool takeKey(uint16_t* key, bool wait) {
    if (!keysWaiting.empty()) {
        *key = keysWaiting.front();
        keysWaiting.pop_front();
        return true;
    }
    Order o;
    while (readWhole(orderFd, &o, sizeof o, wait)) {
        if (o.kind != Order::kKey) continue;  // an answer nobody waits for
        *key = o.value;
        return true;
    }
    return false;
}

// The screen process is gone with the operator's question unanswered: the
// drive ends, its section with the cut-off line saying so.
[[noreturn]] void screenGone() {
    if (HD_fLogging) log_screengone();
    ::_exit(1);
}

// Asks the screen process and waits for its answer.
int16_t ask(Note n) {
    n.kind = Note::kAsk;
    if (!sendWhole(noteFd, &n, sizeof n)) screenGone();
    Order o;
    while (readWhole(orderFd, &o, sizeof o, true)) {
        if (o.kind == Order::kAnswer) return int16_t(o.value);
        keysWaiting.push_back(o.value);
    }
    screenGone();
}

// A question about the sector at the given place.
Note questionNote(Note::Ask what, uint64_t cursector, uint64_t maxsectors, uint32_t sector, uint64_t cylinder,
                  uint32_t head) {
    Note n = progressNote();
    n.ask = what;
    n.cursector = cursector;
    n.maxsectors = maxsectors;
    n.sector = sector;
    n.cylinder = cylinder;
    n.head = head;
    return n;
}

int16_t remoteDecide(int16_t fErrorType, int16_t errcode, const char* errmsg, uint64_t cursector,
                     uint64_t maxsectors, uint32_t sector, uint64_t cylinder, uint32_t head) {
    ++errorsSoFar;
    if (HD_fNoUserIntervention) return HD_unattended_decision(errcode);
    Note n = questionNote(Note::kDecide, cursector, maxsectors, sector, cylinder, head);
    n.errorType = fErrorType;
    n.errcode = errcode;
    copyText(n.text, errmsg);
    return ask(n);
}

int16_t remotePause(uint64_t cursector, uint64_t maxsectors, uint32_t sector, uint64_t cylinder,
                    uint32_t head) {
    return ask(questionNote(Note::kPause, cursector, maxsectors, sector, cylinder, head));
}

int16_t remoteConfirmAbort() {
    Note n = progressNote();
    n.ask = Note::kConfirmAbort;
    return ask(n);
}

const HD_RemoteOperator remoteOperator{remoteDecide, remotePause, remoteConfirmAbort};

// Sanitizes drive drv, in place k of the run, and ends the process.
[[noreturn]] void driveProcess(int k, int16_t drv, int notes, int orders) {
    noteFd = notes;
    orderFd = orders;
    pc::becomeWorker({takeKey, sendProgress});
    HD_remoteOperator = &remoteOperator;
    if (HD_fLogging) {
        log_opensidefile(k);
        log_watchscreen(orderFd);
        log_watchsectors(&HD_PassReach);
        log_watchcount(HD_not_sanitized_sentence_now);
        const HD_drive_facts facts = HD_GetDriveFacts(drv);
        log_drivefacts(facts.device.c_str(), facts.model.c_str(), facts.serial.c_str(), facts.wwn.c_str(),
                       facts.file.c_str());
    }
    // Forked with SIGTERM and SIGHUP held: from here they end this drive's
    // section, not the run's.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    fAbortSanitizing = 0;
    main_HD_wipe(drv);
    logDriveEnded();
    if (HD_fLogging) log_donelogging();
    Note n = progressNote();
    n.kind = Note::kEnded;
    n.state = fAbortSanitizing;
    n.flushFailed = HD_FlushFailed;
    n.notSanitized = HD_not_sanitized_count();
    copyText(n.text, HD_not_sanitized_sentence().c_str());
    sendWhole(noteFd, &n, sizeof n);
    ::_exit(0);
}

}  // namespace

// ---- The screen process's drives ----

namespace {

struct Drive {
    int16_t drv = 0;
    pid_t pid = -1;
    int notes = -1, orders = -1;  // the screen process's ends
    Note last;                    // the latest progress, or the end
    bool ended = false;           // its end was told
    bool closed = false;          // its pipes are closed: nothing more comes from it
    double closedAt = 0;
    bool reaped = false;          // its process was waited for (or there is none)
    int status = 0;               // as waitpid gave it
    bool asking = false;          // a question of it waits its turn
    Note question;
    double heardAt = 0;           // when it last told something or was answered
    // Why its process was given up (SIGKILL) before it told its end, if it was.
    enum GivenUp : uint8_t { kNo, kByOperator, kUnattended, kNotEnding } givenUp = kNo;
    int silentFor = 0;            // seconds without a word when it was given up
    bool joined = false;          // its section is in the report
    bool sectionLost = false;     // its section could not be written to the report
    volatile sig_atomic_t endedByCutOff = 0;  // ended after the run was cut off
};

std::vector<Drive> drives;
// The side files' paths, resolved before the drives start: for the handler.
std::vector<std::string> sidePaths;
std::deque<size_t> questions;  // drives with a question, in the order asked
size_t current = 0;            // the highlighted row
// Processes of ended drives not waited for yet (the kernel may hold one
// that is stuck): tried again on later turns and in later runs.
std::vector<pid_t> unreaped;

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Nothing more will come from it, and how it ended is known: its section
// can be joined.
bool settled(const Drive& d) { return d.closed && (d.ended || d.reaped || d.givenUp != Drive::kNo); }

// It works (it has not told its end nor asked anything) but has told
// nothing for a while.
bool notAnswering(const Drive& d) {
    return !d.closed && !d.asking && now() - d.heardAt >= allAtOnceWaits.notAnswering;
}

// Waits for its process without blocking: a process stuck in the kernel is
// tried again later.
void tryReap(Drive& d) {
    if (d.reaped || d.pid <= 0) return;
    const pid_t r = ::waitpid(d.pid, &d.status, WNOHANG);
    if (r == d.pid || (r < 0 && errno == ECHILD)) d.reaped = true;
    if (r < 0 && errno == ECHILD) d.status = 0;
}

void reapLeftovers() {
    std::erase_if(unreaped, [](pid_t pid) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

// Starts the process of every drive that has not ended; a drive whose
// process cannot be started is gone at once.
void startDrives() {
    // A SIGTERM or SIGHUP waits until every process is started and known to
    // the cut-off handler; a drive's process takes it only once it has its
    // own handler (driveProcess).
    const pc::CutOffHeld cutOffWaits;
    for (size_t i = 0; i < drives.size(); ++i) {
        Drive& d = drives[i];
        if (d.ended) continue;
        int notes[2], orders[2];
        if (::pipe2(notes, O_CLOEXEC) != 0) {
            d.closed = d.reaped = true;
            continue;
        }
        if (::pipe2(orders, O_CLOEXEC) != 0) {
            ::close(notes[0]);
            ::close(notes[1]);
            d.closed = d.reaped = true;
            continue;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            pc::dosSetCutOffHook(nullptr);  // the run's handler is the screen process's
            // Only its own pipes: the others' ends would keep them open.
            for (size_t j = 0; j < i; ++j) {
                if (drives[j].notes >= 0) ::close(drives[j].notes);
                if (drives[j].orders >= 0) ::close(drives[j].orders);
            }
            ::close(notes[0]);
            ::close(orders[1]);
            ::fcntl(notes[1], F_SETFL, O_NONBLOCK);
            driveProcess(int(i + 1), d.drv, notes[1], orders[0]);
        }
        ::close(notes[1]);
        ::close(orders[0]);
        if (pid < 0) {
            ::close(notes[0]);
            ::close(orders[1]);
            d.closed = d.reaped = true;
            continue;
        }
        d.pid = pid;
        d.notes = notes[0];
        d.orders = orders[1];
        d.heardAt = now();
        ::fcntl(d.orders, F_SETFL, O_NONBLOCK);
    }
}

// Nothing more is taken from it: its pipes are closed, its question
// dropped, its process waited for if it has ended.
void closePipes(Drive& d) {
    ::close(d.notes);
    ::close(d.orders);
    d.notes = d.orders = -1;
    d.closed = true;
    d.closedAt = now();
    if (d.asking) {
        d.asking = false;
        for (auto it = questions.begin(); it != questions.end(); ++it)
            if (&drives[*it] == &d) {
                questions.erase(it);
                break;
            }
    }
    tryReap(d);
}

// Ends its process for good: with SIGKILL pending it never returns to its
// own code, so it writes nothing more even when it is stuck in the kernel
// now, and its section can be joined. It counts as ended, never sanitized.
void giveUp(Drive& d, Drive::GivenUp why) {
    d.givenUp = why;
    d.silentFor = int(now() - d.heardAt);
    if (!d.reaped && d.pid > 0) ::kill(d.pid, SIGKILL);
    if (!d.closed) closePipes(d);
    tryReap(d);
}

// Takes what drive i has told. After its end it only exits: its pipes are
// closed then, so that a process stuck in its exit holds nothing.
void readNotes(size_t i) {
    Drive& d = drives[i];
    Note n;
    while (!d.closed) {
        pollfd p{d.notes, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        if (!readWhole(d.notes, &n, sizeof n, true)) return closePipes(d);
        d.heardAt = now();
        if (n.kind == Note::kAsk) {
            d.question = n;
            d.asking = true;
            questions.push_back(i);
        } else {
            d.last = n;
            if (n.kind == Note::kEnded) {
                d.ended = true;
                return closePipes(d);
            }
        }
    }
}

// Waits up to `ms` for a drive to tell something, and takes all there is.
void pollDrives(int ms) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    for (size_t i = 0; i < drives.size(); ++i)
        if (!drives[i].closed) {
            fds.push_back({drives[i].notes, POLLIN, 0});
            which.push_back(i);
        }
    if (::poll(fds.data(), fds.size(), ms) <= 0) return;
    for (size_t j = 0; j < fds.size(); ++j)
        if (fds[j].revents) readNotes(which[j]);
}

// What no drive tells by itself: processes that have ended are waited
// for; one that closed its pipes without its end and did not end, and,
// unattended, one that told nothing for long, are given up.
void watchDrives() {
    reapLeftovers();
    for (Drive& d : drives) {
        if (d.closed && !d.reaped) tryReap(d);
        if (settled(d)) continue;
        if (d.closed && now() - d.closedAt >= allAtOnceWaits.toEnd) giveUp(d, Drive::kNotEnding);
        else if (HD_fNoUserIntervention && notAnswering(d) && now() - d.heardAt >= allAtOnceWaits.unattended)
            giveUp(d, Drive::kUnattended);
    }
}

// The order to a drive: a key is dropped when its pipe is full (the
// operator presses it again), an answer always arrives.
void sendOrder(Drive& d, Order o) {
    if (d.closed) return;
    if (o.kind == Order::kKey) (void)!::write(d.orders, &o, sizeof o);
    else sendWhole(d.orders, &o, sizeof o);
}

// A SIGTERM or SIGHUP to the screen process: every drive still running is
// sent the signal, on which it writes the cut-off line to its side file and
// ends; then every section not yet in the report is joined, in drive order,
// with the cut-off line for a drive that had neither ended nor ended within
// five seconds, and the certificate says the run was cut off, with the
// records of those drives. Async-signal-safe calls only.
void cutOffRun(int sig) {
    for (Drive& d : drives)
        if (!d.reaped && d.pid > 0) ::kill(d.pid, sig);
    const timespec step{0, 10000000};
    for (int tries = 0; tries < 500; ++tries) {
        bool all = true;
        for (Drive& d : drives) {
            // One given up has SIGKILL pending: it writes nothing more.
            if (d.reaped || d.givenUp != Drive::kNo || d.endedByCutOff) continue;
            int status = 0;
            const pid_t r = ::waitpid(d.pid, &status, WNOHANG);
            if (r == d.pid || (r < 0 && errno == ECHILD)) d.endedByCutOff = 1;
            else all = false;
        }
        if (all) break;
        ::nanosleep(&step, nullptr);
    }
    if (!HD_fLogging) return;
    for (size_t i = 0; i < drives.size() && i < sidePaths.size(); ++i) {
        const Drive& d = drives[i];
        if (!d.joined) log_joinsideaftercutoff(sidePaths[i].c_str(), sig);
    }
    log_cutoffcertificate(sig);
}

// How a drive's process came to be given up, for its section: "did not
// answer for 45 seconds and was given up by the operator".
std::string givenUpText(const Drive& d) {
    const std::string silent = "did not answer for " + std::to_string(d.silentFor) + " seconds and was given up";
    switch (d.givenUp) {
    case Drive::kByOperator: return silent + " by the operator";
    case Drive::kUnattended: return silent + " without asking (the run is unattended)";
    case Drive::kNotEnding: return "stopped without telling its end and was given up";
    case Drive::kNo: break;
    }
    return {};
}

// Joins the sections of the drives that have ended, in drive order, as far
// as the first that still runs. A drive whose process ended or was given up
// without telling its end gets the lines that close its section.
void joinEndedSections() {
    if (!HD_fLogging) return;
    // The records of the drives not yet joined fit the certificate's buffer
    // when a cut-off comes.
    log_roomforrecords(sidePaths);
    for (size_t i = 0; i < drives.size(); ++i) {
        Drive& d = drives[i];
        if (d.joined) continue;
        if (!settled(d)) return;
        // Reopening the report takes the signals' hook for the report alone:
        // a SIGTERM or SIGHUP waits until the hook is the run's again.
        const pc::CutOffHeld cutOffWaits;
        d.joined = true;
        // A process ended after it wrote its drive's end, before it could
        // tell it: the drive ended all the same, as its section and record
        // say, and is not given up over them.
        const bool ended = d.ended || (d.givenUp == Drive::kNo && log_sidefileended(int(i + 1)));
        const int16_t joinedHow = log_joinsidefile(int(i + 1), ended);
        // Without a report at all the completion says so, not of each drive.
        const bool noReport = log_getstatus() == LOG_NOTCREATED;
        d.sectionLost = !noReport && (joinedHow == -2 || (joinedHow == -1 && ended));
        if (joinedHow == -2 && !noReport) {
            // The report could not take it (the line may not reach it either).
            std::string name = HD_GetShortDriveName(d.drv);
            name = name.substr(0, name.find(" (Size:"));
            log_driveline(("\n" + name + ": its section of this report could not be written in LOGS (is it full?); "
                                         "it is kept in its side file.").c_str());
        } else if (joinedHow == -1) {
            // No header: its process ended before it began, or (it told its
            // end) its section could not be written at all.
            std::string name = HD_GetShortDriveName(d.drv);
            name = name.substr(0, name.find(" (Size:"));
            log_driveline((d.ended ? "\n" + name + ": its section of this report could not be written in LOGS (is "
                                                   "it full?); the drive ended: " + std::string(d.last.text)
                                   : "\n" + name + ": its process ended before it began: nothing was written to "
                                                    "this drive.")
                              .c_str());
        } else if (!ended) {
            char line[300];
            if (d.givenUp != Drive::kNo)
                std::snprintf(line, sizeof line,
                              "\nThe drive's process %s before the drive was done: sanitizing this drive is "
                              "incomplete, and its count of sectors NOT sanitized is not known.",
                              givenUpText(d).c_str());
            else if (WIFSIGNALED(d.status))
                std::snprintf(line, sizeof line,
                              "\nThe drive's process was ended by signal %d before the drive was done: "
                              "sanitizing this drive is incomplete, and its count of sectors NOT "
                              "sanitized is not known.",
                              WTERMSIG(d.status));
            else
                std::snprintf(line, sizeof line,
                              "\nThe drive's process ended before the drive was done: sanitizing this "
                              "drive is incomplete, and its count of sectors NOT sanitized is not known.");
            log_driveline(line);
            log_curtime("\nSANITIZING GIVEN UP %s\n", 0);
            log_separator('*', 79, "%s\n");
        }
        bool more = false;
        for (size_t j = i + 1; j < drives.size(); ++j) more = more || !drives[j].joined;
        log_donelogging(more);
        pc::dosSetCutOffHook(cutOffRun);
    }
}

}  // namespace

// ---- The run screen ----

namespace {

constexpr int kRowsTop = 7;   // the first drive's row; the column titles above
constexpr int kRowWidth = 75;  // of a drive's row, of the run as of its completion
// A row for every drive the BIOS can offer: rows 7 to 18, above the
// report's line (20) and the keys (21 on).
constexpr int kMaxRows = HD_MAX_FLOPPIES + HD_MAX_HARD_DRIVES;
static_assert(kRowsTop + kMaxRows <= 19);

std::string hms(double seconds) {
    const long t = seconds > 0 ? long(seconds) : 0;
    char out[32];
    std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    return out;
}

std::string speed(const Note& n) {
    const double v = n.elapsed > 0 ? double(n.done) * 512 / n.elapsed / 1000000 : 0.0;
    char out[32];
    std::snprintf(out, sizeof out, "%6.1f MB/s", v);
    return out;
}

// The drive's name whole (with its size, or for the run screen's narrow
// column without it) and then, as far as `width` leaves room, what it is,
// cut with a mark as the drive list cuts it; padded to `width`.
std::string driveTitle(int16_t drv, size_t width, bool withSize) {
    std::string title = HD_GetShortDriveName(drv);
    if (!withSize) title = title.substr(0, title.find(" (Size:"));
    // A few columns of a file name or model tell nothing: left out then.
    const int room = int(width) - int(title.size()) - 1;
    const std::string what = room >= 6 ? driveRowIdentity(drv, room) : std::string();
    if (!what.empty()) title += " " + what;
    return title + std::string(width > title.size() ? width - title.size() : 0, ' ');
}

// Where a drive stands, in 17 columns.
std::string standing(const Drive& d) {
    std::string s;
    if (d.ended) {
        s = d.last.state == HD_ABORTED_BY_USER ? "Aborted by user"
            : d.last.state == HD_NOT_CONFIRMED ? "NOT confirmed"
            : d.last.state == HD_REFUSED       ? "Refused"
            : d.last.state                     ? "Given up"
                                               : "Completed";
    } else if (d.givenUp != Drive::kNo) {
        s = "Given up";
    } else if (d.closed) {
        s = "Process ended";
    } else if (d.asking) {
        s = d.question.ask == Note::kPause ? "PAUSED" : "Waiting: decision";
    } else if (notAnswering(d)) {
        s = "Not answering";
    } else if (d.last.passes > 0) {
        char pass[40];
        std::snprintf(pass, sizeof pass, "Pass %d/%d %s", d.last.pass, d.last.passes,
                      d.last.verifying ? "verify" : "write");
        s = pass;
    } else {
        s = "Starting";
    }
    s.resize(17, ' ');
    return s;
}

// The run screen's drive column: the name without its size, and what the
// drive is where that fits beside it.
constexpr size_t kRunNameWidth = 22;
// Whether every drive's run row holds what the drive is whole; else each
// drive takes two rows, its name and what it is above (as the completion
// list has them), its state below.
bool runTwoRows = false;
size_t runTop = 0;  // the first drive shown

bool identityFitsBeside(int16_t drv) {
    std::string name = HD_GetShortDriveName(drv);
    name = name.substr(0, name.find(" (Size:"));
    const std::string whole = driveRowIdentity(drv, kRowWidth - int(name.size()) - 1);
    return whole.empty() || name.size() + 1 + whole.size() <= kRunNameWidth;
}

size_t runShown() { return size_t(runTwoRows ? kMaxRows / 2 : kMaxRows); }

void drawRows();

void drawRow(size_t i) {
    // The current drive is always shown: the rows scroll to it.
    const size_t shown = runShown();
    const size_t top = current < runTop ? current : current >= runTop + shown ? current - shown + 1 : runTop;
    if (top != runTop) {
        runTop = top;
        return drawRows();
    }
    if (i < runTop || i >= runTop + shown) return;
    const Drive& d = drives[i];
    const int y = kRowsTop + int(i - runTop) * (runTwoRows ? 2 : 1);
    const bool trouble = (d.closed && !d.ended) || notAnswering(d);
    const uint8_t attr = i == current ? 0x1F : (trouble ? 0xB4 : 0xB0);
    char line[120];
    const std::string title = runTwoRows ? std::string(kRunNameWidth, ' ') : driveTitle(d.drv, kRunNameWidth, false);
    std::snprintf(line, sizeof line, "%s %s %3d%% %s %s %7" PRIu64, title.c_str(), standing(d).c_str(),
                  progressPercent(d.last.done, d.last.total), speed(d.last).c_str(), hms(d.last.elapsed).c_str(),
                  d.last.errors);
    if (runTwoRows) {
        win(3, y, 78, y, attr);
        cputsMax(driveTitle(d.drv, kRowWidth, true).c_str(), kRowWidth);
    }
    const int stateRow = runTwoRows ? y + 1 : y;
    win(3, stateRow, 78, stateRow, attr);
    cputsMax(line, kRowWidth);  // a full row would scroll its window
}

void drawRows() {
    for (size_t i = runTop; i < drives.size() && i < runTop + runShown(); ++i) drawRow(i);
}

// The box of the run and of its completion: the title, the column titles.
void drawDrivesBox(const char* title, const char* columns) {
    drawScreen(0);
    TSDialogBox box(2, 5, 79, kRowsTop + kMaxRows, "", -1, 1);
    openDialog(box, palette::kDialog);
    win(2, 5, 79, 5, palette::kDialog.titleBar);
    cputs(title);
    win(3, 6, 78, 6, palette::kDialogHeadings);
    cputs(columns);
}

int runKeysShown = -1;  // drawRunKeys: 1 the give-up key, 0 the others, -1 none yet

void drawRunScreen() {
    // The widths of drawRow's columns.
    char columns[100];
    std::snprintf(columns, sizeof columns, "%-22s %-17s %4s %11s %-8s %7s", "Drive", "Pass and sweep",
                  "Done", "Speed", "Elapsed", "Errors");
    drawDrivesBox(" Sanitizing all drives at the same time...", columns);
    runTwoRows = false;
    for (const Drive& d : drives) runTwoRows = runTwoRows || !identityFitsBeside(d.drv);
    runTop = 0;
    drawRows();
    runKeysShown = -1;
}

// The keys below the box, for the current drive: Alt+X gives up one that
// does not answer, with interrupting allowed or not (nothing else ends it).
void drawRunKeys() {
    const int giveUp = current < drives.size() && notAnswering(drives[current]);
    if (giveUp == runKeysShown) return;
    runKeysShown = giveUp;
    win(1, 21, 80, 25, cBackground);
    if (HD_fAllowInterrupt)
        drawWizardBar(21, 22, 14, 1, 66, "Press Alt+P to Pause Sanitizing the current drive");
    if (giveUp)
        drawWizardBar(23, 24, 14, 1, 66, "Press Alt+X to Give Up the current drive");
    else if (HD_fAllowInterrupt)
        drawWizardBar(23, 24, 14, 1, 66, "Press Alt+X to Abort Sanitizing the current drive");
}

// Asks before giving up a drive that does not answer.
bool confirmGiveUp(const Drive& d) {
    std::string name = HD_GetShortDriveName(d.drv);
    name = name.substr(0, name.find(" (Size:"));
    const std::string text = " " + name + " has not answered for " + std::to_string(int(now() - d.heardAt)) +
                             " seconds:\r\n it may be stuck on a drive that no longer responds.\r\n"
                             " Given up, its process is ended for good and the\r\n drive is reported as NOT "
                             "sanitized.\r\n\r\n Do you want to give up " + name + "? ";
    return drawconfirmationbox(12, 8, 68, 17, "Give up this drive?", text.c_str()) != 0;
}

// What the drives told while a dialog held the screen is taken before any
// is judged silent: one that worked meanwhile has its notes waiting.
void afterDialog() { pollDrives(0); }

// Answers the question that waited longest, with the dialog a run of one
// drive shows, on the screen saved around it.
void answerQuestion() {
    const size_t i = questions.front();
    questions.pop_front();
    Drive& d = drives[i];
    d.asking = false;
    const size_t before = current;
    current = i;
    drawRow(before);
    drawRow(i);
    int16_t answer = 0;
    {
        const SavedScreen screen;
        const Note& q = d.question;
        if (q.ask == Note::kDecide)
            answer = handleIOerror(q.errorType, q.errcode, q.text[0] ? q.text : nullptr, d.drv,
                                   HD_GetShortDriveName(d.drv), q.cursector, q.maxsectors, q.sector,
                                   q.cylinder, q.head);
        else if (q.ask == Note::kPause)
            answer = screenPauseSanitizing(d.drv, HD_GetShortDriveName(d.drv), q.cursector, q.maxsectors,
                                           q.sector, q.cylinder, q.head);
        else
            answer = confirmSanitizingAbort();
    }
    Order o;
    o.kind = Order::kAnswer;
    o.value = uint16_t(answer);
    sendOrder(d, o);
    d.heardAt = now();
    afterDialog();
}

void runKey(uint16_t key) {
    const size_t before = current;
    if (key == kbUp && current > 0) --current;
    else if (key == kbDown && current + 1 < drives.size()) ++current;
    else if (key == kbAltX && notAnswering(drives[current])) {
        bool yes = false;
        {
            const SavedScreen screen;
            yes = confirmGiveUp(drives[current]);
        }
        afterDialog();
        // Still silent after the question: one that spoke meanwhile goes on.
        if (yes && notAnswering(drives[current])) giveUp(drives[current], Drive::kByOperator);
    } else if ((key == kbAltP || key == kbAltX) && HD_fAllowInterrupt) {
        Order o;
        o.value = key;
        sendOrder(drives[current], o);
    } else if (key == kbF1) {
        {
            const SavedScreen screen;
            screenOpenDoc();
        }
        afterDialog();
    }
    if (before != current) drawRow(before);
    drawRow(current);
}

}  // namespace

// ---- The completion screen ----

namespace {

constexpr int kEndedWidth = 17;
size_t completionTop = 0;  // the first drive shown

std::string countText(const Drive& d) {
    if (d.sectionLost) return std::string(d.ended ? d.last.text : "not known") + " NOT in the report.";
    if (d.ended) return d.last.text;
    if (d.givenUp == Drive::kNotEnding) return "not known (its process stopped)";
    if (d.givenUp != Drive::kNo) return "not known (it did not answer)";
    if (WIFSIGNALED(d.status)) return "not known (ended by signal " + std::to_string(WTERMSIG(d.status)) + ")";
    return "not known (its process ended)";
}

// A drive a row when its whole name, how it ended and its count fit beside
// each other; else two rows, the name and what the drive is above, how it
// ended and the count below. Only the drives that fit are shown, the
// current one among them.
void drawCompletion() {
    size_t nameWidth = 0, countWidth = 0;
    for (const Drive& d : drives) {
        nameWidth = std::max(nameWidth, std::strlen(HD_GetShortDriveName(d.drv)));
        countWidth = std::max(countWidth, countText(d).size());
    }
    const int besideWidth = kRowWidth - kEndedWidth - 2 - int(countWidth);
    const bool oneRow = int(nameWidth) <= besideWidth;
    const size_t titleWidth = oneRow ? size_t(besideWidth) : size_t(kRowWidth);
    const size_t shown = size_t(oneRow ? kMaxRows : kMaxRows / 2);
    if (current < completionTop) completionTop = current;
    if (current >= completionTop + shown) completionTop = current - shown + 1;

    char columns[100];
    if (oneRow)
        std::snprintf(columns, sizeof columns, "%-*s %-*s %s", besideWidth, "Drive", kEndedWidth, "How it ended",
                      "Sectors NOT sanitized");
    else
        std::snprintf(columns, sizeof columns, "Drive; below it how it ended and its sectors NOT sanitized");
    drawDrivesBox(" All drives have ended.", columns);
    for (size_t i = completionTop; i < drives.size() && i < completionTop + shown; ++i) {
        const Drive& d = drives[i];
        std::string ended = standing(d);
        ended.resize(size_t(kEndedWidth), ' ');
        std::string title = driveTitle(d.drv, titleWidth, true);
        while (!title.empty() && title.back() == ' ' && !oneRow) title.pop_back();
        const std::vector<std::string> rows =
            oneRow ? std::vector<std::string>{title + " " + ended + " " + countText(d)}
                   : std::vector<std::string>{title, "  " + ended + " " + countText(d)};
        for (size_t r = 0; r < rows.size(); ++r) {
            const int y = kRowsTop + int((i - completionTop) * rows.size() + r);
            win(3, y, 78, y, i == current ? palette::kCurrentDriveRow : palette::kDialog.body);
            cputsMax(rows[r].c_str(), kRowWidth);  // a full row would scroll its window
        }
    }
}

void drawCompletionKeys(bool report) {
    win(1, 21, 80, 25, cBackground);
    gotoxy(3, 3);
    cputsKeyLine({report ? "Alt+L" : "", report ? " View report  " : "", "Alt+V",
                  " Current drive's sectors  ", "Tab", " Another run  ", "Alt+X", " Exit"},
                 palette::kBlueKeyName, palette::kBlueKeyLine);
}

int16_t screenAllCompleted() {
    const bool report = HD_fLogging && log_getstatus() != LOG_NOTCREATED;
    for (bool draw = true;; ) {
        if (draw) {
            drawCompletion();
            if (HD_fLogging && log_getstatus() != LOG_OK) {
                win(1, 20, 80, 20, palette::kWarning.body);
                ccputs(log_getstatus() == LOG_NOTCREATED
                           ? "NO REPORT was kept: the report file in LOGS could not be created."
                           : "The report is INCOMPLETE: writing it failed (is the disk full?).",
                       1);
            }
            // Why some drives' rows say their sections are not in the report,
            // on the row of the report's failure.
            if (HD_fLogging && std::any_of(drives.begin(), drives.end(), [](const Drive& d) { return d.sectionLost; })) {
                win(1, 20, 80, 20, palette::kWarning.body);
                ccputs("A section NOT in the report could not be written to it in LOGS (is it full?).", 1);
            }
            drawCompletionKeys(report);
            if (const std::string why = log_certificatefailure(); HD_fLogging && !why.empty()) {
                win(1, 21, 80, 21, palette::kWarning.body);
                ccputs(("The certificate could not be written: " + why).substr(0, 78).c_str(), 1);
            }
        }
        // Whether the report reached the depot, as the sender learns it, on
        // the row of the report's failure when there is none.
        bool depotTold = !HD_fLogging || log_getstatus() != LOG_OK || showDepotReached(20);
        // The drives' processes that end meanwhile are waited for as they
        // end, not at the next key: none stays a zombie while the screen waits.
        while ((!unreaped.empty() || !depotTold) && !kbhit()) {
            reapLeftovers();
            ::poll(nullptr, 0, 50);
            if (!depotTold) depotTold = showDepotReached(20);
        }
        const uint16_t key = biosGetKey();
        reapLeftovers();
        if (key == kbTab) return -3;
        if (key == kbAltX) return 0;
        draw = true;
        if (key == kbUp && current > 0) --current;
        else if (key == kbDown && current + 1 < drives.size()) ++current;
        else if (key == kbAltL && report) screenOpenLogFile(log_getlogfilename());
        else if (key == kbAltV) screenSectorViewer(drives[current].drv, 1, 0, 0);
        else if (key == kbF1) screenOpenDoc();
        else draw = false;
    }
}

}  // namespace

// ---- The run ----

AllAtOnceWaits allAtOnceWaits;

int16_t sanitizeAllAtOnce(const std::vector<DriveEnd>& ended) {
    drives.clear();
    questions.clear();
    current = 0;
    completionTop = 0;
    reapLeftovers();
    for (int i = 1; i <= drivesBox.range; ++i) {
        if (drivesBox.getcheck(i) <= 0) continue;
        Drive d;
        d.drv = driveOfItem(i);
        // A drive that has ended already has its section in the report.
        for (const DriveEnd& e : ended)
            if (e.drv == d.drv) {
                d.ended = d.closed = d.reaped = d.joined = true;
                d.last.kind = Note::kEnded;
                d.last.state = e.state;
                d.last.notSanitized = e.notSanitized;
                copyText(d.last.text, e.sentence.c_str());
            }
        drives.push_back(d);
    }
    // Every drive's section is written aside; the header is on the medium
    // before the first drive starts.
    sidePaths.clear();
    for (size_t k = 1; k <= drives.size(); ++k) sidePaths.push_back(pc::dosResolve(log_sidefilename(int(k))));
    if (HD_fLogging) log_donelogging(true);
    pc::dosSetCutOffHook(cutOffRun);
    // A write to a drive whose process is gone fails instead of ending this one.
    struct sigaction ignore {}, savedPipe {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &savedPipe);
    startDrives();
    drawRunScreen();
    for (;;) {
        watchDrives();
        bool running = false;
        for (const Drive& d : drives) running = running || !settled(d);
        joinEndedSections();
        drawRows();
        drawRunKeys();
        if (!running) break;
        if (!questions.empty()) {
            answerQuestion();
            continue;
        }
        if (kbhit()) {
            runKey(biosGetKey());
            continue;
        }
        pollDrives(50);
    }
    sigaction(SIGPIPE, &savedPipe, nullptr);
    // A process that has told its end or was given up may still be held in
    // the kernel: it is waited for later, without blocking.
    for (const Drive& d : drives)
        if (d.pid > 0 && !d.reaped) unreaped.push_back(d.pid);
    drivesAlreadySanitized = int16_t(drives.size());
    if (HD_fLogging && log_isopen()) log_donelogging();
    const int16_t next = screenAllCompleted();
    reapLeftovers();
    return next;
}
