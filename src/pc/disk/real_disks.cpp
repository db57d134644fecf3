#include "pc/disk/real_disks.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

namespace pc {

namespace fs = std::filesystem;

namespace {

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool nonEmptyDir(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec) && !fs::is_empty(dir, ec);
}

// The kernel name of a /dev path: symbolic links followed when they lead
// somewhere, else its last component.
std::string kernelName(const std::string& devPath) {
    std::error_code ec;
    const fs::path real = fs::canonical(devPath, ec);
    return (ec ? fs::path(devPath) : real).filename().string();
}

// Names and device numbers ("8:1") of everything mounted, swapped on or
// backing a loop device.
struct InUse {
    std::set<std::string> names;
    std::set<std::string> numbers;
};

InUse readInUse(const KernelTables& t) {
    InUse use;
    std::ifstream mounts(t.mountInfo);
    for (std::string line; std::getline(mounts, line);) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE SUPEROPTIONS
        std::istringstream in(line);
        std::string id, parent, number, word;
        in >> id >> parent >> number;
        use.numbers.insert(number);
        while (in >> word && word != "-") {}
        std::string fstype, source;
        in >> fstype >> source;
        if (source.rfind("/dev/", 0) == 0) use.names.insert(kernelName(source));
    }
    std::ifstream swaps(t.swaps);
    std::string line;
    std::getline(swaps, line);  // the heading
    while (std::getline(swaps, line)) {
        std::istringstream in(line);
        std::string file;
        if (in >> file) use.names.insert(kernelName(file));
    }
    // A loop device over a disk or partition opens it without claiming it,
    // so the exclusive open would not notice.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t.sysBlock, ec)) {
        const std::string backing = firstLine(e.path() / "loop" / "backing_file");
        if (backing.rfind("/dev/", 0) == 0) use.names.insert(kernelName(backing));
    }
    return use;
}

bool excludedByName(const std::string& n) {
    for (const char* prefix : {"loop", "ram", "zram", "sr", "fd", "dm-", "md", "nbd"})
        if (n.rfind(prefix, 0) == 0) return true;
    return false;
}

bool inUse(const fs::path& entry, const InUse& use) {
    const auto busy = [&](const fs::path& dir) {
        return use.names.count(dir.filename().string()) || use.numbers.count(firstLine(dir / "dev")) ||
               nonEmptyDir(dir / "holders");
    };
    if (busy(entry)) return true;
    std::error_code ec;
    for (const auto& sub : fs::directory_iterator(entry, ec))
        if (fs::exists(sub.path() / "partition") && busy(sub.path())) return true;
    return false;
}

}  // namespace

namespace {

// Text for one line of the report: a control character (a newline in a file
// name, an escape sequence in a model) would start a line of its own or act
// on a terminal showing the report, so it shows as '?'.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

}  // namespace

std::string describeDrivePath(const std::string& path, bool device, const KernelTables& t) {
    if (!device) return oneLine("Image file " + path);
    const fs::path entry = fs::path(t.sysBlock) / kernelName(path);
    // The first of these files that lists a value, blanks around it dropped.
    auto listed = [&](std::initializer_list<const char*> files) {
        for (const char* file : files) {
            std::string v = firstLine(entry / file);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
            v.erase(0, v.find_first_not_of(" \t"));
            if (!v.empty()) return v;
        }
        return std::string();
    };
    const std::string backing = listed({"loop/backing_file"});
    if (!backing.empty()) return oneLine("Block device " + path + " (Loop device of " + backing + ")");
    auto orUnknown = [](const std::string& v) { return v.empty() ? std::string("unknown") : v; };
    // Not every driver lists a serial number under device/: virtio lists it
    // on the disk itself, and SCSI disks without one have their WWID.
    return oneLine("Block device " + path + " (Model: " + orUnknown(listed({"device/model"})) +
                   ", Serial: " +
                   orUnknown(listed({"device/serial", "serial", "device/wwid", "wwid"})) + ")");
}

std::vector<std::string> findWholeDisks(const KernelTables& t) {
    const InUse use = readInUse(t);
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t.sysBlock, ec)) {
        const fs::path entry = e.path();
        const std::string name = entry.filename().string();
        if (excludedByName(name)) continue;
        if (!fs::exists(entry / "device")) continue;                 // virtual, no hardware
        if (firstLine(entry / "device" / "type") == "5") continue;   // optical (SCSI type 5)
        if (const std::string size = firstLine(entry / "size"); size == "0" || size.empty()) continue;
        if (inUse(entry, use)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back((fs::path(t.dev) / n).string());
    return paths;
}

}  // namespace pc
