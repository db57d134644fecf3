/*
 * Builds SCSI command blocks, sends them to a device through SG_IO and decodes the answers. The
 * identification queries at the end each take a block from a Cdb builder, pass it to scsiCommand,
 * and read the buffer only once the ScsiResult is good. The parsers work on plain bytes and
 * lengths without a device, checking the length before they read. Multi-byte fields are big-endian
 * on the wire, so they go through the be and putBe helpers. Nothing is kept between calls.
 */
#include "pc/disk/scsi_commands.h"

#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/disk/drive_posix.h"
#include "pc/disk/drive_text.h"

namespace pc {

namespace {

constexpr uint32_t kIdentifyTimeoutMs = 30'000;

// Each byte is widened before its shift: as a plain int, a first byte of 80h or more shifted by 24
// would reach the sign bit.
uint32_t be32(const uint8_t* p) noexcept { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) noexcept { return uint64_t(be32(p)) << 32 | be32(p + 4); }

void putBe16(uint8_t* p, uint16_t v) noexcept {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void putBe32(uint8_t* p, uint32_t v) noexcept {
    putBe16(p, uint16_t(v >> 16));
    putBe16(p + 2, uint16_t(v));
}

}  // namespace

ScsiResult scsiCommand(int fd, std::span<const uint8_t> cdb, DataDirection direction, void* data,
                       uint32_t length, uint32_t timeoutMs) {
    ScsiResult r;
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = direction == DataDirection::none         ? SG_DXFER_NONE
                         : direction == DataDirection::fromDevice ? SG_DXFER_FROM_DEV
                                                                  : SG_DXFER_TO_DEV;
    io.cmd_len = uint8_t(cdb.size());
    // The header's command pointer is not const, though the command block is only read.
    io.cmdp = const_cast<uint8_t*>(cdb.data());
    io.dxferp = direction == DataDirection::none ? nullptr : data;
    io.dxfer_len = direction == DataDirection::none ? 0 : length;
    // The kernel writes the sense bytes straight into the result, so they need no copying
    // afterwards.
    io.sbp = r.sense.data();
    io.mx_sb_len = uint8_t(r.sense.size());
    io.timeout = timeoutMs;
    // On failure only err is set and the other fields stay zero, so a status of 0 means GOOD only
    // when err is 0 too; good() checks both.
    if (posixCalls().ioctl(fd, SG_IO, &io) != 0) {
        r.err = errno;
        return r;
    }
    r.status = io.status;
    r.hostStatus = io.host_status;
    r.driverStatus = io.driver_status;
    // The reported length is capped at the buffer's size, so parseSense never reads past the
    // array.
    r.senseLength = std::min<uint8_t>(io.sb_len_wr, uint8_t(r.sense.size()));
    // Some drivers give sense data without saying CHECK CONDITION.
    if (r.status == 0 && r.senseLength > 0 && parseSense(r.sense.data(), r.senseLength).key > 1)
        r.status = 0x02;
    return r;
}

Sense parseSense(const uint8_t* s, size_t n) noexcept {
    Sense out;
    if (n < 1) return out;
    // The top bit is a validity flag and not part of the format code: F0h is read as 70h.
    const uint8_t code = s[0] & 0x7F;
    if ((code == 0x70 || code == 0x71) && n >= 14) {
        out.key = s[2] & 0x0F;
        out.asc = s[12];
        out.ascq = s[13];
        if (n >= 18 && (s[15] & 0x80)) {
            // These bytes hold progress only under NOT READY or no sense; other keys give them
            // another meaning, such as a field pointer for ILLEGAL REQUEST. A value of 4000h is
            // 16384 of 65536, a quarter done.
            out.progressValid = out.key == kSenseNotReady || out.key == 0;
            out.progress = uint16_t(s[16] << 8 | s[17]);
        }
    } else if ((code == 0x72 || code == 0x73) && n >= 4) {
        out.key = s[1] & 0x0F;
        out.asc = s[2];
        out.ascq = s[3];
        // Descriptors start at byte 8 and byte 7 counts the bytes after the header; the smaller of
        // that end and n keeps the walk inside the buffer. Each step is at least 2, so a zero
        // length cannot stall it.
        const size_t end = std::min<size_t>(n, 8 + size_t(n >= 8 ? s[7] : 0));
        for (size_t i = 8; i + 2 <= end; i += 2 + s[i + 1]) {
            // Sense-key specific descriptor (02h): SKSV, then the progress.
            if (s[i] == 0x02 && i + 7 <= end && (s[i + 4] & 0x80)) {
                out.progressValid = true;
                out.progress = uint16_t(s[i + 5] << 8 | s[i + 6]);
            }
        }
    }
    return out;
}

std::string describeScsiFailure(const ScsiResult& r) {
    char text[96];
    // The order matters: after a failed ioctl the other fields were never filled in, and after a
    // transport failure the device's status says nothing.
    if (r.err != 0) return std::string("SG_IO: ") + std::strerror(r.err);
    if (r.hostStatus != 0) {
        std::snprintf(text, sizeof text, "the transport failed (host status %02Xh)", r.hostStatus);
        return text;
    }
    const Sense s = parseSense(r.sense.data(), r.senseLength);
    if (r.status == 0x02 && r.senseLength > 0)
        std::snprintf(text, sizeof text, "sense key %Xh, ASC %02Xh, ASCQ %02Xh", s.key, s.asc, s.ascq);
    else
        std::snprintf(text, sizeof text, "SCSI status %02Xh", r.status);
    return text;
}

std::array<uint8_t, 6> inquiryCdb(bool vpd, uint8_t page, uint16_t allocation) noexcept {
    std::array<uint8_t, 6> c{0x12, uint8_t(vpd ? 1 : 0), page, 0, 0, 0};
    // The allocation length takes bytes 3 and 4; byte 5, the control byte, stays zero.
    putBe16(&c[3], allocation);
    return c;
}

std::array<uint8_t, 16> readCapacity16Cdb(uint32_t allocation) noexcept {
    std::array<uint8_t, 16> c{0x9E, 0x10};
    putBe32(&c[10], allocation);
    return c;
}

std::array<uint8_t, 6> requestSenseCdb(uint8_t allocation) noexcept { return {0x03, 0, 0, 0, allocation, 0}; }
// TEST UNIT READY has opcode 00h and no parameters, so the zeroed block is the whole command.
std::array<uint8_t, 6> testUnitReadyCdb() noexcept { return {}; }

std::array<uint8_t, 12> reportOperationCdb(uint8_t opcode, uint16_t serviceAction, uint32_t allocation) noexcept {
    // The 03h in byte 2 asks about a single opcode together with its service action, not for the
    // full list.
    std::array<uint8_t, 12> c{0xA3, 0x0C, 0x03, opcode};
    putBe16(&c[4], serviceAction);
    putBe32(&c[6], allocation);
    return c;
}

std::array<uint8_t, 10> sanitizeCdb(ScsiSanitize action, uint16_t parameterLength) noexcept {
    // Bit 7 is IMMED and the low bits hold the action: cryptoErase gives 83h.
    std::array<uint8_t, 10> c{0x48, uint8_t(0x80 | uint8_t(action))};
    putBe16(&c[7], parameterLength);
    return c;
}

bool parseInquiry(const uint8_t* d, size_t n, ScsiInquiry& out) noexcept {
    // The revision, the last field read, ends at byte 36.
    if (n < 36) return false;
    out.deviceType = d[0] & 0x1F;
    out.vendor = fieldText(d + 8, 8);
    out.product = fieldText(d + 16, 16);
    out.revision = fieldText(d + 32, 4);
    return true;
}

std::string parseSerialPage(const uint8_t* d, size_t n) {
    if (n < 4 || d[1] != 0x80) return {};
    // The length the page claims is cut to the bytes present after its 4-byte header.
    return fieldText(d + 4, std::min<size_t>(d[3], n - 4));
}

std::string parseNaaDesignator(const uint8_t* d, size_t n) {
    if (n < 4 || d[1] != 0x83) return {};
    const size_t end = std::min<size_t>(n, 4 + (size_t(d[2]) << 8 | d[3]));
    for (size_t i = 4; i + 4 <= end; i += 4 + d[i + 3]) {
        const uint8_t association = (d[i + 1] >> 4) & 0x03, type = d[i + 1] & 0x0F, len = d[i + 3];
        // Only an NAA designator (type 3) of the logical unit itself (association 0) counts; those
        // of a port or target are passed over, as is one that runs past the end.
        if (type != 0x03 || association != 0 || i + 4 + len > end) continue;
        return "0x" + hexText(d + i + 4, len);
    }
    return {};
}

uint16_t parseRotationRate(const uint8_t* d, size_t n) noexcept {
    if (n < 6 || d[1] != 0xB1) return 0;
    return uint16_t(d[4] << 8 | d[5]);
}

bool parseCapacity16(const uint8_t* d, size_t n, ScsiCapacity& out) noexcept {
    if (n < 32) return false;
    // The device gives the last block's address, so a last address of 999 means 1000 blocks.
    out.blocks = be64(d) + 1;
    out.blockLength = be32(d + 8);
    // The low four bits are an exponent: 512-byte logical blocks with a value of 3 give 512 << 3 =
    // 4096 bytes.
    out.physicalBlock = out.blockLength << (d[13] & 0x0F);
    out.provisioning = (d[14] & 0x80) != 0;
    out.readsZeroes = (d[14] & 0x40) != 0;
    return out.blockLength != 0;
}

bool scsiInquiry(int fd, ScsiInquiry& out, std::string& error) {
    uint8_t data[96] = {};
    const auto cdb = inquiryCdb(false, 0, sizeof data);
    const ScsiResult r = scsiCommand(fd, cdb, DataDirection::fromDevice, data, sizeof data, kIdentifyTimeoutMs);
    if (!r.good()) {
        error = "INQUIRY: " + describeScsiFailure(r);
        return false;
    }
    if (!parseInquiry(data, sizeof data, out)) {
        error = "INQUIRY: the answer is too short";
        return false;
    }
    return true;
}

bool scsiVpd(int fd, uint8_t code, std::span<uint8_t> page, std::string& error) {
    // Clearing first keeps bytes of an earlier page in a reused buffer from passing as this
    // answer.
    std::fill(page.begin(), page.end(), 0);
    // The command's allocation field has 16 bits, so a larger buffer is asked for as 65535 bytes.
    const auto cdb = inquiryCdb(true, code, uint16_t(std::min<size_t>(page.size(), 0xFFFF)));
    const ScsiResult r = scsiCommand(fd, cdb, DataDirection::fromDevice, page.data(), uint32_t(page.size()),
                                     kIdentifyTimeoutMs);
    if (!r.good()) {
        error = "INQUIRY VPD: " + describeScsiFailure(r);
        return false;
    }
    // An answer carrying another page code counts as not having the page; `error` is left
    // unchanged then.
    return page.size() >= 4 && page[1] == code;
}

bool scsiReadCapacity(int fd, ScsiCapacity& out, std::string& error) {
    uint8_t data[32] = {};
    const auto cdb = readCapacity16Cdb(sizeof data);
    const ScsiResult r = scsiCommand(fd, cdb, DataDirection::fromDevice, data, sizeof data, kIdentifyTimeoutMs);
    if (!r.good()) {
        error = "READ CAPACITY(16): " + describeScsiFailure(r);
        return false;
    }
    if (!parseCapacity16(data, sizeof data, out)) {
        error = "READ CAPACITY(16): no block length";
        return false;
    }
    return true;
}

// A failed query counts as unsupported, so a drive that rejects REPORT SUPPORTED OPERATION CODES
// gives false for every opcode.
bool scsiSupports(int fd, uint8_t opcode, uint16_t serviceAction) {
    uint8_t data[16] = {};
    const auto cdb = reportOperationCdb(opcode, serviceAction, sizeof data);
    const ScsiResult r = scsiCommand(fd, cdb, DataDirection::fromDevice, data, sizeof data, kIdentifyTimeoutMs);
    // SUPPORT 011b: as the standard has it; 101b: in a vendor-specific way.
    return r.good() && ((data[1] & 0x07) == 0x03 || (data[1] & 0x07) == 0x05);
}

}  // namespace pc
