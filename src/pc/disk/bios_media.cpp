// The drive's own identify data and commands for the BIOS disk layer's
// callers (declared in bios_disk.h).
#include "pc/disk/bios_disk.h"
#include "pc/console/display.h"
#include "pc/disk/drive_health.h"
#include "pc/disk/machine.h"
#include "pc/disk/sleep_wake.h"

#include <fstream>

namespace pc {

namespace {

// Gives the slot only when it has identify data, a drive object and a usable command descriptor,
// so callers may dereference `media` and `drive` once the result is not null.
DriveSlot* identified(uint8_t biosDrive) {
    DriveSlot* s = machine().find(biosDrive);
    return s && s->media && s->drive && s->drive->commandHandle() >= 0 ? s : nullptr;
}

}  // namespace

std::string driveDescription(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    return s ? describeIdentity(*s->media) : std::string();
}

std::string driveWwn(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    return s ? s->media->wwn : std::string();
}

std::string driveHiddenAreas(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    return s ? describeHiddenAreas(*s->media) : std::string();
}

uint64_t driveHiddenSectors(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    if (!s) return 0;
    const DriveIdentity& id = *s->media;
    // The hidden areas are counted in the drive's logical sectors and converted to 512-byte ones:
    // 100 hidden sectors of 4096 bytes give 800.
    return (id.hpaSectors() + id.dcoHiddenSectors()) * id.logicalSize / kSectorSize;
}

std::string driveHiddenAreaError(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    return s ? s->media->hiddenAreaError : std::string();
}

bool driveSolidState(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    return s && s->media->medium == Medium::solidState;
}

std::string driveFirmwareSupport(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    return s ? supportedFirmwareCommands(*s->media) : std::string();
}

std::string driveSummary(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    if (!s) return {};
    const DriveIdentity& id = *s->media;
    std::string text = describeIdentityInBrief(id);
    // The hidden-area part, comma included, appears only when there is something to tell; the
    // firmware part is always added.
    if (const std::string hidden = describeHiddenAreas(id); !hidden.empty()) text += ", " + hidden;
    return text + ", firmware: " + firmwareSupportInBrief(id);
}

std::string driveWriteRefusal(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    // The inner call selects the overload taking identify data, so this is not recursion.
    return s ? driveWriteRefusal(*s->media) : std::string();
}

std::string driveFirmwareRefusal(uint8_t biosDrive, FirmwareCommand command) {
    const DriveSlot* s = identified(biosDrive);
    if (!s) return "the drive's own commands do not reach it (not a disk of this computer)";
    return firmwareRefusal(*s->media, command);
}

// The order matters: the device gives up the area, the kernel rescans, the drive object measures
// again, and only a matching size lets the geometry change.
bool driveRemoveHiddenArea(uint8_t biosDrive, std::string& error) {
    DriveSlot* s = identified(biosDrive);
    if (!s) {
        error = "the drive's own commands do not reach it";
        return false;
    }
    DriveIdentity& id = *s->media;
    if (id.hpaSectors() == 0) {
        error = "only a Host Protected Area is removed: a Device Configuration Overlay is changed only for good";
        return false;
    }
    if (!removeHostProtectedArea(s->drive->commandHandle(), id, error)) return false;
    // The kernel measured the disk when it found it: it is told to again.
    if (!id.kernelEntry.empty()) {
        // The stream closes at the end of this block, so the request has been written out before
        // remeasure() runs. A failed write is not tested here; it shows as an unchanged size
        // below.
        std::ofstream rescan(id.kernelEntry + "/device/rescan");
        rescan << "1\n";
    }
    // Taken after the removal, which was handed `id`, and in bytes because the two sides count
    // different sectors: 1000 sectors of 4096 bytes must match 8000 of 512.
    const uint64_t bytes = id.sectors * id.logicalSize;
    if (!s->drive->remeasure() || s->drive->sectorCount() * kSectorSize != bytes) {
        error = "the system still gives the drive its former size";
        return false;
    }
    // Classic transfers are bounded by this geometry, so without the update they would still stop
    // at the former end.
    s->geometry = hardDiskGeometry(s->drive->sectorCount());
    return true;
}

bool driveHealth(uint8_t biosDrive, std::string& json, std::string& error) {
    const DriveSlot* s = machine().find(biosDrive);
    if (!s || s->facts.device.empty()) {
        error = "not a disk of this computer";
        return false;
    }
    return readDriveHealth(s->facts.device, json, error);
}

std::string driveFirmwareScope(uint8_t biosDrive, FirmwareCommand command) {
    const DriveSlot* s = identified(biosDrive);
    return s ? firmwareScope(*s->media, command) : std::string();
}

bool driveFrozen(uint8_t biosDrive) {
    const DriveSlot* s = identified(biosDrive);
    return s && s->media->ata && s->media->ata->securityFrozen;
}

std::string sleepToUnfreezeRefusal() {
    if (!machine().ownDisks) return "the drives are not this computer's own disks (a machine.ini names them)";
    return sleepRefusal(sleepTables());
}

bool sleepToUnfreeze(int seconds, std::string& error) {
    error = sleepToUnfreezeRefusal();
    if (!error.empty()) return false;
    display().suspend();
    const bool slept = sleepAndWake(sleepTables(), seconds, error);
    display().resume();
    if (!slept) return false;
    for (uint8_t drive = 0x80; drive < 0x80 + Machine::kMaxHardDrives; ++drive)
        if (DriveSlot* s = identified(drive)) refreshIdentity(s->drive->commandHandle(), *s->media);
    return true;
}

FirmwareOutcome driveRunFirmware(uint8_t biosDrive, FirmwareCommand command, FirmwareWatch& watch) {
    DriveSlot* s = identified(biosDrive);
    if (!s) {
        FirmwareOutcome out;
        // With no identified slot, driveFirmwareRefusal() returns its fixed explanation, so both
        // paths give the caller the same wording.
        out.status = "refused: " + driveFirmwareRefusal(biosDrive, command);
        return out;
    }
    // Nothing the drive has taken stays in its cache across the command.
    s->drive->flush();
    // The command goes straight to the device's descriptor, past the transfer queue and any
    // interrupt 13h hook.
    return runFirmwareCommand(s->drive->commandHandle(), *s->media, command, watch);
}

}  // namespace pc
