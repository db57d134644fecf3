/*
 * Builds NVMe admin commands, sends them through the Linux passthrough ioctl and decodes what
 * comes back. Each admin command passes through nvmeAdmin, which keeps a failed system call apart
 * from a status the controller returned; describeNvmeFailure words either one. The parse functions
 * work on a plain Identify buffer and need no device. A format relies on an earlier namespace
 * Identify, whose decoded layout it sends back. A sanitize is started by one call and followed by
 * reading its log.
 */
#include "pc/disk/nvme_commands.h"

#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/disk/drive_posix.h"
#include "pc/disk/drive_text.h"

namespace pc {

namespace {

constexpr uint8_t kGetLogPage = 0x02, kIdentify = 0x06, kFormatNvm = 0x80, kSanitize = 0x84;

// NVMe data is little-endian; building values from single bytes makes host byte order and
// alignment irrelevant. Bytes 34h 12h give 1234h.
uint16_t le16(const uint8_t* p) noexcept { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) noexcept { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) noexcept { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// A field of only zero bytes means the identifier is not given, and yields an empty string without
// the prefix so that the caller can try another one.
std::string hexOrEmpty(const char* prefix, const uint8_t* p, size_t n) {
    bool any = false;
    for (size_t i = 0; i < n; ++i) any |= p[i] != 0;
    if (!any) return {};
    return prefix + hexText(p, n);
}

// The buffer must hold 4096 bytes, the fixed size of an Identify answer. The error is set only on
// failure.
bool identify(int fd, uint8_t cns, uint32_t nsid, uint8_t* data, const char* name, std::string& error) {
    NvmeAdmin c;
    c.opcode = kIdentify;
    c.nsid = nsid;
    c.cdw10 = cns;
    c.data = data;
    c.length = 4096;
    const NvmeOutcome o = nvmeAdmin(fd, c);
    if (!o.ok()) {
        error = describeNvmeFailure(name, o);
        return false;
    }
    return true;
}

}  // namespace

NvmeOutcome nvmeAdmin(int fd, const NvmeAdmin& command) {
    nvme_admin_cmd c{};
    c.opcode = command.opcode;
    c.nsid = command.nsid;
    c.addr = reinterpret_cast<uintptr_t>(command.data);
    c.data_len = command.length;
    c.cdw10 = command.cdw10;
    c.cdw11 = command.cdw11;
    c.cdw12 = command.cdw12;
    c.cdw13 = command.cdw13;
    c.cdw14 = command.cdw14;
    c.cdw15 = command.cdw15;
    c.timeout_ms = command.timeoutMs;
    NvmeOutcome o;
    const int r = posixCalls().ioctl(fd, NVME_IOCTL_ADMIN_CMD, &c);
    // A negative return is a failure of the call itself, with the reason in errno; zero or more is
    // the controller's status. The mask keeps the status type and code and drops flags above them,
    // such as Do Not Retry: 4002h becomes 0002h.
    if (r < 0) o.err = errno;
    else o.status = uint16_t(r & 0x7FF);
    o.result = c.result;
    return o;
}

// The system error goes first, since no status was stored in that case. Otherwise the status has
// its type in bits 10:8 and its code in bits 7:0, so 0281h is type 2, code 81h. A status not
// listed keeps the general wording, and its number still shows.
std::string describeNvmeFailure(const char* name, const NvmeOutcome& o) {
    if (o.err != 0) return std::string(name) + ": " + std::strerror(o.err);
    const char* what = "the controller refused the command";
    switch (o.status) {
    case 0x0001: what = "Invalid Command Opcode"; break;
    case 0x0002: what = "Invalid Field in Command"; break;
    case 0x0004: what = "Data Transfer Error"; break;
    case 0x0006: what = "Internal Error"; break;
    case 0x0007: what = "Command Abort Requested"; break;
    case 0x000B: what = "Invalid Namespace or Format"; break;
    case 0x001D: what = "Sanitize In Progress"; break;
    case 0x001E: what = "Sanitize Failed"; break;
    case 0x0020: what = "Namespace is Write Protected"; break;
    case 0x010A: what = "Invalid Format"; break;
    case 0x0115: what = "the namespace is not ready (Format In Progress)"; break;
    case 0x0280: what = "Write Fault"; break;
    case 0x0281: what = "Unrecovered Read Error"; break;
    case 0x0286: what = "Access Denied"; break;
    default: break;
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, " (status %04Xh)", o.status);
    return std::string(name) + ": " + what + tail;
}

// The driver returns the namespace ID as the ioctl's result. Valid IDs start at 1, which leaves 0
// free to mean that there is none or the call failed.
uint32_t nvmeNamespaceId(int fd) {
    const int r = posixCalls().ioctl(fd, NVME_IOCTL_ID, nullptr);
    return r > 0 ? uint32_t(r) : 0;
}

// Reads fixed offsets of the Identify Controller data, up to byte 524. An answer with neither
// model nor serial number is rejected, though the fields are filled by then.
bool parseNvmeController(const uint8_t* d, NvmeController& out) {
    out = NvmeController{};
    out.serial = fieldText(d + 4, 20);
    out.model = fieldText(d + 24, 40);
    out.firmware = fieldText(d + 64, 8);
    const uint16_t oacs = le16(d + 256);
    out.formatSupported = (oacs & 0x0002) != 0;
    out.namespaceManagement = (oacs & 0x0008) != 0;
    // Both capacities are 16-byte fields in bytes; only the low 8 bytes are taken.
    out.totalCapacity = le64(d + 280);
    out.unallocatedCapacity = le64(d + 296);
    const uint32_t sanicap = le32(d + 328);
    out.sanitizeCrypto = (sanicap & 0x1) != 0;
    out.sanitizeBlock = (sanicap & 0x2) != 0;
    out.sanitizeOverwrite = (sanicap & 0x4) != 0;
    out.noDeallocateInhibited = (sanicap & (1u << 29)) != 0;
    const uint8_t fna = d[524];
    out.formatAllNamespaces = (fna & 0x1) != 0;
    out.secureEraseAllNamespaces = (fna & 0x2) != 0;
    out.cryptoEraseSupported = (fna & 0x4) != 0;
    return !out.model.empty() || !out.serial.empty();
}

bool parseNvmeNamespace(const uint8_t* d, NvmeNamespace& out) {
    out = NvmeNamespace{};
    out.blocks = le64(d);
    const uint8_t flbas = d[26];
    // The format index is split: bits 3:0 hold its low part and bits 6:5 its high part. A byte of
    // 21h gives 1 + 16 = format 17, whose 4-byte descriptor then starts at 128 + 4 * 17 = 196.
    out.format = uint8_t((flbas & 0x0F) | ((flbas >> 5) & 0x03) << 4);
    out.formatHighBits = (flbas >> 5) & 0x03;
    out.metadataAtEnd = (flbas & 0x10) != 0;
    out.protection = d[29] & 0x07;
    out.protectionFirst = (d[29] & 0x08) != 0;
    out.deallocatedReadsZeroes = (d[33] & 0x07) == 0x01;
    out.deallocatedReadsOnes = (d[33] & 0x07) == 0x02;
    const uint8_t* lbaf = d + 128 + 4 * size_t(out.format & 0x3F);
    const uint8_t lbads = lbaf[2];
    // The block size is stored as a power of two: 9 is 512 bytes, 12 is 4096. Below 9 is no valid
    // size, and above 31 the shift would not fit 32 bits.
    if (lbads < 9 || lbads > 31) return false;
    out.blockSize = uint32_t(1) << lbads;
    // The granularity counts blocks from zero and is valid only when this feature bit is set: 7
    // with 512-byte blocks means 4096 bytes.
    if (d[24] & 0x10) out.preferredWrite = (uint32_t(le16(d + 64)) + 1) * out.blockSize;
    out.wwn = hexOrEmpty("eui.", d + 120, 8);
    // The 16-byte identifier serves only when the 8-byte one is all zeros.
    if (out.wwn.empty()) out.wwn = hexOrEmpty("nvme.", d + 104, 16);
    return out.blocks != 0;
}

bool nvmeIdentifyController(int fd, NvmeController& out, std::string& error) {
    std::vector<uint8_t> data(4096);
    if (!identify(fd, 0x01, 0, data.data(), "Identify Controller", error)) return false;
    if (!parseNvmeController(data.data(), out)) {
        error = "Identify Controller: the answer names no model or serial number";
        return false;
    }
    return true;
}

bool nvmeIdentifyNamespace(int fd, uint32_t nsid, NvmeNamespace& out, std::string& error) {
    std::vector<uint8_t> data(4096);
    if (!identify(fd, 0x00, nsid, data.data(), "Identify Namespace", error)) return false;
    if (!parseNvmeNamespace(data.data(), out)) {
        error = "Identify Namespace: no size or block size";
        return false;
    }
    return true;
}

bool nvmeActiveNamespaces(int fd, uint32_t& count, std::string& error) {
    std::vector<uint8_t> data(4096);
    if (!identify(fd, 0x02, 0, data.data(), "Identify Active Namespace List", error)) return false;
    // The list ends at the first zero ID. It holds at most 1024 IDs of 4 bytes, so the bound keeps
    // the reads inside the 4096-byte buffer when no zero follows.
    count = 0;
    while (count < 1024 && le32(data.data() + 4 * count) != 0) ++count;
    return true;
}

// Formats with the layout given in ns, so that block size, metadata and protection stay as they
// were read. The format index is split again: 17 puts 1 in bits 3:0 and 1 in bits 13:12.
NvmeOutcome nvmeFormat(int fd, uint32_t nsid, const NvmeNamespace& ns, NvmeSecureErase erase,
                       uint32_t timeoutMs) {
    NvmeAdmin c;
    c.opcode = kFormatNvm;
    c.nsid = nsid;
    // LBAF 3:0, MSET 4, PI 7:5, PIL 8, SES 11:9, LBAFU 13:12.
    c.cdw10 = uint32_t(ns.format & 0x0F) | (ns.metadataAtEnd ? 1u << 4 : 0) | uint32_t(ns.protection) << 5 |
              (ns.protectionFirst ? 1u << 8 : 0) | uint32_t(erase) << 9 | uint32_t(ns.formatHighBits) << 12;
    c.timeoutMs = timeoutMs;
    return nvmeAdmin(fd, c);
}

// Success means only that the sanitize has started; it goes on in the drive, and nvmeSanitizeLog
// tells how it proceeds and ends.
NvmeOutcome nvmeSanitize(int fd, NvmeSanitize action, bool noDeallocate) {
    NvmeAdmin c;
    c.opcode = kSanitize;
    // SANACT 2:0; AUSE 3 clear (a failed sanitize must be run again, never
    // left); OWPASS 7:4 one pass; OIPBP 8 clear; NDAS 9.
    c.cdw10 = uint32_t(action) | (action == NvmeSanitize::overwrite ? 1u << 4 : 0) | (noDeallocate ? 1u << 9 : 0);
    c.cdw11 = 0;  // the overwrite pattern
    return nvmeAdmin(fd, c);
}

bool nvmeSanitizeLog(int fd, NvmeSanitizeLog& out, std::string& error) {
    // The log's first 20 bytes: every version of the log has them.
    uint8_t log[20] = {};
    NvmeAdmin c;
    c.opcode = kGetLogPage;
    c.nsid = kNvmeAllNamespaces;
    // LID 81h; NUMDL: dwords - 1.
    c.cdw10 = 0x81 | uint32_t(sizeof log / 4 - 1) << 16;
    // The 20 bytes are five dwords, so the count sent is 4 and cdw10 is 00040081h; the buffer
    // length must agree with it.
    c.data = log;
    c.length = sizeof log;
    const NvmeOutcome o = nvmeAdmin(fd, c);
    if (!o.ok()) {
        error = describeNvmeFailure("Get Log Page (Sanitize Status)", o);
        return false;
    }
    // Progress is a fraction of 65536: 8000h is half done.
    out.progress = le16(log);
    const uint16_t sstat = le16(log + 2);
    out.state = sstat & 0x07;
    out.globalDataErased = (sstat & 0x0100) != 0;
    // All ones means the drive reports no estimate, which becomes 0 here so that it is not taken
    // for a time of 4294967295 seconds.
    const auto estimate = [&](size_t at) { return le32(log + at) == 0xFFFFFFFF ? 0 : le32(log + at); };
    out.estimateOverwrite = estimate(8);
    out.estimateBlockErase = estimate(12);
    out.estimateCryptoErase = estimate(16);
    return true;
}

}  // namespace pc
