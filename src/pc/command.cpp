#include "pc/command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "pc/display.h"

namespace pc {

namespace {

// In the child: the break key and the signal mask as a fresh program
// expects them, then the program. Its errno goes back through `report` when
// it cannot be started. Only async-signal-safe calls here.
[[noreturn]] void startChild(char* const* argv, int report) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    const int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
}

}  // namespace

int runCommand(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    display().suspend();
    const pid_t pid = fork();
    if (pid == 0) startChild(argv.data(), report[1]);
    const int forkErrno = errno;
    close(report[1]);

    int childErrno = 0;
    if (pid > 0) {
        ssize_t n;
        do n = read(report[0], &childErrno, sizeof childErrno);
        while (n < 0 && errno == EINTR);
        if (n != sizeof childErrno) childErrno = 0;  // closed by exec: it started
    }
    close(report[0]);

    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    display().resume();

    if (pid < 0 || childErrno != 0) {
        errno = pid < 0 ? forkErrno : childErrno;
        return -1;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace pc
