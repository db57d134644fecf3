// The machine and its current instance; the machine.ini reader is in
// machine_ini.cpp.
#include "pc/disk/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/console/display.h"
#include "pc/disk/drive_posix.h"

namespace pc {

// ---- Machine ------------------------------------------------------------

void Machine::addFloppy(std::unique_ptr<Drive> drive, uint8_t type, std::string name) {
    // A type without a known geometry is still added, with a default Geometry.
    DriveSlot s{std::move(drive), floppyGeometry(type).value_or(Geometry{}), type, std::move(name)};
    floppies_.push_back(std::move(s));
}

void Machine::addHard(std::unique_ptr<Drive> drive, std::string name) {
    // The sector count has to be read before the drive is moved into its slot on the next line.
    const Geometry g = hardDiskGeometry(drive->sectorCount());
    hards_.push_back(DriveSlot{std::move(drive), g, 0, std::move(name)});
}

std::string Machine::closeDrives() {
    std::string errors;
    for (auto* list : {&floppies_, &hards_})
        for (DriveSlot& s : *list) {
            // Slots without a drive are passed over, and a failed close does not stop the loop:
            // the remaining drives are closed too and each failure adds a line.
            if (!s.drive || s.drive->close() == DiskStatus::ok) continue;
            const DriveError e = s.drive->lastError();
            errors += (s.path.empty() ? s.name : s.path) + ": closing failed: " + e.operation +
                      ": " + std::strerror(e.err) + "\n";
        }
    return errors;
}

DriveSlot* Machine::find(uint8_t biosDrive) {
    // Bit 7 chooses the hard disks and the low seven bits are the index: 0x81 is the second hard
    // disk, 0x00 the first floppy.
    auto& list = biosDrive & 0x80 ? hards_ : floppies_;
    const size_t i = biosDrive & 0x7F;
    return i < list.size() ? &list[i] : nullptr;
}

// ---- The real disks ------------------------------------------------------

namespace {

// Why a whole disk could not be opened, in a few words for the drive list.
std::string openFailure(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return ::geteuid() == 0 ? "permission denied" : "permission denied (run as root)";
    case EBUSY:
        return "in use (held by another program)";
    case ENOMEDIUM:
        return "no medium";
    default:
        std::string why = std::strerror(err);
        if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
        return why;
    }
}

}  // namespace

std::unique_ptr<Machine> realMachine(const KernelTables& tables) {
    auto m = std::make_unique<Machine>();
    m->ownDisks = true;
    std::vector<LeftOutDisk> leftOut;
    for (const std::string& path : findWholeDisks(tables, &leftOut)) {
        // Goes on instead of stopping, so that every further disk is listed as left out. The 8 in
        // the text is written by hand and must follow kMaxHardDrives.
        if (m->hardCount() == Machine::kMaxHardDrives) {
            leftOut.push_back({path, "not offered (8 disks at most)"});
            continue;
        }
        std::string why;
        int err = 0;
        if (auto drive = openBlockDevice(path, why, &err)) {
            // Read now because the drive is moved away on the next line.
            const bool readOnly = drive->readOnly();
            m->addHard(std::move(drive), path);
            // Finds the slot just added: with one hard disk the number is 0x80 + 1 - 1 = 0x80.
            DriveSlot* s = m->find(uint8_t(0x80 + m->hardCount() - 1));
            s->path = path;
            s->facts = driveFacts(path, true, tables);
            s->readOnly = readOnly;
            if (const int handle = s->drive->commandHandle(); handle >= 0)
                s->media = identifyDrive(handle, path, tables);
        } else {
            // The error number gives the short text; where it is 0, the explanation from
            // openBlockDevice() is used.
            leftOut.push_back({path, err ? openFailure(err) : why});
        }
    }
    std::sort(leftOut.begin(), leftOut.end(),
              [](const LeftOutDisk& a, const LeftOutDisk& b) { return a.path < b.path; });
    m->leftOut = std::move(leftOut);
    return m;
}

// ---- The current machine ---------------------------------------------------

namespace {

std::unique_ptr<Machine>& current() {
    static std::unique_ptr<Machine> m;
    return m;
}

}  // namespace

namespace {
bool realDisksForbidden = false;
}  // namespace

void forbidRealDisks() { realDisksForbidden = true; }

namespace {

// Only a machine.ini that is truly absent means the real disks: one that is
// there in any form (a dangling link, a directory, unreadable) is read, and
// its error stops the program.
bool noMachineFile() {
    struct stat st {};
    return ::lstat("machine.ini", &st) != 0 && errno == ENOENT;
}

}  // namespace

Machine& machine() {
    std::unique_ptr<Machine>& m = current();
    if (m) return *m;
    static bool tornDownAtExit = false;
    // Registered after current() has created its static pointer, so at exit this handler runs
    // before that pointer is destroyed and close errors can still be printed. The flag keeps it to
    // one registration if a machine is built again later.
    if (!tornDownAtExit) std::atexit([] { installMachine(nullptr); });
    tornDownAtExit = true;
    if (!noMachineFile()) {
        std::string error;
        m = loadMachineFile("machine.ini", error);
        if (!m) {
            display().suspend();
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
    } else {
        m = realDisksForbidden ? std::make_unique<Machine>() : realMachine();
    }
    return *m;
}

Machine& configuredMachine() {
    static Machine none;
    // Without a current machine or a machine.ini this returns an empty machine, so asking here
    // never opens the real disks.
    return current() || !noMachineFile() ? machine() : none;
}

void installMachine(std::unique_ptr<Machine> m) {
    std::unique_ptr<Machine>& old = current();
    if (old) {
        // The old drives are closed before the new machine takes over, since destroying them would
        // leave no chance to report errors. A null machine just tears down the current one.
        const std::string errors = old->closeDrives();
        if (!errors.empty()) {
            display().suspend();
            std::fputs(errors.c_str(), stderr);
        }
    }
    old = std::move(m);
}

}  // namespace pc
