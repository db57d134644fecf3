#include "support/loop_device.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "pc/dos/command.h"

std::string runCaptured(const std::vector<std::string>& args, int& status) {
    std::string out;
    status = pc::runProgram(args, {}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

LoopDevice::LoopDevice(const std::filesystem::path& image, LoopOptions options) {
    std::vector<std::string> args = {"losetup", "-f", "--show", "--sector-size",
                                     std::to_string(options.sectorSize)};
    if (options.directIo) args.push_back("--direct-io=on");
    if (options.readOnly) args.push_back("--read-only");
    if (options.sizeLimit) {
        args.push_back("--sizelimit");
        args.push_back(std::to_string(options.sizeLimit));
    }
    args.push_back(image.string());
    int status = 0;
    const std::string out = runCaptured(args, status);
    if (status == 0 && out.rfind("/dev/loop", 0) == 0) path_ = out;
    else why_ = out.empty() ? "losetup could not be run" : out;
}

LoopDevice::~LoopDevice() {
    if (path_.empty()) return;
    int status = 0;
    runCaptured({"losetup", "-d", path_}, status);
    // The kernel lets the device go only once nothing holds it any more (a
    // probe of the new device may still have it open): the test that follows
    // must find the image free, so wait, bounded, until the device lists no
    // backing file.
    const std::filesystem::path backing =
        "/sys/block/" + std::filesystem::path(path_).filename().string() + "/loop/backing_file";
    for (int tries = 0; tries < 200; ++tries) {
        std::error_code ec;
        if (!std::filesystem::exists(backing, ec)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
