/*
 * Keeps in globals what a signal handler needs to give the terminal back, since a handler can be
 * passed no context of its own. holdTerminal() saves the settings and installs the handlers,
 * setLeaveSequence() prepares the bytes to write, and armRestore() lets the fatal handler use
 * both, so arming belongs last. Resizes travel separately, as a flag for code that asks and a byte
 * in a pipe for code that waits.
 */
#include "pc/console/terminal_restore.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include "pc/unique_fd.h"

namespace pc {

namespace {

volatile sig_atomic_t gArmed = 0;
int gInFd = -1, gOutFd = -1;
struct termios gSavedTermios;
char gLeave[512];
size_t gLeaveLength = 0;
UniqueFd gWakeRead, gWakeWrite;
volatile sig_atomic_t gResized = 0;
void (*volatile gCutOffHook)(int) = nullptr;
volatile sig_atomic_t gCutOffDone = 0;  // the hook has run: it runs once

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGTERM, SIGHUP};
constexpr size_t kFatalCount = std::size(kFatalSignals);
struct sigaction gOldFatal[kFatalCount];
struct sigaction gOldWinch;

void restoreFromSignal() noexcept {
    if (!gArmed) return;
    // Cleared before the writing starts, so a second fatal signal arriving meanwhile does not
    // restore again.
    gArmed = 0;
    for (size_t done = 0; done < gLeaveLength;) {
        const ssize_t n = write(gOutFd, gLeave + done, gLeaveLength - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += size_t(n);
    }
    // TCSANOW does not wait for pending output, unlike the TCSADRAIN of an orderly
    // releaseTerminal().
    tcsetattr(gInFd, TCSANOW, &gSavedTermios);
}

void onFatalSignal(int sig) {
    const int saved = errno;
    if ((sig == SIGTERM || sig == SIGHUP) && !gCutOffDone) {
        // Set before the call, so a SIGHUP that interrupts the hook of a SIGTERM does not enter it
        // again.
        gCutOffDone = 1;
        if (void (*hook)(int) = gCutOffHook) hook(sig);
    }
    restoreFromSignal();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered with the default action once the handler returns
    errno = saved;
}

void onResize(int) {
    const int saved = errno;
    gResized = 1;
    // The pipe is non-blocking: when it is full the write fails at once, which loses nothing as
    // the reader has bytes waiting anyway.
    if (const int fd = gWakeWrite.get(); fd >= 0) {
        const char b = 0;
        (void)!write(fd, &b, 1);
    }
    errno = saved;
}

void appendLeave(const char* s) noexcept {
    if (s == nullptr || s == (char*)-1) return;
    const size_t n = strlen(s);
    // A string that does not fit is left out whole, as half an escape sequence would garble the
    // terminal.
    if (gLeaveLength + n > sizeof gLeave) return;
    memcpy(gLeave + gLeaveLength, s, n);
    gLeaveLength += n;
}

}  // namespace

void setCutOffHook(void (*hook)(int sig)) noexcept { gCutOffHook = hook; }

void runCutOffHook(int sig) noexcept {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    // Blocked before the flag is tested, so neither signal can run the hook between the test and
    // the setting.
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    if (gCutOffDone) return;
    gCutOffDone = 1;
    if (void (*hook)(int) = gCutOffHook) hook(sig);
}

bool holdTerminal(int inFd, int outFd, const char** why) noexcept {
    if (tcgetattr(inFd, &gSavedTermios) != 0) {
        *why = "cannot read the terminal's settings";
        return false;
    }
    if (!makePipe(gWakeRead, gWakeWrite, O_CLOEXEC | O_NONBLOCK)) {
        *why = "cannot create a pipe";
        return false;
    }
    // Set only once both steps that can fail are done, so after a failure releaseTerminal() finds
    // nothing to undo.
    gInFd = inFd;
    gOutFd = outFd;
    // Our own resize handler, installed before ncurses starts so that it
    // keeps out.
    struct sigaction sa {};
    sa.sa_handler = onResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &gOldWinch);
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = 0;
    for (size_t i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &sa, &gOldFatal[i]);
    return true;
}

void leaveTerminalAlone() noexcept {
    gArmed = 0;
    // With -1 here a later releaseTerminal() returns at once and leaves the shared terminal's
    // settings untouched.
    gInFd = gOutFd = -1;
    gWakeWrite.reset();
    gWakeRead.reset();
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = onFatalSignal;
    for (int sig : {SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void releaseTerminal() noexcept {
    if (gInFd < 0) return;
    gArmed = 0;
    tcsetattr(gInFd, TCSADRAIN, &gSavedTermios);
    for (size_t i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &gOldFatal[i], nullptr);
    sigaction(SIGWINCH, &gOldWinch, nullptr);
    gWakeWrite.reset();
    gWakeRead.reset();
    gInFd = gOutFd = -1;
}

int heldTerminal() noexcept { return gInFd; }

void setLeaveSequence(int rows) noexcept {
    gLeaveLength = 0;
    appendLeave(tigetstr("op"));
    appendLeave(tigetstr("sgr0"));
    const char* cup = tigetstr("cup");
    // cup counts rows from 0, so 25 rows give row 24, column 0.
    if (cup != nullptr && cup != (char*)-1) appendLeave(tiparm(cup, rows - 1, 0));
    appendLeave(tigetstr("cnorm"));
    appendLeave(tigetstr("rmcup"));
}

void armRestore(bool armed) noexcept { gArmed = armed ? 1 : 0; }

bool resizePending() noexcept { return gResized != 0; }

void markResize() noexcept { gResized = 1; }

bool takeResize() noexcept {
    if (!gResized) return false;
    // Cleared before the caller acts, so a resize that comes during its work is marked anew.
    gResized = 0;
    return true;
}

int wakeFd() noexcept { return gWakeRead.get(); }

void drainWake() noexcept {
    char drain[64];
    // Ends when the empty non-blocking pipe makes read() fail.
    while (read(gWakeRead.get(), drain, sizeof drain) > 0) {}
}

}  // namespace pc
