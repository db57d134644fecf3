// ATA commands to a SATA drive, through the SCSI layer's ATA PASS-THROUGH(16)
// command (SG_IO): the taskfile in the CDB, the drive's registers back in the
// ATA Status Return sense descriptor. IDENTIFY DEVICE and its fields, the
// max addresses behind a hidden area, SANITIZE DEVICE and the security
// feature set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

// The registers a command is given: 48-bit LBA, 16-bit FEATURE and COUNT.
struct AtaTaskfile {
    uint16_t feature = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
    uint8_t device = 0;
    uint8_t command = 0;
};

// The registers a command leaves, where the drive gave them back.
struct AtaRegisters {
    uint8_t error = 0, status = 0, device = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
};

constexpr uint8_t kAtaStatusError = 0x01;
constexpr uint8_t kAtaErrorAbort = 0x04;

enum class AtaProtocol : uint8_t { nonData = 3, pioIn = 4, pioOut = 5 };

struct AtaCommand {
    AtaTaskfile taskfile;
    AtaProtocol protocol = AtaProtocol::nonData;
    bool extend = false;       // a 48-bit command
    bool wantRegisters = false;  // CK_COND: the registers come back on success too
    void* data = nullptr;      // PIO data: `blocks` 512-byte blocks
    uint16_t blocks = 0;
    uint32_t timeoutMs = 30'000;
};

// The ATA PASS-THROUGH(16) CDB of a command.
std::array<uint8_t, 16> ataPassThroughCdb(const AtaCommand& c) noexcept;
// The registers of the ATA Status Return descriptor (descriptor sense), or
// of the fixed format's information fields (28-bit values only); false when
// the sense data holds neither.
bool ataRegistersFromSense(const uint8_t* sense, size_t length, AtaRegisters& out) noexcept;

struct AtaOutcome {
    bool reached = false;         // the drive answered the command
    bool haveRegisters = false;   // `registers` holds what it left
    AtaRegisters registers;
    std::string error;            // why it did not succeed, for messages

    bool aborted() const noexcept {
        return haveRegisters && (registers.status & kAtaStatusError) && (registers.error & kAtaErrorAbort);
    }
    bool ok() const noexcept { return error.empty(); }
};

// Sends one command; `name` goes into the error text ("SECURITY ERASE UNIT:
// the drive aborted the command").
AtaOutcome ataCommand(int fd, const AtaCommand& c, const char* name);

// IDENTIFY DEVICE, parsed.
struct AtaIdentify {
    std::string model, serial, firmware;
    std::string wwn;  // "0x" and 16 hex digits; empty without one
    bool lba48 = false;
    uint64_t sectors = 0;  // user-addressable logical sectors (the current max + 1)
    uint32_t logicalSize = 512, physicalSize = 512;
    uint16_t rotationRate = 0;  // 0 not reported, 1 solid state, else rpm
    bool hpaSupported = false, dcoSupported = false;
    bool securitySupported = false, securityEnabled = false, securityLocked = false,
         securityFrozen = false, securityCountExpired = false, enhancedEraseSupported = false;
    uint32_t eraseMinutes = 0, enhancedEraseMinutes = 0;  // the drive's estimate; 0 unknown
    bool sanitizeSupported = false, sanitizeCrypto = false, sanitizeOverwrite = false, sanitizeBlock = false;
    bool trimSupported = false, trimDeterministic = false, trimReadsZeroes = false;
};

// Parses the 512 bytes of IDENTIFY DEVICE; false, with `error`, when the
// integrity word (where the drive sets its signature) does not check.
bool parseAtaIdentify(const uint8_t* data, AtaIdentify& out, std::string& error);

// The commands. Each reports success; `error` says why not.
bool ataIdentify(int fd, uint8_t (&data)[512], std::string& error);
// The last LBA the drive has (READ NATIVE MAX ADDRESS [EXT]).
bool ataReadNativeMax(int fd, bool lba48, uint64_t& maxLba, std::string& error);
// SET MAX ADDRESS [EXT] with the value volatile (lost at the next power
// cycle or reset). The drive takes it only right after READ NATIVE MAX.
bool ataSetMaxVolatile(int fd, bool lba48, uint64_t maxLba, std::string& error);
// The last LBA the Device Configuration Overlay allows (DEVICE CONFIGURATION IDENTIFY).
bool ataDcoMax(int fd, uint64_t& maxLba, std::string& error);

enum class AtaSanitize : uint16_t { status = 0x0000, cryptoScramble = 0x0011, blockErase = 0x0012, overwrite = 0x0014 };
struct AtaSanitizeState {
    bool completedWithoutError = false, inProgress = false, frozen = false;
    uint16_t progress = 0xFFFF;  // of 65536; FFFFh when none runs
    bool failed = false;         // the status command was aborted: the last sanitize failed
    uint8_t failureReason = 0;   // 01h sectors not sanitized, 02h unsupported, 03h frozen
};
// SANITIZE STATUS EXT; a drive that aborts it because its last sanitize
// failed gives true with `failed` set.
bool ataSanitizeStatus(int fd, AtaSanitizeState& out, std::string& error);
// Starts a sanitize operation (with its signature in the LBA field; the
// overwrite pattern is zeroes, one pass).
bool ataSanitizeStart(int fd, AtaSanitize kind, std::string& error);

// The 32 bytes of a security password.
using AtaPassword = std::array<uint8_t, 32>;
bool ataSecuritySetPassword(int fd, const AtaPassword& password, std::string& error);
bool ataSecurityErasePrepare(int fd, std::string& error);
bool ataSecurityEraseUnit(int fd, const AtaPassword& password, bool enhanced, uint32_t timeoutMs,
                          std::string& error);
bool ataSecurityUnlock(int fd, const AtaPassword& password, std::string& error);
bool ataSecurityDisablePassword(int fd, const AtaPassword& password, std::string& error);

}  // namespace pc
