// Loop devices for the tests and the benchmarks: attached over an image file
// with `losetup -f --show`, detached when they go. Root only. Needs nothing
// of GoogleTest, so that the benchmarks use it too.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct LoopOptions {
    int sectorSize = 512;   // the loop device's logical sector size
    bool directIo = false;  // the loop device does direct I/O on its image, as a real disk would
    bool readOnly = false;  // a read-only device (losetup -r)
    uint64_t sizeLimit = 0; // bytes of the image the device offers (0: all)
};

class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image, LoopOptions options = {});
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // The device, empty when attaching failed.
    const std::string& path() const { return path_; }
    // Then what losetup said.
    const std::string& why() const { return why_; }

private:
    std::string path_, why_;
};

// Runs the program args[0] (searched in PATH) with args as its argument
// vector, no shell in between, and returns what it wrote on its standard
// output and error, trailing blanks and newlines dropped. `status` is its
// exit status as pc::runProgram gives it (-1: it could not be started).
std::string runCaptured(const std::vector<std::string>& args, int& status);
