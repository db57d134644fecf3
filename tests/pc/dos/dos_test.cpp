// DOS file services: deleting, creating a directory, the program's path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>

#include "pc/dos/dos.h"
#include "support/tempdir.h"

TEST(DosFiles, MkdirRemoveAndTheProgramPath) {
    TempDir t;
    const std::string dir = (t.path() / "LOGS").string();
    EXPECT_EQ(pc::dosMkdir(dir.c_str()), 0);
    EXPECT_EQ(pc::dosMkdir(dir.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    t.write("LOGS/1.log", "x");
    // The file was written as 1.log, so the first removal has to match it in another case; the
    // second finds nothing left.
    EXPECT_EQ(pc::dosRemove((dir + "/1.LOG").c_str()), 0);
    EXPECT_EQ(pc::dosRemove((dir + "/1.LOG").c_str()), -1);

    char self[4096] = {};
    // readlink adds no terminating zero; the spare byte of the zeroed buffer supplies it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(pc::programPath(), self);
    pc::setProgramPath("/somewhere/dorvel");
    EXPECT_EQ(pc::programPath(), "/somewhere/dorvel");
    // An empty path drops the override.
    pc::setProgramPath("");
    EXPECT_EQ(pc::programPath(), self);
}
