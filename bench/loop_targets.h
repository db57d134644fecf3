// The drives of the benchmarks that run the engine: image files in a
// temporary directory (support/tempdir.h), loop devices over them (attached with `losetup -f
// --show`, detached when they go, also when a run fails), the virtual PC's
// machine of exactly those devices, and the engine set for a verified pass
// that nobody watches. Root only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/loop_device.h"

// An image file of `mib` MiB (fallocate); false, with a message, when it
// cannot be made.
bool makeImage(const std::filesystem::path& image, int mib);

// Loop devices attached in turn, each over an image already made.
class LoopTargets {
public:
    // False, with losetup's reason, when the device cannot be attached.
    bool attach(const std::filesystem::path& image, LoopOptions options = {});
    // The devices, in the order attached.
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::vector<std::unique_ptr<LoopDevice>> loops_;
    std::vector<std::string> paths_;
};

// Installs the machine of machine.ini in the current directory, written
// here: hard drive 80h + i is devices[i]. True only when the virtual PC has
// exactly these drives, each of `sectors` sectors, so that nothing else can
// ever be wiped.
bool installLoopMachine(const std::vector<std::string>& devices, uint64_t sectors);

// An empty machine: the devices are let go (the peers need them), and
// nothing falls back to the computer's own disks.
void releaseLoopMachine();

// The engine's options for a verified pass front to back, without a report,
// never asking or pausing, and no abort pending.
void setUnattendedVerifiedRun();

// Writes back what earlier runs left dirty on the device, so that no run
// pays for another.
void settle(const std::string& device);

// The engine's sector buffers, aligned so that every track can go straight
// to the device, for as long as this lives.
class EngineBuffers {
public:
    EngineBuffers();
    ~EngineBuffers();
    EngineBuffers(const EngineBuffers&) = delete;
    EngineBuffers& operator=(const EngineBuffers&) = delete;
};
