/*
 * Finds an installed PostgreSQL, makes a cluster in a temporary directory and runs its server as a
 * child process until the object goes. The constructor does it all in order: find the programs,
 * pick a user, run initdb to its end, start the server, poll until it answers. A step that fails
 * leaves its reason in why_ and pid_ at -1, which is how running() tells. Once it runs,
 * newDatabase() connects over the socket in that directory.
 */
#include "postgres_cluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The newest PostgreSQL's programs, "" when none is installed.
std::string postgresBin() {
    std::string best;
    std::error_code ec;
    // With `ec` given, a missing directory makes an empty loop instead of an exception, and `best`
    // stays "".
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(e.path() / "bin" / "initdb") && e.path().string() > best) best = e.path().string();
    return best.empty() ? "" : best + "/bin";
}

// Starts `argv` as `user` (when running as root), its output into `log`.
pid_t spawnAs(const passwd* user, const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group.
    if (user && (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)) ::_exit(126);
    // Opened after the change of user, so the log belongs to that user; appending lets initdb and
    // the server share it.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

}  // namespace

PostgresCluster::PostgresCluster() {
    bin_ = postgresBin();
    if (bin_.empty()) {
        why_ = "PostgreSQL is not installed (scripts/deps installs it)";
        return;
    }
    const passwd* user = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (::geteuid() == 0 && !user) {
        why_ = "no user nobody to run PostgreSQL as";
        return;
    }
    user_ = user ? "nobody" : ::getpwuid(::geteuid())->pw_name;
    const std::string data = (dir_.path() / "data").string(), log = (dir_.path() / "log").string();
    ::chmod(dir_.path().c_str(), 0755);
    if (user && ::chown(dir_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
        why_ = "cannot hand the cluster's directory to nobody";
        return;
    }
    int status = 0;
    const pid_t init = spawnAs(user, {bin_ + "/initdb", "-D", data, "-U", user_, "--auth=trust", "-E", "UTF8",
                                      "--no-sync", "--locale=C"},
                               log);
    ::waitpid(init, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why_ = "initdb failed: see " + log;
        return;
    }
    // The port opens no TCP here: it only becomes part of the socket's file name, so the URLs must
    // name the same one.
    pid_ = spawnAs(user, {bin_ + "/postgres", "-D", data, "-k", dir_.path().string(), "-c", "listen_addresses=",
                          "-c", "fsync=off", "-p", "5432"},
                   log);
    const std::string url = "postgresql://" + user_ + "@/postgres?host=" + dir_.path().string() + "&port=5432";
    // Up to 300 tries 50 ms apart, about 15 seconds.
    for (int i = 0; i < 300; ++i) {
        if (PQping(url.c_str()) == PQPING_OK) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = "the cluster did not start: see " + log;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

PostgresCluster::~PostgresCluster() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);  // fast shutdown
    // About 10 seconds for the shutdown before SIGKILL. The server is reaped here, before dir_ is
    // destroyed and its files go.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string PostgresCluster::newDatabase() {
    const std::string base = "postgresql://" + user_ + "@/";
    const std::string query = "?host=" + dir_.path().string() + "&port=5432";
    const std::string name = "depot_" + std::to_string(++databases_);
    PGconn* c = PQconnectdb((base + "postgres" + query).c_str());
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
    PQclear(r);
    PQfinish(c);
    return base + name + query;
}
