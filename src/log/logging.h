// The sanitize report: a numbered text file in LOGS beside the program, with
// the run's header, a section per drive with its passes, every error with
// the operator's decision, dumps of the sectors found not sanitized, and how
// each drive ended. Lines end in CR LF. While no report is open the writers
// write nothing. Every entry is in the file when it has been made, each
// drive's section reaches the medium (fdatasync) when the report is closed
// at the drive's end, and a SIGTERM or SIGHUP (with the terminal held) ends
// an open report with a line saying that the run was cut off, before the
// program ends. A report that could not be created or written is remembered
// (log_getstatus) for the screens to tell.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// The report details of the Department of Defense style report, as typed in
// the report details dialog.
extern char log_operator[100];
extern char log_targetname[100];
// The product's display name (ui/appframe.h); the program's main sets it
// before anything else runs.
extern char SanitizerName[100];

// Chooses the smallest free number n from 1 for LOGS/n.LOG beside the
// program and creates that file, empty (a name taken meanwhile, by a link
// too, is never opened: the next number is taken), with its name synced to
// LOGS. Returns 1 when it is open, 0 when not (for instance LOGS is
// missing: it is never created here); the run then goes on without a
// report. The file stays held until the next log_initlogging. A number
// under which a side file or certificate record (below) is left is taken.
// From here to the run's end (log_donelogging without `runGoesOn`, or the
// cut-off) the run holds LOGS, as do the drives' processes forked meanwhile
// for as long as they live: a start-up join elsewhere leaves it alone.
int16_t log_initlogging();
// Opens the current report again (before a further drive of the same run):
// the held file, and only while LOGS still holds it under its name (not a
// link or another file put in its place). Returns 1 when it is open.
int16_t log_reopenlogging();
// Closes the report, after its data has reached the medium. With
// `runGoesOn` (another drive of the run follows), a SIGTERM or SIGHUP before
// the report is opened again still ends it, with a line saying that the
// drives to follow were not sanitized.
void log_donelogging(bool runGoesOn = false);
// The full path of the last report chosen.
const char* log_getlogfilename();

// ---- A drive's section written aside ----
//
// In a run of all drives at once each drive is worked on in a process of its
// own, which writes its section to a side file in LOGS beside the report:
// "n-k.PRT" for the drive in place k (from 1) of the run of report n.LOG. It
// takes no report number, is created as the report is (never opening a file
// or link that holds its name), its name synced to LOGS, and it is written
// through, entry by entry, as the report is. The screen process joins the
// sections into the report in drive order, as the drives end.

// The full path of side file k of the current report.
std::string log_sidefilename(int k);
// In the drive's process: the writers write to side file k from now on,
// and a SIGTERM or SIGHUP ends it with the cut-off line; the report's own
// file is left as it is, and so is its certificate (not written from this
// process). 1 when it is open; 0 when it cannot be created, and the status
// is then LOG_WRITEFAILED.
int16_t log_opensidefile(int k);
// In the drive's process, when the screen process is gone while the drive
// waits for its answer: the section ends with the cut-off line saying so
// (no signal cut the run off), and the drive's record says it was cut off.
void log_screengone();
// In the drive's process: `fd` is the end of a pipe whose other end only the
// screen process holds. A SIGTERM or SIGHUP that comes once it is closed
// (the screen process is gone) cuts the drive off as log_screengone does.
void log_watchscreen(int fd);
// In the screen process: appends side file k whole (`endTold` false: its
// drive's process ended without telling its end, and the drive is given up) to the report and has it
// reach the medium, then removes the side file. The report stays open for
// more lines (log_donelogging closes it). A side file that cannot be read
// leaves a line in the report saying so, and is kept. 1 when the section
// went into the report whole; -1 when the side file holds no drive's header
// (its process ended before it began, or, its end told, its section could
// not be written): nothing is joined, and the side file and any record
// beside it go; -2 when the report could not take the section (it is kept
// in its side file).
int16_t log_joinsidefile(int k, bool endTold = true);
// Whether drive k's side file already ends with the drive's end (its end
// line and trailer), as its process writes them before it tells its end.
bool log_sidefileended(int k);

// In the screen process, from a SIGTERM or SIGHUP handler that has ended
// the drives' processes: appends the side file at the resolved `path` as it
// stands to the report, closed when it was not (its drive's process could
// not close it): as the drive's record says it ended, else with the
// cut-off line for signal sig; has the report reach the medium and removes
// the side file. A side file without a drive's header (its process ended
// before it wrote one, and so before it wrote to its drive) is no drive's
// section: it goes, and so does any record beside it. `path` stays valid
// for log_cutoffcertificate, which joins the drive's certificate record.
// Async-signal-safe.
void log_joinsideaftercutoff(const char* path, int sig) noexcept;
// In the same handler, after the sections: the report ends with the
// cut-off line when no section joined has one; the certificate says that the
// run was cut off by sig, with the digest of the report as it now stands,
// and takes in the record each drive's process left beside the sections
// just joined (n-k.PRT.json), a drive still in progress there as cut off;
// each record's file goes once the certificate holding it is on the medium.
// A record that could not be joined stays in its file, for the next start,
// named by a line at the report's end. Nothing when the run's report is no
// longer open (it was finished). Async-signal-safe.
void log_cutoffcertificate(int sig) noexcept;
// In the screen process, from time to time while the drives work: makes
// room beforehand for the certificate records the drives' processes keep
// beside the side files at the resolved `paths` as they now are, so that
// log_cutoffcertificate can take them in.
void log_roomforrecords(const std::vector<std::string>& paths);
// At start-up: the side files a cut-off run left in LOGS are appended to
// their reports (n-k.PRT to n.LOG, in order of k), each after a line saying
// so, and with the cut-off line after a section that was cut off without
// one; then removed; a certificate record left beside a side file
// (n-k.PRT.json) stays, named by a line before its section. A side file
// whose report is not there is kept. The
// temporary files of certificates whose rewrite was cut short are removed.
// Returns how many were joined; -1 when a run (of this program or another)
// holds LOGS, which is then left as it is: what is there may be that run's.
int log_joinleftsections();

// ---- The certificate beside the report (log/certificate.h) ----
//
// LOGS/n.json is made with the report LOGS/n.LOG and follows every entry
// above; these give it what the report does not say.

// Its file name ("3.json"); "" when the current report has none.
const char* log_getcertificatename();
// Why the certificate on disk is not the current one: its last write or sync
// failed (".3.json.new: No space left on device"); "" while it is current. The
// report says so too, at the end of the drive's section, while it can be
// written.
const char* log_certificatefailure();
// What the screens show about the signing key: "Certificate key
// fingerprint: 1A2B ..." or that certificates are UNSIGNED and why. One
// static buffer.
const char* log_keyline();
// The same for the final warning: "Certificate key: 1A2B ..." (72
// characters) or "Certificates will be UNSIGNED: <why>", the reason whole.
const char* log_keyrow();
// The seed the current pass's random data starts from (after its heading).
void log_passseed(uint32_t seed);
// How far the current pass has written, in its sweep's order, as the engine
// keeps it (HD_PassReach: back to 0 at each pass heading), which the
// certificate gives as the pass's reach (also when the run is cut off);
// null for none.
void log_watchsectors(const volatile uint64_t* counter);
// Where a drive cut off by a signal takes its count line from (the engine's
// HD_not_sanitized_sentence_now: async-signal-safe, 0 while no drive is being
// worked on); it follows the cut-off line. Null for none.
void log_watchcount(size_t (*sentence)(char* out, size_t size) noexcept);
// The current pass's firmware command (its name) ended: how, in the
// drive's words, whether it completed, and whether the drive promises that
// every sector reads zeroes after it (else it promises no content).
void log_firmwarepass(const char* command, const char* status, bool completed, bool readsZeroes);
// Keeps the temporary password a drive was left with (`drive` names it:
// its serial number, else its device) where only the program's owner can
// read it, KEYS/ATA-PASSWORD-<drive>-<UTC time>.TXT in the program's home,
// and says where, or why it could not be kept, for the report. The password
// itself never enters the report, its certificate or the screen.
std::string log_keeppassword(const char* drive, const std::string& password);
// The level the current drive reached, as its report line gives it.
void log_levelreached(const char* level);
// The drive's health as smartctl reported it before the run, in canonical
// JSON, for the certificate's record of the drive (its member "health").
void log_drivehealth(const char* canonicalJson);
// The current drive keeps sectors hidden past those it addresses, which no
// pass reaches: `nativeSectors` in all, `reason` why they stayed (the
// report's "Hidden area:" line after its label).
void log_hiddenarea(uint64_t nativeSectors, const char* reason);
// The current drive's hidden areas could not be looked at, for `reason`.
void log_hiddenareasnotchecked(const char* reason);
// What the next drive is (before its header): empty where unknown.
void log_drivefacts(const char* device, const char* model, const char* serial, const char* wwn,
                    const char* file);
// How the current drive ended ("completed", "aborted by user", "given up",
// "not confirmed by the drive", or one of the first three followed by ",
// not confirmed by the drive" when its last flush failed as well),
// with the count of its sectors not sanitized and those sectors as ranges
// (first, last), after the report's trailer.
void log_driveended(const char* how, uint64_t notSanitized,
                    const std::vector<std::pair<uint64_t, uint64_t>>& ranges);
// True while a report is open.
bool log_isopen();

// How the report of the current run fares, from its log_initlogging on:
// LOG_OK, LOG_NOTCREATED (the file could not be created: no report at all)
// or LOG_WRITEFAILED (a write, a reopening or the closing failed: the report
// on disk is incomplete). The first failure is kept until the next
// log_initlogging.
constexpr int16_t LOG_OK = 0, LOG_NOTCREATED = 1, LOG_WRITEFAILED = 2;
int16_t log_getstatus();
// True when LOGS beside the program is a directory in which a new report can
// be created: writable, on a file system that is not read-only and has room.
// Nothing is created to find out.
bool log_canwrite();

// Writes the format sep with len (at most 79) copies of c for its %s.
void log_separator(char c, int16_t len, const char* sep);
// Writes the format s with the local time for its %s: "on Monday, March 04
// 2024, at 01:02:03 (CET)" with fIncludeDate, else "at 01:02:03 (CET)".
void log_curtime(const char* s, int16_t fIncludeDate);
// "<optionname> - ENABLED" or "<optionname> - disabled".
void log_logoption(const char* optionname, int16_t fValue);
// The run's header: product, date, report details, method, the eight options.
void log_newreport(const char* methodname, int16_t passcount);
// A drive's header: name, geometry, size in megabytes, start time.
// A non-empty `identity` (what the drive is: the device with its model and
// serial number, or the image file) is the line after the name.
void log_newdrive(const char* drivename, uint64_t cylinders, uint32_t heads, uint32_t sectors,
                  uint64_t maxsectors, double size, const char* identity = nullptr);
// A pass heading; passtype is a format with two %d for curpass and maxpass.
void log_wipepass(const char* passtype, int16_t curpass, int16_t maxpass);
// One entry for a sector the engine could not handle, with the decision
// taken: 0 RETRY, 1 ABORT, 3 GIVEN UP (the program gave the drive up, with
// nobody to decide), 4 the one question of the whole read-back, whose
// decision follows the read-back, anything else IGNORE (as the engine
// treats it).
// A non-empty `detail` (what the system said) follows errmsg on a line of
// its own, "System Error: ...".
void log_sanitizeerror(const char* erroring, uint64_t cursector, uint64_t maxsectors,
                       uint32_t sector, uint64_t cylinder, uint32_t head, const char* errmsg,
                       int16_t decision, const char* detail = nullptr);
// The drive was given up before anything was written: the reason, one line.
void log_drivegivenup(const char* reason);
// The drive's cache could not be flushed (twice): the drive did not confirm
// that the data reached the medium.
void log_flusherror(const char* errmsg);
// One line of the drive's outcome (before its trailer), as given.
void log_driveline(const char* line);
// A dump of the first 512 bytes of hexmem under msg; fBad adds that the
// sector could not be read and its unread bytes show as '?'.
void log_logsector(const char* msg, const uint8_t* hexmem, uint64_t cursector,
                   uint64_t maxsectors, uint32_t sector, uint64_t cylinder, uint32_t head,
                   int16_t fBad);

// Test seam: where the time stamps take the time from; null is time().
extern time_t (*log_clock)();
// Test seam: how a drive's section is made to reach the medium as the report
// is closed; null is fdatasync.
extern int (*log_datasync)(int fd);
// Test seam: how the certificate's new text is made to reach the medium
// before it takes the certificate's name; null is fdatasync.
extern int (*log_certsync)(int fd);

// One line of a dump, without its line end: the 16 bytes at line[0..15] at
// offset `offset`. out gets 77 characters and a terminating zero.
void log_dumpline(char (&out)[78], uint32_t offset, const uint8_t* line);
