// FORMAT X: [/S]: a new FAT12 file system on a floppy drive of the machine,
// laid down by mkfs.fat with the standard layout of the drive's BIOS type.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pc/dos/command_dos.h"
#include "pc/disk/machine.h"

namespace pc::dos {

namespace {

// The DOS layout of each floppy size.
struct FloppyLayout {
    uint8_t type;
    const char* size;  // as FORMAT names it
    int sectorsPerCluster, rootEntries;
    const char* media;
};

constexpr FloppyLayout kLayouts[] = {
    {1, "360K", 2, 112, "0xFD"},  {2, "1.2M", 1, 224, "0xF9"}, {3, "720K", 2, 112, "0xF9"},
    {4, "1.44M", 1, 224, "0xF0"}, {6, "2.88M", 2, 240, "0xF0"},
};

// mkfs.fat lives in a system directory that a user's PATH often lacks.
int runMkfs(std::vector<std::string> args, std::string& output) {
    for (const char* program : {"mkfs.fat", "/usr/sbin/mkfs.fat", "/sbin/mkfs.fat"}) {
        args[0] = program;
        output.clear();
        const int status = runTool(args, output);
        if (status >= 0 || errno != ENOENT) return status;
    }
    return -1;
}

// The file system is made by mkfs.fat in an image file of its own and then
// written through the machine's drive: a floppy device the machine holds
// exclusively stays its own, and the write's failures are the drive's.
// False after the messages.
bool writeFileSystem(DriveSlot& slot, const FloppyLayout& layout) {
    const Geometry& g = slot.geometry;
    TempDirectory temp;
    if (temp.path().empty()) {
        say("Insufficient disk space");
        return false;
    }
    const std::string image = temp.path() + "/floppy.img";
    std::string output;
    const int status = runMkfs({"", "-C", "-F", "12", "-f", "2", "-S", "512", "-h", "0",
                                "-g", std::to_string(g.heads) + "/" + std::to_string(g.sectors),
                                "-s", std::to_string(layout.sectorsPerCluster),
                                "-r", std::to_string(layout.rootEntries), "-M", layout.media, image,
                                std::to_string(g.totalSectors() / 2)},
                               output);
    if (status != 0) {
        sayOutput(status < 0 ? "mkfs.fat cannot be run" : output);
        return false;
    }
    std::ifstream in(image, std::ios::binary);
    std::vector<char> bytes(size_t(g.totalSectors()) * kSectorSize);
    if (!in.read(bytes.data(), std::streamsize(bytes.size()))) {
        say("The new file system cannot be read back from " + image);
        return false;
    }
    if (slot.drive->sectorCount() < g.totalSectors()) {
        say("Invalid media or Track 0 bad - disk unusable");
        return false;
    }
    for (uint64_t block = 0; block < g.totalSectors(); block += g.sectors) {
        uint32_t done = 0;
        const DiskStatus s = slot.drive->write(block, g.sectors, bytes.data() + block * kSectorSize, done);
        if (s != DiskStatus::ok) {
            char text[80];
            std::snprintf(text, sizeof text, "Write fault error writing drive at sector %llu (status %02Xh)",
                          static_cast<unsigned long long>(block + done), unsigned(byte(s)));
            say(text);
            return false;
        }
    }
    if (const DiskStatus s = slot.drive->flush(); s != DiskStatus::ok) {
        char text[80];
        std::snprintf(text, sizeof text, "Write fault error writing drive (status %02Xh)", unsigned(byte(s)));
        say(text);
        return false;
    }
    return true;
}

}  // namespace

int formatCommand(const std::vector<std::string>& args) {
    std::string drive;
    bool system = false;
    for (const std::string& a : args) {
        if (isSwitch(a)) {
            if (upper(a) != "/S") {
                say("Invalid switch - " + a);
                return 1;
            }
            system = true;
        } else if (drive.empty()) {
            drive = a;
        } else {
            say("Too many parameters - " + a);
            return 1;
        }
    }
    if (drive.empty()) {
        say("Required parameter missing");
        return 1;
    }
    const char letter = char(drive[0] & ~0x20);
    const bool driveWord = drive.size() == 2 && drive[1] == ':';
    DriveSlot* slot = driveWord && (letter == 'A' || letter == 'B') ? configuredMachine().find(uint8_t(letter - 'A')) : nullptr;
    if (!slot || slot->path.empty()) {
        say("Invalid drive specification");
        say("Only the floppy drives of this PC can be formatted.");
        return 1;
    }
    const FloppyLayout* layout = nullptr;
    for (const FloppyLayout& l : kLayouts)
        if (l.type == slot->floppyType) layout = &l;
    if (!layout) {
        say("Parameters not supported by drive");
        return 1;
    }

    say(std::string("Formatting ") + layout->size);
    std::fflush(stdout);
    const Geometry& g = slot->geometry;
    if (!writeFileSystem(*slot, *layout)) {
        say("Format terminated.");
        return 1;
    }
    say("Format complete.");
    if (system) say("System files cannot be copied in this PC: the disk is not bootable.");
    say(std::to_string(static_cast<unsigned long long>(g.totalSectors() * 512)) + " bytes total disk space");
    return 0;
}

}  // namespace pc::dos
