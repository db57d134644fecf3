// The layers of src/ as docs/architecture.md draws them: a folder includes
// only from itself and the folders below it, and from the virtual PC only
// the headers the product is given; inside the virtual PC the wings are
// layered the same way. An include that breaks the rule is named with its
// file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The height of each folder: an include may only go to a lower one (or the
// folder itself). Folders of one height never include each other.
const std::map<std::string, int> kHeight = {
    {"pc", 0},      {"ui", 1},     {"disk", 2},   {"methods", 3}, {"viewers", 3},
    {"log", 4},     {"engine", 5}, {"app", 6},    {"install", 6}, {"check", 6},
    {"depot", 7},
};

// The wings of src/pc/ by the same rule; "pc" stands for the headers lying
// in src/pc/ itself, which every wing may include.
const std::map<std::string, int> kPcHeight = {
    {"pc", 0}, {"console", 1}, {"files", 1}, {"disk", 2}, {"dos", 3},
};

// The wing of a path under src/pc/ ("pc/disk/drive.h" is "disk",
// "pc/registers.h" is "pc").
std::string pcWing(const std::string& path) {
    const std::string rest = path.substr(path.find('/') + 1);
    const auto slash = rest.find('/');
    return slash == std::string::npos ? "pc" : rest.substr(0, slash);
}

// The headers of src/pc/ the product may include; any folder may include
// these (docs/architecture.md says who does).
const std::set<std::string> kProductPcHeaders = {
    "pc/console/conio.h",   "pc/console/screen.h",      "pc/console/bios_video.h",
    "pc/console/terminal.h", "pc/console/cp437.h",      "pc/registers.h",
    "pc/console/worker.h",
    "pc/disk/bios_disk.h",  "pc/disk/sector_address.h", "pc/disk/machine.h",
    "pc/disk/firmware_names.h", "pc/dos/dos.h",         "pc/dos/command.h",
};
// The checker program reads the drives itself, read only, through the drive
// backends.
const std::set<std::string> kCheckerPcHeaders = {"pc/disk/drive.h", "pc/disk/drive_posix.h",
                                                  "pc/disk/real_disks.h"};

}  // namespace

TEST(Layers, NoIncludeRunsUpwardsAndTheProductUsesOnlyItsPcHeaders) {
    const char* source = std::getenv("DORVEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "DORVEL_SOURCE_DIR must name the source tree (ctest sets it)";
    const fs::path src = fs::path(source) / "src";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string relative = fs::relative(entry.path(), src).generic_string();
        const std::string folder = relative.substr(0, relative.find('/'));
        if (folder == relative) continue;  // nothing lies directly in src/
        ASSERT_TRUE(kHeight.count(folder)) << "src/" << folder << " has no place among the layers";
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (line.rfind("#include \"", 0) != 0) continue;
            const std::string header = line.substr(10, line.find('"', 10) - 10);
            const std::string to = header.substr(0, header.find('/'));
            const std::string where = "src/" + relative + ":" + std::to_string(n) + " includes " + header;
            if (to == header) continue;
            if (folder == "pc" && to == "pc") {
                const std::string from = pcWing(relative), into = pcWing(header);
                ASSERT_TRUE(kPcHeight.count(from)) << "src/pc/" << from << " has no place among the wings";
                ASSERT_TRUE(kPcHeight.count(into)) << where;
                if (from != into) {
                    EXPECT_LT(kPcHeight.at(into), kPcHeight.at(from)) << where << ": an arrow that runs up";
                }
                continue;
            }
            if (to == folder) continue;
            ASSERT_TRUE(kHeight.count(to)) << where;
            EXPECT_LT(kHeight.at(to), kHeight.at(folder)) << where << ": an arrow that runs up";
            if (to == "pc") {
                EXPECT_TRUE(kProductPcHeaders.count(header) || (folder == "check" && kCheckerPcHeaders.count(header)))
                    << where << ": not a header the product may include (docs/architecture.md)";
            }
        }
    }
    EXPECT_GT(files, 50) << "the source tree was not found where DORVEL_SOURCE_DIR says";
}
