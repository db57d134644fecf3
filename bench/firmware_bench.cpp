// What a firmware pass costs besides the drive's own work, on drives over
// memory whose commands a fake NVMe or ATA device answers (the tests' fake):
// each command ends the moment the drive is asked or first looked at, so
// whatever else the pass takes is the program's. Per kind, from medians of
// interleaved rounds:
//   - first look: from the command's start to the first status look (a
//     sanitize that is followed), which should come at once;
//   - idle after: from the drive's end of the command (its erase done) to
//     the read-back's first read: an instant command should cost no idle
//     second;
//   - the read-back's throughput over that of the verification of a zero
//     pass over the same drive (from its first read to its end) in the same
//     round: the read-back should run at the overwrite's verify speed;
//   - the whole pass less the fake's erase (its memory set to zeroes),
//     beside the zero pass: a command that ends at once should take less
//     than overwriting the drive.
// Every erase sets the drive's memory to zeroes, as the drives promise.
// Nothing here touches a disk: the drives are memory, the commands never
// leave the process.
//
// Usage: bench_firmware [MiB] [rounds]   (default 256 MiB, 7 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "loop_targets.h"
#include "timing.h"
#include "support/fake_device.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "pc/console/display.h"
#include "pc/disk/bios_disk.h"
#include "pc/disk/drive_identity.h"
#include "pc/disk/drive_posix.h"
#include "pc/disk/machine.h"
#include "pc/registers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The operator is not asked during a benchmark: errors are ignored, the
// run is never paused or aborted.
int16_t handleIOerror(int16_t, int16_t, const char*, int16_t, const char*, uint64_t, uint64_t,
                      uint32_t, uint64_t, uint32_t) {
    return 2;
}
int16_t screenPauseSanitizing(int16_t, const char*, uint64_t, uint64_t, uint32_t, uint64_t,
                              uint32_t) {
    return 1;
}
int16_t confirmSanitizingAbort() { return 0; }

namespace {

// The screen sees no key.
class NoKeysDisplay : public pc::Display {
public:
    bool keyWaiting() override { return false; }
    uint16_t readKey() override { return 0; }
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What one pass gave; negative where it does not apply or never happened.
struct Times {
    double firstLook = -1, idleAfter = -1, readBack = -1, whole = -1;
};

// The moments of one pass: each command sent to the fake device (when it
// was sent, and the fake's count of commands once answered), the end of the
// drive's erase, and the queued reads.
struct Stamps {
    struct Command {
        Clock::time_point at;
        size_t sentAfter;
    };
    std::vector<Command> commands;
    Clock::time_point start{}, erasing{}, erased{}, firstReadAfterErase{}, firstRead{}, end{};
    bool wasErased = false, readAfterErase = false, readAtAll = false;
};

FakeDevice* device = nullptr;
Stamps* stamps = nullptr;
pc::PosixCalls inner;

size_t commandsSent() {
    return device->kind == FakeDevice::Kind::nvme ? device->nvmeSent.size() : device->scsiSent.size();
}

// The fake's answers, each command stamped.
int stampedIoctl(int fd, unsigned long request, void* arg) {
    if (fd != FakeDevice::kFd || !stamps) return inner.ioctl(fd, request, arg);
    const auto at = Clock::now();
    const int r = inner.ioctl(fd, request, arg);
    stamps->commands.push_back({at, commandsSent()});
    return r;
}

// Every queued read stamped (function E2h).
void stampedInt13(pc::Registers& r) {
    const bool read = r.ah() == 0xE2;
    if (read && stamps) {
        const auto now = Clock::now();
        if (!stamps->readAtAll) {
            stamps->readAtAll = true;
            stamps->firstRead = now;
        }
        if (stamps->wasErased && !stamps->readAfterErase) {
            stamps->readAfterErase = true;
            stamps->firstReadAfterErase = now;
        }
    }
    pc::machineInt13(r);
}

// One kind of drive and the command it is given.
struct Kind {
    const char* name;
    FakeDevice::Kind kind;
    const char* devicePath;
    const char* method;  // in METHODS
    bool followed;       // its status is looked at until it ends
};

// Whether the fake's command number i (in its own list) started the erase.
bool startsErase(const FakeDevice& dev, size_t i) {
    if (dev.kind == FakeDevice::Kind::nvme) {
        const uint8_t op = dev.nvmeSent[i].opcode;
        return op == 0x80 || op == 0x84;  // Format NVM, Sanitize
    }
    // ATA PASS-THROUGH (16) of SANITIZE DEVICE with a feature other than
    // its status.
    const std::vector<uint8_t>& cdb = dev.scsiSent[i].cdb;
    return cdb.size() >= 16 && cdb[0] == 0x85 && cdb[14] == 0xB4 && (cdb[3] != 0 || cdb[4] != 0);
}

// The fake set up as a drive of `sectors` that erases at once.
void setUp(FakeDevice& dev, uint64_t sectors) {
    if (dev.kind == FakeDevice::Kind::nvme) {
        putText(dev.nvme.controller, 4, 20, "BENCH0001");
        putText(dev.nvme.controller, 24, 40, "Fake NVMe SSD");
        putLe(dev.nvme.controller, 256, 0x0002, 2);  // Format NVM
        putLe(dev.nvme.controller, 328, 0x2, 4);      // Sanitize: block erase
        putLe(dev.nvme.ns, 0, sectors, 8);
        dev.nvme.ns[33] = 0x01;  // deallocated blocks read zeroes
        putLe(dev.nvme.ns, 128, uint64_t(9) << 16, 4);
        dev.nvme.sanitizeStates = {1};  // done at the first look
    } else {
        dev.ata.identify = typicalAtaSsd(sectors);
        dev.ata.currentMax = dev.ata.nativeMax = sectors - 1;
        dev.ata.sanitizePolls = 1;  // done at the first look
    }
}

// One verified pass of the method over a fresh drive of the kind (every
// sector 0xA5), its moments stamped. False when the pass did not end with
// every sector sanitized.
bool pass(const Kind& k, const fs::path& method, uint64_t sectors, Times& t) {
    FakeDevice dev(k.kind);
    setUp(dev, sectors);
    inner = pc::posixCalls();
    pc::PosixCalls calls = inner;
    calls.ioctl = stampedIoctl;
    pc::setPosixCalls(calls);
    device = &dev;
    Stamps s;
    auto drive = std::make_unique<FakeCommandDrive>(sectors);
    std::vector<uint8_t>& memory = drive->bytes();
    std::fill(memory.begin(), memory.end(), uint8_t(0xA5));
    if (k.kind == FakeDevice::Kind::ata) drive->ata = &dev.ata;
    dev.onErase = [&] {
        s.erasing = Clock::now();
        std::fill(memory.begin(), memory.end(), uint8_t(0));
        s.erased = Clock::now();
        s.wasErased = true;
    };
    auto m = std::make_unique<pc::Machine>();
    m->addHard(std::move(drive), k.name);
    m->find(0x80)->media = pc::identifyDrive(FakeDevice::kFd, k.devicePath, {"/nonexistent"});
    pc::installMachine(std::move(m));
    HD_init();
    bool ok = load_wipe_file(method.c_str()) > 0;
    if (ok) {
        setUnattendedVerifiedRun();
        stamps = &s;
        pc::setInt13Handler(stampedInt13);
        s.start = Clock::now();
        main_HD_wipe(0x80);
        s.end = Clock::now();
        pc::setInt13Handler({});
        stamps = nullptr;
        ok = !fAbortSanitizing && HD_CurSector == HD_MaxSectors && HD_not_sanitized_count() == 0;
        release_wipe_file();
    }
    releaseLoopMachine();
    device = nullptr;
    if (!ok) return false;
    t.whole = secondsBetween(s.start, s.end);
    if (!s.wasErased) {
        // An overwrite: its verification is its first read on.
        if (!s.readAtAll) return false;
        t.readBack = secondsBetween(s.firstRead, s.end);
        return true;
    }
    if (!s.readAfterErase) return false;
    t.whole -= secondsBetween(s.erasing, s.erased);  // the drive's own work
    t.idleAfter = secondsBetween(s.erased, s.firstReadAfterErase);
    t.readBack = secondsBetween(s.firstReadAfterErase, s.end);
    if (k.followed)
        for (size_t c = 0; c + 1 < s.commands.size(); ++c) {
            const size_t i = s.commands[c].sentAfter - 1;
            if (s.commands[c].sentAfter > 0 && startsErase(dev, i)) {
                t.firstLook = secondsBetween(s.commands[c].at, s.commands[c + 1].at);
                break;
            }
        }
    return true;
}

// The median of the runs' field, -1 when it never applied.
double medianOf(const std::vector<Times>& runs, double Times::*field) {
    std::vector<double> v;
    for (const Times& t : runs)
        if (t.*field >= 0) v.push_back(t.*field);
    return v.empty() ? -1 : median(v);
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (mib <= 0 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_firmware [MiB] [rounds]\n");
        return 2;
    }
    pc::forbidRealDisks();
    const fs::path methods = fs::path(ExtractAppPath()) / "METHODS";
    const uint64_t sectors = uint64_t(mib) * 2048;
    const Kind overwrite{"nvme", FakeDevice::Kind::nvme, "/nonexistent/nvme9n1", "ZERO.MET", false};
    const std::vector<Kind> kinds = {
        overwrite,
        {"nvme", FakeDevice::Kind::nvme, "/nonexistent/nvme9n1", "NVMEFMT.MET", false},
        {"nvme", FakeDevice::Kind::nvme, "/nonexistent/nvme9n1", "NVMESAN.MET", true},
        {"sata", FakeDevice::Kind::ata, "/nonexistent/sdq", "ATASAN.MET", true},
    };
    const EngineBuffers buffers;
    NoKeysDisplay display;
    pc::setDisplay(&display);
    textmode(C80);
    std::vector<std::vector<Times>> runs(kinds.size());
    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round)
        for (size_t i = 0; i < kinds.size(); ++i) {
            const size_t at = (size_t(round) + i) % kinds.size();
            Times t;
            if (!pass(kinds[at], methods / kinds[at].method, sectors, t)) {
                std::fprintf(stderr, "%s failed in round %d\n", kinds[at].method, round + 1);
                status = 1;
                break;
            }
            runs[at].push_back(t);
        }
    pc::setDisplay(nullptr);
    if (status != 0) return status;
    std::printf("firmware passes on fake drives over memory, %d MiB, medians of %d rounds\n", mib, rounds);
    const double verify = medianOf(runs[0], &Times::readBack);
    std::printf("  %-12s the whole pass %.3f s, its verification %.3f s (%.1f MB/s)\n", kinds[0].method,
                medianOf(runs[0], &Times::whole), verify, double(sectors) * 512 / verify / 1e6);
    for (size_t i = 1; i < kinds.size(); ++i) {
        const double look = medianOf(runs[i], &Times::firstLook), idle = medianOf(runs[i], &Times::idleAfter);
        const double back = medianOf(runs[i], &Times::readBack);
        std::vector<double> ratios;
        for (size_t r = 0; r < runs[i].size(); ++r) ratios.push_back(runs[0][r].readBack / runs[i][r].readBack);
        char lookText[32] = "none";
        if (look >= 0) std::snprintf(lookText, sizeof lookText, "%.1f ms", look * 1000);
        std::printf("  %-12s the pass less the erase %.3f s; first look %s, idle after the erase %.1f ms, read-back %.3f s "
                    "(%.3f of the zero pass's verification rate)\n",
                    kinds[i].method, medianOf(runs[i], &Times::whole), lookText, idle * 1000, back, median(ratios));
    }
    return 0;
}
