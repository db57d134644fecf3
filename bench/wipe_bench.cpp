// What a verified pass costs against its peers, on the same loop device in
// the same run: one zero pass and one random pass of the engine, each with
// its verification sweep, and a zero pass over a prime number of sectors
// (one-sector tracks) nearly as large, against dd writing zeroes and reading
// them back with direct I/O in 1 MiB and in 32 KiB blocks (the write ends
// with conv=fsync, as the engine's writing sweep ends with a flush), against
// fio writing then reading back with direct I/O in 1 MiB blocks at queue
// depth 32 and in 4 MiB blocks at depth 8 (its own timing, without its
// start-up; `scripts/deps bench` installs it; each round's faster of the two
// is fio's best), and against nwipe's zero method verifying its last pass,
// each peer when it is installed. A zero pass over a small device of the
// same image tells what a pass costs beyond its bytes: its time less that
// of its bytes at the full zero pass's rate.
//
// Two targets: a loop device with direct I/O over an image on the root file
// system, and one over an image in /dev/shm. Each is attached here with
// `losetup -f --show` (the prime one over the same image, with a size
// limit) and detached at the end, also when a run fails. Rounds are
// interleaved: every round runs each tool once, the first tool rotated from
// round to round, and a comparison is the median of the per-round
// throughput ratios (a throughput is per byte of the tool's own device); the
// other passes of ours are also set against the zero pass that way. The
// engine's CPU time (user + system, the process's, the kernel's work for
// its ring included) is given per GiB of the drive, and so are the peers'.
// The requests the engine chose (sectors in one, and how many in flight)
// are told. The progress display is the terminal display on a
// pseudo-terminal, drained by a thread as a terminal emulator would. Needs
// root.
//
// What the peers print (nwipe's warnings, what modprobe said to it, the bytes
// it sends a serial console) goes to a file named at the start, not among
// the results.
//
// Usage: bench_wipe [MiB] [rounds]   (default 1024 MiB, 7 rounds; medians of
// fewer than 5 are rough, and said to be)
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pty_drain.h"
#include "loop_targets.h"
#include "peers.h"
#include "timing.h"
#include "support/tempdir.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "engine/wiperio.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/dos/command.h"
#include "pc/console/conio.h"
#include "pc/console/display.h"
#include "pc/disk/machine.h"
#include "pc/console/terminal.h"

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

// The device of the pass that tells a pass's fixed cost.
constexpr uint64_t kSmallPassMiB = 16;

struct Tool {
    std::string name;
    std::function<Run()> run;
    std::vector<Run> runs;
    uint64_t sectors = 0;  // of its device
    // A pass of ours set against the peers, a peer, or a pass of ours over
    // a small device that only tells the fixed cost of a pass.
    enum Kind { ours, peer, small } kind = ours;
};

// The file the peers' own output is appended to.
std::string peerLog;

// Runs the commands one after the other as one timed run of a peer, what
// they print kept in peerLog.
Run peer(const std::string& dev, const std::vector<std::vector<std::string>>& commands) {
    settle(dev);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    for (const auto& c : commands) {
        std::string output;
        const int status = pc::runProgram(c, {}, &output);
        std::ofstream log(peerLog, std::ios::app);
        for (const std::string& word : c) log << word << ' ';
        log << "(exit status " << status << ")\n" << output << "\n";
        if (status != 0) return {};
    }
    return {seconds(start), cpuSeconds(RUSAGE_CHILDREN) - cpu};
}

// One verified pass of the method file over drive 80h, telling into `shape`
// what the engine chose for its requests. The machine holds the device only
// while the engine runs: the peers need it too.
Run engine(const fs::path& met, const std::string& dev, uint64_t sectors, std::string* shape = nullptr) {
    settle(dev);
    if (!installLoopMachine({dev}, sectors) || load_wipe_file(met.c_str()) <= 0) return {};
    setUnattendedVerifiedRun();
    textattr(0x8F);
    window(1, 1, 80, 25);
    clrscr();
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    main_HD_wipe(0x80);
    Run r{seconds(start), cpuSeconds(RUSAGE_SELF) - cpu};
    const HD_pipeline_shape chosen = HD_last_pipeline_shape();
    if (shape)
        *shape = std::to_string(chosen.runSectors / 2) + " KiB per request (" + std::to_string(HD_Sectors) +
                 " sectors per track), " + std::to_string(chosen.inFlight) + " in flight";
    release_wipe_file();
    releaseLoopMachine();
    if (HD_CurSector != HD_MaxSectors || fAbortSanitizing) r.wall = -1;
    return r;
}

// Runs every tool once per round, the first one rotated; false when a run failed.
bool runRounds(std::vector<Tool>& tools, int rounds) {
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < tools.size(); ++i) {
            Tool& t = tools[(size_t(round) + i) % tools.size()];
            const Run r = t.run();
            if (r.wall <= 0) {
                std::fprintf(stderr, "%s failed in round %d\n", t.name.c_str(), round + 1);
                if (t.kind == Tool::peer) std::fprintf(stderr, "what it said: %s\n", peerLog.c_str());
                return false;
            }
            t.runs.push_back(r);
        }
    return true;
}

// Throughput of tool `a` over that of tool `b` in each round (per byte of
// each one's device), the median.
double ratio(const Tool& a, const Tool& b) {
    std::vector<double> ratios;
    for (size_t r = 0; r < a.runs.size(); ++r)
        ratios.push_back((double(a.sectors) / a.runs[r].wall) / (double(b.sectors) / b.runs[r].wall));
    return median(ratios);
}

// A peer's best setting of each round: of the peers named, the one that
// took the least time in that round (a run of the better one then).
Tool bestOf(const std::vector<Tool>& tools, const std::vector<std::string>& names, const std::string& title) {
    Tool best{title, {}, {}, 0, Tool::peer};
    for (const Tool& t : tools) {
        if (std::find(names.begin(), names.end(), t.name) == names.end()) continue;
        best.sectors = t.sectors;
        for (size_t r = 0; r < t.runs.size(); ++r) {
            if (best.runs.size() <= r) best.runs.push_back(t.runs[r]);
            else if (t.runs[r].wall < best.runs[r].wall) best.runs[r] = t.runs[r];
        }
    }
    return best;
}

void printResults(const std::vector<Tool>& tools) {
    for (const Tool& t : tools) {
        const double bytes = 2.0 * double(t.sectors) * 512;  // written and read back
        std::printf("  %-34s %7.3f s  %7.1f MB/s  CPU %6.3f s/GiB\n", t.name.c_str(),
                    medianOf(t.runs, &Run::wall), bytes / medianOf(t.runs, &Run::wall) / 1e6,
                    medianOf(t.runs, &Run::cpu) / (double(t.sectors) * 512 / (1 << 30)));
    }
    // Each pass of ours against the first (the zero pass): how near its
    // throughput comes.
    for (size_t o = 1; o < tools.size(); ++o)
        if (tools[o].kind == Tool::ours)
            std::printf("  %-34s against %-26s ratio %.3f\n", tools[o].name.c_str(), tools[0].name.c_str(),
                        ratio(tools[o], tools[0]));
    for (const Tool& o : tools)
        for (const Tool& p : tools)
            if (o.kind == Tool::ours && p.kind == Tool::peer)
                std::printf("  %-34s against %-26s ratio %.3f\n", o.name.c_str(), p.name.c_str(), ratio(o, p));
    // What a pass costs beyond its bytes: the small pass's time less that
    // of its bytes at the full zero pass's rate.
    for (const Tool& t : tools)
        if (t.kind == Tool::small) {
            const double perSector = medianOf(tools[0].runs, &Run::wall) / double(tools[0].sectors);
            std::printf("  fixed cost of a pass (%s less its bytes at the zero pass's rate): %.1f ms\n",
                        t.name.c_str(), (medianOf(t.runs, &Run::wall) - perSector * double(t.sectors)) * 1000);
        }
}

// The largest prime number of sectors up to `sectors`.
uint64_t primeAtMost(uint64_t sectors) {
    auto prime = [](uint64_t n) {
        if (n < 2) return false;
        for (uint64_t d = 2; d * d <= n; ++d)
            if (n % d == 0) return false;
        return true;
    };
    while (sectors > 2 && !prime(sectors)) --sectors;
    return sectors;
}

// One target: an image at `image`, a loop device over it, every tool.
bool benchTarget(const char* title, const fs::path& image, bool directIo, int mib, int rounds,
                 const fs::path& methods) {
    if (!makeImage(image, mib)) return false;
    const uint64_t sectors = uint64_t(mib) * 2048, prime = primeAtMost(sectors);
    const uint64_t smallSectors = std::min<uint64_t>(sectors, kSmallPassMiB * 2048);
    LoopTargets loops;
    if (!loops.attach(image, LoopOptions{.directIo = directIo}) ||
        !loops.attach(image, LoopOptions{.directIo = directIo, .sizeLimit = prime * 512}) ||
        !loops.attach(image, LoopOptions{.directIo = directIo, .sizeLimit = smallSectors * 512}))
        return false;
    const std::string dev = loops.paths()[0], primeDev = loops.paths()[1], smallDev = loops.paths()[2];
    std::string shape, primeShape;
    std::vector<Tool> tools = {
        {"zero pass + verify", [&] { return engine(methods / "ZERO.MET", dev, sectors, &shape); }, {}, sectors},
        {"random pass + verify", [&] { return engine(methods / "RANDOM.MET", dev, sectors); }, {}, sectors},
        {"zero pass + verify, prime sectors",
         [&] { return engine(methods / "ZERO.MET", primeDev, prime, &primeShape); }, {}, prime},
        {"zero pass + verify, " + std::to_string(smallSectors / 2048) + " MiB",
         [&] { return engine(methods / "ZERO.MET", smallDev, smallSectors); }, {}, smallSectors, Tool::small},
        {"dd bs=1M write+read", [&] { return ddPairs({dev}, mib, 1024); }, {}, sectors, Tool::peer},
        {"dd bs=32K write+read", [&] { return ddPairs({dev}, mib, 32); }, {}, sectors, Tool::peer},
    };
    if (installed("fio")) {
        tools.push_back({"fio 1M qd32 write+read", [&] { return fioPairs({dev}, mib); }, {}, sectors, Tool::peer});
        tools.push_back(
            {"fio 4M qd8 write+read", [&] { return fioPairs({dev}, mib, 4096, 8); }, {}, sectors, Tool::peer});
    }
    if (installed("nwipe"))
        tools.push_back({"nwipe zero, verify last", [&] {
                             return peer(dev, {{"nwipe", "--autonuke", "--nogui", "--nowait", "--noblank",
                                                "--method=zero", "--verify=last", "--rounds=1", dev}});
                         }, {}, sectors, Tool::peer});
    const bool ok = runRounds(tools, rounds);
    if (installed("fio"))
        tools.push_back(bestOf(tools, {"fio 1M qd32 write+read", "fio 4M qd8 write+read"}, "fio's best of the two"));
    if (ok) {
        std::printf("%s: %s, %d MiB, medians of %d rounds%s\n", title, dev.c_str(), mib, rounds,
                    rounds < 5 ? " (fewer than 5: rough)" : "");
        std::printf("  the engine chose %s; over %" PRIu64 " sectors %s\n", shape.c_str(), prime,
                    primeShape.c_str());
        printResults(tools);
    }
    fs::remove("machine.ini");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (mib <= 0 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_wipe [MiB] [rounds]\n");
        return 2;
    }
    char logName[] = "/var/tmp/bench_wipe-peers.XXXXXX.log";
    const int logFd = ::mkstemps(logName, 4);
    if (logFd < 0) {
        std::perror(logName);
        return 1;
    }
    ::close(logFd);
    peerLog = logName;
    std::printf("the peers' own output: %s\n", logName);
    std::fflush(stdout);
    pc::forbidRealDisks();
    const fs::path methods = fs::path(ExtractAppPath()) / "METHODS";
    const TempDir rootDir("/var/tmp/bench_wipe.XXXXXX"), shmDir("/dev/shm/bench_wipe.XXXXXX");
    // The virtual PC takes its drives from machine.ini in the current
    // directory: be where ours is before anything can ask for a drive.
    int status = 1;
    if (chdir(rootDir.path().c_str()) == 0) {
        const EngineBuffers buffers;
        int master = -1, slave = -1;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        openpty(&master, &slave, nullptr, nullptr, &ws);
        {
            Drain drain(master);
            pc::TerminalDisplay terminal;
            char err[200];
            if (terminal.open(slave, slave, "xterm-256color", err, sizeof err) != 0) {
                std::fprintf(stderr, "%s\n", err);
            } else {
                pc::setDisplay(&terminal);
                textmode(C80);
                const bool rootFs = benchTarget("root file system, loop device with direct I/O",
                                                rootDir.path() / "disk.img", true, mib, rounds, methods);
                const bool shm =
                    benchTarget("/dev/shm, loop device", shmDir.path() / "disk.img", false, mib, rounds, methods);
                status = rootFs && shm ? 0 : 1;
                pc::setDisplay(nullptr);
                terminal.close();
            }
        }
        close(slave);
        close(master);
    }
    if (chdir("/") != 0) status = 1;
    std::printf("the peers' own output: %s\n", logName);
    return status;
}
