// The run's certificate, LOGS/n.json beside the report LOGS/n.LOG: what the
// report says, as data that a program can check, signed with the program's
// key. It is made by the report writer from the same events as the report
// and rewritten, whole, signed and synced (the new text written beside it,
// synced, then renamed over it: never torn), after the report has the entry
// it claims: when the report is created, at its header, at each drive's
// header, at each pass and when a drive ends, when the report is closed,
// and when a SIGTERM or SIGHUP cuts the run off (then it says so).
//
// The file is one JSON object in canonical form (RFC 8785):
// {"certificate":{...},"fingerprint":"...","public_key":"<hex>","signature":"<hex>"}
// the signature (Ed25519) being over the canonical form of the value of
// "certificate". Without a usable key: {"certificate":{...},"signature":null,
// "unsigned":"<why>"}. The members of "certificate" are listed in
// certificate.cpp's renderer, which writes them in their canonical order.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "log/signkey.h"

namespace cert {

struct Json;

// The schema version the writer writes and the checker reads.
constexpr int kSchema = 1;
// Whether `signatureHex` is, in hex, the Ed25519 signature by `publicKey`
// of the canonical form of `certificate` (the file's "certificate" value):
// the check of the writer, before it signs an earlier run's certificate
// again, and of the checker (certificate_signature.cpp).
bool verifySigned(const Json& certificate, const std::string& signatureHex, const uint8_t (&publicKey)[kPublicKeyBytes]);
// The program's version as the certificate gives it.
constexpr const char* kProgramVersion = "1.0";

// ---- Called by the report writer (log/logging.cpp) ----

// Starts the certificate of a new report: creates `jsonPath` (never opening
// a file or link that is there: false then, and when it cannot be created),
// with the report at `reportPath` (opened here for reading its digest), the
// key from the program's home `home`, the start time `now`.
bool begin(const std::string& jsonPath, const std::string& reportPath, const std::string& home,
           time_t now);
// The report's header was written: method, options, report details.
void header(const char* methodname);
// A drive's header was written.
void drive(const char* drivename, const char* identity, uint64_t cylinders, uint32_t heads,
           uint32_t sectors, uint64_t maxsectors);
// A pass heading was written: a pass (`verifying` false) or its verification.
void pass(bool verifying, int curpass);
// The report was closed at a drive's end (`runGoesOn`: another drive
// follows) or at the run's; `reportComplete` false once a write failed.
// The run ends "finished", or "incomplete" once a section was lost.
void close(bool runGoesOn, bool reportComplete, time_t now);
// The run is cut off by the signal `signalName`, after the report's last
// line was written. `sides` are the section files (LOGS/n-k.PRT, resolved)
// of the drives of a run of all drives at once whose records were not yet
// joined: the record each drive's process left beside it (n-k.PRT.json)
// follows the run's drives, in that order, a drive still in progress there
// as cut off, one left no record whole as not recorded; each such file goes
// once the certificate that holds it is on the medium. Those that do not
// fit the buffer made beforehand, and all after them, stay. Async-signal-safe.
void cutOff(const char* signalName, bool reportComplete, time_t now, const char* const* sides = nullptr,
            size_t sideCount = 0) noexcept;
// The report is gone (nothing of it could be written): so is its
// certificate's file, and the certificate.
void discard();
// Lets go of the certificate's files.
void release();
// Why the certificate on disk is not the current one: its last write or
// sync failed, naming the file that failed (".3.json.new: No space left on
// device"); "" while it is current.
const std::string& failure();
// At start-up: removes from the directory `dir` the temporary files that
// rewrites cut short (a crash, a power cut) left there.
void removeLeftovers(const std::string& dir);
// In the run's process, from time to time while the drives of a run of all
// drives at once work: makes the buffer the certificate is rendered in large
// enough beforehand for the records their processes keep beside the section
// files `sides` (sides[i] + ".json") as they now are, so that a cut-off
// can take them in.
void roomForRecords(const std::vector<std::string>& sides);
// What the next start finds of the run of the certificate n.json in `dir`
// beside its report n.LOG.
struct LeftRun {
    bool inProgress = false;  // the run ended without saying so
    // How many bytes from the report's start its digest was made over: the
    // report on the medium can only be longer (its data reaches the medium
    // before a certificate that names it). -1 when no part of it has the
    // certified digest: it is not the report the certificate was made with.
    long long certifiedLength = -1;
    std::vector<std::string> ended;  // how each of its drives ended, in order
};
// False when n.json is not a certificate of this program that can be read.
bool leftRun(const std::string& dir, unsigned long n, LeftRun& run);
// At start-up, once the sections that a cut-off run of all drives at once
// left have been joined into its report n.LOG in the directory `dir`: the
// records its drives' processes left beside them (n-k.PRT.json for each k
// of `places`, in that order) join the drives of its certificate n.json,
// each a drive still in progress there as cut off, one not there whole as
// not recorded, a drive the certificate holds already (by its name and
// identity) not again; a run in progress there is cut off, and so are its
// drives in progress. A drive whose section the report has (its header)
// and the certificate has not, or has as not recorded, is there as the
// header tells, with no pass: nothing is claimed of its sectors. The certificate is rewritten as the run's
// rewrites are (never torn) with the digest of the report as it now
// stands, signed with the key of the program's home `home` (only when that
// key signed it and its signature holds; an unsigned one stays unsigned).
// The records' files go once it is on the medium. False, with the reason,
// when it cannot be: the certificate and the records stay as they were.
bool joinLeftRecords(const std::string& dir, unsigned long n, const std::vector<unsigned long>& places,
                     const std::string& home, std::string& why);
// In a drive's own process (all drives at once): from now on only that
// drive's record is written, to `path`, which joinDrive takes in.
void toSide(const std::string& path);
// In the run's process: the record a drive's process wrote at `path` becomes
// the next drive of the certificate (one marked not recorded when it is not
// there whole; one still in progress there, its process having ended
// without telling its end, as given up), and the file goes once the certificate holding it is on the
// medium (else it stays for the next start).
// `section` is the drive's section as joined (a drive without a record
// whole is there as its header tells, with no pass); `endTold` false for a
// drive whose process ended without telling its end: it is given up, as
// its section then says.
void joinDrive(const std::string& path, const std::string& section, bool endTold);
// A drive's section is missing from the report (it could not be written):
// the run, once ended, is "incomplete", never "finished".
void sectionLost();

// ---- Called by the engine and the run (through logging.h) ----

void seed(uint32_t seed);
void watchSectors(const volatile uint64_t* counter);
void firmware(const char* command, const char* status, bool completed, bool readsZeroes);
void level(const char* text);
// The drive's health (smartctl's JSON, canonical) for the current drive's record.
void health(const char* canonicalJson);
// The current drive keeps `nativeSectors` in all, those past its addressable
// ones hidden and not reached, for `reason`.
void hiddenArea(uint64_t nativeSectors, const char* reason);
// Its hidden areas could not be looked at, for `reason`.
void hiddenAreasNotChecked(const char* reason);
void driveFacts(const char* device, const char* model, const char* serial, const char* wwn,
                const char* file);
void driveEnded(const char* how, uint64_t notSanitized,
                const std::vector<std::pair<uint64_t, uint64_t>>& ranges);

// The certificate being written: its file name ("3.json"), "" when none.
const std::string& fileName();
// The line the screens and the report's header show about the key:
// "Certificate key fingerprint: 1A2B ..." or "... NONE - certificates are
// UNSIGNED: <why>". Loads the key from `home` when no run has yet.
std::string keyLine(const std::string& home);
// The same for a screen, of the key the next run will sign with (loaded, or
// made, from `home` now): "Certificate key: 1A2B ..." (72 characters) or
// "Certificates will be UNSIGNED: <why>", the reason whole.
std::string keyRow(const std::string& home);

// ISO 8601 UTC ("2024-03-04T13:02:03Z") of `t`, into out (21 bytes).
void isoTime(time_t t, char (&out)[21]) noexcept;

}  // namespace cert
