#include "disk/drive_label.h"

#include <algorithm>
#include <cstring>

#include "disk/int13ext.h"
#include "disk/int13ext_media.h"

namespace {

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "MODEL<sep>LABELSERIAL" in n columns: the model cut (marked "~") to what
// the serial number leaves, left out when nothing of it fits; "" when the
// serial number alone does not fit.
std::string modelAndSerial(const std::string& model, const char* sep, const char* label,
                           const std::string& serial, int n) {
    const std::string tail = label + serial;
    if (int(tail.size()) > n) return {};
    const int rest = n - int(std::strlen(sep) + tail.size());
    if (model.empty() || rest <= 1) return tail;
    if (int(model.size()) <= rest) return model + sep + tail;
    std::string cut = model.substr(0, size_t(rest - 1));
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut.empty() ? tail : cut + "~" + sep + tail;
}

// A list of items ("A, B, C") in n columns: the items that fit, then ", ..."
// for those left out; cut at n only when not even the first one fits.
std::string cutBetweenItems(const std::string& s, int n) {
    if (int(s.size()) <= n) return s;
    const std::string more = ", ...";
    if (n > int(more.size())) {
        const size_t comma = s.rfind(", ", size_t(n) - more.size());
        if (comma != std::string::npos && comma > 0) return s.substr(0, comma) + more;
    }
    return s.substr(0, size_t(std::max(n, 0)));
}

}  // namespace

std::string cutMiddle(const std::string& s, int n) {
    if (n <= 0) return {};
    if (int(s.size()) <= n) return s;
    if (n <= 3) return s.substr(0, size_t(n));
    const size_t head = size_t(n - 3) / 2, tail = size_t(n - 3) - head;
    return s.substr(0, head) + "..." + s.substr(s.size() - tail);
}

std::string driveRowIdentity(int16_t drv, int room) {
    const HD_drive_facts w = HD_GetDriveFacts(drv);
    if (room <= 0) return {};
    if (!w.file.empty()) return cutMiddle(fileName(w.file), room);
    if (!w.serial.empty()) return modelAndSerial(w.model, ", ", "S/N ", w.serial, room);
    if (!w.model.empty())
        return int(w.model.size()) <= room ? w.model : w.model.substr(0, size_t(room - 1)) + "~";
    return cutMiddle(w.device, room);
}

std::vector<std::string> driveDetailLines(int16_t drv, int width) {
    const HD_drive_facts w = HD_GetDriveFacts(drv);
    std::vector<std::string> lines;
    if (!w.file.empty()) {
        const std::string what = w.device.empty() ? "Image file " : "Loop device " + w.device + " of ";
        lines.push_back(what + cutMiddle(fileName(w.file), width - int(what.size())));
        lines.push_back(cutMiddle("in " + directoryOf(w.file), width));
    } else if (!w.device.empty()) {
        const std::string model = "Model: " + (w.model.empty() ? std::string("unknown") : w.model);
        lines.push_back(modelAndSerial(model, "  ", "Serial: ", w.serial.empty() ? "unknown" : w.serial, width));
        // A drive's own identify data, where it was read, follows its path:
        // what it is, the sectors it hides, the firmware methods it takes.
        const std::string summary = HD_drive_summary(drv);
        if (summary.empty()) lines.push_back(cutMiddle("Block device " + w.device, width));
        else lines.push_back(cutBetweenItems(w.device + " " + summary, width));
    }
    for (std::string& line : lines) line.resize(std::min(line.size(), size_t(std::max(width, 0))));
    return lines;
}
