// BIOS disk services (interrupt 13h) over the drives of the machine.
#pragma once

#include <functional>
#include <string>

#include "pc/disk/drive.h"
#include "pc/disk/firmware_erase.h"
#include "pc/disk/real_disks.h"
#include "pc/registers.h"

namespace pc {

// DL names the drive (00h.. floppies, 80h.. hard drives). On failure the
// carry is set and AH holds the status; on success AH is 0.
//   00h  reset: flushes the drive
//   02h  read, 03h write AL sectors at CH (cylinder bits 0-7), CL (bits 6-7:
//        cylinder bits 8-9, bits 0-5: sector from 1), DH (head), ES:BX;
//        AL: the sectors done
//   08h  geometry: CH, CL as above with the highest cylinder (at most 1023),
//        DH highest head, DL the number of drives of the kind, BL floppy type
//   41h  BX 55AAh: BX AA55h, AH version 30h, CX 0001h for hard drives;
//        floppies answer with carry (they take the classic path)
//   42h  read, 43h write the disk address packet at DS:SI: blocks at a 64-bit
//        block number; its buffer is the 64-bit flat address at offset 10h
//        (offset 4 = FFFFFFFFh, size 18h); its count at offset 2 gets the
//        sectors done
//   48h  parameters into DS:SI (size word at least 1Ah)
// Queued transfers, this machine's own extension (41h sets CX bit 7, 0080h,
// for the drives that have it: the hard drives):
//   E2h  queue a read, E3h queue a write, of the packet at DS:SI as for
//        42h/43h: returns at once; the transfer's outcome comes from E4h.
//        A packet that 42h/43h would refuse is refused (01h), nothing queued.
//        A long packet (size 20h, count byte FFh) holds the count as the
//        32-bit number at offset 18h: up to kMaxQueuedSectors sectors.
//   E4h  the oldest queued transfer of the drive that has not been handed
//        back, after it has ended, into the completion record at DS:SI
//        (size byte at least 18h): offset 1 its function (E2h/E3h), 2 its
//        status, 3 the sectors asked, 4 the sectors done (FFh when more),
//        8 its block (8 bytes), 10h its buffer (8 bytes); a record of size
//        20h also gets the sectors asked and done as 32-bit numbers at 18h
//        and 1Ch. Carry and 01h when the drive has no queued transfer.
//   E5h  the drive's limits of queued transfers into the record at DS:SI
//        (size byte at least 0Ch): offset 4 the most sectors one transfer
//        takes (32-bit; the device's own limit where it has one), 8 the
//        most transfers the device keeps queued (32-bit; 0 when it does
//        not say).
//   E6h  the memory the drive's queued transfers to come use, from the
//        record at DS:SI (size byte at least 10h): offset 2 the number of
//        regions (word), 8 the flat address of their list (8 bytes), each
//        region its flat address and its length (8 bytes each); none
//        replaces the last. Transfers elsewhere still work. Refused (01h)
//        while the drive has queued transfers not handed back.
//   Queued transfers give the same statuses and sectors done as 42h/43h,
//   the drive's FAULTS included. Function 00h ends every queued transfer
//   before it flushes; they are still handed back by E4h. The caller keeps
//   a buffer untouched until its transfer has been handed back.
// Any other function (BBh too: no Zip drive driver) gives 01h.
// The machine is set up at the first call (see machine.h).
void int13(Registers& r);

// The most sectors one queued transfer may hold (16 MiB).
constexpr uint32_t kMaxQueuedSectors = 32768;

// Hooks interrupt 13h (as a resident driver would); an empty function
// restores the machine's own service. Tests use it for a scripted BIOS.
void setInt13Handler(std::function<void(Registers&)> handler);

// The machine's own service, whatever hooks interrupt 13h (for a hook that
// watches the calls and passes them on).
void machineInt13(Registers& r);

// The failed system call behind the last status of the machine's drive
// `biosDrive` (see Drive::lastError); errno 0 when there is none.
DriveError driveError(uint8_t biosDrive);
// What the machine's drive `biosDrive` is (DriveSlot::identity); "" when
// unknown or there is no such drive.
std::string driveIdentity(uint8_t biosDrive);
// The same, field by field (DriveSlot::facts); all empty when unknown.
DriveFacts driveFacts(uint8_t biosDrive);
// Whether nothing can be written to that drive (DriveSlot::readOnly).
bool driveReadOnly(uint8_t biosDrive);

// ---- What the drive's own identify data says (DriveSlot::media) ----
// Empty, 0 or false for a drive that was not identified.

// One line: transport, medium, model, serial, firmware, WWN, sectors, size.
std::string driveDescription(uint8_t biosDrive);
// Its World Wide Name as its identify data gives it; "" when it has none.
std::string driveWwn(uint8_t biosDrive);
// Its hidden areas ("HPA: 1,953,525 sectors hidden"); "" when none.
std::string driveHiddenAreas(uint8_t biosDrive);
// 512-byte sectors the drive hides beyond what it addresses (HPA and DCO).
uint64_t driveHiddenSectors(uint8_t biosDrive);
// Why its hidden areas could not be looked at (READ NATIVE MAX or DEVICE
// CONFIGURATION IDENTIFY failed); "" when they were, or it has none to look at.
std::string driveHiddenAreaError(uint8_t biosDrive);
bool driveSolidState(uint8_t biosDrive);
// The names of the firmware commands it takes, blank-separated.
std::string driveFirmwareSupport(uint8_t biosDrive);
// For the screens: "SATA SSD 500.1 GB, HPA: 1,953,525 sectors hidden,
// firmware: ATA sanitize (block), secure erase (normal), discard".
std::string driveSummary(uint8_t biosDrive);
// Why nothing may be written to it (a sanitize still running).
std::string driveWriteRefusal(uint8_t biosDrive);
// The drive's health as smartctl prints it (JSON), for a disk of this
// computer; false with `error` when it has none to give (an image file, no
// smartctl).
bool driveHealth(uint8_t biosDrive, std::string& json, std::string& error);
// What the command reaches beyond the drive (firmwareScope); "" nothing.
std::string driveFirmwareScope(uint8_t biosDrive, FirmwareCommand command);
// Whether a hard drive's security is frozen (by the computer's firmware at start).
bool driveFrozen(uint8_t biosDrive);
// Why the computer may not be put to sleep to unfreeze its drives: only on
// its own disks (no machine.ini), where the kernel offers suspend to RAM and
// a wake alarm; "" when it may.
std::string sleepToUnfreezeRefusal();
// Puts the computer to sleep for `seconds` (the screen given back to the
// terminal meanwhile and drawn again after), then reads every hard drive's
// identify data again. False, with `error`, when it did not sleep.
bool sleepToUnfreeze(int seconds, std::string& error);
// Why it cannot take `command`; for a drive not identified, that its own
// commands cannot reach it.
std::string driveFirmwareRefusal(uint8_t biosDrive, FirmwareCommand command);
// Removes its Host Protected Area for this power cycle
// (removeHostProtectedArea), has the kernel read its capacity again, and
// sizes the drive and its geometry to the whole disk. False, with `error`,
// when any step fails (the drive then stays as it was measured).
bool driveRemoveHiddenArea(uint8_t biosDrive, std::string& error);
// Runs `command` on it (runFirmwareCommand), refused as driveFirmwareRefusal says.
FirmwareOutcome driveRunFirmware(uint8_t biosDrive, FirmwareCommand command, FirmwareWatch& watch);

}  // namespace pc
