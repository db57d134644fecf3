// Sending the run's reports to a depot: when `depot.ini` beside the program
// names one (URL=http://host:port), a process of its own (the sender) sends
// every certificate in LOGS that changes while the program runs, with its
// report, each time the two agree (the report's digest is the one the
// certificate gives: the points where both are synced), and a note of the
// run's progress every few seconds. The run never waits on it: the
// program only writes to a pipe that drops what does not fit. Uploads that
// fail are tried again every few seconds, also for a while after the
// program ended (a cut-off).
//
// depot.ini: `URL=http://ADDR:PORT` (the depot's address); `LOGS=memory`
// when LOGS lies in memory only (a PC booted from the network without a
// stick): the depot then keeps the only record; `POLICY_KEY=` and the
// depot's public key as a line of a key list (64 hex digits, optionally a
// label): the program then asks the depot for the site's policy and takes it
// only signed by that key.
#pragma once

#include <string>
#include <vector>

namespace cert {

struct DepotSetting {
    std::string url;         // as written
    std::string host, port;  // from it
    std::string prefix;      // the path before /api/v1, "" for none
    bool logsInMemory = false;
    bool hasPolicyKey = false;  // POLICY_KEY= names a key
    uint8_t policyKey[32] = {};
    std::string policyKeyWhy;   // POLICY_KEY= is there but not a key: why
};

// Reads `home`/depot.ini. False when there is none; false with `why` when it
// is there but names no depot this program can reach (only http:// is
// spoken).
bool readDepotSetting(const std::string& home, DepotSetting& setting, std::string& why);

// What the sender last told of one report.
struct ReportSent {
    std::string report;  // "3.LOG"
    bool reached = false;
    std::string why;     // when it has not: the last failure
};

// Starts the sender for the program in `home` (LOGS beside it), when
// depot.ini names a depot. Its process outlives the program by at most
// `afterEnd` seconds while uploads are pending. False when none was started.
bool startDepotSender(const std::string& home, int afterEnd = 60);

// The run's progress, one line, sent with the run's last certificate's
// names; dropped when the sender is busy. Never blocks.
void noteDepotProgress(const std::string& line);

// What the sender has told so far, a report each (in the order first told).
const std::vector<ReportSent>& depotReportsSent();

// Whether the depot answers within `seconds` (its API, on its address).
bool depotAnswers(const DepotSetting& setting, int seconds, std::string& why);

// The setting of the sender started, or null.
const DepotSetting* depotInUse();

// Ends the sender as the program's end does and waits for it (at most
// `afterEnd` seconds while uploads are pending); a later start reads
// depot.ini again. For a process that runs the program more than once.
void stopDepotSender();

// GET /api/v1/policy, waiting at most `seconds`: the HTTP status (0 when no
// answer came, with `why`) and the document the depot answered.
int fetchPolicy(const DepotSetting& setting, int seconds, std::string& document, std::string& why);

// One multipart upload of `certificate` and `report` to the depot, waiting
// at most `seconds`: the HTTP status (0 when no answer came) and its body.
int sendUpload(const DepotSetting& setting, const std::string& certificateName, const std::string& certificate,
               const std::string& reportName, const std::string& report, int seconds, std::string& body);

}  // namespace cert
