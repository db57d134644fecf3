// A loop device for the benchmarks: attached over an image file with
// `losetup -f --show`, detached when it goes. Needs root.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class LoopDevice {
public:
    // directIo: the loop device does direct I/O on its image, as a real disk would.
    LoopDevice(const std::filesystem::path& image, bool directIo) {
        const std::string cmd = std::string("losetup -f --show ") +
                                (directIo ? "--direct-io=on '" : "'") + image.string() + "'";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char line[256] = "";
            if (fgets(line, sizeof line, p)) path_ = line;
            pclose(p);
        }
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
        if (path_.rfind("/dev/loop", 0) != 0) path_.clear();
    }
    ~LoopDevice() {
        if (!path_.empty()) std::system(("losetup -d " + path_).c_str());
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // Empty when attaching failed.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
