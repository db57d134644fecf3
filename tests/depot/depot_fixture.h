// A run's certificates as the report writer makes them, for the depot's
// tests: one run of two drives, caught while the first drive is done (in
// progress, one drive) and at its end (finished, two drives), signed with
// the key of a program directory of the fixture's own.
#pragma once

#include <memory>
#include <string>

#include "depot/store.h"
#include "support/tempdir.h"

namespace depot_test {

struct Sent {
    std::string certificate, report;
};

struct WrittenRun {
    Sent firstDriveDone, finished;
    std::string publicKey;  // hex, as the certificate names it
};

// Writes the run in `programDir` (LOGS made there), with operator "Ann
// Example", media "Batch <7> & \"old\" PCs", drives of serials SER-ONE and
// SER-TWO and models "Model A" and "Model B".
WrittenRun writeRun(const std::string& programDir);

// The trusted-key line of the run's key.
std::string keyLine(const WrittenRun& run, const std::string& label = "desk 1");

// A store over SQLite in `dir`, its tables made.
std::unique_ptr<depot::Store> sqliteStore(const std::string& dir);

// A store over the database `backend` names: "sqlite" (in `dir`) or
// "postgresql" (a new database of a throwaway cluster that the test
// program starts at its first use and stops at its end). Null with `skip`
// saying why when PostgreSQL cannot be run here.
std::unique_ptr<depot::Store> storeOn(const std::string& backend, const std::string& dir, std::string& skip);
// The URL of a new database of that cluster, "" with `skip` when none runs.
std::string postgresDatabase(std::string& skip);
// A store over the database at `url`, its tables made.
std::unique_ptr<depot::Store> storeAt(const std::string& url);

// `s` with the first `from` replaced by `to` (which must be there).
std::string replaced(const std::string& s, const std::string& from, const std::string& to);

}  // namespace depot_test
