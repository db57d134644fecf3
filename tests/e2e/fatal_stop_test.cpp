// The fatal stop on a real terminal: the terminal is given back as it was
// found, the message stands on it, and the exit code is 3.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "pty_session.h"

TEST(FatalStopEndToEnd, OutOfMemoryLeavesAPlainTerminalWithTheMessage) {
    PtySession s;
    ASSERT_TRUE(s.start({FATALSTOP_PROGRAM}));
    ASSERT_TRUE(s.waitFor([&] { return s.altScreen() && s.screenContains("Alt+X to exit"); }));
    s.send("x");
    const int status = s.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    s.pump(100);
    expectTerminalRestored(s);
    EXPECT_TRUE(s.screenContains("Out of memory")) << s.output();
    EXPECT_FALSE(s.screenContains("Alt+X to exit"));
}
