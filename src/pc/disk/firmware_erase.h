// The drive's own sanitize commands: NVMe Format NVM with a secure erase and
// NVMe Sanitize, ATA SANITIZE DEVICE and SECURITY ERASE UNIT, SCSI SANITIZE,
// and the discard of a whole block device. Which of them a drive has, why a
// drive cannot take one, and running one to its end with the drive's status
// followed. Also the removal of a Host Protected Area for this power cycle.
#pragma once

#include <cstdint>
#include <string>

#include "pc/disk/drive_identity.h"
#include "pc/disk/firmware_names.h"

namespace pc {

// Why nothing may be written to the drive at all: a sanitize it has not
// finished. Empty when it may be written.
std::string driveWriteRefusal(const DriveIdentity& id);
// Why the drive cannot take the command, as the operator reads it (the
// final warning, the report); empty when it can.
std::string firmwareRefusal(const DriveIdentity& id, FirmwareCommand c);
// What the command reaches beyond the drive's own namespace, as the final
// warning and the report say it: an NVMe format the controller applies to
// every namespace (FNA), an NVMe sanitize (always the whole controller);
// empty when it reaches only the drive.
std::string firmwareScope(const DriveIdentity& id, FirmwareCommand c);
// The names of the commands the drive takes, blank-separated; empty when none.
std::string supportedFirmwareCommands(const DriveIdentity& id);
// The same in few words, by family: "ATA sanitize (block, crypto,
// overwrite), secure erase (normal, enhanced), discard"; "none" when none.
std::string firmwareSupportInBrief(const DriveIdentity& id);

// What the drive tells of a running command at one look.
struct FirmwareProgress {
    int progress = -1;             // the drive's progress of 65536; -1 where it reports none
    uint32_t estimateSeconds = 0;  // the drive's own estimate of the whole command; 0 when it gives none
    // Set while the progress has stood still for longer than the drive's
    // estimate (or 30 minutes without one): how long, in words.
    std::string stalled;
};

// The caller's side of a running command: the engine shows progress and
// elapsed time, a test does not wait.
class FirmwareWatch {
public:
    virtual ~FirmwareWatch() = default;
    // Called at once after every look at the drive (the first look comes
    // right after the command is sent), and about once a second while the
    // next look is awaited. False: the operator stops watching (the drive
    // goes on).
    virtual bool show(const FirmwareProgress& p) = 0;
    // Waits `ms` before the next look or show; a test's watch only moves
    // its clock on.
    virtual void pause(uint32_t ms);
    // A monotonic clock in milliseconds, which measures a standstill.
    virtual uint64_t nowMs();
};

struct FirmwareOutcome {
    bool completed = false;    // the drive reports the command completed without error
    std::string status;        // how it ended, in the drive's words, for the report
    bool readsZeroes = false;  // the drive promises zeroes in every sector after it
    // What was left on the drive that the operator must know (a temporary
    // password that could not be cleared), without the password itself.
    std::string warning;
    // That password, when the drive may keep it: the one way to unlock the
    // drive. A secret: never part of the warning, the report or the screen.
    std::string keptPassword;
    // Progress that stood still for longer than the drive's estimate (or
    // 30 minutes without one) while it was watched, in words; empty when
    // it never did.
    std::string stalled;
};

// Runs the command on the drive `fd` is open on; `id` is what
// identifyDrive() found (refreshed at the end). Refuses, without sending
// anything that writes, what firmwareRefusal() refuses.
FirmwareOutcome runFirmwareCommand(int fd, DriveIdentity& id, FirmwareCommand c, FirmwareWatch& watch);

// Removes a Host Protected Area for this power cycle: SET MAX ADDRESS to the
// native max, volatile, then the identify data re-read. True when the drive
// now addresses its native max; `error` says why not.
bool removeHostProtectedArea(int fd, DriveIdentity& id, std::string& error);

}  // namespace pc
