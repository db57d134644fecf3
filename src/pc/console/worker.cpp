/*
 * Turns a forked process into one without a screen, whose key reads and page changes go to the
 * caller's hooks. keyWaiting must take a key to learn that one is there, so it holds that key for
 * the next readKey.
 */
#include "pc/console/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "pc/console/display.h"
#include "pc/console/terminal_restore.h"

namespace pc {

namespace {

class WorkerDisplay : public Display {
public:
    WorkerKeys keys{};

    void update() noexcept override {
        if (keys.pageChanged) keys.pageChanged();
    }
    bool keyWaiting() override {
        if (pending_) return true;
        uint16_t key = 0;
        if (!keys.take || !keys.take(&key, false)) return false;
        pending_ = true;
        key_ = key;
        return true;
    }
    uint16_t readKey() override {
        if (pending_) {
            pending_ = false;
            return key_;
        }
        uint16_t key = 0;
        // A waiting take that fails means no key can ever come, so callers see a lost terminal.
        return keys.take && keys.take(&key, true) ? key : kKeyTerminalLost;
    }
    void waitKeyOnPlainTerminal() override { (void)readKey(); }

private:
    bool pending_ = false;
    uint16_t key_ = 0;
};

WorkerDisplay worker;

}  // namespace

void becomeWorker(WorkerKeys keys) noexcept {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        // If open returned 0, 1 or 2, that descriptor is itself a standard one and must stay open.
        if (null > 2) ::close(null);
    }
    leaveTerminalAlone();
    // A write to a caller that is gone fails instead of ending the worker.
    ::signal(SIGPIPE, SIG_IGN);
    worker.keys = keys;
    setDisplay(&worker);
}

}  // namespace pc
