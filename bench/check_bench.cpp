// How fast quellor-check --full reads a drive back against its peer: the
// checker's full re-read of a loop device (direct I/O over an image on the
// root file system) against dd reading the same device with direct I/O in
// 1 MiB blocks. The device holds one pattern pass, and its certificate is
// made by the report writer as a run makes it. Rounds are interleaved, the
// first tool rotated from round to round; the comparison is the median of
// the per-round throughput ratios. Needs root.
//
// Usage: bench_check [MiB] [rounds]   (default 512 MiB, 5 rounds)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "timing.h"
#include "check/quellor_check.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "pc/dos/dos.h"
#include "support/loop_device.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (::geteuid() != 0 || mib == 0 || rounds < 1) {
        std::fprintf(stderr, "bench_check: needs root; usage: bench_check [MiB] [rounds]\n");
        return 2;
    }
    char pattern[] = "/var/tmp/dorvel-check-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    const fs::path dir = pattern;
    const uint64_t sectors = mib * 2048;
    {
        std::ofstream image(dir / "disk.img", std::ios::binary);
        const std::string chunk(1 << 20, '\x5A');
        for (uint64_t i = 0; i < mib; ++i) image << chunk;
    }
    int result = 0;
    {
        LoopDevice loop(dir / "disk.img", LoopOptions{512, true, false});
        if (loop.path().empty()) {
            std::fprintf(stderr, "bench_check: %s\n", loop.why().c_str());
            fs::remove_all(dir);
            return 2;
        }
        // The certificate of one pass of 5Ah over the whole drive.
        pc::setProgramPath((dir / "dorvel").string());
        fs::create_directory(dir / "LOGS");
        std::ofstream(dir / "M.MET") << "HEXA= 5A\r\n";
        load_wipe_file((dir / "M.MET").c_str());
        uint64_t counter = 0;
        log_watchsectors(&counter);
        log_initlogging();
        log_newreport("Bench", 1);
        log_newdrive("Hard Drive 1", sectors / 2048, 32, 64, sectors, double(sectors) * 512 / 1e6, "");
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
        counter = sectors;
        log_driveended("completed", 0, {});
        log_donelogging();
        cert::CheckedCertificate found;
        FILE* quiet = std::fopen("/dev/null", "w");
        if (cert::checkCertificate((dir / "LOGS/1.json").string(), "", found, quiet) != 0) {
            std::fprintf(stderr, "bench_check: the certificate does not check out\n");
            result = 2;
        }
        const std::string dev = loop.path();
        const std::vector<std::pair<const char*, std::function<bool()>>> tools = {
            {"quellor-check --full", [&] { return cert::checkDrive(found, 1, dev, true, 0, quiet) == 0; }},
            {"dd bs=1M iflag=direct", [&] {
                 int status = 0;
                 runCaptured({"dd", "if=" + dev, "of=/dev/null", "bs=1M", "iflag=direct", "status=none"}, status);
                 return status == 0;
             }},
        };
        std::vector<std::vector<double>> rate(tools.size());
        std::vector<double> ratio;
        for (int r = 0; r < rounds && result == 0; ++r) {
            std::vector<double> mbs(tools.size());
            for (size_t k = 0; k < tools.size(); ++k) {
                const size_t t = (k + size_t(r)) % tools.size();
                const auto start = Clock::now();
                if (!tools[t].second()) {
                    std::fprintf(stderr, "bench_check: %s failed\n", tools[t].first);
                    result = 2;
                }
                mbs[t] = double(mib) * 1.048576 / seconds(start);
                rate[t].push_back(mbs[t]);
            }
            ratio.push_back(mbs[0] / mbs[1]);
        }
        std::fclose(quiet);
        if (result == 0) {
            std::printf("%llu MiB on %s, %d rounds (median MB/s)\n", (unsigned long long)mib, dev.c_str(), rounds);
            for (size_t t = 0; t < tools.size(); ++t) std::printf("  %-24s %8.1f\n", tools[t].first, median(rate[t]));
            std::printf("  quellor-check / dd: %.2f (median of the rounds' ratios)\n", median(ratio));
        }
        log_watchsectors(nullptr);
        pc::setProgramPath("");
    }
    fs::remove_all(dir);
    return result;
}
