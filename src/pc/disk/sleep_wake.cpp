#include "pc/disk/sleep_wake.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "pc/disk/drive_posix.h"

namespace pc {

namespace {

// Writes `text` to the kernel's file at `path`; empty, or why not.
std::string writeKernelFile(const std::string& path, const std::string& text) {
    const int fd = posixCalls().open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    const ssize_t n = posixCalls().pwrite(fd, text.data(), text.size(), 0);
    const int err = errno;
    posixCalls().close(fd);
    if (n != ssize_t(text.size())) return path + ": " + std::strerror(n < 0 ? err : EIO);
    return {};
}

// Made at its first use: a test program's guard sets it while statics are
// still being made.
SleepTables& tablesInUse() {
    static SleepTables tables;
    return tables;
}

}  // namespace

const SleepTables& sleepTables() noexcept { return tablesInUse(); }
void setSleepTables(const SleepTables& tables) { tablesInUse() = tables; }

std::string sleepRefusal(const SleepTables& tables) {
    std::ifstream state(tables.powerState);
    std::string word;
    bool mem = false;
    while (state >> word) mem = mem || word == "mem";
    if (!state.eof() && !mem) return "this computer's sleep states cannot be read (" + tables.powerState + ")";
    if (!mem) return "this computer does not offer sleep (suspend to RAM)";
    std::ifstream alarm(tables.wakeAlarm);
    if (!alarm) return "this computer has no real-time clock alarm to wake it from sleep";
    return {};
}

bool sleepAndWake(const SleepTables& tables, int seconds, std::string& error) {
    error = sleepRefusal(tables);
    if (!error.empty()) return false;
    // An alarm left set is cleared first: the clock takes a new one only then.
    if (std::string e = writeKernelFile(tables.wakeAlarm, "0"); !e.empty()) {
        error = "the wake alarm could not be cleared: " + e;
        return false;
    }
    if (std::string e = writeKernelFile(tables.wakeAlarm, "+" + std::to_string(seconds)); !e.empty()) {
        error = "the wake alarm could not be set: " + e;
        return false;
    }
    // The write returns once the computer has woken again.
    if (std::string e = writeKernelFile(tables.powerState, "mem"); !e.empty()) {
        error = "the computer did not sleep: " + e;
        return false;
    }
    return true;
}

}  // namespace pc
