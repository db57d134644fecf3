// N drives at once against the same N one after another, and against the
// peer tools on the same N devices at once: loop devices over separate image
// files in /dev/shm (RAM), each attached here with `losetup -f --show` and
// detached at the end. For N from 1 to half the cores (at least 3), every
// round runs each of these once, the first rotated from round to round:
//   - in a row: the engine's verified zero pass on each device in turn, in
//     this process, as a sequential run does it;
//   - at once: the run of all drives at the same time (a process per drive,
//     the screen process reading their pipes), started as Alt+A starts it;
//   - fio at once (when installed): every device written, then read back,
//     1 MiB blocks at queue depth 32, direct, a job per device (its own
//     timing, without its start-up);
//   - dd at once: on every device by a process of its own, dd bs=1M writing
//     it (conv=fsync) then reading it back, direct.
// The peers move the same bytes as our pass and its verification, and
// compare nothing: what they reach at N at once is what the machine gives N
// streams through loop devices at once (each device's copy to and from RAM
// is done by the kernel's worker of that device, so N devices at once load
// 2N processors and the memory with N streams).
//
// Every device is first run alone by each (its runs on the first device
// are the turn of one drive): devices over the same RAM differ by a tenth
// or more. Told per N, from medians: the time at once over the time in a
// row; the throughput together over the sum of the N devices' throughputs
// alone (ours: one drive in a row; a peer: its own run on one device), for
// ours and each peer, and ours over the peer's; the CPU of the drive
// processes and of the screen process per GiB of the drives, against that
// of the drives in a row; the machine's processors busy. The load average
// before and after is told: other work on the machine moves every figure.
// Ctrl+C stops it after the run at hand, its devices detached and images
// removed. Needs root.
//
// Usage: bench_wipe_all [MiB per drive] [rounds]   (default 1024 MiB, 5 rounds)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loop_targets.h"
#include "peers.h"
#include "timing.h"
#include "support/tempdir.h"
#include "app/sanimain.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "pc/console/display.h"
#include "pc/disk/machine.h"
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

// The drives one after another in this process.
Run inARow(const std::vector<std::string>& devs, uint64_t sectors, const fs::path& met) {
    for (const std::string& d : devs) settle(d);
    if (!installLoopMachine(devs, sectors) || load_wipe_file(met.c_str()) <= 0) return {};
    setUnattendedVerifiedRun();
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    bool ok = true;
    for (size_t i = 0; i < devs.size(); ++i) {
        fAbortSanitizing = 0;
        main_HD_wipe(int16_t(0x80 + i));
        ok = ok && !fAbortSanitizing && HD_CurSector == HD_MaxSectors;
    }
    Run r{seconds(start), cpuSeconds(RUSAGE_SELF) - cpu};
    release_wipe_file();
    releaseLoopMachine();
    if (!ok) r.wall = -1;
    return r;
}

// The last 4 KiB of the device set to `byte` (with `set`), or checked to
// hold only it; false when that cannot be done or it does not hold.
bool lastBlock(const std::string& dev, uint64_t sectors, uint8_t byte, bool set) {
    const int fd = ::open(dev.c_str(), (set ? O_WRONLY : O_RDONLY) | O_DIRECT | O_CLOEXEC);
    if (fd < 0) return false;
    void* block = std::aligned_alloc(4096, 4096);
    const off_t at = off_t(sectors * 512 - 4096);
    bool ok = block != nullptr;
    if (ok && set) {
        std::memset(block, byte, 4096);
        ok = ::pwrite(fd, block, 4096, at) == 4096 && ::fsync(fd) == 0;
    } else if (ok) {
        ok = ::pread(fd, block, 4096, at) == 4096;
        for (int i = 0; ok && i < 4096; ++i) ok = static_cast<uint8_t*>(block)[i] == byte;
    }
    std::free(block);
    ::close(fd);
    return ok;
}

// A drive process that has told its end and closed its pipe may still be
// on its way out when the run returns (the run does not wait for it): it
// is waited for here, up to ten seconds, so that its CPU is counted with its
// run and the next run has the machine to itself.
void waitForDriveProcesses() {
    for (int tries = 0; tries < 1000; ++tries) {
        const pid_t r = ::waitpid(-1, nullptr, WNOHANG);
        if (r < 0) return;  // none is left
        if (r == 0) ::usleep(10000);
    }
}

// CPU of the screen process (this one) while the drives run at once.
std::vector<double> screenCpu;

// The drives at the same time, through the run Alt+A starts. Its CPU is
// that of the drive processes. Each device's last block is marked before
// and must be zero after: every drive's writing sweep reached its end.
Run atOnce(const std::vector<std::string>& devs, uint64_t sectors, const fs::path& met) {
    for (const std::string& d : devs)
        if (!lastBlock(d, sectors, 0xA5, true)) return {};
    for (const std::string& d : devs) settle(d);
    if (!installLoopMachine(devs, sectors) || load_wipe_file(met.c_str()) <= 0) return {};
    setUnattendedVerifiedRun();
    drivesBox.setrange(HD_floppy_no + HD_hard_no);
    for (int i = 1; i <= drivesBox.range; ++i) drivesBox.setcheck(i, 1);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN), own = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    sanitizeAllAtOnce();
    Run r{seconds(start), 0};
    waitForDriveProcesses();
    r.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
    screenCpu.push_back(cpuSeconds(RUSAGE_SELF) - own);
    drivesBox.setrange(0);
    release_wipe_file();
    releaseLoopMachine();
    for (const std::string& d : devs)
        if (!lastBlock(d, sectors, 0, false)) r.wall = -1;
    return r;
}

// The jiffies all the machine's processors have spent busy so far (neither
// idle nor waiting), from /proc/stat.
double busyJiffies() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return user + nice + system + irq + softirq + steal;
}

double loadAverage() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct Tool {
    Tool(std::string n, std::function<Run(const std::vector<std::string>&)> r)
        : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<Run(const std::vector<std::string>&)> run;
    std::vector<Run> runs;       // of the drives of this turn
    std::vector<double> busy;    // processors of the machine busy meanwhile, on average, per run
    std::vector<double> aloneOn; // per device, the median time of it alone
};

// Ctrl+C stops the benchmark after the run at hand, so that its loop
// devices are detached and its images in RAM removed on the way out.
volatile sig_atomic_t interrupted = 0;

// Runs every tool once per round on the devices, the first tool rotated
// from round to round; false, with a message, when a run failed or the
// benchmark was interrupted.
bool runRounds(std::vector<Tool>& tools, const std::vector<std::string>& devs, int rounds) {
    for (Tool& t : tools) {
        t.runs.clear();
        t.busy.clear();
    }
    screenCpu.clear();
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < tools.size(); ++i) {
            Tool& t = tools[(size_t(r) + i) % tools.size()];
            if (interrupted) {
                std::fprintf(stderr, "interrupted\n");
                return false;
            }
            const double busy = busyJiffies();
            const auto start = Clock::now();
            const Run run = t.run(devs);
            t.busy.push_back((busyJiffies() - busy) / double(sysconf(_SC_CLK_TCK)) / seconds(start));
            if (run.wall <= 0) {
                std::fprintf(stderr, "%s failed with %zu drive(s) in round %d\n", t.name.c_str(), devs.size(), r + 1);
                return false;
            }
            t.runs.push_back(run);
        }
    return true;
}

// The median over the rounds of a's time over b's.
double timeRatio(const Tool& a, const Tool& b) {
    std::vector<double> v;
    for (size_t r = 0; r < a.runs.size(); ++r) v.push_back(a.runs[r].wall / b.runs[r].wall);
    return median(v);
}

// The throughput of the tool's last turn, n devices together, over the sum
// of what each of them gives alone (`alone`: the tool whose runs of one
// device alone tell that).
double scaling(const Tool& t, const Tool& alone, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += 1 / alone.aloneOn[i];
    return double(n) / medianOf(t.runs, &Run::wall) / sum;
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mib <= 4 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_wipe_all [MiB per drive, more than 4] [rounds]\n");
        return 2;
    }
    pc::forbidRealDisks();
    struct sigaction stop {};
    stop.sa_handler = [](int) { interrupted = 1; };
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    const fs::path met = fs::path(ExtractAppPath()) / "METHODS" / "ZERO.MET";
    const TempDir dir("/dev/shm/bench_wipe_all.XXXXXX");
    const int cores = int(std::thread::hardware_concurrency());
    const int most = std::max(3, cores / 2);
    const uint64_t sectors = uint64_t(mib) * 2048;
    int status = 1;
    if (chdir(dir.path().c_str()) == 0) {
        const EngineBuffers buffers;
        NoKeysDisplay display;
        pc::setDisplay(&display);
        textmode(C80);
        LoopTargets loops;
        bool attached = true;
        for (int i = 0; i < most && attached; ++i) {
            const fs::path image = dir.path() / ("disk" + std::to_string(i) + ".img");
            attached = makeImage(image, mib) && loops.attach(image);
        }
        if (attached) {
            status = 0;
            std::vector<Tool> tools = {
                {"in a row", [&](const auto& devs) { return inARow(devs, sectors, met); }},
                {"at once", [&](const auto& devs) { return atOnce(devs, sectors, met); }},
            };
            if (installed("fio"))
                tools.push_back({"fio at once", [&](const auto& devs) { return fioPairs(devs, mib); }});
            tools.push_back({"dd at once", [&](const auto& devs) { return ddPairs(devs, mib, 1024); }});
            const Tool& row = tools[0];
            const Tool& once = tools[1];
            std::printf("%d MiB per drive, verified zero pass, loop devices over /dev/shm, %d cores, "
                        "medians of %d rounds; load average %.1f at the start\n",
                        mib, cores, rounds, loadAverage());
            // Every device alone first (devices over the same RAM differ by
            // a tenth or more), the first one's runs kept as the turn of one
            // drive; ours alone is one drive in a row.
            for (int i = most - 1; i >= 0 && status == 0; --i) {
                if (!runRounds(tools, {loops.paths()[size_t(i)]}, rounds)) status = 1;
                for (Tool& t : tools) t.aloneOn.insert(t.aloneOn.begin(), medianOf(t.runs, &Run::wall));
            }
            if (status == 0) {
                std::printf("  one drive alone, each device in turn:");
                for (size_t p = 0; p < tools.size(); ++p) {
                    if (p == 1) continue;  // ours alone is the one in a row
                    std::printf("%s %s", p ? ";" : "", p ? tools[p].name.c_str() : "ours");
                    for (const double t : tools[p].aloneOn) std::printf(" %.2f", t);
                }
                std::printf(" s\n");
            }
            double threeAtOnce = 0;
            for (int n = 1; n <= most && status == 0; ++n) {
                const std::vector<std::string> devs(loops.paths().begin(), loops.paths().begin() + n);
                // The turn of one drive was run with the devices alone (the first one last).
                if (n > 1 && !runRounds(tools, devs, rounds)) {
                    status = 1;
                    break;
                }
                const double gib = double(mib) * n / 1024;
                const double tOnce = medianOf(once.runs, &Run::wall);
                std::printf("  %d drive(s): in a row %6.2f s, at once %6.2f s (%.2f of the time in a row); "
                            "%6.0f MiB/s together, %.2f of the %d alone; CPU per GiB: drives %.3f s "
                            "(in a row %.3f), screen %.3f s; %.1f processors busy\n",
                            n, medianOf(row.runs, &Run::wall), tOnce, timeRatio(once, row),
                            double(mib) * n / tOnce, scaling(once, row, size_t(n)), n,
                            medianOf(once.runs, &Run::cpu) / gib, medianOf(row.runs, &Run::cpu) / gib,
                            median(screenCpu) / gib, median(once.busy));
                for (size_t p = 2; p < tools.size(); ++p) {
                    const Tool& peer = tools[p];
                    const double tPeer = medianOf(peer.runs, &Run::wall);
                    std::printf("      %-11s %6.2f s, %6.0f MiB/s together, %.2f of its %d alone; "
                                "%.1f processors busy; ours at once: %.2f of its time, %.2f of its scaling\n",
                                peer.name.c_str(), tPeer, double(mib) * n / tPeer, scaling(peer, peer, size_t(n)),
                                n, median(peer.busy), timeRatio(once, peer),
                                scaling(once, row, size_t(n)) / scaling(peer, peer, size_t(n)));
                }
                if (n == 3) threeAtOnce = timeRatio(once, row);
            }
            if (status == 0) {
                const size_t n = size_t(most);
                std::printf("goals: three at once %.2f of the time in a row (at most 0.40); %d at once %.2f of "
                            "the %d alone (at least 0.80)",
                            threeAtOnce, most, scaling(once, row, n), most);
                // The peers with as many drives: the machine's ceiling.
                for (size_t p = 2; p < tools.size(); ++p)
                    std::printf("; %s %.2f of its %d alone, ours %.2f x its throughput together",
                                tools[p].name.c_str(), scaling(tools[p], tools[p], n), most,
                                1 / timeRatio(once, tools[p]));
                std::printf("\nload average %.1f at the end\n", loadAverage());
            }
        }
        pc::setDisplay(nullptr);
        fs::remove("machine.ini");
    }
    if (chdir("/") != 0) status = 1;
    return status;
}
