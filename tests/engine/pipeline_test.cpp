// The pipelined sweeps against one track at a time on the synchronous path:
// the same bytes on the disk, the same decisions and report entries in the
// same order, over image drives with and without io_uring.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/wiper.h"
#include "engine/wiperio.h"
#include "log/logging.h"
#include "methods/wtools.h"
#include "pc/disk/bios_disk.h"
#include "pc/disk/drive_posix.h"
#include "pc/disk/machine.h"
#include "ui/tools.h"

namespace {

// How a sweep transfers its tracks.
struct Way {
    const char* name;
    uint32_t runSectors;     // sectors in one request at most (whole tracks)
    uint64_t inFlightBytes;  // what the requests in flight hold
    bool ring;               // io_uring allowed
};

// One track at a time without io_uring: the engine's path before the pipeline.
constexpr Way kOneAtATime{"one track at a time, synchronous", 1, 1, false};
constexpr Way kPipelined[] = {
    {"1 MiB runs, 16 MiB in flight, on io_uring", 2048, 16 << 20, true},
    {"runs of up to 100 sectors, 150 KiB in flight, on io_uring", 100, 150 << 10, true},
    {"runs of up to 100 sectors, 150 KiB in flight, without io_uring", 100, 150 << 10, false},
    {"one track per request, 1 MiB in flight, on io_uring", 1, 1 << 20, true},
};

struct Outcome {
    std::string image, report;
    std::vector<std::string> calls;  // kind and sector of every decision, in order
    uint64_t curSector = 0;
    int16_t aborted = 0;
};

struct WipeSetup {
    uint64_t sectors;
    std::string faults, method;
    int backToFront = 0;
    int unattended = 1;
    std::vector<int16_t> decisions;  // when attended
};

class PipelineTest : public EngineTest {
protected:
    // Every wipe seeded and reported at the same time, whenever it runs.
    static time_t fixedClock() { return 1766390400; }

    void SetUp() override {
        EngineTest::SetUp();
        savedRun = HD_RunSectors;
        savedInFlight = HD_InFlightBytes;
        HD_seed_clock = log_clock = fixedClock;
    }
    void TearDown() override {
        HD_seed_clock = log_clock = nullptr;
        HD_RunSectors = savedRun;
        HD_InFlightBytes = savedInFlight;
        pc::allowIoUring(true);
        EngineTest::TearDown();
    }

    // One verified wipe of a fresh image ('D' in every byte) the way given.
    static void use(const Way& way) {
        HD_RunSectors = way.runSectors;
        HD_InFlightBytes = way.inFlightBytes;
        pc::allowIoUring(way.ring);
    }

    Outcome wipe(const Way& way, const WipeSetup& s) {
        use(way);
        imageDrive("HARD0", s.sectors, s.faults);
        options({.verify = 1, .backToFront = s.backToFront, .report = 1, .details = 1,
                 .unattended = s.unattended});
        method(s.method);
        script = OperatorScript{};
        script.decisions.assign(s.decisions.begin(), s.decisions.end());
        fAbortSanitizing = 0;
        openReport();
        main_HD_wipe(0x80);
        Outcome o;
        o.report = report();
        for (const DecisionCall& c : script.calls)
            o.calls.push_back(std::to_string(c.kind) + "@" + std::to_string(c.cursector));
        o.curSector = HD_CurSector;
        o.aborted = fAbortSanitizing;
        pc::installMachine(std::make_unique<pc::Machine>());  // closes the image
        o.image = readFile(dir.path() / "disk.img");
        return o;
    }

    // The wipe one track at a time, then each of `ways`.
    std::vector<Outcome> wipes(const WipeSetup& s, const std::vector<Way>& ways) {
        std::vector<Outcome> out{wipe(kOneAtATime, s)};
        for (const Way& w : ways) out.push_back(wipe(w, s));
        return out;
    }

    // Every pipelined way gives what one track at a time gives.
    void compareWays(const WipeSetup& s) {
        const std::vector<Outcome> out =
            wipes(s, std::vector<Way>(std::begin(kPipelined), std::end(kPipelined)));
        baseline = out[0];
        for (size_t i = 1; i < out.size(); ++i) {
            SCOPED_TRACE(kPipelined[i - 1].name);
            const Outcome& o = out[i];
            EXPECT_TRUE(o.image == baseline.image) << "the bytes on the disk differ";
            EXPECT_EQ(o.report, baseline.report);
            EXPECT_EQ(o.calls, baseline.calls);
            EXPECT_EQ(o.curSector, baseline.curSector);
            EXPECT_EQ(o.aborted, baseline.aborted);
        }
    }

    Outcome baseline;  // the wipe one track at a time of the last compareWays
    uint32_t savedRun = 0;
    uint64_t savedInFlight = 0;
};

// 251 and 4099 sectors (primes): one sector per track, in one run or
// several. 2240 sectors: 35 tracks of 64 sectors, not a multiple of any
// number of runs above. 2243 (a prime): the faults of those 35 tracks on
// one-sector tracks.
constexpr uint64_t kOneSectorTracks = 251, kThirtyFiveTracks = 2240, kPrimeOfThat = 2243;

// Sectors per track of these drives.
uint32_t trackLength(uint64_t sectors) { return sectors % 64 == 0 ? 64 : 1; }

std::string sectorName(uint64_t block, uint64_t sectors) {
    return " " + std::to_string(block) + " of " + std::to_string(sectors - 1);
}

TEST_F(PipelineTest, SameBytesAsOneTrackAtATime) {
    const char* methods[] = {"HEXA= 5A A5 0F\n", "TEXT=Erased by the pipeline \n", "RAND= 00 FF\n",
                             "RAND= 00 FF\nHEXA= 11\nRAND= 10 20\n"};
    for (uint64_t sectors : {kOneSectorTracks, kThirtyFiveTracks, uint64_t(2880), uint64_t(4099)})
        for (const char* m : methods)
            for (int backToFront : {0, 1}) {
                SCOPED_TRACE(std::to_string(sectors) + " sectors, " + m +
                             (backToFront ? " back to front" : " front to back"));
                compareWays({sectors, "", m, backToFront, 1, {}});
                EXPECT_EQ(baseline.curSector, HD_MaxSectors);
                EXPECT_EQ(countOf(baseline.report, "Error"), 0u);
                EXPECT_EQ(baseline.image.find("DDDD"), std::string::npos) << "a sector was left";
            }
}

// Faults on the tracks of a 35-track drive, blocks from 0, track t from
// block 64 t: track 0 is first in flight, 17 in the middle, 34 the last of
// the drive; tracks 9 and 11 fail within one window. On one-sector tracks
// the same blocks fall in the first runs, several in one run.
struct FaultCase {
    const char* what;
    std::string faults;
    std::vector<uint64_t> notSanitized;  // blocks the report must name
};

const FaultCase kFaultCases[] = {
    {"writes failing on the first track", "W:5:CC", {5}},
    {"writes failing in the middle", "W:17 W:1100-1101:AA", {17, 1100, 1101}},
    {"writes failing on the last track", "W:2239", {2239}},
    {"two failing tracks in one window", "W:600 W:710:03", {600, 710}},
    {"lost writes, first and last track", "L:0-2 L:2200", {0, 1, 2, 2200}},
    {"lost writes in one window", "L:580 L:700-701", {580, 700, 701}},
    {"reads failing, first, middle and last", "R:1 R:1090:AA R:2238-2239", {1, 1090, 2238, 2239}},
    {"reads failing in one window", "R:576 R:705", {576, 705}},
    {"transient faults, given up before the operator", "W:64:CCx3 R:640x4 W:2000x1", {}},
    {"a transient fault that outlasts the four tries", "W:3:CCx5 R:1500x5", {3, 1500}},
    {"every kind in one window", "W:1200 L:1270 R:1350", {1200, 1270, 1350}},
};

// Each drive and direction on its own, so that they run side by side.
struct FaultDrive {
    uint64_t sectors;
    int backToFront;
};

void PrintTo(const FaultDrive& d, std::ostream* os) {
    *os << d.sectors << " sectors, " << (d.backToFront ? "back to front" : "front to back");
}

class PipelineFaults : public PipelineTest, public ::testing::WithParamInterface<FaultDrive> {};

TEST_P(PipelineFaults, EveryFaultKindGivesTheSameReportInTheSameOrder) {
    const uint64_t sectors = GetParam().sectors;
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.what);
        compareWays({sectors, c.faults, "HEXA= 00\nHEXA= 77\n", GetParam().backToFront, 1, {}});
        const Outcome& o = baseline;
        for (uint64_t block : c.notSanitized)
            EXPECT_NE(o.report.find("sector" + sectorName(block, sectors)), std::string::npos)
                << "block " << block << " not named";
        // Every sector the report does not name holds the last pass.
        for (uint64_t block = 0; block < sectors; ++block) {
            const bool named = o.report.find("sector" + sectorName(block, sectors)) != std::string::npos;
            if (named) continue;
            ASSERT_EQ(o.image.substr(block * 512, 512), std::string(512, '\x77')) << "block " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TracksAndDirections, PipelineFaults,
                         ::testing::Values(FaultDrive{kThirtyFiveTracks, 0}, FaultDrive{kThirtyFiveTracks, 1},
                                           FaultDrive{kPrimeOfThat, 0}, FaultDrive{kPrimeOfThat, 1}));

// A random verification makes each track's data as it compares it: a
// track that differs must still be judged sector by sector against the
// generator's bytes, so the report names the very sectors lost, and dumps
// what they hold, and every other sector holds the generator's bytes.
TEST_F(PipelineTest, ARandomVerificationNamesTheVerySectorsThatDiffer) {
    const FaultCase cases[] = {
        {"lost: first sector of the drive, last of a track, first of the next", "L:0 L:127-128",
         {0, 127, 128}},
        {"lost: one sector amid a track, two in one window", "L:1100 L:1230", {1100, 1230}},
        {"lost: the drive's last sector", "L:2239", {2239}},
        {"a read failing beside a lost sector", "R:700 L:701", {700, 701}},
    };
    const std::set<uint64_t> lost = {0, 127, 128, 1100, 1230, 2239, 701};
    for (const uint64_t sectors : {kThirtyFiveTracks, kPrimeOfThat})
    for (const FaultCase& c : cases)
        for (int backToFront : {0, 1}) {
            SCOPED_TRACE(std::to_string(sectors) + " sectors, " + c.what +
                         (backToFront ? ", back to front" : ", front to back"));
            compareWays({sectors, c.faults, "RAND= 00 FF\n", backToFront, 1, {}});
            const Outcome& o = baseline;
            // The generator's bytes, track after track in the sweep's order.
            const uint32_t spt = trackLength(sectors);
            const uint64_t tracks = sectors / spt;
            std::string expected(sectors * 512, '\0');
            knuthrandomseed = uint16_t(fixedClock());
            for (uint64_t i = 0; i < tracks; ++i) {
                const uint64_t track = backToFront ? tracks - 1 - i : i;
                HD_fill_random(reinterpret_cast<uint8_t*>(expected.data()) + track * spt * 512, spt);
            }
            for (uint64_t block = 0; block < sectors; ++block) {
                const std::string name = sectorName(block, sectors);
                const bool named = o.report.find("sector" + name) != std::string::npos;
                const bool faulty = std::count(c.notSanitized.begin(), c.notSanitized.end(), block) > 0;
                EXPECT_EQ(named, faulty) << "block " << block;
                if (faulty && lost.count(block)) {
                    // The dump shows the sector as found: the image's 'D's.
                    const size_t dump = o.report.find("Sector" + name);
                    ASSERT_NE(dump, std::string::npos) << "block " << block << " not dumped";
                    EXPECT_EQ(o.report.compare(o.report.find('\n', dump) + 2, 36,
                                               "00000000:  44 44 44 44 44 44 44 44 -"),
                              0)
                        << "block " << block;
                    EXPECT_EQ(o.image.substr(block * 512, 512), std::string(512, 'D'));
                } else {
                    ASSERT_EQ(o.image.substr(block * 512, 512), expected.substr(block * 512, 512))
                        << "block " << block;
                }
            }
        }
}

TEST_F(PipelineTest, TheOperatorsDecisionsComeInTheSameOrder) {
    // Attended: Retry then Ignore on the write of block 70, Ignore on its
    // difference; Ignore on the difference of block 200 (lost); Retry (which
    // rewrites, lost again) then Ignore on block 260.
    compareWays({kThirtyFiveTracks, "W:70 L:200 L:260", "HEXA= 33\n", 0, 0, {0, 2, 2, 2, 0, 2}});
    EXPECT_EQ(baseline.calls,
              (std::vector<std::string>{"1@70", "1@70", "2@70", "2@200", "2@260", "2@260"}));
    EXPECT_EQ(baseline.aborted, 0);
}

TEST_F(PipelineTest, AnAbortKeepsTheTracksInFlightWrittenButNotCounted) {
    // Abort on the write of block 70 (track 1): what was submitted behind
    // it is on the disk, yet the progress counts only what came before, as
    // one track at a time would; the count of sectors not sanitized leaves
    // out the tracks written behind it. A run's request stops at the
    // failing block: the rest of its tracks are never written.
    struct Case {
        Way way;
        uint64_t firstWritten, lastWritten;  // tracks 2 to 34 that hold the pass
        const char* notSanitized;            // the report's count
    };
    const Case cases[] = {
        {{"one track per request, 8 in flight", 1, 8 * 32768, true}, 2, 8, "1,722"},
        {{"1 MiB runs, 2 in flight", 2048, 2 << 20, true}, 32, 34, "1,978"},
    };
    const WipeSetup s{kThirtyFiveTracks, "W:70", "HEXA= 44\n", 0, 0, {1}};
    const auto withoutLine = [](std::string report, const std::string& line) {
        const size_t at = report.find("\n" + line + "\n");
        EXPECT_NE(at, std::string::npos) << line;
        if (at != std::string::npos) report.erase(at + 1, line.size() + 1);
        return report;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way.name);
        const std::vector<Outcome> out = wipes(s, {c.way});
        const Outcome& today = out[0];
        const Outcome& pipelined = out[1];
        EXPECT_EQ(withoutLine(pipelined.report, std::string(c.notSanitized) + " sectors NOT sanitized."),
                  withoutLine(today.report, "2,170 sectors NOT sanitized."));
        EXPECT_EQ(pipelined.calls, today.calls);
        EXPECT_EQ(pipelined.curSector, today.curSector);
        EXPECT_EQ(pipelined.curSector, 64u + 6);  // track 0, and track 1 up to the failing sector
        EXPECT_EQ(pipelined.aborted, 1);
        for (uint64_t track = 2; track < 35; ++track) {
            const bool written = track >= c.firstWritten && track <= c.lastWritten;
            const std::string first = pipelined.image.substr(track * 64 * 512, 512);
            EXPECT_EQ(first, std::string(512, written ? '\x44' : 'D')) << "track " << track;
            EXPECT_EQ(today.image.substr(track * 64 * 512, 512), std::string(512, 'D')) << "track " << track;
        }
    }
}

TEST_F(PipelineTest, APauseSeesEveryTrackInFlightSettledFirst) {
    // Alt+P arrives while the third write request is submitted: the pause
    // comes before the next request, and by then every track submitted is
    // written and counted, however many were in flight.
    struct Case {
        Way way;
        uint64_t pauseAtTrack;
    };
    const Case cases[] = {
        {kOneAtATime, 3},
        {{"one track per request, 8 in flight", 1, 8 * 32768, true}, 3},
        {{"runs of 4 tracks, 2 in flight", 256, 2 * 4 * 32768, true}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way.name);
        use(c.way);
        imageDrive("HARD0", kThirtyFiveTracks);
        options({.verify = 0});
        method("HEXA= 21\n");
        script = OperatorScript{};
        uint64_t countedAtPause = 0;
        script.onPause = [&] { countedAtPause = HD_CurSector; };
        int writes = 0;
        pc::setInt13Handler([&](pc::Registers& r) {
            const bool write = r.ah() == 0xE3 || r.ah() == 0x43;
            pc::machineInt13(r);
            if (write && ++writes == 3) screen.pushKey(kbAltP);
        });
        fAbortSanitizing = 0;
        main_HD_wipe(0x80);
        pc::setInt13Handler({});
        pc::installMachine(std::make_unique<pc::Machine>());  // lets the image go
        ASSERT_EQ(script.pauses.size(), 1u);
        EXPECT_EQ(script.pauses[0].cursector, c.pauseAtTrack * 64);
        EXPECT_EQ(script.pauses[0].head, c.pauseAtTrack);
        EXPECT_EQ(countedAtPause, c.pauseAtTrack * 64);
        EXPECT_EQ(HD_CurSector, HD_MaxSectors);
    }
}

}  // namespace

namespace {

TEST_F(PipelineTest, ConsecutiveTracksGoInOneRequestUpToTheLimit) {
    // 16 MiB in flight, within what the device queues.
    struct Case {
        uint64_t sectors;
        uint32_t runSectors;
        uint32_t deviceLimit, deviceQueue;  // the device's own (E5h), 0: none
        int requests;                       // writes of one sweep
        uint32_t chosen, inFlight;          // sectors per request, requests in flight
    };
    const Case cases[] = {
        {4099, 2048, 0, 0, 3, 2048, 16},    // one-sector tracks: 2048 + 2048 + 3
        {4099, 2048, 256, 0, 17, 256, 64},  // the device takes less; at most 64 in flight
        {4099, 2048, 0, 4, 3, 2048, 4},     // and queues less
        {2240, 2048, 0, 0, 2, 2048, 16},    // 32 tracks of 64, then 3
        {2240, 100, 0, 0, 35, 64, 64},      // a run never cuts a track
        {2240, 2048, 8, 0, 35, 64, 64},     // nor does a device that takes less than one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sectors) + " sectors, limit " + std::to_string(c.deviceLimit));
        use({"", c.runSectors, 16 << 20, true});
        imageDrive("HARD0", c.sectors);
        options({.verify = 0});
        method("HEXA= 5C\n");
        script = OperatorScript{};
        int writes = 0;
        pc::setInt13Handler([&](pc::Registers& r) {
            const uint8_t fn = r.ah();
            pc::machineInt13(r);
            if (fn == 0xE3) ++writes;
            if (fn == 0xE5 && c.deviceLimit) std::memcpy(static_cast<uint8_t*>(r.ds_si) + 4, &c.deviceLimit, 4);
            if (fn == 0xE5 && c.deviceQueue) std::memcpy(static_cast<uint8_t*>(r.ds_si) + 8, &c.deviceQueue, 4);
        });
        fAbortSanitizing = 0;
        main_HD_wipe(0x80);
        pc::setInt13Handler({});
        pc::installMachine(std::make_unique<pc::Machine>());
        EXPECT_EQ(writes, c.requests);
        EXPECT_EQ(HD_last_pipeline_shape().runSectors, c.chosen);
        EXPECT_EQ(HD_last_pipeline_shape().inFlight, c.inFlight);
        EXPECT_EQ(HD_CurSector, HD_MaxSectors);
        EXPECT_EQ(readFile(dir.path() / "disk.img"), std::string(c.sectors * 512, '\x5C'));
    }
}

}  // namespace

namespace {

// The threads of this process, leaving out the kernel's workers of its
// io_uring rings (named iou-...), which come and go with the transfers.
int threadCount() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(e.path() / "comm"), name);
        n += name.rfind("iou-", 0) != 0;
    }
    return n;
}

pid_t signalledOn = 0;
void noteSignal(int) { signalledOn = pid_t(syscall(SYS_gettid)); }

// A random pass makes its data on the program's own thread, each run's
// just before it is submitted: no thread is added while the sweep runs, a
// signal goes to the program's thread, and the sweep ends as it should
// however it ends.
TEST_F(PipelineTest, ARandomPassRunsOnTheProgramsOwnThreadHoweverItEnds) {
    enum class Event { none, pause, abort, signal };
    struct Case {
        const char* what;
        Event event;  // at the third write request
        std::string faults;
        int16_t aborted;
    };
    const Case cases[] = {
        {"to its end", Event::none, "", 0},
        {"paused on the way", Event::pause, "", 0},
        {"aborted", Event::abort, "", 1},
        {"failed tracks, written and read", Event::none, "W:300 R:900 L:1400", 0},
        {"a signal on the way", Event::signal, "", 0},
    };
    struct sigaction action {}, before {};
    action.sa_handler = noteSignal;
    sigaction(SIGUSR1, &action, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use({"", 256, 2 * 4 * 32768, true});
        imageDrive("HARD0", kThirtyFiveTracks, c.faults);
        options({.verify = 1, .unattended = 1});
        method("RAND= 00 FF\n");
        script = OperatorScript{};
        signalledOn = 0;
        int writes = 0, threadsDuring = 0;
        const int threadsBefore = threadCount();
        pc::setInt13Handler([&](pc::Registers& r) {
            const bool write = r.ah() == 0xE3;
            pc::machineInt13(r);
            if (!write || ++writes != 3) return;
            threadsDuring = threadCount();
            if (c.event == Event::pause) screen.pushKey(kbAltP);
            if (c.event == Event::abort) screen.pushKey(kbAltX);
            if (c.event == Event::signal) {
                // Sent while this thread holds it back: only another thread
                // that takes it could have it before it is let through here.
                sigset_t one, mask;
                sigemptyset(&one);
                sigaddset(&one, SIGUSR1);
                pthread_sigmask(SIG_BLOCK, &one, &mask);
                kill(getpid(), SIGUSR1);
                usleep(20000);
                pthread_sigmask(SIG_SETMASK, &mask, nullptr);
            }
        });
        fAbortSanitizing = 0;
        main_HD_wipe(0x80);
        pc::setInt13Handler({});
        pc::installMachine(std::make_unique<pc::Machine>());
        EXPECT_EQ(threadsDuring, threadsBefore) << "no thread of its own makes the data";
        EXPECT_EQ(fAbortSanitizing, c.aborted);
        if (!c.aborted) {
            EXPECT_EQ(HD_CurSector, HD_MaxSectors);
        }
        if (c.event == Event::pause) {
            EXPECT_EQ(script.pauses.size(), 1u);
        }
        if (c.event == Event::signal) {
            EXPECT_EQ(signalledOn, getpid()) << "taken by the program's own thread";
        }
    }
    sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
