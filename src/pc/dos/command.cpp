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

// The vector of pointers an exec call takes: one per string, then null.
std::vector<char*> execVector(const std::vector<std::string>& strings) {
    std::vector<char*> v;
    for (const std::string& x : strings) v.push_back(const_cast<char*>(x.c_str()));
    v.push_back(nullptr);
    return v;
}

// The descriptors of a program whose output is collected: standard input
// from /dev/null, standard output and standard error each into a pipe of its
// own (one for both without a separate pipe for errors).
struct Collecting {
    UniqueFd nullInput, outRead, outWrite, errRead, errWrite;

    // False, with errno set, when a descriptor cannot be had.
    bool open(bool separateErrors) {
        nullInput.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        return nullInput && makePipe(outRead, outWrite, O_CLOEXEC) &&
               (!separateErrors || makePipe(errRead, errWrite, O_CLOEXEC));
    }
    // In the parent after the fork: only the reading ends stay.
    void keepReadingEnds() {
        nullInput.reset();
        outWrite.reset();
        errWrite.reset();
    }
};

// Reads what the program `pid` writes into output and errors until both
// pipes are closed. False when timeoutMs (>= 0) passed first: the program is
// then killed.
bool collectOutput(pid_t pid, Collecting& c, std::string* output, std::string* errors, int timeoutMs) {
    pollfd fds[2] = {{c.outRead.get(), POLLIN, 0}, {c.errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {output, errors};
    const int watched = c.errRead ? 2 : 1;
    int live = watched;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (live > 0) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = int(std::max<long long>(0, left.count()));
        }
        const int ready = poll(fds, watched, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {  // its time is up
            kill(pid, SIGKILL);
            return false;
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
    return true;
}

// The errno the child sent back when it could not start the program; 0
// when exec closed the report pipe (it started).
int startError(const UniqueFd& reportRead) {
    int childErrno = 0;
    ssize_t n;
    do n = read(reportRead.get(), &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);
    return n == sizeof childErrno ? childErrno : 0;
}

}  // namespace

// Prepares the vectors and descriptors, starts the child, collects what it
// writes, learns whether it started, and waits for its end.
int runProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               std::string* output, std::string* errors, int timeoutMs) {
    if (args.empty() || args[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    const std::vector<char*> argv = execVector(args);
    const std::vector<std::string> env = mergedEnvironment(environment);
    const std::vector<char*> envp = execVector(env);

    UniqueFd reportRead, reportWrite;
    if (!makePipe(reportRead, reportWrite, O_CLOEXEC)) return -1;
    Collecting c;
    if (output && !c.open(errors != nullptr)) return -1;
    std::fflush(nullptr);  // nothing of ours comes out after the program's output
    const pid_t pid = fork();
    if (pid == 0)
        startChild(argv.data(), envp.data(), reportWrite.get(), c.nullInput.get(), c.outWrite.get(),
                   errors ? c.errWrite.get() : c.outWrite.get());
    const int forkErrno = errno;
    if (pid < 0) {
        errno = forkErrno;
        return -1;
    }
    reportWrite.reset();
    c.keepReadingEnds();
    const bool inTime = !output || collectOutput(pid, c, output, errors, timeoutMs);
    c = Collecting{};
    const int childErrno = startError(reportRead);
    reportRead.reset();

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!inTime) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (childErrno != 0) {
        errno = childErrno;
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

CutOffHeld::CutOffHeld() noexcept {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, &before_);
}

CutOffHeld::~CutOffHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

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
