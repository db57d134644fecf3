/*
 * Builds what the depot tests start from: a certificate and log written by the real logging calls,
 * a store on SQLite or PostgreSQL, and an HTTP server over that store. OnEachDatabase writes the
 * run once for the suite and opens a store for each test, on the backend its parameter names.
 * ServedOnEachDatabase then adds the run's key to the store and serves it from a thread of its
 * own. A PostgreSQL that cannot run is reported through the skip string, which skips the test
 * instead of failing it.
 */
#include "depot_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "depot/server.h"
#include "log/keylist.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "postgres_cluster.h"
#include "pc/dos/dos.h"

namespace fs = std::filesystem;

namespace depot_test {

namespace {

Sent snapshot(const fs::path& logs) { return {readFile(logs / "1.json"), readFile(logs / "1.LOG")}; }

}  // namespace

// Logs one report of two drives and keeps the files as they stood after the first drive and at the
// end. The logging state is global, so it is put back before returning.
WrittenRun writeRun(const std::string& programDir) {
    WrittenRun out;
    pc::setProgramPath(programDir + "/dorvel");
    fs::create_directory(programDir + "/LOGS");
    TempDir methods;
    const auto met = methods.write("M.MET", "HEXA= 11\r\n");
    EXPECT_EQ(load_wipe_file(met.c_str()), 1);
    uint64_t counter = 0;
    const int16_t details = HD_fDODLog;
    HD_fDODLog = 1;
    std::snprintf(log_operator, sizeof log_operator, "%s", "Ann Example");
    // Holds characters that HTML or JSON must escape.
    std::snprintf(log_targetname, sizeof log_targetname, "%s", "Batch <7> & \"old\" PCs");
    // The log keeps the address of this local counter, so it must be detached before the function
    // returns.
    log_watchsectors(&counter);
    EXPECT_EQ(log_initlogging(), 1);
    log_newreport("One", 1);
    const char* serials[] = {"SER-ONE", "SER-TWO"};
    const char* models[] = {"Model A", "Model B"};
    for (int k = 0; k < 2; ++k) {
        log_drivefacts("/dev/sdx", models[k], serials[k], "", "");
        log_newdrive(k == 0 ? "Hard Drive 1" : "Hard Drive 2", 1, 1, 8, 8, 0.0, "Image file /x.img");
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
        counter = 8;
        log_driveended("completed", 0, {});
        counter = 0;
        if (k == 0) {
            // Closes the log before the snapshot, then reopens it so that the second drive joins
            // the same report.
            log_donelogging(true);
            out.firstDriveDone = snapshot(programDir + "/LOGS");
            EXPECT_EQ(log_reopenlogging(), 1);
        }
    }
    log_donelogging();
    out.finished = snapshot(programDir + "/LOGS");
    release_wipe_file();
    log_watchsectors(nullptr);
    HD_fDODLog = details;
    log_operator[0] = log_targetname[0] = '\0';
    pc::setProgramPath("");
    const std::string key = "\"public_key\":\"";
    const size_t at = out.finished.certificate.find(key);
    EXPECT_NE(at, std::string::npos);
    // Takes the 64 characters after the opening quote. Without a match the test fails and the key
    // stays empty.
    if (at != std::string::npos) out.publicKey = out.finished.certificate.substr(at + key.size(), 64);
    return out;
}

std::string keyLine(const WrittenRun& run, const std::string& label) {
    return run.publicKey + (label.empty() ? "" : " " + label);
}

std::unique_ptr<depot::Store> sqliteStore(const std::string& dir) {
    std::string why;
    // ASSERT_ cannot be used in a function that returns a value, so a failed open is recorded and
    // null returned.
    auto db = depot::openSqlite(dir + "/depot.sqlite", why);
    EXPECT_TRUE(db) << why;
    if (!db) return nullptr;
    auto store = std::make_unique<depot::Store>(std::move(db));
    EXPECT_TRUE(store->ready(why)) << why;
    return store;
}

std::string postgresDatabase(std::string& skip) {
    // Started on the first call and shared by the whole process; a new database for each call
    // keeps tests apart.
    static PostgresCluster cluster;
    skip = cluster.running() ? "" : cluster.why();
    return cluster.running() ? cluster.newDatabase() : "";
}

std::unique_ptr<depot::Store> storeAt(const std::string& url) {
    std::string why;
    auto db = depot::openDatabase("", url, why);
    EXPECT_TRUE(db) << why;
    if (!db) return nullptr;
    auto store = std::make_unique<depot::Store>(std::move(db));
    EXPECT_TRUE(store->ready(why)) << why;
    return store;
}

// Null with a reason in skip means the backend is unavailable; null with skip empty means opening
// failed. Any name but "sqlite" selects PostgreSQL.
std::unique_ptr<depot::Store> storeOn(const std::string& backend, const std::string& dir, std::string& skip) {
    skip.clear();
    if (backend == "sqlite") return sqliteStore(dir);
    const std::string url = postgresDatabase(skip);
    return url.empty() ? nullptr : storeAt(url);
}

// Changes the first match only: "X" to "Y" in "aXbX" gives "aYbX".
std::string replaced(const std::string& s, const std::string& from, const std::string& to) {
    std::string out = s;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
}

WrittenRun* OnEachDatabase::run = nullptr;

void OnEachDatabase::SetUpTestSuite() {
    // Removed when this function ends; the run holds the files' contents, not their paths.
    TempDir program;
    run = new WrittenRun(writeRun(program.path().string()));
}

void OnEachDatabase::TearDownTestSuite() {
    delete run;
    run = nullptr;
}

void OnEachDatabase::SetUp() {
    std::string skip;
    store = storeOn(GetParam(), dir.path().string(), skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(store);
}

void OnEachDatabase::trust() {
    cert::TrustedKey key;
    std::string why;
    ASSERT_TRUE(cert::parseKeyLine(keyLine(*run), key, why)) << why;
    ASSERT_TRUE(store->addKey(key, why)) << why;
}

void ServedOnEachDatabase::SetUp() {
    OnEachDatabase::SetUp();
    // A skip or fatal failure in the base SetUp() returns only from there, so it is checked again.
    if (IsSkipped() || HasFatalFailure()) return;
    trust();
    depot::addRoutes(server, *store, dir.path().string());
    // Port 0 lets the system pick a free one, known before the thread starts.
    port = depot::bindServer(server, "127.0.0.1", 0);
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ServedOnEachDatabase::TearDown() {
    // Stopping comes first, for the thread returns only then. After a skip there is no thread to
    // join.
    server.stop();
    if (thread.joinable()) thread.join();
}

httplib::Client ServedOnEachDatabase::client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c;
}

// Returns the exit status, 127 if the program could not be started, or -1 if a pipe failed or a
// signal ended it. argv[0] must be a path, as execv does not search PATH.
int runProgram(const std::vector<std::string>& argv, const std::string& input, std::string& said) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[1]);
        ::close(out[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {}
    ::close(in[1]);
    said.clear();
    char buf[4096];
    // Reads standard output and error together until the program's end of the pipe is closed.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace depot_test
