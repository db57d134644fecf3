// A run's certificates as the report writer makes them, for the depot's
// tests: one run of two drives, caught while the first drive is done (in
// progress, one drive) and at its end (finished, two drives), signed with
// the key of a program directory of the fixture's own.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Runs a program by its argument vector with `input` on its standard input;
// what it wrote (standard output and error) and its exit code.
int runProgram(const std::vector<std::string>& argv, const std::string& input, std::string& said);

// A test run on each database ("sqlite", "postgresql"): the run written
// once for the suite, a store of its own in a temporary directory (skipped
// when PostgreSQL cannot be run here).
class OnEachDatabase : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    // The run's key becomes a trusted key of the store.
    void trust();

    static WrittenRun* run;
    TempDir dir;
    std::unique_ptr<depot::Store> store;
};

// The same, the run's key trusted, the depot's routes served on 127.0.0.1
// on a port of its own.
class ServedOnEachDatabase : public OnEachDatabase {
protected:
    void SetUp() override;
    void TearDown() override;
    httplib::Client client() const;

    httplib::Server server;
    int port = 0;
    std::thread thread;
};

}  // namespace depot_test
