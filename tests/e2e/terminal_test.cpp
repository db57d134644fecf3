// The terminal display end to end: a test program in a pseudo-terminal,
// its screen read back through libvterm, its keys read back from a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/dos/command.h"
#include "pty_session.h"
#include "support/tempdir.h"

namespace {

const std::string kProgram = KEYECHO_PROGRAM;

// 256-colour palette entries of the PC colours the program uses.
constexpr int kBlue = 19, kRed = 124, kDarkGrey = 240, kLightBlue = 63, kYellow = 227, kWhite = 231;

int indexOf(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }
int rgbOf(const VTermColor& c) {
    return VTERM_COLOR_IS_RGB(&c) ? c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue : -1;
}

// A direct-colour terminal as terminfo describes xterm-direct: colours below
// 8 are the ANSI ones, every other number is 24-bit red, green and blue
// (sent in the semicolon form, which libvterm reads).
constexpr const char* kDirectColourEntry =
    "xterm-direct|xterm with 24-bit colour numbers,\n"
    "\tRGB, colors#0x1000000, pairs#0x10000,\n"
    "\tsetab=\\E[%?%p1%{8}%<%t4%p1%d%e48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m,\n"
    "\tsetaf=\\E[%?%p1%{8}%<%t3%p1%d%e38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m,\n"
    "\tuse=xterm-256color,\n";

class TerminalEndToEnd : public ::testing::Test {
protected:
    std::string keysFile() const { return (dir.path() / "keys.txt").string(); }
    std::string keysRead() const { return dir.read("keys.txt"); }

    bool startAndWaitForScreen(PtySession& s) {
        return s.start({kProgram, keysFile()}) &&
               s.waitFor([&] { return s.screenContains("Key echo") && s.screenContains("Alt+X ends"); });
    }
    // Sends a key and waits until the program has written its code.
    bool sendKey(PtySession& s, const std::string& bytes, const std::string& code) {
        const size_t before = keysRead().size();
        s.send(bytes);
        return s.waitFor([&] {
            const std::string k = keysRead();
            return k.size() >= before + 5 && k.compare(before, 4, code) == 0;
        });
    }

    TempDir dir;
};

TEST_F(TerminalEndToEnd, DrawsGlyphsAndBrightColoursAndDeliversKeyCodes) {
    PtySession s;
    ASSERT_TRUE(startAndWaitForScreen(s)) << s.output();
    EXPECT_TRUE(s.altScreen());

    // code page 437 glyphs
    EXPECT_EQ(s.rowText(3).substr(0, 4 + 8 * 3), "    ╔══════╗");
    EXPECT_EQ(s.rowText(4).substr(0, 4 + 3 + 5 + 3), "    ║ Box ║");
    EXPECT_EQ(s.rowText(7).substr(0, 4 + 6 * 3), "    ▀▄█░▒▓");
    // colours with bright backgrounds, blinking switched off
    struct { int x, y, fg, bg; } cells[] = {
        {1, 1, kWhite, kLightBlue},  // title line 9Fh
        {40, 12, kWhite, kDarkGrey}, // background 8Fh
        {5, 3, kYellow, kBlue},      // frame 1Eh
        {5, 7, kRed, kYellow},       // blocks E4h
        {1, 25, 16, kWhite},         // information line F0h
        {80, 25, kWhite, kDarkGrey}, // the bottom right corner is drawn too
    };
    for (auto c : cells) {
        const VTermScreenCell cell = s.cell(c.x, c.y);
        EXPECT_EQ(indexOf(cell.fg), c.fg) << c.x << "," << c.y;
        EXPECT_EQ(indexOf(cell.bg), c.bg) << c.x << "," << c.y;
        EXPECT_FALSE(cell.attrs.blink);
    }

    // keys: a printable one, F1, Ctrl+PgDn, Ctrl+C (a key, not a signal), a lone Esc, Alt+X
    ASSERT_TRUE(sendKey(s, "a", "1E61"));
    ASSERT_TRUE(sendKey(s, "\x1bOP", "3B00"));
    ASSERT_TRUE(sendKey(s, "\x1b[6;5~", "7600"));
    ASSERT_TRUE(sendKey(s, "\x03", "2E03"));
    ASSERT_TRUE(sendKey(s, "\x1b", "011B"));
    EXPECT_TRUE(s.waitForText("[011B]"));
    EXPECT_TRUE(s.waitForText("[1E61]    [3B00]    [7600]    [2E03]    [011B]"));
    s.send("\x1bx");
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(keysRead(), "1E61\n3B00\n7600\n2E03\n011B\n2D00\n");
    expectTerminalRestored(s);
}

TEST_F(TerminalEndToEnd, TheLinuxConsoleGetsBoldForBrightColours) {
    PtySession s;
    ASSERT_TRUE(s.start({kProgram, keysFile()}, "linux"));
    ASSERT_TRUE(s.waitForText("Alt+X ends")) << s.output();
    EXPECT_EQ(s.rowText(3).substr(0, 4 + 8 * 3), "    ╔══════╗");
    struct { int x, y, fg, bg; bool bold; } cells[] = {
        {1, 1, 7, 4, true},    // white on light blue: bold white on blue
        {40, 12, 7, 0, true},  // white on dark grey: bold white on black
        {5, 3, 3, 4, true},    // yellow on blue: bold brown on blue
        {5, 7, 1, 3, false},   // red on yellow: red on brown
        {1, 25, 0, 7, false},  // black on white: black on light grey
    };
    for (auto c : cells) {
        const VTermScreenCell cell = s.cell(c.x, c.y);
        EXPECT_EQ(indexOf(cell.fg), c.fg) << c.x << "," << c.y;
        EXPECT_EQ(indexOf(cell.bg), c.bg) << c.x << "," << c.y;
        EXPECT_EQ(bool(cell.attrs.bold), c.bold) << c.x << "," << c.y;
        EXPECT_FALSE(cell.attrs.blink);
    }
    ASSERT_TRUE(sendKey(s, "\x1b[[A", "3B00"));  // the console's F1
    ASSERT_TRUE(sendKey(s, "\x1b[1~", "4700"));  // and its Home
    s.send("\x1bx");
    EXPECT_EQ(s.waitExit(), 0);
    expectTerminalRestored(s);
}

TEST_F(TerminalEndToEnd, ADirectColourTerminalGetsThePcColours) {
    // not every machine has the entry installed: compile it for this test
    const std::string source = dir.write("direct.ti", kDirectColourEntry).string();
    const std::string terminfo = (dir.path() / "terminfo").string();
    ASSERT_EQ(pc::runCommand({"tic", "-x", "-o", terminfo, source}), 0);
    PtySession s;
    setenv("TERMINFO", terminfo.c_str(), 1);
    const bool started = s.start({kProgram, keysFile()}, "xterm-direct");
    unsetenv("TERMINFO");
    ASSERT_TRUE(started);
    ASSERT_TRUE(s.waitForText("Alt+X ends")) << s.output();
    struct { int x, y, fg, bg; } cells[] = {
        {1, 1, 0xFFFFFF, 0x5555FF},   // white on light blue
        {40, 12, 0xFFFFFF, 0x555555}, // white on dark grey
        {5, 3, 0xFFFF55, 0x0000AA},   // yellow on blue
        {5, 7, 0xAA0000, 0xFFFF55},   // red on yellow
    };
    for (auto c : cells) {
        const VTermScreenCell cell = s.cell(c.x, c.y);
        EXPECT_EQ(rgbOf(cell.fg), c.fg) << c.x << "," << c.y;
        EXPECT_EQ(rgbOf(cell.bg), c.bg) << c.x << "," << c.y;
    }
    s.send("\x1bx");
    EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(TerminalEndToEnd, ACommandRunsOnThePlainTerminalAndThePageComesBack) {
    PtySession s;
    ASSERT_TRUE(startAndWaitForScreen(s));
    s.send("c");
    ASSERT_TRUE(s.waitFor([&] { return keysRead().find("R004") != std::string::npos; })) << keysRead();
    EXPECT_EQ(keysRead(), "2E63\nR004\n");
    EXPECT_NE(s.output().find("child ran"), std::string::npos);
    // the child had the terminal in its ordinary modes
    const std::string settings = dir.read("keys.txt.stty");
    ASSERT_NE(settings.find("icanon"), std::string::npos) << settings;
    for (const char* off : {"-icanon", "-echo ", "-isig", "-icrnl"})
        EXPECT_EQ(settings.find(off), std::string::npos) << off << " in\n" << settings;
    // and the page is back, whole
    ASSERT_TRUE(s.waitFor([&] { return s.altScreen() && s.screenContains("Key echo"); }));
    EXPECT_EQ(s.rowText(3).substr(0, 4 + 8 * 3), "    ╔══════╗");
    EXPECT_FALSE(s.screenContains("child ran"));
    ASSERT_TRUE(sendKey(s, "\x03", "2E03"));  // raw mode again
    s.send("\x1bx");
    EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(TerminalEndToEnd, AFailedDosCommandHoldsThePlainTerminalUntilAKey) {
    PtySession s;
    ASSERT_TRUE(startAndWaitForScreen(s));
    s.send("p");
    ASSERT_TRUE(s.waitForText("Press any key to continue . . .")) << s.output();
    // The program run inside the outer suspend did not bring the page back.
    EXPECT_FALSE(s.altScreen());
    EXPECT_TRUE(s.screenContains("nested child ran"));
    EXPECT_TRUE(s.screenContains("File not found - /nonexistent/report.log"));
    s.pump(300);
    EXPECT_EQ(keysRead(), "1970\n") << "it waits for the key";
    EXPECT_FALSE(s.altScreen());
    s.send("\x1b[A");  // a key of several bytes is one key
    ASSERT_TRUE(s.waitFor([&] { return keysRead().find("D001") != std::string::npos; })) << keysRead();
    ASSERT_TRUE(s.waitFor([&] { return s.altScreen() && s.screenContains("Key echo"); }));
    ASSERT_TRUE(sendKey(s, "\x03", "2E03"));  // raw mode again, and the held key was not passed on
    EXPECT_EQ(keysRead(), "1970\nD001\n2E03\n");
    s.send("\x1bx");
    EXPECT_EQ(s.waitExit(), 0);
}

TEST_F(TerminalEndToEnd, EveryWayOutRestoresTheTerminal) {
    struct {
        const char* how;
        const char* key;  // sent to the program, or nullptr
        int signal;       // sent to the program, or 0
        int exitCode;     // expected, or -1
        int bySignal;     // expected, or 0
    } ways[] = {
        {"std::exit inside the key loop", "e", 0, 7, 0},
        {"crash signal", "k", 0, -1, SIGSEGV},
        {"SIGTERM", nullptr, SIGTERM, -1, SIGTERM},
        {"SIGHUP", nullptr, SIGHUP, -1, SIGHUP},
    };
    for (auto w : ways) {
        SCOPED_TRACE(w.how);
        PtySession s;
        ASSERT_TRUE(startAndWaitForScreen(s));
        if (w.key) s.send(w.key);
        if (w.signal) kill(s.pid(), w.signal);
        const int status = s.waitExit();
        ASSERT_NE(status, -1);
        if (w.exitCode >= 0) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), w.exitCode);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), w.bySignal);
        }
        expectTerminalRestored(s);
    }
}

TEST_F(TerminalEndToEnd, SmallTerminalGetsAMessageUntilItIsLargeEnough) {
    PtySession s(20, 60);
    ASSERT_TRUE(s.start({kProgram, keysFile()}));
    ASSERT_TRUE(s.waitForText("The terminal is too small.")) << s.output();
    EXPECT_TRUE(s.waitForText("This terminal has 60 x 20 cells."));
    EXPECT_FALSE(s.screenContains("Key echo"));
    s.send("y");  // typed blind: dropped
    s.pump(100);
    s.resize(25, 80);
    ASSERT_TRUE(s.waitForText("Key echo"));
    EXPECT_FALSE(s.screenContains("too small"));
    EXPECT_EQ(s.rowText(3).substr(0, 4 + 8 * 3), "    ╔══════╗");
    s.send("\x1bx");
    EXPECT_EQ(s.waitExit(), 0);
    EXPECT_EQ(keysRead(), "2D00\n");
}

TEST_F(TerminalEndToEnd, UnknownTerminalTypeIsRefusedWithoutTouchingTheTerminal) {
    PtySession s;
    ASSERT_TRUE(s.start({kProgram, keysFile()}, "no-such-terminal"));
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(s.output().find("'no-such-terminal' (TERM) is unknown"), std::string::npos) << s.output();
    EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "escape sequences were written";
    expectTerminalRestored(s);
}

TEST_F(TerminalEndToEnd, StandardInputNotATerminalIsRefused) {
    int err[2], out[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string keys = keysFile();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setenv("TERM", "xterm-256color", 1);
        execl(kProgram.c_str(), kProgram.c_str(), keys.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(err[1]);
    close(out[1]);
    auto readAll = [](int fd) {
        std::string s;
        char b[512];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;  // never hang
            const ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) break;
            s.append(b, size_t(n));
        }
        return s;
    };
    const std::string errText = readAll(err[0]), outText = readAll(out[0]);
    close(err[0]);
    close(out[0]);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(errText.find("standard input is not a terminal"), std::string::npos) << errText;
    EXPECT_EQ(outText, "");
}

}  // namespace
