// N drives at once against the same N one after another: loop devices over
// separate image files in /dev/shm (RAM), each attached here with
// `losetup -f --show` and detached at the end. One after another is the
// engine's verified zero pass on each device in turn, in this process, as a
// sequential run does it; at once is the run of all drives at the same time
// (a process per drive, the screen process reading their pipes), started as
// Alt+A starts it. Rounds are interleaved (each round runs both, the first
// rotated), and a figure is the median over the rounds. Told: for three
// drives, the time at once over the time in a row; for N from 1 to half the
// cores, the aggregate throughput at once over N times one drive alone.
// Needs root.
//
// Usage: bench_wipe_all [MiB per drive] [rounds]   (default 256 MiB, 5 rounds)
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "timing.h"
#include "support/loop_device.h"
#include "app/sanimain.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "pc/console/display.h"
#include "pc/disk/machine.h"
#include "pc/dos/command.h"
#include "ui/tools.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The screens see no key while the drives run, and Alt+X on the completion
// screen.
class NoKeysDisplay : public pc::Display {
public:
    bool keyWaiting() override { return false; }
    uint16_t readKey() override { return kbAltX; }
};

// The machine of these devices (machine.ini in the current directory); true
// when every hard drive is one of them, of the size asked.
bool installDevices(const std::vector<std::string>& devs, uint64_t sectors) {
    std::ofstream ini("machine.ini");
    for (size_t i = 0; i < devs.size(); ++i) ini << "HARD" << i << "=" << devs[i] << "\n";
    ini.close();
    std::string error;
    auto m = pc::loadMachineFile("machine.ini", error);
    if (!m) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    pc::installMachine(std::move(m));
    HD_init();
    if (HD_hard_no != int(devs.size())) return false;
    for (size_t i = 0; i < devs.size(); ++i)
        if (HD_info[i].total_sectors != sectors) return false;
    return true;
}

void options() {
    HD_fVerify = 1;
    HD_fDirection = 0;
    HD_fLastZeroPass = 0;
    HD_fLogging = 0;
    HD_fDODLog = 0;
    HD_fAllowInterrupt = 1;
    HD_fNoUserIntervention = 1;
    HD_fAutoPause = 0;
}

// Seconds for the drives one after another; negative when one failed.
double inARow(const std::vector<std::string>& devs, uint64_t sectors, const fs::path& met) {
    if (!installDevices(devs, sectors) || load_wipe_file(met.c_str()) <= 0) return -1;
    options();
    const auto start = Clock::now();
    bool ok = true;
    for (size_t i = 0; i < devs.size(); ++i) {
        fAbortSanitizing = 0;
        main_HD_wipe(int16_t(0x80 + i));
        ok = ok && !fAbortSanitizing && HD_CurSector == HD_MaxSectors;
    }
    const double t = seconds(start);
    release_wipe_file();
    pc::installMachine(std::make_unique<pc::Machine>());
    return ok ? t : -1;
}

// Seconds for the drives at the same time, through the run Alt+A starts.
double atOnce(const std::vector<std::string>& devs, uint64_t sectors, const fs::path& met) {
    if (!installDevices(devs, sectors) || load_wipe_file(met.c_str()) <= 0) return -1;
    options();
    drivesBox.setrange(HD_floppy_no + HD_hard_no);
    for (int i = 1; i <= drivesBox.range; ++i) drivesBox.setcheck(i, 1);
    const auto start = Clock::now();
    sanitizeAllAtOnce();
    const double t = seconds(start);
    drivesBox.setrange(0);
    release_wipe_file();
    pc::installMachine(std::make_unique<pc::Machine>());
    return t;
}

struct Devices {
    std::vector<std::unique_ptr<LoopDevice>> loops;
    std::vector<std::string> paths;
};

bool attach(Devices& d, const fs::path& dir, int n, int mib) {
    for (int i = static_cast<int>(d.loops.size()); i < n; ++i) {
        const fs::path image = dir / ("disk" + std::to_string(i) + ".img");
        if (pc::runCommand({"fallocate", "-l", std::to_string(mib) + "M", image.string()}) != 0) return false;
        d.loops.push_back(std::make_unique<LoopDevice>(image));
        if (d.loops.back()->path().empty()) {
            std::fprintf(stderr, "cannot attach a loop device: %s\n", d.loops.back()->why().c_str());
            return false;
        }
        d.paths.push_back(d.loops.back()->path());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib <= 0 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_wipe_all [MiB per drive] [rounds]\n");
        return 2;
    }
    pc::forbidRealDisks();
    const fs::path met = fs::path(ExtractAppPath()) / "METHODS" / "ZERO.MET";
    char tmpl[] = "/dev/shm/bench_wipe_all.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const int cores = int(std::thread::hardware_concurrency());
    const int most = std::max(3, cores / 2);
    int status = 1;
    if (chdir(tmpl) == 0) {
        HD_sector_data = static_cast<uint8_t*>(std::aligned_alloc(4096, HD_SECTOR_BUFFER_SIZE));
        HD_verify_data = static_cast<uint8_t*>(std::aligned_alloc(4096, HD_SECTOR_BUFFER_SIZE));
        NoKeysDisplay display;
        pc::setDisplay(&display);
        textmode(C80);
        const uint64_t sectors = uint64_t(mib) * 2048;
        Devices devices;
        if (attach(devices, dir, most, mib)) {
            status = 0;
            std::printf("%d MiB per drive, verified zero pass, loop devices over /dev/shm, %d cores, "
                        "medians of %d rounds\n",
                        mib, cores, rounds);
            double alone = 0;
            for (int n = 1; n <= most && status == 0; ++n) {
                const std::vector<std::string> devs(devices.paths.begin(), devices.paths.begin() + n);
                std::vector<double> row, once;
                for (int r = 0; r < rounds; ++r) {
                    const bool rowFirst = r % 2 == 0;
                    const double a = rowFirst ? inARow(devs, sectors, met) : atOnce(devs, sectors, met);
                    const double b = rowFirst ? atOnce(devs, sectors, met) : inARow(devs, sectors, met);
                    row.push_back(rowFirst ? a : b);
                    once.push_back(rowFirst ? b : a);
                }
                const double tRow = median(row), tOnce = median(once);
                if (tRow <= 0 || tOnce <= 0) {
                    status = 1;
                    break;
                }
                if (n == 1) alone = tRow;
                const double mibs = double(mib) * n / tOnce;
                std::printf("  %d drive(s): in a row %7.2f s, at once %7.2f s (%.2f of the time); "
                            "%6.0f MiB/s together, %.2f of %d x one drive alone\n",
                            n, tRow, tOnce, tOnce / tRow, mibs, mibs / (n * double(mib) / alone), n);
            }
        }
        pc::setDisplay(nullptr);
        std::free(HD_sector_data);
        std::free(HD_verify_data);
        fs::remove("machine.ini");
    }
    if (chdir("/") != 0) status = 1;
    fs::remove_all(dir);
    return status;
}
