#include "pc/disk/real_disks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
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

// The kernel name of a /dev path: symbolic links followed when they lead
// somewhere, else its last component.
std::string kernelName(const std::string& devPath) {
    std::error_code ec;
    const fs::path real = fs::canonical(devPath, ec);
    return (ec ? fs::path(devPath) : real).filename().string();
}

// Names and device numbers ("8:1") of everything in use, each with the
// reason: the medium the program runs from, the one the system booted from,
// mounted, swapped on, or backing
// a loop device.
struct InUse {
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> numbers;
};

InUse readInUse(const KernelTables& t) {
    InUse use;
    // The first reason found for a device stands: the program's own medium
    // is also mounted, and that it runs from it says more.
    struct stat program {};
    if (!t.program.empty() && ::stat(t.program.c_str(), &program) == 0)
        use.numbers.emplace(std::to_string(major(program.st_dev)) + ":" + std::to_string(minor(program.st_dev)),
                            "the program runs from it");
    if (const std::string boot = fs::path(firstLine(t.bootDisk)).filename().string(); !boot.empty())
        use.names.emplace(boot, "the system booted from it");
    std::ifstream mounts(t.mountInfo);
    for (std::string line; std::getline(mounts, line);) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE SUPEROPTIONS
        std::istringstream in(line);
        std::string id, parent, number, word;
        in >> id >> parent >> number;
        use.numbers.emplace(number, "mounted");
        while (in >> word && word != "-") {}
        std::string fstype, source;
        in >> fstype >> source;
        if (source.rfind("/dev/", 0) == 0) use.names.emplace(kernelName(source), "mounted");
    }
    std::ifstream swaps(t.swaps);
    std::string line;
    std::getline(swaps, line);  // the heading
    while (std::getline(swaps, line)) {
        std::istringstream in(line);
        std::string file;
        if (in >> file) use.names.emplace(kernelName(file), "swap");
    }
    // A loop device over a disk or partition opens it without claiming it,
    // so the exclusive open would not notice.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t.sysBlock, ec)) {
        const std::string backing = firstLine(e.path() / "loop" / "backing_file");
        if (backing.rfind("/dev/", 0) == 0)
            use.names.emplace(kernelName(backing), "behind /dev/" + e.path().filename().string());
    }
    return use;
}

bool excludedByName(const std::string& n) {
    for (const char* prefix : {"loop", "ram", "zram", "sr", "fd", "dm-", "md", "nbd"})
        if (n.rfind(prefix, 0) == 0) return true;
    return false;
}

// Why the disk of this /sys/block entry is in use, by itself or by one of
// its partitions; empty when it is not.
std::string inUse(const fs::path& entry, const InUse& use) {
    const auto busy = [&](const fs::path& dir) -> std::string {
        if (auto n = use.numbers.find(firstLine(dir / "dev")); n != use.numbers.end()) return n->second;
        if (auto n = use.names.find(dir.filename().string()); n != use.names.end()) return n->second;
        std::error_code ec;
        for (const auto& holder : fs::directory_iterator(dir / "holders", ec))
            return "held by " + holder.path().filename().string();
        return {};
    };
    if (std::string why = busy(entry); !why.empty()) return why;
    std::error_code ec;
    std::vector<fs::path> parts;
    for (const auto& sub : fs::directory_iterator(entry, ec))
        if (fs::exists(sub.path() / "partition")) parts.push_back(sub.path());
    std::sort(parts.begin(), parts.end());
    for (const fs::path& p : parts)
        if (std::string why = busy(p); !why.empty()) return why;
    return {};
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

std::string serialFromVpdPage80(const std::string& page) {
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
    const size_t length = size_t(static_cast<unsigned char>(page[2])) << 8 | static_cast<unsigned char>(page[3]);
    std::string v = page.substr(4, length);
    const size_t b = v.find_first_not_of(std::string(" \0", 2));
    if (b == std::string::npos) return {};
    const size_t e = v.find_last_not_of(std::string(" \0", 2));
    return v.substr(b, e - b + 1);
}

DriveFacts driveFacts(const std::string& path, bool device, const KernelTables& t) {
    DriveFacts f;
    if (!device) {
        f.file = oneLine(path);
        return f;
    }
    f.device = oneLine(path);
    const fs::path entry = fs::path(t.sysBlock) / kernelName(path);
    // The first of these files that lists a value, blanks around it dropped.
    auto listed = [&](std::initializer_list<const char*> files) {
        for (const char* file : files) {
            std::string v = firstLine(entry / file);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
            v.erase(0, v.find_first_not_of(" \t"));
            if (!v.empty()) return oneLine(v);
        }
        return std::string();
    };
    f.file = listed({"loop/backing_file"});
    if (!f.file.empty()) return f;
    f.model = listed({"device/model"});
    // Not every driver lists a serial number under device/: virtio lists it
    // on the disk itself, SCSI and SATA disks in their VPD page 80h.
    f.serial = listed({"device/serial", "serial"});
    if (f.serial.empty()) {
        std::ifstream in(entry / "device" / "vpd_pg80", std::ios::binary);
        const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        f.serial = oneLine(serialFromVpdPage80(page));
    }
    return f;
}

std::string describeDrive(const DriveFacts& f) {
    if (f.device.empty()) return "Image file " + f.file;
    if (!f.file.empty()) return "Block device " + f.device + " (Loop device of " + f.file + ")";
    auto orUnknown = [](const std::string& v) { return v.empty() ? std::string("unknown") : v; };
    return "Block device " + f.device + " (Model: " + orUnknown(f.model) + ", Serial: " + orUnknown(f.serial) + ")";
}

std::string loopDeviceOver(const struct stat& image, const KernelTables& t) {
    std::error_code ec;
    std::vector<std::string> loops;
    for (const auto& e : fs::directory_iterator(t.sysBlock, ec)) {
        const std::string backing = firstLine(e.path() / "loop" / "backing_file");
        struct stat st {};
        if (!backing.empty() && ::stat(backing.c_str(), &st) == 0 && st.st_dev == image.st_dev &&
            st.st_ino == image.st_ino)
            loops.push_back(e.path().filename().string());
    }
    if (loops.empty()) return {};
    std::sort(loops.begin(), loops.end());
    return (fs::path(t.dev) / loops.front()).string();
}

bool loopBackingFile(dev_t device, struct stat& backing, const KernelTables& t) {
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t.sysBlock, ec)) {
        if (firstLine(e.path() / "dev") != number) continue;
        const std::string file = firstLine(e.path() / "loop" / "backing_file");
        return !file.empty() && ::stat(file.c_str(), &backing) == 0;
    }
    return false;
}

std::string describeDrivePath(const std::string& path, bool device, const KernelTables& t) {
    return describeDrive(driveFacts(path, device, t));
}

std::vector<std::string> findWholeDisks(const KernelTables& t, std::vector<LeftOutDisk>* leftOut) {
    const InUse use = readInUse(t);
    std::vector<std::string> names;
    std::vector<LeftOutDisk> busy;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t.sysBlock, ec)) {
        const fs::path entry = e.path();
        const std::string name = entry.filename().string();
        if (excludedByName(name)) continue;
        if (!fs::exists(entry / "device")) continue;                 // virtual, no hardware
        if (firstLine(entry / "device" / "type") == "5") continue;   // optical (SCSI type 5)
        if (const std::string size = firstLine(entry / "size"); size == "0" || size.empty()) continue;
        if (std::string why = inUse(entry, use); !why.empty()) {
            busy.push_back({(fs::path(t.dev) / name).string(), "in use (" + why + ")"});
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back((fs::path(t.dev) / n).string());
    if (leftOut) {
        std::sort(busy.begin(), busy.end(), [](const LeftOutDisk& a, const LeftOutDisk& b) { return a.path < b.path; });
        *leftOut = std::move(busy);
    }
    return paths;
}

std::string leftOutLine(const std::vector<LeftOutDisk>& disks, size_t width) {
    if (disks.empty()) return {};
    // Disks of one reason go together, in the order of the first of each,
    // so that the reason is told once: a plain user's every disk is
    // "permission denied (run as root)".
    struct Group {
        std::string reason;
        std::vector<std::string> paths;
    };
    std::vector<Group> groups;
    for (const LeftOutDisk& d : disks) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.reason == d.reason; });
        if (g == groups.end()) g = groups.insert(groups.end(), Group{d.reason, {}});
        g->paths.push_back(d.path);
    }
    // A group in full ("/dev/sda, /dev/sdb REASON"), or with its first disk
    // named and the others counted ("/dev/sda and 3 more REASON").
    const auto text = [](const Group& g, bool full) {
        std::string t = g.paths[0];
        if (full)
            for (size_t i = 1; i < g.paths.size(); ++i) t += ", " + g.paths[i];
        else if (g.paths.size() > 1)
            t += " and " + std::to_string(g.paths.size() - 1) + " more";
        return t + " " + g.reason;
    };
    const std::string head = std::to_string(disks.size()) + (disks.size() == 1 ? " disk" : " disks") + " left out: ";
    for (const bool full : {true, false}) {
        std::string line = head;
        for (size_t i = 0; i < groups.size(); ++i) line += (i ? ", " : "") + text(groups[i], full);
        if (line.size() <= width) return line;
    }
    // Still too long: the groups that fit, and a count of the disks of the
    // rest (the first group always, with the count only where it fits).
    std::string line = head;
    size_t shown = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::string item = (i ? ", " : "") + text(groups[i], false);
        const size_t rest = disks.size() - shown - groups[i].paths.size();
        const std::string more = rest ? ", and " + std::to_string(rest) + " more" : "";
        if (line.size() + item.size() + more.size() > width) {
            if (i == 0) return line + item;
            return line + ", and " + std::to_string(disks.size() - shown) + " more";
        }
        line += item;
        shown += groups[i].paths.size();
    }
    return line;
}

}  // namespace pc
