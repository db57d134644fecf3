#include "pc/dos/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "pc/console/display.h"
#include "pc/console/terminal_restore.h"
#include "pc/unique_fd.h"

extern char** environ;

namespace pc {

namespace {

// In the child: the standard descriptors, the break key and the signal mask
// as a fresh program expects them, then the program. Its errno goes back
// through `report` when it cannot be started. A program whose output is
// collected gets a session of its own, without the terminal: a question it
// would ask there (mtools opens /dev/tty to ask about a name it will not
// take) is one nobody sees, and it would wait for the answer for ever; without
// a terminal it takes the question as unanswered. Only async-signal-safe
// calls here.
[[noreturn]] void startChild(char* const* argv, char* const* envp, int report, int input,
                             int output, int errors) {
    if (output >= 0) setsid();
    if (input >= 0) dup2(input, STDIN_FILENO);
    if (output >= 0) dup2(output, STDOUT_FILENO);
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(argv[0], argv, envp);
    const int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
}

// The environment with `extra` added, replacing entries of the same names.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const size_t nameLength = eq ? size_t(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string& x : extra)
            if (x.compare(0, nameLength, *e, nameLength) == 0) replaced = true;
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               std::string* output, std::string* errors, int timeoutMs) {
    if (args.empty() || args[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    UniqueFd reportRead, reportWrite;
    if (!makePipe(reportRead, reportWrite, O_CLOEXEC)) return -1;
    // Collecting: standard output and standard error each into a pipe of
    // its own (one for both without `errors`).
    UniqueFd outRead, outWrite, errRead, errWrite, nullInput;
    bool timedOut = false;
    if (output) {
        nullInput.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!nullInput || !makePipe(outRead, outWrite, O_CLOEXEC) ||
            (errors && !makePipe(errRead, errWrite, O_CLOEXEC)))
            return -1;
    }
    std::fflush(nullptr);  // nothing of ours comes out after the program's output
    const pid_t pid = fork();
    if (pid == 0)
        startChild(argv.data(), envp.data(), reportWrite.get(), nullInput.get(), outWrite.get(),
                   errors ? errWrite.get() : outWrite.get());
    const int forkErrno = errno;
    reportWrite.reset();
    if (output) {
        nullInput.reset();
        outWrite.reset();
        errWrite.reset();
        pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        std::string* sinks[2] = {output, errors};
        int live = pid > 0 ? (errRead ? 2 : 1) : 0;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (live > 0) {
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait = int(std::max<long long>(0, left.count()));
            }
            const int ready = poll(fds, errRead ? 2 : 1, wait);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (ready == 0) {  // its time is up
                kill(pid, SIGKILL);
                timedOut = true;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n > 0) {
                    sinks[i]->append(buffer, size_t(n));
                } else {
                    fds[i].fd = -1;  // poll leaves a negative descriptor alone
                    --live;
                }
            }
        }
        outRead.reset();
        errRead.reset();
    }

    int childErrno = 0;
    if (pid > 0) {
        ssize_t n;
        do n = read(reportRead.get(), &childErrno, sizeof childErrno);
        while (n < 0 && errno == EINTR);
        if (n != sizeof childErrno) childErrno = 0;  // closed by exec: it started
    }
    reportRead.reset();

    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    if (timedOut) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (pid < 0 || childErrno != 0) {
        errno = pid < 0 ? forkErrno : childErrno;
        return -1;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void keepPlainTerminal() {
    static bool kept = false;
    if (kept) return;
    display().flush();
    display().suspend();
    kept = true;
}

void waitKeyOnPlainTerminal() { display().waitKeyOnPlainTerminal(); }

void dosSetCutOffHook(void (*hook)(int sig)) noexcept { setCutOffHook(hook); }

int runCommand(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    display().suspend();
    const int status = runProgram(args, {}, nullptr, nullptr);
    const int e = errno;
    display().resume();
    errno = e;
    return status;
}

}  // namespace pc
