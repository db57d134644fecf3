// The drives of the virtual PC: from machine.ini in the current directory,
// or, without one, the real whole disks of the computer that are not in use.
//
// machine.ini is a key file (KEY=value lines, the first line of a key wins,
// a ';' starts a comment, other lines are ignored); paths are relative to its
// directory:
//   FLOPPYn=PATH  FLOPPYnTYPE=T  FLOPPYnFAULTS=LIST   n from 0 to 3
//   HARDn=PATH    HARDnFAULTS=LIST                     n from 0 to 7
//   DRIVEx=DIR    drive x (C to Z) of the command interpreter: a host directory
//   LPT1=PATH     the printer: a file or device that printing appends to
// drives numbered from 0 without gaps. PATH is an image file or a block device.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/disk/drive.h"
#include "pc/disk/drive_identity.h"
#include "pc/disk/real_disks.h"

namespace pc {

struct DriveSlot {
    std::unique_ptr<Drive> drive;
    Geometry geometry;       // what the BIOS reports and addresses by
    uint8_t floppyType = 0;  // BIOS floppy type; floppies only
    std::string name;        // path, for messages
    // The first failed flush, answered by every later reset: the system
    // reports a lost write-back only once, and the reset that ends a
    // drive's work must still see it.
    DiskStatus flushFailure = DiskStatus::ok;
    std::string path = {};  // the image file or device, absolute; empty when unknown
    // What the drive is (driveFacts); all empty when unknown (a drive in memory).
    DriveFacts facts = {};
    // Nothing can be written to the drive: a read-only device or an image
    // file this program may not write. Such a drive cannot be sanitized.
    bool readOnly = false;
    // What the drive's own identify data says it is (identifyDrive); none
    // for a drive not identified (an image file, memory, a machine.ini drive).
    std::optional<DriveIdentity> media = {};

    // What the drive is, for the report and the certificate (describeDrive,
    // and what a USB bridge takes away); empty when unknown.
    std::string identity() const {
        if (facts.device.empty() && facts.file.empty()) return {};
        const std::string limit = media && !media->bridgeLimit.empty() ? "; " + media->bridgeLimit : "";
        return describeDrive(facts) + limit;
    }
};

class Machine {
public:
    static constexpr int kMaxFloppies = 4;
    static constexpr int kMaxHardDrives = 8;  // 80h to 87h

    // The geometry of a floppy comes from its type (none for types without one).
    void addFloppy(std::unique_ptr<Drive> drive, uint8_t type, std::string name = {});
    // A hard drive's geometry covers exactly its sectors.
    void addHard(std::unique_ptr<Drive> drive, std::string name = {});

    int floppyCount() const { return int(floppies_.size()); }
    int hardCount() const { return int(hards_.size()); }
    // The drive with this BIOS number, null when there is none.
    DriveSlot* find(uint8_t biosDrive);
    // Closes every drive (Drive::close: flushed, then closed, each checked).
    // One line "NAME: closing failed: CALL: REASON" per drive that failed;
    // empty when every drive closed.
    std::string closeDrives();

    // The host directories of drive letters C to Z, by letter - 'C' (empty:
    // not named), and the printer's file or device (empty: the spooler).
    // Absolute paths.
    std::string hostDrives[24];
    std::string printer;

    // These are the computer's own disks (there is no machine.ini), and the
    // whole disks of the computer that are not offered, with the reason.
    bool ownDisks = false;
    std::vector<LeftOutDisk> leftOut;

private:
    std::vector<DriveSlot> floppies_, hards_;
};

// A machine from a machine.ini; null, with one message naming the file and
// the line ("PATH:LINE: ..."), when any line is wrong.
std::unique_ptr<Machine> loadMachineFile(const std::string& path, std::string& error);

// The real whole disks not in use (at most 8): those findWholeDisks() lists
// whose exclusive open succeeds.
std::unique_ptr<Machine> realMachine(const KernelTables& tables = {});

// The machine the BIOS serves, set up at the first call: machine.ini in the
// current directory, else the real disks. Only a machine.ini that is truly
// absent means the real disks. A bad machine.ini, or one that cannot be read
// (a dangling link, a directory, no permission, not an ordinary file),
// prints its message on standard error and ends the program (exit code 1).
Machine& machine();

// The machine for a caller that needs only what machine.ini says (the
// command interpreter's drives and printer): the current machine when one is
// set up, else the one machine.ini in the current directory sets up, as
// machine() does; without machine.ini an empty machine, never the real disks
// (they are not opened, and the next machine() still offers them).
Machine& configuredMachine();

// From now on a machine set up without machine.ini is empty instead of the
// computer's real disks. Every test program calls it before its tests run.
void forbidRealDisks();

// Replaces the machine; null tears it down, and the next BIOS call sets one
// up again. The old machine's drives are closed (closeDrives) and any
// failure is written on standard error, the display suspended first. The
// machine the BIOS set up is torn down so at the program's exit.
void installMachine(std::unique_ptr<Machine> m);

}  // namespace pc
