/*
 * Turns image files into loop devices, and those into the drives the engine works on. An image
 * must exist before attach, and the paths that attach collects are what installLoopMachine writes
 * to machine.ini and loads. The run options and both sector buffers are globals shared with the
 * engine.
 */
#include "loop_targets.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "methods/wtools.h"
#include "pc/disk/machine.h"
#include "pc/dos/command.h"

namespace fs = std::filesystem;

bool makeImage(const fs::path& image, int mib) {
    if (pc::runCommand({"fallocate", "-l", std::to_string(mib) + "M", image.string()}) == 0) return true;
    std::fprintf(stderr, "cannot create %s\n", image.c_str());
    return false;
}

bool LoopTargets::attach(const fs::path& image, LoopOptions options) {
    auto loop = std::make_unique<LoopDevice>(image, options);
    if (loop->path().empty()) {
        std::fprintf(stderr, "cannot attach a loop device over %s (root needed): %s\n", image.c_str(),
                     loop->why().c_str());
        return false;
    }
    // Reached only with a path in hand, so both vectors stay the same length and order.
    paths_.push_back(loop->path());
    loops_.push_back(std::move(loop));
    return true;
}

bool installLoopMachine(const std::vector<std::string>& devices, uint64_t sectors) {
    {
        // The inner block closes the stream, so the whole text is in the file before
        // loadMachineFile reads it.
        std::ofstream ini("machine.ini");
        for (size_t i = 0; i < devices.size(); ++i) ini << "HARD" << i << "=" << devices[i] << "\n";
    }
    std::string error;
    auto m = pc::loadMachineFile("machine.ini", error);
    if (!m) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    pc::installMachine(std::move(m));
    HD_init();
    // A mismatch returns false with the new machine still installed; releaseLoopMachine replaces
    // it.
    if (HD_hard_no != int(devices.size())) return false;
    for (size_t i = 0; i < devices.size(); ++i)
        if (HD_info[i].total_sectors != sectors) return false;
    return true;
}

void releaseLoopMachine() { pc::installMachine(std::make_unique<pc::Machine>()); }

void setUnattendedVerifiedRun() {
    HD_fVerify = 1;
    HD_fDirection = 0;
    HD_fLastZeroPass = 0;
    HD_fLogging = 0;
    HD_fDODLog = 0;
    HD_fAllowInterrupt = 1;
    HD_fNoUserIntervention = 1;
    HD_fAutoPause = 0;
    fAbortSanitizing = 0;
}

void settle(const std::string& device) {
    ::sync();
    pc::runCommand({"blockdev", "--flushbufs", device});
}

// Two of these must not overlap, since the second would overwrite the first one's global pointers.
EngineBuffers::EngineBuffers() {
    HD_sector_data = static_cast<uint8_t*>(std::aligned_alloc(4096, HD_SECTOR_BUFFER_SIZE));
    HD_verify_data = static_cast<uint8_t*>(std::aligned_alloc(4096, HD_SECTOR_BUFFER_SIZE));
}

EngineBuffers::~EngineBuffers() {
    std::free(HD_sector_data);
    std::free(HD_verify_data);
    HD_sector_data = HD_verify_data = nullptr;
}
