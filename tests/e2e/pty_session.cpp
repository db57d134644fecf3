/*
 * Runs a program on a pseudo-terminal and plays the terminal in front of it, so that tests can
 * type keys and look at the resulting screen. The program's output reaches both the raw log and
 * the libvterm screen only inside pump(), which the waiting methods call; the screen queries show
 * the state as of the last pump. start() comes before anything that uses the terminal or the
 * process. Once waitExit() has returned, the process is reaped and its pid is not touched again.
 */
#include "pty_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever".
int msLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Encodes one code point by its size: U+2554 falls in the three-byte range and gives E2 95 94.
void appendUtf8(std::string& s, uint32_t c) {
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

PtySession::PtySession(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, onOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = onTermProp;
    // Set before the reset below, so that the properties the reset reports already reach
    // onTermProp.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
    // An exited_ process has been reaped and its pid may belong to another one by now, so only an
    // unreaped child is killed; waitpid then leaves no zombie.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    vterm_free(vt_);
}

// True means only that the fork worked. A failed chdir or exec shows up later, as exit status 126
// or 127 from waitExit(). argv[0] must be a path, as execv does not search PATH.
bool PtySession::start(const std::vector<std::string>& argv, const std::string& term,
                       const std::string& cwd) {
    winsize ws{};
    ws.ws_row = (unsigned short)rows_;
    ws.ws_col = (unsigned short)cols_;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        setenv("TERM", term.c_str(), 1);
        // _exit, here and after execv, keeps the forked copy of the test process from running its
        // exit handlers and flushing its inherited buffers a second time.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return true;
}

void PtySession::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Collects output for the whole of ms even when some arrives early; it returns sooner only when
// poll or read fails or the other side is closed.
void PtySession::pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, msLeft(end)) <= 0) return;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;  // EIO: the program's side is closed
        output_.append(buffer, size_t(n));
        vterm_input_write(vt_, buffer, size_t(n));
        // Without this check a program that writes without pause would keep poll() succeeding at
        // timeout 0 and the loop would not end.
        if (msLeft(end) == 0) return;
    }
}

bool PtySession::waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (msLeft(end) == 0) return false;
        // Short slices, so that the condition is tested again soon after new output.
        pump(std::min(20, msLeft(end)));
    }
    return true;
}

bool PtySession::waitForText(const std::string& text, int timeoutMs) {
    return waitFor([&] { return screenContains(text); }, timeoutMs);
}

int PtySession::waitExit(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Reading goes on while waiting: a program blocked on a full terminal buffer could not
        // exit.
        pump(10);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            pump(50);  // what was still on its way
            return status;
        }
        if (msLeft(end) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exited_ = true;
            // As a wait status, -1 does not satisfy WIFEXITED, so a timeout fails the callers'
            // checks.
            return -1;
        }
    }
}

void PtySession::resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    winsize ws{};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    // The kernel signals SIGWINCH to the foreground program when the size changes.
    ioctl(master_, TIOCSWINSZ, &ws);
}

std::string PtySession::rowText(int y) const {
    std::string s;
    for (int x = 1; x <= cols_; ++x) {
        const VTermScreenCell c = cell(x, y);
        if (c.width == 0 && c.chars[0] == 0 && x > 1) continue;  // right half of a wide glyph
        // Blank cells become spaces, so columns keep their distance in the text.
        appendUtf8(s, c.chars[0] ? c.chars[0] : ' ');
    }
    return s;
}

// Rows are searched one by one, so text wrapped over two rows is not found.
bool PtySession::screenContains(const std::string& text) const {
    for (int y = 1; y <= rows_; ++y)
        if (rowText(y).find(text) != std::string::npos) return true;
    return false;
}

VTermScreenCell PtySession::cell(int x, int y) const {
    VTermScreenCell c{};
    // Callers count from 1 as in conio, libvterm from 0 with the row first: cell(5, 3) reads row
    // 2, column 4.
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &c);
    return c;
}

termios PtySession::modes() const {
    termios t{};
    // On Linux the master side reports the settings of the program's side.
    tcgetattr(master_, &t);
    return t;
}

int PtySession::onTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = val->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = val->boolean;
    return 1;
}

// libvterm's answers to the program's queries go back as if typed, as a real terminal sends them.
void PtySession::onOutput(const char* s, size_t len, void* user) {
    auto* self = static_cast<PtySession*>(user);
    if (self->master_ >= 0) (void)!write(self->master_, s, len);
}

void expectTerminalRestored(const PtySession& s) {
    EXPECT_FALSE(s.altScreen()) << "the program's screen was left up";
    EXPECT_TRUE(s.cursorVisible());
    const termios t = s.modes();
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ISIG);
}
