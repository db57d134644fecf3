/*
 * Runs an external program on a device and collects what it prints on standard output into the
 * caller's string. A call makes a pipe, starts the child with its output on that pipe, reads until
 * end of file and then reaps the child. The program's name is one process-wide string behind an
 * accessor, so a change of it affects later runs.
 */
#include "pc/disk/drive_health.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace pc {

namespace {

std::string& program() {
    static std::string path = "smartctl";
    return path;
}

// At most this much of its output is kept: a drive's whole report is a few
// tens of kilobytes.
constexpr size_t kMaxOutput = 4u << 20;

}  // namespace

void setHealthProgram(const std::string& path) { program() = path; }

bool readDriveHealth(const std::string& device, std::string& json, std::string& error) {
    json.clear();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard output does not inherit O_CLOEXEC, so it survives the exec while
    // both original pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {program(), "--json", "-a", device};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before the reading starts; while it stays open,
    // read() would never report end of file.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        error = program() + " could not be started: " + std::strerror(spawned);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the limit is still read but dropped, so the child cannot block on a full
        // pipe and hang the waitpid() below.
        if (json.size() < kMaxOutput) json.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && json.empty()) {
        error = program() + " could not be started";
        return false;
    }
    if (json.empty()) {
        error = program() + " printed nothing";
        return false;
    }
    return true;
}

}  // namespace pc
