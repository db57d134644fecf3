// The drive's own sanitize commands (the firmware commands of method files)
// and what a drive's identify data says of it, for the engine, the screens
// and the report. Drives numbered as by the BIOS (80h on for hard drives).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The firmware commands, numbered from 0, in the order of their names:
// NVME-FORMAT-USER-DATA, NVME-FORMAT-CRYPTO, NVME-SANITIZE-BLOCK,
// NVME-SANITIZE-CRYPTO, NVME-SANITIZE-OVERWRITE, ATA-SANITIZE-BLOCK,
// ATA-SANITIZE-CRYPTO, ATA-SANITIZE-OVERWRITE, ATA-SECURITY-ERASE,
// ATA-SECURITY-ERASE-ENHANCED, SCSI-SANITIZE-BLOCK, SCSI-SANITIZE-CRYPTO,
// SCSI-SANITIZE-OVERWRITE, DISCARD.
constexpr int16_t HD_FIRMWARE_COUNT = 14;
// The number of a name exactly as written; -1 for any other text.
int16_t HD_firmware_by_name(const char* name);
// Its name, and what it is in words ("NVMe Format NVM, user-data erase");
// "" for a number out of range.
const char* HD_firmware_name(int16_t command);
const char* HD_firmware_title(int16_t command);
// The level it reaches once completed and verified: none (a discard, or a
// number out of range), Clear or Purge.
enum class HD_level : uint8_t { none, clear, purge };
HD_level HD_firmware_level(int16_t command);

struct HD_firmware_result {
    bool completed = false;    // the drive reports it completed without error
    std::string status;        // how it ended, in the drive's words
    bool readsZeroes = false;  // every sector reads zeroes after it, as the drive promises
    std::string warning;       // what was left on the drive the operator must know
    std::string keptPassword;  // the temporary password the drive may keep (a secret)
    std::string stalled;       // how long its progress stood still beyond the drive's estimate; "" never
};
// What the drive tells of a running command at one look.
struct HD_firmware_look {
    int32_t progress = -1;         // of 65536; -1 where the drive gives none
    uint32_t estimateSeconds = 0;  // the drive's own estimate of the whole; 0 none
    std::string stalled;           // set while its progress stands still beyond that (or 30 minutes)
};
// Runs the command on drive drv to its end. `show` is called at once after
// every look at the drive and about once a second between looks; false
// stops watching (the drive goes on). The waits between looks (from 10 ms,
// doubling to a second, or a minute for an overwrite) last at most
// `longestPauseMs` each (0: none, for tests).
HD_firmware_result HD_run_firmware(int16_t drv, int16_t command, const std::function<bool(const HD_firmware_look&)>& show,
                                   uint32_t longestPauseMs);
// Why drive drv cannot take the command; "" when it can.
std::string HD_firmware_refusal(int16_t drv, int16_t command);
// What the command reaches beyond drive drv (the other namespaces of an
// NVMe controller); "" nothing.
std::string HD_firmware_scope(int16_t drv, int16_t command);
// Why nothing may be written to drive drv (a sanitize it is still running);
// "" when it may.
std::string HD_write_refusal(int16_t drv);

// Before a wipe: removes drive drv's Host Protected Area for this power
// cycle and measures the drive again, so that the wipe covers the whole
// disk. The report's line of what was found and done ("Hidden area: HPA:
// 1,953,525 sectors hidden, removed for this power cycle: the whole disk is
// sanitized"); "" when the drive hides nothing.
std::string HD_remove_hidden_areas(int16_t drv);

// What the drive's identify data says, "" (0, false) when it has none:
// one line of transport, medium, model, serial, firmware, WWN, sector
// sizes and capacity;
std::string HD_drive_description(int16_t drv);
// its hidden areas ("HPA: 1,953,525 sectors hidden");
std::string HD_drive_hidden_areas(int16_t drv);
// the 512-byte sectors those hide;
uint64_t HD_drive_hidden_sectors(int16_t drv);
// why its hidden areas could not be looked at ("" when they were);
std::string HD_drive_hidden_area_error(int16_t drv);
// whether it is solid state;
bool HD_drive_solid_state(int16_t drv);
// the names of the firmware commands it takes, blank-separated;
std::string HD_drive_firmware_support(int16_t drv);
// all of it in brief for the screens: "SATA SSD 500.1 GB, HPA: 1,953,525
// sectors hidden, firmware: ATA sanitize (block), secure erase (normal)".
std::string HD_drive_summary(int16_t drv);

// A frozen drive (its security frozen by the computer's firmware at start)
// thaws when it loses power: whether drive drv is frozen; why the computer
// may not sleep a few seconds to unfreeze its drives ("" when it may: its
// own disks, suspend to RAM and a wake alarm); the sleep itself, after which
// every drive's identify data is read again (false, with `error`, when the
// computer did not sleep).
bool HD_drive_frozen(int16_t drv);
std::string HD_sleep_refusal();
bool HD_sleep_to_unfreeze(std::string& error);

// Drive drv's health as smartctl prints it (JSON); false with `error` when
// it has none to give (not a disk of this computer, no smartctl).
bool HD_drive_health(int16_t drv, std::string& json, std::string& error);
