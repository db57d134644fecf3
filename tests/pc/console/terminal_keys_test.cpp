// The terminal display's key check on a pseudo-terminal: keys typed reach
// keyWaiting() and readKey(), whether the terminal was just looked at or not,
// and a terminal that is gone is reported, not the end of the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pc/console/terminal.h"
#include "pc/console/terminal_restore.h"

namespace {

class TerminalKeys : public ::testing::Test {
protected:
    void SetUp() override {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        char error[200] = "";
        ASSERT_EQ(terminal.open(slave, slave, "xterm-256color", error, sizeof error), 0) << error;
        // What the terminal emulator would read, so drawing never blocks.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        terminal.close();
        close(slave);
        if (master >= 0) close(master);
    }

    void type(const char* bytes) { ASSERT_EQ(write(master, bytes, strlen(bytes)), ssize_t(strlen(bytes))); }
    void drain() {
        char sink[4096];
        while (read(master, sink, sizeof sink) > 0) {
        }
    }
    // Polls as the engine does, once per piece of work, until a key is
    // seen; false if none comes within a generous bound (no hang).
    bool pollUntilKey() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (terminal.keyWaiting()) return true;
            drain();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    }

    int master = -1, slave = -1;
    pc::TerminalDisplay terminal;
};

}  // namespace

TEST_F(TerminalKeys, AKeyTypedBetweenChecksIsSeen) {
    EXPECT_FALSE(terminal.keyWaiting());  // looked at the terminal: nothing
    type("a");
    ASSERT_TRUE(pollUntilKey());
    EXPECT_EQ(terminal.readKey(), 0x1E61);
    EXPECT_FALSE(terminal.keyWaiting());
}

TEST_F(TerminalKeys, KeysAlreadyReadAreAnsweredAtOnce) {
    type("a\x1b[Bb");
    ASSERT_TRUE(pollUntilKey());
    EXPECT_EQ(terminal.readKey(), 0x1E61);
    // The rest came in the same read: waiting for the next look at the
    // terminal would only delay them.
    EXPECT_TRUE(terminal.keyWaiting());
    EXPECT_EQ(terminal.readKey(), 0x5000);
    EXPECT_TRUE(terminal.keyWaiting());
    EXPECT_EQ(terminal.readKey(), 0x3062);
}

TEST_F(TerminalKeys, ATerminalThatIsGoneIsReportedToTheCaller) {
    drain();
    close(master);  // the terminal emulator went away
    master = -1;
    EXPECT_EQ(terminal.readKey(), pc::kKeyTerminalLost);
    EXPECT_EQ(terminal.readKey(), pc::kKeyTerminalLost) << "and at every call after";
    EXPECT_FALSE(terminal.keyWaiting());
}

namespace {

// The child below: its cut-off hook writes the signal's number to a pipe,
// then a SIGHUP arrives, as it does after a terminal closes.
int gHookPipe = -1;
void recordCutOff(int sig) {
    const char b = char(sig);
    (void)!write(gHookPipe, &b, 1);
    kill(getpid(), SIGHUP);
}

}  // namespace

TEST(TerminalLost, TheProgramEndsAsASighupWouldEndItOnce) {
    // The terminal can be gone before its SIGHUP arrives, or without one
    // (a shell passes it on later, or not at all): the open report must
    // still get its cut-off line, and the SIGHUP that follows must not cut
    // the ending short or run the hook again.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        gHookPipe = fds[1];
        pc::setCutOffHook(recordCutOff);
        pc::endForLostTerminal();
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char calls[8];
    const ssize_t n = read(fds[0], calls, sizeof calls);
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ASSERT_EQ(n, 1) << "the hook runs once";
    EXPECT_EQ(calls[0], char(SIGHUP));
}
