// One owned file descriptor: closed when its owner goes, moved but never
// copied. A close whose failure matters is close(), checked by the caller;
// the destructor's close is unchecked (it has no one to tell).
#pragma once

#include <unistd.h>

#include <cerrno>

#include <utility>

namespace pc {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Owns fd (-1 for none); `closer` is the call that closes it.
    explicit UniqueFd(int fd, int (*closer)(int) = ::close) noexcept : fd_(fd), closer_(closer) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()), closer_(o.closer_) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset(o.release());
            closer_ = o.closer_;
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (unchecked, errno kept) and owns fd instead.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            const int e = errno;
            (void)closer_(fd_);
            errno = e;
        }
        fd_ = fd;
    }
    // Closes now: 0, or -1 with errno set. Nothing is held afterwards, even
    // when the close failed (the descriptor is gone either way).
    int close() noexcept {
        if (fd_ < 0) return 0;
        return closer_(release());
    }

private:
    int fd_ = -1;
    int (*closer_)(int) = ::close;
};

// A pipe of two owned ends; false, nothing held, with errno set when it
// cannot be made.
inline bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd, int flags) noexcept {
    int fds[2];
    if (::pipe2(fds, flags) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

}  // namespace pc
