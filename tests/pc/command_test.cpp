// Running another program: exit statuses, arguments passed verbatim, the
// break key given back to the child, the display suspended around it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "pc/command.h"
#include "pc/display.h"
#include "support/tempdir.h"

namespace {

// Records suspend and resume, and whether a program ran in between.
class RecordingDisplay : public pc::HeadlessDisplay {
public:
    void suspend() noexcept override { events += 'S'; }
    void resume() noexcept override { events += 'R'; }
    std::string events;
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override { pc::setDisplay(&screen); }
    void TearDown() override { pc::setDisplay(nullptr); }
    RecordingDisplay screen;
};

TEST_F(CommandTest, ReturnsTheExitStatusOrTheSignal) {
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"true"}, 0},  // found through PATH
        {{"/bin/sh", "-c", "exit 255"}, 255},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::runCommand(c.args), c.status) << c.args.back();
    EXPECT_EQ(screen.events, "SRSRSRSR");
}

TEST_F(CommandTest, ArgumentsReachTheProgramVerbatim) {
    TempDir dir;
    const std::string from = dir.write("report; $(touch pwned) `x` *.LOG", "line 1\r\nline 2\r\n").string();
    const std::string to = (dir.path() / "copy of 'it' & more").string();
    EXPECT_EQ(pc::runCommand({"cp", from, to}), 0);
    EXPECT_EQ(dir.read("copy of 'it' & more"), "line 1\r\nline 2\r\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST_F(CommandTest, AProgramThatCannotStartIsAFailureAndTheDisplayComesBack) {
    errno = 0;
    EXPECT_EQ(pc::runCommand({"/no/such/program"}), -1);
    EXPECT_EQ(errno, ENOENT);
    {
        // A search path of one empty directory: a directory of PATH that this
        // user may not search would turn ENOENT into EACCES.
        TempDir empty;
        const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", empty.path().c_str(), 1);
        EXPECT_EQ(pc::runCommand({"no-such-program-anywhere-in-path"}), -1);
        EXPECT_EQ(errno, ENOENT);
        setenv("PATH", saved.c_str(), 1);
    }
    EXPECT_EQ(pc::runCommand({"/etc"}), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(screen.events, "SRSRSR");
    EXPECT_EQ(pc::runCommand({}), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(CommandTest, TheChildGetsTheBreakKeyBack) {
    struct sigaction ignore {}, oldInt, oldQuit;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    const int interrupted = pc::runCommand({"/bin/sh", "-c", "kill -INT $$; exit 0"});
    const int quit = pc::runCommand({"/bin/sh", "-c", "kill -QUIT $$; exit 0"});
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    EXPECT_EQ(interrupted, 128 + SIGINT);
    EXPECT_EQ(quit, 128 + SIGQUIT);
}

}  // namespace
