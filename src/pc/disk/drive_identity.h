// What a real drive is: its transport, medium, model, serial number,
// firmware, world wide name, sector sizes and capacity; which of its own
// sanitize commands it has and the state of its security; the areas it
// hides from the operating system. From the kernel's tables (sysfs) and the
// drive's own identify data (ATA IDENTIFY DEVICE through ATA PASS-THROUGH,
// SCSI INQUIRY and READ CAPACITY, NVMe Identify).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pc/disk/ata_commands.h"
#include "pc/disk/nvme_commands.h"
#include "pc/disk/real_disks.h"
#include "pc/disk/scsi_commands.h"

namespace pc {

enum class Transport { unknown, nvme, sata, scsi, usb, virtio, mmc };
// "NVMe", "SATA", "SAS/SCSI", "USB", "virtio", "MMC", "unknown".
const char* transportName(Transport t) noexcept;

// Which command set reaches the drive's own commands.
enum class CommandSet { none, ata, scsi, nvme };

enum class Medium { unknown, rotational, solidState };

struct DriveIdentity {
    Transport transport = Transport::unknown;
    CommandSet commands = CommandSet::none;
    Medium medium = Medium::unknown;
    std::string model, serial, firmware, wwn;  // empty when unknown
    uint32_t logicalSize = 512, physicalSize = 512;
    uint64_t sectors = 0;  // logical sectors the operating system addresses
    std::string kernelEntry;  // the drive's directory in the kernel's tables (sysfs)
    uint64_t discardMaxBytes = 0;  // what one discard may cover; 0: the kernel discards nothing

    // What the drive's own identify data said, by command set.
    std::optional<AtaIdentify> ata;
    std::optional<ScsiCapacity> scsi;
    std::optional<NvmeController> nvmeController;
    std::optional<NvmeNamespace> nvmeNamespace;
    bool scsiSanitizeOverwrite = false, scsiSanitizeBlock = false, scsiSanitizeCrypto = false;
    uint32_t nvmeNsid = 0;
    uint32_t nvmeActiveNamespaces = 0;  // 0 unknown

    // Hidden areas. ATA: the native max address and the Device
    // Configuration Overlay's, as sector counts (0: not known).
    uint64_t nativeSectors = 0;
    uint64_t dcoSectors = 0;
    // Why the areas could not be looked at, where they could not.
    std::string hiddenAreaError;
    // A sanitize the drive has not finished (it resumes after a power loss):
    // nothing may be written to it until it ends.
    bool sanitizeInProgress = false;
    // The drive's last sanitize failed (its status says so).
    bool sanitizeFailed = false;
    // Set for a drive behind a USB bridge that does not pass ATA commands
    // on (it refuses ATA PASS-THROUGH, or answers it with nothing): what
    // that takes away, as the screens, the report and the certificate say it.
    std::string bridgeLimit;

    uint64_t capacityBytes() const noexcept { return sectors * logicalSize; }
    // Logical sectors a Host Protected Area hides (native max above the current).
    uint64_t hpaSectors() const noexcept { return nativeSectors > sectors ? nativeSectors - sectors : 0; }
    // Logical sectors a Device Configuration Overlay hides (above the native max).
    uint64_t dcoHiddenSectors() const noexcept {
        const uint64_t native = nativeSectors ? nativeSectors : sectors;
        return dcoSectors > native ? dcoSectors - native : 0;
    }
    // NVMe capacity no namespace has, in bytes.
    uint64_t unallocatedBytes() const noexcept {
        return nvmeController ? nvmeController->unallocatedCapacity : 0;
    }
};

// Identifies the drive `fd` is open on, the block device `path` (its
// kernel entry under tables.sysBlock). What a command cannot tell is left
// as the kernel lists it, or unknown. Sends only commands that read.
DriveIdentity identifyDrive(int fd, const std::string& path, const KernelTables& tables = {});

// Re-reads what a command may have changed (capacity, security state,
// sanitize state), keeping the rest.
void refreshIdentity(int fd, DriveIdentity& id);

// One line for the drive list's details: "SATA SSD, Model: X, Serial: Y,
// Firmware: Z, WWN: W, 512/4096-byte sectors, 500.1 GB".
std::string describeIdentity(const DriveIdentity& id);
// A few words for the screens: transport, medium and capacity ("SATA SSD
// 500.1 GB"), then a state that stops the drive's own commands or every
// write (", STILL SANITIZING", ", locked", ", security frozen").
std::string describeIdentityInBrief(const DriveIdentity& id);
// The hidden areas as the drive list and the final warning show them
// ("HPA: 1,953,525 sectors hidden"); empty when there are none.
std::string describeHiddenAreas(const DriveIdentity& id);

}  // namespace pc
