// What the engine's I/O path costs: one zero pass with verification over a
// 1 GiB loop device, against dd writing zeroes with direct I/O and reading
// them back with direct I/O, in 32 KiB blocks (one 64-sector track), on the
// same device in the same run; then one random pass with verification, to
// show what the generator adds. The progress display is the terminal display
// on a pseudo-terminal, drained by a thread as a terminal emulator would.
//
// The device is a loop device over an image in a temporary directory,
// attached here with `losetup -f --show` and detached at the end. Needs root.
// Prints the median of 5 runs of each and the throughput ratios.
//
// Usage: bench_wipe [--direct-io] [MiB]   (default 1024; --direct-io: the
// loop device does direct I/O to its image, so no write-back of the image's
// page cache is left for the final flush, as on a real disk)
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loop_device.h"
#include "pty_drain.h"
#include "timing.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/bios_disk.h"
#include "pc/conio.h"
#include "pc/display.h"
#include "pc/machine.h"
#include "pc/terminal.h"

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

// Writes back what earlier runs left dirty, so no run pays for another.
void settle(const std::string& dev) {
    std::system(("sync; blockdev --flushbufs " + dev).c_str());
}

// dd writing `source` (zeroes, or random bytes for the random pass: the
// storage under this machine may take zeroes faster) and reading it back.
double runDdPair(const std::string& dev, int mib, bool fsyncAtEnd,
                 const std::string& source = "/dev/zero") {
    const std::string blocks = std::to_string(mib * 32);
    settle(dev);
    const auto start = Clock::now();
    const std::string w = "dd if=" + source + " of=" + dev + " bs=32K count=" + blocks +
                          " oflag=direct status=none" + (fsyncAtEnd ? " conv=fsync" : "");
    const std::string r = "dd if=" + dev + " of=/dev/null bs=32K count=" + blocks +
                          " iflag=direct status=none";
    if (std::system(w.c_str()) != 0 || std::system(r.c_str()) != 0) return -1;
    return seconds(start);
}

// Installs the machine of machine.ini in the current directory (the loop
// device alone) and checks that drive 80h is that device, so that nothing
// else can ever be wiped.
bool installLoopMachine(int mib) {
    std::string error;
    auto m = pc::loadMachineFile("machine.ini", error);
    if (!m) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    pc::installMachine(std::move(m));
    HD_init();
    return HD_hard_no == 1 && HD_info[0].total_sectors == uint64_t(mib) * 2048;
}

// Time the engine spent in drive resets (function 00h), which flush the
// device: dd without conv=fsync leaves that work to the kernel.
double resetSeconds = 0;

constexpr int kRuns = 5;

struct Engine {
    double total, flush;
};

Engine runEngine(const fs::path& met, const std::string& dev) {
    if (load_wipe_file(met.c_str()) <= 0) return {-1, 0};
    HD_fVerify = 1;
    HD_fDirection = 0;
    HD_fLastZeroPass = 0;
    HD_fLogging = 0;
    HD_fDODLog = 0;
    HD_fAllowInterrupt = 1;
    HD_fNoUserIntervention = 1;
    HD_fAutoPause = 0;
    fAbortSanitizing = 0;
    settle(dev);
    textattr(0x8F);
    window(1, 1, 80, 25);
    clrscr();
    resetSeconds = 0;
    pc::setInt13Handler([](pc::Registers& r) {
        const bool reset = r.ah() == 0x00;
        const auto start = Clock::now();
        pc::machineInt13(r);
        if (reset) resetSeconds += seconds(start);
    });
    const auto start = Clock::now();
    main_HD_wipe(0x80);
    const double t = seconds(start);
    pc::setInt13Handler({});
    release_wipe_file();
    return {HD_CurSector == HD_MaxSectors ? t : -1, resetSeconds};
}

}  // namespace

int main(int argc, char** argv) {
    const bool directIo = argc > 1 && std::strcmp(argv[1], "--direct-io") == 0;
    const int arg = directIo ? 2 : 1;
    const int mib = argc > arg ? std::atoi(argv[arg]) : 1024;
    if (mib <= 0) return 2;
    const fs::path methods = fs::path(ExtractAppPath()) / "METHODS";
    char tmpl[] = "/tmp/bench_wipe.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    // The virtual PC takes its drives from machine.ini in the current
    // directory: be where ours is before anything can ask for a drive.
    if (chdir(tmpl) != 0) return 1;
    int status = 1;
    {
        const fs::path image = dir / "disk.img";
        const std::string alloc = "fallocate -l " + std::to_string(mib) + "M '" + image.string() + "'";
        if (std::system(alloc.c_str()) != 0) {
            std::fprintf(stderr, "cannot create the image\n");
        } else if (LoopDevice attached(image, directIo); attached.path().empty()) {
            std::fprintf(stderr, "cannot attach a loop device (root needed)\n");
        } else {
            const std::string& dev = attached.path();
            std::ofstream(dir / "machine.ini") << "HARD0=" << dev << "\n";
            if (!installLoopMachine(mib)) {
                std::fprintf(stderr, "drive 80h is not the loop device\n");
            } else {
                // Aligned buffers let every track go straight to the device.
                HD_sector_data = static_cast<uint8_t*>(std::aligned_alloc(4096, HD_SECTOR_BUFFER_SIZE));
                HD_verify_data = static_cast<uint8_t*>(std::aligned_alloc(4096, HD_SECTOR_BUFFER_SIZE));
                int master = -1, slave = -1;
                winsize ws{};
                ws.ws_row = 25;
                ws.ws_col = 80;
                openpty(&master, &slave, nullptr, nullptr, &ws);
                Drain drain(master);
                pc::TerminalDisplay terminal;
                char err[200];
                if (terminal.open(slave, slave, "xterm-256color", err, sizeof err) != 0) {
                    std::fprintf(stderr, "%s\n", err);
                } else {
                    const bool headless = std::getenv("BENCH_HEADLESS") != nullptr;
                    if (!headless) pc::setDisplay(&terminal);
                    textmode(C80);
                    std::vector<double> dd, ddSync, ddRandom, zero, random, zeroFlush, randomFlush;
                    const std::string randomSource = (dir / "random.bin").string();
                    std::system(("head -c " + std::to_string(mib) + "M /dev/urandom > '" +
                                 randomSource + "'").c_str());
                    // The engine opens the device exclusively: one at a time.
                    for (int i = 0; i < kRuns; ++i) {
                        // An empty machine lets the device go (dd needs it)
                        // and never falls back to the computer's own disks.
                        pc::installMachine(std::make_unique<pc::Machine>());
                        dd.push_back(runDdPair(dev, mib, false));
                        ddSync.push_back(runDdPair(dev, mib, true));
                        ddRandom.push_back(runDdPair(dev, mib, false, randomSource));
                        if (!installLoopMachine(mib)) break;
                        const Engine z = runEngine(methods / "ZERO.MET", dev);
                        const Engine r = runEngine(methods / "RANDOM.MET", dev);
                        zero.push_back(z.total);
                        zeroFlush.push_back(z.total - z.flush);
                        random.push_back(r.total);
                        randomFlush.push_back(r.total - r.flush);
                    }
                    pc::installMachine(std::make_unique<pc::Machine>());
                    pc::setDisplay(nullptr);
                    terminal.close();
                    if (int(zero.size()) < kRuns || int(random.size()) < kRuns)
                        zero = random = dd = ddSync = ddRandom = zeroFlush = randomFlush = {-1};
                    const double d = median(dd), ds = median(ddSync), dr = median(ddRandom),
                                 z = median(zero),
                                 r = median(random), zn = median(zeroFlush), rn = median(randomFlush);
                    const double bytes = 2.0 * mib * 1024 * 1024;  // written and read back
                    std::printf("device %s, %d MiB, median of %d\n", dev.c_str(), mib, kRuns);
                    std::printf("dd write+read (direct, 32K): %7.3f s  %8.1f MB/s\n", d, bytes / d / 1e6);
                    std::printf("dd, the write with conv=fsync: %7.3f s  %8.1f MB/s\n", ds, bytes / ds / 1e6);
                    std::printf("dd, random bytes from a file:  %7.3f s  %8.1f MB/s\n", dr, bytes / dr / 1e6);
                    std::printf("zero pass + verify:          %7.3f s  %8.1f MB/s  ratio %.3f\n", z,
                                bytes / z / 1e6, d / z);
                    std::printf("random pass + verify:        %7.3f s  %8.1f MB/s  ratio %.3f\n", r,
                                bytes / r / 1e6, d / r);
                    std::printf("without the engine's final flush: zero %.3f s ratio %.3f, "
                                "random %.3f s ratio %.3f\n", zn, d / zn, rn, d / rn);
                    std::printf("ratios against dd with conv=fsync: zero %.3f, random %.3f\n",
                                ds / z, ds / r);
                    std::printf("random pass against dd of random bytes: %.3f (without the final "
                                "flush %.3f)\n", dr / r, dr / rn);
                    status = (d > 0 && z > 0 && r > 0) ? 0 : 1;
                }
                close(slave);
                close(master);
                std::free(HD_sector_data);
                std::free(HD_verify_data);
            }
        }
    }
    fs::remove_all(dir);
    return status;
}
