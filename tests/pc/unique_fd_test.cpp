// The owner of a file descriptor: closed once, by its owner, with a checked
// close that reports the kernel's answer; moving hands the descriptor on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pc/unique_fd.h"

using pc::UniqueFd;

namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int closes = 0;
int countingClose(int fd) {
    ++closes;
    return ::close(fd);
}
int failingClose(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

}  // namespace

TEST(UniqueFd, ClosedOnceByWhoeverHoldsItLast) {
    closes = 0;
    int raw = -1;
    {
        UniqueFd a(open("/dev/null", O_RDONLY), countingClose);
        raw = a.get();
        ASSERT_TRUE(a);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(raw));
        EXPECT_EQ(closes, 0);
    }
    EXPECT_FALSE(isOpen(raw));
    EXPECT_EQ(closes, 1);
}

TEST(UniqueFd, ACheckedCloseReportsTheFailureAndHoldsNothingAfter) {
    UniqueFd fd(open("/dev/null", O_RDONLY), failingClose);
    errno = 0;
    EXPECT_EQ(fd.close(), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(fd) << "the descriptor is gone either way";
    EXPECT_EQ(fd.close(), 0) << "and is not closed again";
}

TEST(UniqueFd, AnUncheckedCloseKeepsErrno) {
    UniqueFd fd(open("/dev/null", O_RDONLY), failingClose);
    errno = ENOENT;  // what the caller is about to report
    fd.reset();
    EXPECT_EQ(errno, ENOENT);
}
