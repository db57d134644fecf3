#include "pc/disk/ata_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/disk/drive_text.h"
#include "pc/disk/scsi_commands.h"

namespace pc {

namespace {

constexpr uint8_t kLbaMode = 0x40;  // DEVICE bit 6: the LBA field is an LBA

// Words are little-endian: bytes 34h 12h give 1234h. The cast drops nothing, as both bytes fit in
// 16 bits.
uint16_t word(const uint8_t* d, int w) noexcept { return uint16_t(d[2 * w] | d[2 * w + 1] << 8); }

// An ATA string: two characters per word, the first in the high byte.
std::string ataString(const uint8_t* d, int firstWord, int words) {
    // Room for 40 words; the longest string read here, the model, has 20.
    uint8_t swapped[80];
    for (int i = 0; i < words; ++i) {
        const uint16_t v = word(d, firstWord + i);
        swapped[2 * i] = uint8_t(v >> 8);
        swapped[2 * i + 1] = uint8_t(v);
    }
    return fieldText(swapped, size_t(words) * 2);
}

// An erase time in words 89/90: in two-minute units, in bits 14:0 where
// bit 15 says so, else in bits 7:0.
uint32_t eraseMinutes(uint16_t w) noexcept {
    // For example, 801Eh and 001Eh both mean 30 units, so 60 minutes. Zero stays zero, which
    // stands for unknown.
    const uint32_t units = (w & 0x8000) ? (w & 0x7FFF) : (w & 0xFF);
    return units * 2;
}

AtaCommand nonData(uint8_t command, bool extend, uint16_t feature = 0, uint16_t count = 0, uint64_t lba = 0) {
    AtaCommand c;
    c.taskfile = {feature, count, lba, kLbaMode, command};
    c.extend = extend;
    return c;
}

// A command that sends one 512-byte block (the security commands' password).
bool sendBlock(int fd, uint8_t command, const uint8_t (&block)[512], uint32_t timeoutMs, const char* name,
               std::string& error) {
    AtaCommand c;
    c.taskfile = {0, 1, 0, kLbaMode, command};
    c.protocol = AtaProtocol::pioOut;
    // The data pointer is not const because data-in commands share the field; with pioOut the
    // block is only a source.
    c.data = const_cast<uint8_t*>(block);
    c.blocks = 1;
    c.timeoutMs = timeoutMs;
    const AtaOutcome o = ataCommand(fd, c, name);
    error = o.error;
    return o.ok();
}

// The block of a security command: word 0 (bit 0: the master password;
// bit 1: enhanced erase), then the password in words 1 to 16.
void passwordBlock(uint8_t (&block)[512], const AtaPassword& password, uint16_t control) {
    // Clears the words after the password too, so no stack contents reach the drive.
    std::memset(block, 0, sizeof block);
    block[0] = uint8_t(control);
    block[1] = uint8_t(control >> 8);
    std::memcpy(block + 2, password.data(), password.size());
}

}  // namespace

std::array<uint8_t, 16> ataPassThroughCdb(const AtaCommand& c) noexcept {
    std::array<uint8_t, 16> cdb{};
    const AtaTaskfile& t = c.taskfile;
    cdb[0] = 0x85;
    // The protocol sits in bits 4:1 and the extend flag in bit 0: a 48-bit non-data command gives
    // 3 << 1 | 1 = 07h.
    cdb[1] = uint8_t(uint8_t(c.protocol) << 1 | (c.extend ? 1 : 0));
    // T_LENGTH 2 (the length is in COUNT), in blocks (BYTE_BLOCK), T_DIR
    // from the device for data-in.
    uint8_t flags = c.wantRegisters ? 0x20 : 0;
    if (c.protocol != AtaProtocol::nonData) flags |= 0x04 | 0x02;
    if (c.protocol == AtaProtocol::pioIn) flags |= 0x08;
    cdb[2] = flags;
    cdb[3] = c.extend ? uint8_t(t.feature >> 8) : 0;
    cdb[4] = uint8_t(t.feature);
    cdb[5] = c.extend ? uint8_t(t.count >> 8) : 0;
    cdb[6] = uint8_t(t.count);
    // The upper LBA bytes interleave with the lower ones. LBA 123456789Ah puts 34h, 12h, 00h in
    // bytes 7, 9, 11 and 9Ah, 78h, 56h in bytes 8, 10, 12. A 28-bit command leaves the odd ones
    // zero.
    if (c.extend) {
        cdb[7] = uint8_t(t.lba >> 24);
        cdb[9] = uint8_t(t.lba >> 32);
        cdb[11] = uint8_t(t.lba >> 40);
    }
    cdb[8] = uint8_t(t.lba);
    cdb[10] = uint8_t(t.lba >> 8);
    cdb[12] = uint8_t(t.lba >> 16);
    // A 28-bit command carries LBA bits 27:24 in DEVICE bits 3:0.
    cdb[13] = c.extend ? t.device : uint8_t((t.device & 0xF0) | ((t.lba >> 24) & 0x0F));
    cdb[14] = t.command;
    return cdb;
}

bool ataRegistersFromSense(const uint8_t* s, size_t n, AtaRegisters& out) noexcept {
    // The format code, the sense key and the additional length at byte 7 are read below, so eight
    // bytes are the minimum.
    if (n < 8) return false;
    const uint8_t code = s[0] & 0x7F;
    if (code == 0x72 || code == 0x73) {
        // The sense data states its own length after the 8-byte header; taking the smaller value
        // keeps the walk inside both that length and the n bytes received.
        const size_t end = std::min<size_t>(n, 8 + size_t(s[7]));
        // A descriptor is two header bytes plus the length in its second byte, so even a zero
        // length advances by 2 and the loop ends.
        for (size_t i = 8; i + 2 <= end; i += 2 + s[i + 1]) {
            if (s[i] != 0x09 || i + 14 > end) continue;
            const uint8_t* d = s + i;
            out.error = d[3];
            out.count = uint16_t(d[4] << 8 | d[5]);
            // Same interleaving as in the CDB: d[7], d[9], d[11] hold bits 23:0 and d[6], d[8],
            // d[10] bits 47:24.
            out.lba = uint64_t(d[7]) | uint64_t(d[9]) << 8 | uint64_t(d[11]) << 16 | uint64_t(d[6]) << 24 |
                      uint64_t(d[8]) << 32 | uint64_t(d[10]) << 40;
            out.device = d[12];
            out.status = d[13];
            // Bit 0 is the extend flag. When it is clear, the upper halves of COUNT and LBA carry
            // no value and are dropped.
            if (!(d[2] & 0x01)) {
                // A 28-bit command: LBA bits 27:24 are in DEVICE.
                out.lba = (out.lba & 0xFFFFFF) | uint64_t(out.device & 0x0F) << 24;
                out.count &= 0xFF;
            }
            return true;
        }
        return false;
    }
    // Fixed format: INFORMATION holds ERROR, STATUS, DEVICE and COUNT(7:0);
    // COMMAND-SPECIFIC INFORMATION holds LBA(7:0), (15:8), (23:16) in its
    // last three bytes. Only an ATA PASS-THROUGH answer (ASC/ASCQ 00h/1Dh,
    // or ABORTED COMMAND without a code of its own) carries them.
    const uint8_t key = s[2] & 0x0F;
    // Bit 7 of byte 0 marks INFORMATION as valid. The length test comes before s[12] and s[13] are
    // read, and also covers the LBA bytes up to s[11].
    if ((code == 0x70 || code == 0x71) && n >= 14 && (s[0] & 0x80) && s[12] == 0x00 &&
        (s[13] == 0x1D || key == 0x0B)) {
        out.error = s[3];
        out.status = s[4];
        out.device = s[5];
        out.count = s[6];
        out.lba = uint64_t(s[9]) | uint64_t(s[10]) << 8 | uint64_t(s[11]) << 16 |
                  uint64_t(out.device & 0x0F) << 24;
        return true;
    }
    return false;
}

// Checks run from the transport outwards: no answer, abort, other drive error, SCSI status, then
// missing registers. The first that applies sets the error text, while registers already decoded
// stay in the outcome for the caller.
AtaOutcome ataCommand(int fd, const AtaCommand& c, const char* name) {
    AtaOutcome o;
    const auto cdb = ataPassThroughCdb(c);
    const DataDirection dir = c.protocol == AtaProtocol::pioIn    ? DataDirection::fromDevice
                              : c.protocol == AtaProtocol::pioOut ? DataDirection::toDevice
                                                                  : DataDirection::none;
    // A non-data command keeps blocks at 0, so its transfer length is 0.
    const ScsiResult r = scsiCommand(fd, cdb, dir, c.data, uint32_t(c.blocks) * 512, c.timeoutMs);
    if (!r.reached()) {
        o.error = std::string(name) + ": " + describeScsiFailure(r);
        return o;
    }
    o.reached = true;
    o.haveRegisters = r.senseLength > 0 && ataRegistersFromSense(r.sense.data(), r.senseLength, o.registers);
    // An abort also sets the error bit in STATUS, so it has to be tested before the general drive
    // failure below.
    if (o.aborted()) {
        o.error = std::string(name) + ": the drive aborted the command";
        return o;
    }
    if (o.haveRegisters && (o.registers.status & kAtaStatusError)) {
        char text[64];
        std::snprintf(text, sizeof text, ": the drive failed (status %02Xh, error %02Xh)", o.registers.status,
                      o.registers.error);
        o.error = name + std::string(text);
        return o;
    }
    const Sense s = parseSense(r.sense.data(), r.senseLength);
    // CHECK CONDITION with RECOVERED ERROR / ATA PASS-THROUGH INFORMATION
    // AVAILABLE is the answer to CK_COND, not a failure.
    const bool informational = s.key == 0x01 && s.asc == 0x00 && s.ascq == 0x1D;
    // The informational answer is excused only if its registers could be decoded; otherwise a
    // nonzero status remains a failure.
    if (r.status != 0 && !(informational && o.haveRegisters)) {
        o.error = std::string(name) + ": " + describeScsiFailure(r);
        return o;
    }
    // Without this, a caller such as ataReadNativeMax would take the default LBA of 0 for the
    // drive's answer.
    if (c.wantRegisters && !o.haveRegisters) {
        o.error = std::string(name) + ": the drive's registers did not come back";
        return o;
    }
    return o;
}

bool parseAtaIdentify(const uint8_t* d, AtaIdentify& out, std::string& error) {
    // Byte 510 holds the signature and byte 511 a checksum that makes the 512 bytes add up to 0
    // modulo 256. Data without the signature is parsed without this test.
    if (d[510] == 0xA5) {
        uint8_t sum = 0;
        for (int i = 0; i < 512; ++i) sum = uint8_t(sum + d[i]);
        if (sum != 0) {
            error = "IDENTIFY DEVICE: the data's checksum is wrong";
            return false;
        }
    }
    out = AtaIdentify{};
    out.serial = ataString(d, 10, 10);
    out.firmware = ataString(d, 23, 4);
    out.model = ataString(d, 27, 20);
    const uint16_t w82 = word(d, 82), w83 = word(d, 83), w86 = word(d, 86);
    // Word 83 says the 48-bit commands are supported and word 86 that they are enabled; both are
    // needed before words 100 to 103 are used for the size.
    out.lba48 = (w83 & 0x0400) && (w86 & 0x0400);
    out.sectors = out.lba48 ? uint64_t(word(d, 100)) | uint64_t(word(d, 101)) << 16 |
                                  uint64_t(word(d, 102)) << 32 | uint64_t(word(d, 103)) << 48
                            : uint64_t(word(d, 60)) | uint64_t(word(d, 61)) << 16;
    const uint16_t w106 = word(d, 106);
    // Bits 15:14 must read 01 for the word to be valid; otherwise both sizes keep their default of
    // 512.
    if ((w106 & 0xC000) == 0x4000) {
        // Words 117 and 118 count 16-bit words, hence the doubling: 2048 gives 4096 bytes. This
        // must precede the physical size, which is derived from it.
        if (w106 & 0x1000) out.logicalSize = 2 * (uint32_t(word(d, 117)) | uint32_t(word(d, 118)) << 16);
        // Bits 3:0 are a power of two of logical sectors per physical one. 6003h leaves the
        // logical size at 512 and gives 512 << 3 = 4096.
        out.physicalSize = out.logicalSize << ((w106 & 0x2000) ? (w106 & 0x0F) : 0);
    }
    out.rotationRate = word(d, 217);
    // NAA 5 or 6 in bits 15:12 of word 108: a world wide name is there.
    if (word(d, 108) >> 12 != 0) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%04x%04x%04x%04x", word(d, 108), word(d, 109), word(d, 110),
                      word(d, 111));
        out.wwn = hex;
    }
    out.hpaSupported = (w82 & 0x0400) != 0;
    out.dcoSupported = (w83 & 0x0800) != 0;
    const uint16_t w128 = word(d, 128);
    out.securitySupported = (w82 & 0x0002) && (w128 & 0x0001);
    out.securityEnabled = (w128 & 0x0002) != 0;
    out.securityLocked = (w128 & 0x0004) != 0;
    out.securityFrozen = (w128 & 0x0008) != 0;
    out.securityCountExpired = (w128 & 0x0010) != 0;
    out.enhancedEraseSupported = (w128 & 0x0020) != 0;
    out.eraseMinutes = eraseMinutes(word(d, 89));
    out.enhancedEraseMinutes = eraseMinutes(word(d, 90));
    const uint16_t w59 = word(d, 59);
    out.sanitizeSupported = (w59 & 0x1000) != 0;
    // The method bits count only when the feature set itself is supported.
    out.sanitizeCrypto = out.sanitizeSupported && (w59 & 0x2000);
    out.sanitizeOverwrite = out.sanitizeSupported && (w59 & 0x4000);
    out.sanitizeBlock = out.sanitizeSupported && (w59 & 0x8000);
    out.trimSupported = (word(d, 169) & 0x0001) != 0;
    out.trimDeterministic = (word(d, 69) & 0x4000) != 0;
    out.trimReadsZeroes = (word(d, 69) & 0x0020) != 0;
    return true;
}

bool ataIdentify(int fd, uint8_t (&data)[512], std::string& error) {
    std::memset(data, 0, sizeof data);
    AtaCommand c;
    c.taskfile = {0, 1, 0, 0, 0xEC};
    c.protocol = AtaProtocol::pioIn;
    c.data = data;
    c.blocks = 1;
    const AtaOutcome o = ataCommand(fd, c, "IDENTIFY DEVICE");
    error = o.error;
    // A USB bridge that does not pass the command on may still answer it
    // as done, with no data: no drive's identify data is all zeroes.
    if (o.ok() && std::all_of(data, data + sizeof data, [](uint8_t b) { return b == 0; }))
        error = "IDENTIFY DEVICE: the answer held no identify data";
    return error.empty();
}

bool ataReadNativeMax(int fd, bool lba48, uint64_t& maxLba, std::string& error) {
    AtaCommand c = nonData(lba48 ? 0x27 : 0xF8, lba48);
    // The answer is in the registers, not in a data block, and a successful command returns them
    // only on request.
    c.wantRegisters = true;
    const AtaOutcome o = ataCommand(fd, c, lba48 ? "READ NATIVE MAX ADDRESS EXT" : "READ NATIVE MAX ADDRESS");
    error = o.error;
    if (!o.ok()) return false;
    maxLba = o.registers.lba;
    return true;
}

// The 28-bit form carries only LBA bits 27:0, so without lba48 maxLba must not exceed 0FFFFFFFh.
bool ataSetMaxVolatile(int fd, bool lba48, uint64_t maxLba, std::string& error) {
    // COUNT bit 0 (VV) clear: the value does not survive a power cycle.
    const AtaOutcome o = ataCommand(fd, nonData(lba48 ? 0x37 : 0xF9, lba48, 0, 0, maxLba),
                                    lba48 ? "SET MAX ADDRESS EXT" : "SET MAX ADDRESS");
    error = o.error;
    return o.ok();
}

bool ataDcoMax(int fd, uint64_t& maxLba, std::string& error) {
    uint8_t data[512] = {};
    AtaCommand c;
    c.taskfile = {0xC2, 1, 0, kLbaMode, 0xB1};
    c.protocol = AtaProtocol::pioIn;
    c.data = data;
    c.blocks = 1;
    const AtaOutcome o = ataCommand(fd, c, "DEVICE CONFIGURATION IDENTIFY");
    error = o.error;
    if (!o.ok()) return false;
    // The overlay block holds the address in words 3 to 6, lowest word first.
    maxLba = uint64_t(word(data, 3)) | uint64_t(word(data, 4)) << 16 | uint64_t(word(data, 5)) << 32 |
             uint64_t(word(data, 6)) << 48;
    return true;
}

bool ataSanitizeStatus(int fd, AtaSanitizeState& out, std::string& error) {
    AtaCommand c = nonData(0xB4, true, uint16_t(AtaSanitize::status));
    c.wantRegisters = true;
    const AtaOutcome o = ataCommand(fd, c, "SANITIZE STATUS EXT");
    out = AtaSanitizeState{};
    // An abort is itself an answer here: the low LBA byte gives the reason, and the call counts as
    // successful with an empty error.
    if (o.aborted()) {
        out.failed = true;
        out.failureReason = uint8_t(o.registers.lba);
        error.clear();
        return true;
    }
    error = o.error;
    if (!o.ok()) return false;
    out.completedWithoutError = (o.registers.count & 0x8000) != 0;
    out.inProgress = (o.registers.count & 0x4000) != 0;
    out.frozen = (o.registers.count & 0x2000) != 0;
    // The low 16 LBA bits are the progress as a fraction of 65536, so 8000h is half done.
    out.progress = uint16_t(o.registers.lba);
    return true;
}

bool ataSanitizeStart(int fd, AtaSanitize kind, std::string& error) {
    uint64_t lba = 0;
    uint16_t count = 0;
    const char* name = "";
    switch (kind) {
    case AtaSanitize::cryptoScramble:
        lba = 0x43727970;  // "Cryp"
        name = "CRYPTO SCRAMBLE EXT";
        break;
    case AtaSanitize::blockErase:
        lba = 0x426B4578;  // "BkEx"
        name = "BLOCK ERASE EXT";
        break;
    case AtaSanitize::overwrite:
        lba = uint64_t(0x4F57) << 32;  // "OW", then the pattern 00000000h
        count = 1;                     // one pass, not inverted
        name = "OVERWRITE EXT";
        break;
    case AtaSanitize::status:
        // Status shares the enum and the opcode but starts nothing, so it is refused before
        // anything is sent.
        error = "SANITIZE: no operation named";
        return false;
    }
    // Success means the drive accepted the operation, which then runs on its own;
    // ataSanitizeStatus tells how it ends.
    const AtaOutcome o = ataCommand(fd, nonData(0xB4, true, uint16_t(kind), count, lba), name);
    error = o.error;
    return o.ok();
}

bool ataSecuritySetPassword(int fd, const AtaPassword& password, std::string& error) {
    uint8_t block[512];
    passwordBlock(block, password, 0);  // the user password, master capability high
    return sendBlock(fd, 0xF1, block, 30'000, "SECURITY SET PASSWORD", error);
}

// Has to be the command directly before ataSecurityEraseUnit, or the drive aborts the erase.
bool ataSecurityErasePrepare(int fd, std::string& error) {
    const AtaOutcome o = ataCommand(fd, nonData(0xF3, false), "SECURITY ERASE PREPARE");
    error = o.error;
    return o.ok();
}

// The command answers only when the erase has ended, so timeoutMs must exceed the drive's
// estimate: 60 minutes is already 3,600,000 ms.
bool ataSecurityEraseUnit(int fd, const AtaPassword& password, bool enhanced, uint32_t timeoutMs,
                          std::string& error) {
    uint8_t block[512];
    passwordBlock(block, password, enhanced ? 0x0002 : 0);
    return sendBlock(fd, 0xF4, block, timeoutMs, "SECURITY ERASE UNIT", error);
}

bool ataSecurityUnlock(int fd, const AtaPassword& password, std::string& error) {
    uint8_t block[512];
    passwordBlock(block, password, 0);
    return sendBlock(fd, 0xF2, block, 30'000, "SECURITY UNLOCK", error);
}

// A locked drive aborts this command, so ataSecurityUnlock has to succeed first.
bool ataSecurityDisablePassword(int fd, const AtaPassword& password, std::string& error) {
    uint8_t block[512];
    passwordBlock(block, password, 0);
    return sendBlock(fd, 0xF6, block, 30'000, "SECURITY DISABLE PASSWORD", error);
}

}  // namespace pc
