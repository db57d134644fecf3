#include "peers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "loop_targets.h"
#include "pc/dos/command.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using Command = std::vector<std::string>;

// Runs the command and waits for it; true when it exited 0. Called in a
// process that runs nothing else.
bool runAndWait(const Command& c) {
    std::vector<char*> argv;
    for (const std::string& a : c) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs every list of commands in a process of its own, all the lists at the
// same time, the commands of a list one after the other; the wall time until
// the last list has ended (negative when a command failed), and the CPU of
// them all.
Run together(const std::vector<std::vector<Command>>& lists) {
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    std::vector<pid_t> pids;
    bool ok = true;
    for (const auto& list : lists) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const Command& c : list)
                if (!runAndWait(c)) ::_exit(1);
            ::_exit(0);
        }
        if (pid < 0) ok = false;
        else pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    Run r{seconds(start), cpuSeconds(RUSAGE_CHILDREN) - cpu};
    if (!ok) r.wall = -1;
    return r;
}

// The number after `"key" :` at or after `from` in fio's JSON output; 0 when
// there is none.
double valueAfter(const std::string& json, const std::string& key, size_t from) {
    const size_t at = json.find("\"" + key + "\"", from);
    if (at == std::string::npos) return 0;
    const size_t colon = json.find(':', at);
    return colon == std::string::npos ? 0 : std::strtod(json.c_str() + colon + 1, nullptr);
}

}  // namespace

bool installed(const char* program) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/bin", "/sbin"})
        if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

Run ddPairs(const std::vector<std::string>& devices, int mib, int blockKiB) {
    for (const std::string& d : devices) settle(d);
    const std::string bs = "bs=" + std::to_string(blockKiB) + "K";
    const std::string count = "count=" + std::to_string(mib * 1024 / blockKiB);
    std::vector<std::vector<Command>> lists;
    for (const std::string& d : devices)
        lists.push_back({{"dd", "if=/dev/zero", "of=" + d, bs, count, "oflag=direct", "conv=fsync", "status=none"},
                         {"dd", "if=" + d, "of=/dev/null", bs, count, "iflag=direct", "status=none"}});
    return together(lists);
}

Run fioPairs(const std::vector<std::string>& devices, int mib, int blockKiB, int depth) {
    for (const std::string& d : devices) settle(d);
    const std::string out = "fio.json";
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    Command c = {"fio", "--output-format=json", "--output=" + out, "--ioengine=io_uring", "--direct=1",
                 "--bs=" + std::to_string(blockKiB) + "k", "--iodepth=" + std::to_string(depth), "--size=" + std::to_string(mib) + "M"};
    // A stonewall holds the first read until every write has ended; the
    // reads after it start with it.
    for (size_t i = 0; i < devices.size(); ++i)
        for (const std::string& a : {"--name=write" + std::to_string(i), "--filename=" + devices[i],
                                     std::string("--rw=write"), std::string("--end_fsync=1")})
            c.push_back(a);
    for (size_t i = 0; i < devices.size(); ++i) {
        for (const std::string& a : {"--name=read" + std::to_string(i), "--filename=" + devices[i],
                                     std::string("--rw=read")})
            c.push_back(a);
        if (i == 0) c.push_back("--stonewall");
    }
    if (pc::runCommand(c) != 0) return {};
    std::ifstream in(out);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(out);
    // Each job's own run time, the longest of each phase.
    double writeMs = 0, readMs = 0;
    for (size_t at = json.find("\"jobname\""); at != std::string::npos; at = json.find("\"jobname\"", at + 1)) {
        const size_t name = json.find('"', json.find(':', at));
        const bool writing = json.compare(name + 1, 5, "write") == 0;
        const double ms = valueAfter(json, "job_runtime", at);
        (writing ? writeMs : readMs) = std::max(writing ? writeMs : readMs, ms);
    }
    if (writeMs <= 0 || readMs <= 0) return {};
    return {(writeMs + readMs) / 1000, cpuSeconds(RUSAGE_CHILDREN) - cpu};
}
