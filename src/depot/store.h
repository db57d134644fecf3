// What the depot holds: its trusted keys, the runs whose certificates it took
// (each with its report, the certificate as sent and the depot's verdict),
// their drives, the web page's accounts and sessions. Every operation is one
// transaction; the store may be used from many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "depot/database.h"
#include "log/keylist.h"

namespace depot {

struct DriveRecord {
    int position = 0;  // from 1, in the certificate's order
    std::string name, identity, ended;
    std::optional<std::string> model, serial, wwn, level, method;
    std::optional<int64_t> notSanitized;  // null: not known
    int64_t sectors = 0;
};

// A run as one certificate tells it.
struct RunRecord {
    std::string publicKey, fingerprint, reportFile, start, state;
    std::optional<std::string> end, operatorName, media, method, host;
    std::string certificateDigest;  // SHA-256 of the certificate as sent, hex
    std::string certificate, report;
    std::string verdict, checked;   // the checker's word and what it said
    std::vector<DriveRecord> drives;
};

// A drive held, with what the run around it says.
struct HeldDrive {
    int64_t runId = 0, driveId = 0;
    DriveRecord drive;
    std::string start, state, verdict, received, fingerprint, certificateDigest, reportFile;
    std::optional<std::string> operatorName, media, end, progress, host;
};

// What a search matches: each given field holds its text (case blind);
// `any` matches serial, model, operator or media description; `date` a
// prefix of the run's start ("2027-01-04").
struct Search {
    std::string any, serial, model, operatorName, media, date;
    int64_t limit = 1000;
};

enum class Taken {
    added,        // a run the depot did not hold
    replaced,     // a later certificate of a run it held
    alreadyHeld,  // the same certificate again
    laterHeld,    // an earlier certificate of a run whose later one it holds
};

class Store {
public:
    explicit Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}

    // Makes the tables that are missing. False with the reason.
    bool ready(std::string& why);

    bool addKey(const cert::TrustedKey& key, std::string& why);
    // The label of a trusted key (its hex as certificates name it); nullopt
    // when the key is not trusted, or the store cannot tell (why says so).
    std::optional<std::string> trustedKey(const std::string& hex, std::string& why);

    // Keeps the run: a new one, or in place of the one of the same key,
    // start and report when this certificate is later (its state later, in
    // progress before finished or cut off, or more drives). Committed when
    // it returns true; `runId` names the run held.
    bool putRun(const RunRecord& run, Taken& taken, int64_t& runId, std::string& why);

    // The run's progress as its PC last told it (display only).
    bool setProgress(const std::string& publicKey, const std::string& start, const std::string& reportFile,
                     const std::string& progress, bool& known, std::string& why);

    bool find(const Search& s, std::vector<HeldDrive>& out, std::string& why);
    // One drive, with the bytes of its run's certificate and report.
    bool drive(int64_t driveId, HeldDrive& out, std::string* certificate, std::string* report,
               std::string& why);
    // The drives of the newest runs, newest first.
    bool recent(int64_t limit, std::vector<HeldDrive>& out, std::string& why);

    // Accounts of the web page: the password as crypto_pwhash_str made it.
    bool addUser(const std::string& name, const std::string& hash, std::string& why);
    std::optional<std::string> userHash(const std::string& name, std::string& why);
    // Sessions, kept by the digest of their token; `expires` in seconds of
    // the epoch.
    bool addSession(const std::string& tokenDigest, const std::string& user, const std::string& csrf,
                    int64_t expires, std::string& why);
    // The session's user and CSRF token while it has not expired at `now`.
    bool session(const std::string& tokenDigest, int64_t now, std::string& user, std::string& csrf);
    bool endSession(const std::string& tokenDigest, std::string& why);

private:
    bool runLocked(const std::string& sql, const std::vector<Param>& params, std::vector<Row>* rows,
                   std::string& why);
    // Runs `body` in a write transaction; `conflict` tells whether it failed
    // on a unique key (another writer committed the same row first).
    bool transaction(const std::function<bool(std::string&)>& body, std::string& why, bool* conflict = nullptr);
    bool putRunOnce(const RunRecord& run, Taken& taken, int64_t& runId, bool& conflict, std::string& why);
    bool selectDrives(const std::string& where, const std::vector<Param>& params, const std::string& tail,
                      std::vector<HeldDrive>& out, std::string& why);

    std::unique_ptr<Database> db_;
    std::mutex mutex_;
};

// Where `state` stands in a run's life: "in progress" before "finished",
// "incomplete" and "cut off" (which are all ends); -1 for any other.
int stateRank(const std::string& state);

// The certificate's text, as sent, names what was taken: a JSON array of
// the run's drives ({"name","serial","model","ended","verdict"}).
std::string drivesJson(const RunRecord& run);

}  // namespace depot
