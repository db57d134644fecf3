// Throughput of whole-drive sweeps through _NEW_bios_disk, one 64-sector
// track per call, against dd with direct I/O on the same loop device in the
// same run. Needs root: it attaches a loop device over a 1 GiB image in a
// temporary directory and detaches it at the end.
//
//   bench_bios_disk [--direct-io]   (--direct-io: the loop device does direct
//                                    I/O on its image, as a real disk would)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "timing.h"
#include "support/loop_device.h"
#include "disk/int13ext.h"
#include "pc/disk/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBytes = 1ull << 30;
constexpr int kRounds = 5;

double timedShell(const std::string& command) {
    const auto t = std::chrono::steady_clock::now();
    if (std::system((command + " 2>/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds(t);
}

// One sweep over every track of drive 80h; false on a failed transfer.
double sweep(const fs::path& dir, const std::string& device, bool writing, uint8_t* track) {
    std::string error;
    const fs::path ini = dir / "machine.ini";
    std::ofstream(ini) << "HARD0=" << device << "\n";
    auto m = pc::loadMachineFile(ini.string(), error);
    if (!m) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    pc::installMachine(std::move(m));
    HD_init();
    HD_prepare_drive(0x80);
    const auto t = std::chrono::steady_clock::now();
    diskinfo_t d{0x80, 0, 0, 1, uint16_t(HD_Sectors), track};
    for (uint64_t c = 0; c < HD_Cylinders; ++c)
        for (uint32_t h = 0; h < HD_Heads; ++h) {
            d.track = c;
            d.head = h;
            if (_NEW_bios_disk(writing ? 3 : 2, &d) != 0) {
                std::fprintf(stderr, "transfer failed at %llu/%u\n", (unsigned long long)c, h);
                std::exit(1);
            }
        }
    HD_reset_drive(0x80);  // the flush a drive gets when it is done
    const double s = seconds(t);
    pc::installMachine(nullptr);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_bios_disk: needs root to attach a loop device\n");
        return 2;
    }
    const bool directIo = argc > 1 && std::strcmp(argv[1], "--direct-io") == 0;
    char pattern[] = "/tmp/dorvel-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const fs::path image = dir / "disk.img";
    {
        std::ofstream(image).close();
        std::string cmd = "fallocate -l " + std::to_string(kBytes) + " " + image.string();
        if (std::system(cmd.c_str()) != 0) fs::resize_file(image, kBytes);
    }
    auto loop = std::make_unique<LoopDevice>(image, LoopOptions{.directIo = directIo});
    const std::string device = loop->path();
    if (device.empty()) {
        std::fprintf(stderr, "losetup failed\n");
        fs::remove_all(dir);
        return 1;
    }
    std::printf("loop device %s over a 1 GiB image in %s%s\n", device.c_str(), dir.c_str(),
                directIo ? " (direct I/O on the image)" : "");

    auto* track = static_cast<uint8_t*>(std::aligned_alloc(4096, HD_SECTOR_BUFFER_SIZE));
    for (int i = 0; i < HD_SECTOR_BUFFER_SIZE; ++i) track[i] = uint8_t(i * 7 + 3);
    const std::string count32 = std::to_string(kBytes / 32768), count1m = std::to_string(kBytes >> 20);
    std::vector<double> ourWrite, ourRead, ddWrite32, ddRead32, ddWrite1m;
    // A first pass allocates the image's blocks, so that no sweep pays for it.
    timedShell("dd if=/dev/zero of=" + device + " bs=1M count=" + count1m + " oflag=direct conv=fsync");
    const auto ddW32 = [&] {
        ddWrite32.push_back(timedShell("dd if=/dev/zero of=" + device + " bs=32K count=" + count32 +
                                       " oflag=direct conv=fsync"));
    };
    const auto ddR32 = [&] {
        ddRead32.push_back(timedShell("dd if=" + device + " of=/dev/null bs=32K count=" + count32 +
                                      " iflag=direct"));
    };
    // Rounds alternate which side goes first, so that neither inherits the other's state.
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2) ddW32();
        ourWrite.push_back(sweep(dir, device, true, track));
        if (!(round % 2)) ddW32();
        if (round % 2) ddR32();
        ourRead.push_back(sweep(dir, device, false, track));
        if (!(round % 2)) ddR32();
        ddWrite1m.push_back(timedShell("dd if=/dev/zero of=" + device + " bs=1M count=" + count1m +
                                       " oflag=direct conv=fsync"));
    }
    std::free(track);
    loop.reset();  // detached before its image goes
    fs::remove_all(dir);

    const double mib = double(kBytes >> 20);
    const auto line = [&](const char* what, double s) { std::printf("  %-44s %8.1f MiB/s\n", what, mib / s); };
    std::printf("median of %d rounds:\n", kRounds);
    line("write, _NEW_bios_disk, 64 sectors per call", median(ourWrite));
    line("write, dd bs=32K oflag=direct", median(ddWrite32));
    line("write, dd bs=1M oflag=direct", median(ddWrite1m));
    line("read,  _NEW_bios_disk, 64 sectors per call", median(ourRead));
    line("read,  dd bs=32K iflag=direct", median(ddRead32));
    std::printf("ratios: write %.3f of dd 32K, %.3f of dd 1M; read %.3f of dd 32K (goal: 0.95 at 32K)\n",
                median(ddWrite32) / median(ourWrite), median(ddWrite1m) / median(ourWrite),
                median(ddRead32) / median(ourRead));
    return 0;
}
