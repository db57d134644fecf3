/*
 * Flushes a directory through a short-lived read-only descriptor; callers learn of no failure.
 */
#include "log/syncdir.h"

#include <fcntl.h>
#include <unistd.h>

void syncDirectory(const std::string& dir) noexcept {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
