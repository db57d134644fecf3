// DOS file services on Linux that are not names or streams: deleting,
// creating a directory, the program's own path, whether it runs from the
// boot stick.
#include "pc/dos/dos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace pc {

// --- The rest ----------------------------------------------------------------

int dosRemove(const char* path) noexcept {
    // dosResolve builds strings and may throw; an exception leaving a noexcept function would end
    // the program, so each one becomes -1 with ENOMEM.
    try {
        return ::unlink(dosResolve(path).c_str());
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

int dosMkdir(const char* path) noexcept {
    try {
        // The umask still trims 0777, whereas MD calls mkdir itself with 0755.
        return ::mkdir(dosResolve(path).c_str(), 0777);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

namespace {
std::string& programPathOverride() {
    static std::string path;
    return path;
}
}  // namespace

std::string programPath() {
    if (!programPathOverride().empty()) return programPathOverride();
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the string is built from the count n; a failure gives
    // an empty path.
    if (n <= 0) return "";
    return std::string(buf, size_t(n));
}

void setProgramPath(const std::string& path) { programPathOverride() = path; }

namespace {
std::string& bootStickMarker() {
    static std::string path;
    return path;
}
}  // namespace

bool onBootStick() {
    const std::string marker = bootStickMarker().empty() ? "/run/quellor/boot-disk" : bootStickMarker();
    struct stat st {};
    // stat follows links, so a link to a regular file counts, but a directory of that name does
    // not.
    if (::stat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return false;
    // Only the last component counts, in exact case: "/mnt/QUELLOR" matches, "/mnt/QUELLOR/LOGS"
    // does not.
    const char* slash = std::strrchr(cwd, '/');
    return std::strcmp(slash ? slash + 1 : cwd, "QUELLOR") == 0;
}

void setBootStickMarker(const std::string& path) { bootStickMarker() = path; }

}  // namespace pc
