/*
 * Plays a drive for code that talks to one through ioctl: requests on kFd are answered from the
 * fake's own state, and other descriptors reach the real call. FakeDevice::answer records
 * pass-through and admin commands before it hands them to the ATA, SCSI or NVMe responder. The
 * responders read the switches a test has set and leave their results beside them. Long operations
 * advance with each status query, not with time. The hook finds its device through a file-wide
 * pointer, so only one FakeDevice may live at a time.
 */
#include "support/fake_device.h"

#include <linux/fs.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pc/disk/drive_posix.h"

namespace {

// The ioctl hook captures nothing, so this pointer is its only way to the device.
FakeDevice* current = nullptr;
pc::PosixCalls real;

void put16le(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// ---- The ATA drive behind the SCSI layer --------------------------------

struct Taskfile {
    uint8_t protocol;
    // extend selects a 48-bit address over a 28-bit one; checkCondition asks for the answer's
    // registers even when the command succeeds.
    bool extend, checkCondition;
    uint16_t feature, count;
    uint64_t lba;
    uint8_t device, command;
};

Taskfile decode(const uint8_t* c) {
    Taskfile t{};
    t.protocol = (c[1] >> 1) & 0x0F;
    t.extend = c[1] & 1;
    t.checkCondition = c[2] & 0x20;
    t.feature = uint16_t(c[3] << 8 | c[4]);
    t.count = uint16_t(c[5] << 8 | c[6]);
    // The low three address bytes lie at even offsets, the high three in the odd ones before them.
    // 0x0123456789AB arrives as c[8]=AB, c[10]=89, c[12]=67, c[7]=45, c[9]=23, c[11]=01. Without
    // extend the high bytes are ignored and bits 24 to 27 come from the device byte.
    t.lba = uint64_t(c[8]) | uint64_t(c[10]) << 8 | uint64_t(c[12]) << 16;
    if (t.extend) t.lba |= uint64_t(c[7]) << 24 | uint64_t(c[9]) << 32 | uint64_t(c[11]) << 40;
    else t.lba |= uint64_t(c[13] & 0x0F) << 24;
    t.device = c[13];
    t.command = c[14];
    return t;
}

// The answer's registers: the sense data of an ATA PASS-THROUGH command.
void ataSense(sg_io_hdr_t& io, bool fixed, bool abort, uint16_t count, uint64_t lba) {
    auto* s = static_cast<uint8_t*>(io.sbp);
    std::memset(s, 0, io.mx_sb_len);
    // An abort sets the abort bit in the error register and the error bit in status, which turns
    // 0x50 into 0x51.
    const uint8_t error = abort ? 0x04 : 0, status = abort ? 0x51 : 0x50;
    if (fixed) {
        s[0] = 0xF0;
        s[2] = abort ? 0x0B : 0x01;
        s[3] = error;
        s[4] = status;
        // The fixed form carries 28 address bits and the low byte of the count; anything above is
        // dropped.
        s[5] = uint8_t(0x40 | ((lba >> 24) & 0x0F));
        s[6] = uint8_t(count);
        s[7] = 10;
        s[9] = uint8_t(lba);
        s[10] = uint8_t(lba >> 8);
        s[11] = uint8_t(lba >> 16);
        s[12] = 0;
        s[13] = abort ? 0 : 0x1D;
        io.sb_len_wr = 18;
    } else {
        s[0] = 0x72;
        s[1] = abort ? 0x0B : 0x01;
        s[3] = abort ? 0 : 0x1D;
        // The length counts the bytes after the 8-byte header: 14 here, hence 22 in all. The fixed
        // form gets its 18 from 8 + 10 the same way.
        s[7] = 14;
        uint8_t* d = s + 8;
        d[0] = 0x09;
        d[1] = 0x0C;
        d[2] = 0x01;
        d[3] = error;
        d[4] = uint8_t(count >> 8);
        d[5] = uint8_t(count);
        d[6] = uint8_t(lba >> 24);
        d[7] = uint8_t(lba);
        d[8] = uint8_t(lba >> 32);
        d[9] = uint8_t(lba >> 8);
        d[10] = uint8_t(lba >> 40);
        d[11] = uint8_t(lba >> 16);
        d[12] = 0x40;
        d[13] = status;
        io.sb_len_wr = 22;
    }
    // Success with registers is also a CHECK CONDITION, so the caller has to read the sense key to
    // tell it from an abort: 0x01 for recovered, 0x0B for aborted.
    io.status = 0x02;
    io.masked_status = 0x01;
    io.driver_status = 0x08;
}

// The ioctl itself succeeds whatever the drive says; a refusal sets abort and shows only in the
// sense data written at the end.
int ataAnswer(FakeAta& a, sg_io_hdr_t& io, const uint8_t* cdb) {
    const Taskfile t = decode(cdb);
    bool abort = a.aborted.count(t.command) != 0;
    uint16_t outCount = 0;
    uint64_t outLba = 0;
    auto* data = static_cast<uint8_t*>(io.dxferp);
    // The flag is good for one command. SET MAX ADDRESS must come directly after READ NATIVE MAX,
    // since any command between them, even a refused one, clears it.
    const bool nativeWasRead = a.nativeJustRead;
    a.nativeJustRead = false;
    // The password is the 32 bytes after the first word of the data block; a command without data
    // never matches.
    const auto passwordMatches = [&] { return data && std::memcmp(data + 2, a.password.data(), 32) == 0; };
    if (!abort) switch (t.command) {
    case 0xEC: {  // IDENTIFY DEVICE
        // Works on a copy, so the test's identify words stay as set while size and security bits
        // follow the drive's present state.
        AtaIdentifyData id = a.identify;
        // currentMax is the last address, so the sector count is one more. Words 60 and 61 hold
        // the count capped at 28 bits: a larger drive shows 0xFFFF and 0x0FFF.
        id.set48(100, a.currentMax + 1);
        id.set(60, uint16_t(std::min<uint64_t>(a.currentMax + 1, 0x0FFFFFFF)));
        id.set(61, uint16_t(std::min<uint64_t>(a.currentMax + 1, 0x0FFFFFFF) >> 16));
        uint16_t& w128 = id.words[128];
        // Clears just the enabled, locked and frozen bits; the supported bits beside them must
        // survive.
        w128 &= ~uint16_t(0x000E);
        if (a.enabled) w128 |= 0x0002;
        if (a.locked) w128 |= 0x0004;
        if (a.frozen) w128 |= 0x0008;
        const auto bytes = id.bytes();
        std::memcpy(data, bytes.data(), 512);
        break;
    }
    case 0x27:
    case 0xF8:  // READ NATIVE MAX ADDRESS (EXT)
        if (a.locked) { abort = true; break; }
        outLba = a.nativeMax;
        a.nativeJustRead = true;
        break;
    case 0x37:
    case 0xF9:  // SET MAX ADDRESS (EXT)
        if (!nativeWasRead || a.setMaxRefused || t.lba > a.nativeMax || a.locked) { abort = true; break; }
        a.currentMax = t.lba;
        break;
    case 0xB1:  // DEVICE CONFIGURATION IDENTIFY
        // A dcoMax of zero stands for a drive without this feature.
        if (t.feature != 0xC2 || a.dcoMax == 0) { abort = true; break; }
        std::memset(data, 0, 512);
        put16le(data, 0x0002);
        for (int w = 0; w < 4; ++w) put16le(data + 6 + 2 * w, uint16_t(a.dcoMax >> (16 * w)));
        break;
    case 0xB4:  // SANITIZE DEVICE
        // Feature zero asks for the status; other values start a run.
        if (t.feature == 0x0000) {
            if (a.sanitizeFailed) { abort = true; outLba = 0x01; break; }
            if (a.sanitizeRunning) {
                // With sanitizePolls at 2, two queries report a running sanitize and the third
                // settles it; with 0 the first does. onErase runs at that moment, not at the
                // start, and only on success.
                if (a.pollsLeft-- <= 0) {
                    a.sanitizeRunning = false;
                    a.sanitizeFailed = a.sanitizeWillFail;
                    a.sanitizeDone = !a.sanitizeWillFail;
                    if (a.sanitizeDone && current->onErase) current->onErase();
                    if (a.sanitizeFailed) { abort = true; outLba = 0x01; break; }
                }
            }
            outCount = uint16_t((a.sanitizeDone ? 0x8000 : 0) | (a.sanitizeRunning ? 0x4000 : 0) |
                                (a.sanitizeFrozen ? 0x2000 : 0));
            // Progress is a share of 0x10000. After the decrement pollsLeft is at least 0, so the
            // divisor is at least 2 and a running sanitize never reports more than half: 0x5555,
            // then 0x8000 for two polls.
            outLba = a.sanitizeRunning ? uint64_t(0x10000 / (a.pollsLeft + 2)) : 0xFFFF;
            break;
        }
        if (a.sanitizeFrozen) { abort = true; outLba = 0x03; break; }
        if (a.sanitizeRunning) { abort = true; break; }
        a.sanitizeFeature = t.feature;
        a.sanitizeRunning = true;
        // A new run forgets the last result; until then a failure is repeated at each status
        // query.
        a.sanitizeFailed = a.sanitizeDone = false;
        a.pollsLeft = a.sanitizePolls;
        break;
    case 0xF1:  // SECURITY SET PASSWORD
        if (a.frozen || a.locked) { abort = true; break; }
        std::memcpy(a.password.data(), data + 2, 32);
        a.enabled = true;
        break;
    case 0xF2:  // SECURITY UNLOCK
        // Unlocking leaves the password enabled, so an erase or a disable can still use it.
        if (a.frozen || !passwordMatches()) { abort = true; break; }
        a.locked = false;
        break;
    case 0xF3:  // SECURITY ERASE PREPARE
        if (a.frozen) { abort = true; break; }
        a.prepared = true;
        break;
    case 0xF4:  // SECURITY ERASE UNIT
        // An erase needs a prepare, an enabled password and that same password. Any failure among
        // these can also lock the drive if the test asks for it.
        if (a.frozen || !a.prepared || !a.enabled || !passwordMatches() || a.eraseFails) {
            if (a.lockedAfterFailedErase) a.locked = true;
            abort = true;
            break;
        }
        // The erase blocks its caller for eraseMs, as there is no status to poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(a.eraseMs));
        a.prepared = false;
        a.erased = true;
        if (current->onErase) current->onErase();
        a.enhancedErase = (data[0] & 0x02) != 0;
        // A finished erase ends security: the password is gone and the next IDENTIFY shows it
        // disabled.
        a.enabled = false;
        a.password.fill(0);
        break;
    case 0xF6:  // SECURITY DISABLE PASSWORD
        if (a.frozen || a.locked || a.disableRefused || !passwordMatches()) { abort = true; break; }
        a.enabled = false;
        a.password.fill(0);
        break;
    default:
        abort = true;
        break;
    }
    // A success without checkCondition writes no sense, and the caller sees the zero status set by
    // answer().
    if (abort || t.checkCondition) ataSense(io, a.fixedSense, abort, outCount, outLba);
    return 0;
}

// ---- The SCSI drive ------------------------------------------------------

void senseFixed(sg_io_hdr_t& io, uint8_t key, uint8_t asc, uint8_t ascq) {
    auto* s = static_cast<uint8_t*>(io.sbp);
    std::memset(s, 0, io.mx_sb_len);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    io.sb_len_wr = 18;
    io.status = 0x02;
    io.driver_status = 0x08;
}

void copyOut(sg_io_hdr_t& io, const std::vector<uint8_t>& v) {
    // Clearing first pads a short answer with zeroes up to the caller's length; a long answer is
    // cut to it.
    std::memset(io.dxferp, 0, io.dxfer_len);
    std::memcpy(io.dxferp, v.data(), std::min<size_t>(v.size(), io.dxfer_len));
}

int scsiAnswer(FakeScsi& s, sg_io_hdr_t& io, const uint8_t* c) {
    switch (c[0]) {
    case 0x12:  // INQUIRY
        if (c[1] & 1) {
            auto page = s.vpd.find(c[2]);
            // Illegal request, invalid field in the command: how a drive answers for a page it
            // lacks.
            if (page == s.vpd.end()) return senseFixed(io, 0x05, 0x24, 0x00), 0;
            copyOut(io, page->second);
        } else {
            copyOut(io, s.inquiry);
        }
        return 0;
    case 0x9E:  // READ CAPACITY(16)
        // The opcode is shared by several service actions, and only 0x10 is the capacity. An empty
        // capacity makes the drive refuse the command as unknown.
        if ((c[1] & 0x1F) != 0x10 || s.capacity.empty()) return senseFixed(io, 0x05, 0x20, 0x00), 0;
        copyOut(io, s.capacity);
        return 0;
    case 0xA3: {  // REPORT SUPPORTED OPERATION CODES
        std::vector<uint8_t> answer(4);
        const uint16_t sa = uint16_t(c[4] << 8 | c[5]);
        // 0x03 reports the command as supported, 0x01 as not; opcodes other than SANITIZE get
        // 0x01.
        answer[1] = c[3] == 0x48 && s.sanitizeActions.count(uint8_t(sa)) ? 0x03 : 0x01;
        copyOut(io, answer);
        return 0;
    }
    case 0x48:  // SANITIZE
        // The immediate bit is required: the command returns at once and the end is seen through
        // REQUEST SENSE.
        if (!(c[1] & 0x80) || !s.sanitizeActions.count(c[1] & 0x1F)) return senseFixed(io, 0x05, 0x24, 0x00), 0;
        if (s.sanitizeRunning) return senseFixed(io, 0x02, 0x04, 0x1B), 0;
        s.sanitizeAction = c[1] & 0x1F;
        // Without a data buffer the range is empty, which also clears the parameters of an earlier
        // run.
        s.sanitizeParameters.assign(static_cast<uint8_t*>(io.dxferp),
                                    static_cast<uint8_t*>(io.dxferp) + (io.dxferp ? io.dxfer_len : 0));
        s.sanitizeRunning = true;
        s.sanitizeFailed = false;
        s.pollsLeft = s.sanitizePolls;
        return 0;
    case 0x03: {  // REQUEST SENSE: the answer is the data
        std::vector<uint8_t> sense(18);
        sense[0] = 0x70;
        sense[7] = 10;
        // The counter moves only while a run is on, and the query that finds it used up already
        // reports the outcome. A failure stays until the next SANITIZE.
        if (s.sanitizeRunning && s.pollsLeft-- <= 0) {
            s.sanitizeRunning = false;
            s.sanitizeFailed = s.sanitizeWillFail;
        }
        if (s.sanitizeRunning) {
            sense[2] = 0x02;
            sense[12] = 0x04;
            sense[13] = 0x1B;
            // Marks the progress bytes that follow as valid.
            sense[15] = 0x80;
            sense[16] = 0x40;  // a quarter done
        } else if (s.sanitizeFailed) {
            sense[2] = 0x03;
            sense[12] = 0x31;
            sense[13] = 0x03;
        }
        copyOut(io, sense);
        return 0;
    }
    default:
        senseFixed(io, 0x05, 0x20, 0x00);
        return 0;
    }
}

// ---- The NVMe namespace --------------------------------------------------

int nvmeAnswer(FakeNvme& n, nvme_admin_cmd& c) {
    auto* data = reinterpret_cast<uint8_t*>(uintptr_t(c.addr));
    switch (c.opcode) {
    case 0x06: {  // Identify
        std::vector<uint8_t> answer(4096);
        // The low byte of cdw10 picks the structure: controller, one namespace, or the list of
        // active ids, four bytes each, ended by the zeroes after them. The test's controller and
        // ns must hold as many bytes as the caller requests, up to 4096.
        if ((c.cdw10 & 0xFF) == 0x01) answer = n.controller;
        else if ((c.cdw10 & 0xFF) == 0x00 && c.nsid == n.nsid) answer = n.ns;
        else if ((c.cdw10 & 0xFF) == 0x02)
            for (size_t i = 0; i < n.active.size(); ++i)
                for (int b = 0; b < 4; ++b) answer[4 * i + b] = uint8_t(n.active[i] >> (8 * b));
        else return 0x000B;
        std::memcpy(data, answer.data(), std::min<size_t>(c.data_len, 4096));
        return 0;
    }
    case 0x80:  // Format NVM
        if (n.formatStatus == 0) n.formatted = true;
        if (n.formatStatus == 0 && current->onErase) current->onErase();
        return n.formatStatus;
    case 0x84:  // Sanitize
        return n.sanitizeStatus;
    case 0x02: {  // Get Log Page
        if ((c.cdw10 & 0xFF) != 0x81) return 0x0109;  // Invalid Log Page
        // Each read takes the next state and the last one repeats: 2, 2, 1 reads as running twice,
        // then as done for good. The list must not be empty, or the index would wrap.
        const uint8_t state = n.sanitizeStates[std::min(n.logReads, n.sanitizeStates.size() - 1)];
        ++n.logReads;
        if ((state == 1 || state == 4) && current->onErase) current->onErase();
        std::memset(data, 0, c.data_len);
        // logReads has already been raised, so progress starts at 0x1000 and grows by that much
        // per read, unless progressStands holds it there.
        put16le(data, state == 2 ? uint16_t(0x1000 * (n.progressStands ? 1 : n.logReads)) : 0xFFFF);
        put16le(data + 2, state);
        // Three 32-bit estimates fill bytes 8 to 19, so a shorter buffer gets none of them.
        for (int i = 0; i < 3 && c.data_len >= 20; ++i)
            for (int b = 0; b < 4; ++b) data[8 + 4 * i + b] = uint8_t(n.estimates[i] >> (8 * b));
        return 0;
    }
    default:
        return 0x0001;
    }
}

}  // namespace

// ATA strings put the first character of each pair in the high byte: "S3" becomes 0x5333. Short
// text is padded with spaces, long text cut.
void AtaIdentifyData::string(int firstWord, int count, const std::string& text) {
    std::string padded = text;
    padded.resize(size_t(count) * 2, ' ');
    for (int i = 0; i < count; ++i)
        words[firstWord + i] = uint16_t(uint8_t(padded[2 * i]) << 8 | uint8_t(padded[2 * i + 1]));
}

// Least significant word first, over four words.
void AtaIdentifyData::set48(int firstWord, uint64_t value) {
    for (int i = 0; i < 4; ++i) words[firstWord + i] = uint16_t(value >> (16 * i));
}

std::array<uint8_t, 512> AtaIdentifyData::bytes() const {
    std::array<uint8_t, 512> b{};
    for (int w = 0; w < 255; ++w) put16le(&b[2 * w], words[w]);
    // The last word is made here, whatever words[255] holds: a signature, then a checksum that
    // brings the sum of all 512 bytes to 0 modulo 256. A sum of 0xA5 gives 0x5B.
    b[510] = 0xA5;
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = uint8_t(sum + b[i]);
    b[511] = uint8_t(-sum);
    return b;
}

AtaIdentifyData typicalAtaSsd(uint64_t sectors) {
    AtaIdentifyData d;
    d.string(10, 10, "S3Z9NB0K123456A");
    d.string(23, 4, "RVT02B6Q");
    d.string(27, 20, "Samsung SSD 860 EVO 500GB");
    d.setBits(49, 0x0200);              // LBA
    d.setBits(59, 0x1000 | 0x2000 | 0x4000 | 0x8000);  // sanitize: crypto, overwrite, block
    d.setBits(69, 0x4000 | 0x0020);     // deterministic TRIM, reads zeroes
    d.setBits(82, 0x0400 | 0x0002);     // HPA, security
    d.setBits(83, 0x4000 | 0x0400 | 0x0800);  // 48-bit, DCO
    d.setBits(86, 0x0400);              // 48-bit enabled
    d.set(89, 0x0001);                  // normal erase: 2 minutes
    d.set(90, 0x0002);                  // enhanced: 4 minutes
    // IDENTIFY replaces this count with one derived from currentMax.
    d.set48(100, sectors);
    // The low bits are an exponent: 2 to the power of 3 is 8.
    d.set(106, 0x4000 | 0x2000 | 0x0003);  // 8 logical sectors per physical
    d.set(108, 0x5002);
    d.set(109, 0x538e);
    d.set(110, 0x4010);
    d.set(111, 0x2a3b);
    d.set(128, 0x0001 | 0x0020);        // security supported, enhanced erase
    d.setBits(169, 0x0001);             // TRIM
    d.set(217, 0x0001);                 // non-rotating
    return d;
}

FakeDevice::FakeDevice(Kind k) : kind(k) {
    current = this;
    // Taken before the hook goes in, since the hook forwards through it.
    real = pc::realPosixCalls();
    pc::PosixCalls calls = real;
    calls.ioctl = [](int fd, unsigned long request, void* arg) {
        if (fd != kFd || !current) return real.ioctl(fd, request, arg);
        return current->answer(request, arg);
    };
    pc::setPosixCalls(calls);
}

FakeDevice::~FakeDevice() {
    pc::resetPosixCalls();
    current = nullptr;
}

std::vector<uint8_t> FakeDevice::ataCommands() const {
    std::vector<uint8_t> out;
    // Refused commands are listed too, because recording comes before the answer.
    for (const ScsiSent& s : scsiSent)
        if (s.cdb.size() == 16 && s.cdb[0] == 0x85) out.push_back(s.cdb[14]);
    return out;
}

int FakeDevice::answer(unsigned long request, void* arg) {
    if (request == SG_IO) {
        if (kind == Kind::nvme) {
            errno = ENOTTY;
            return -1;
        }
        auto& io = *static_cast<sg_io_hdr_t*>(arg);
        const uint8_t* cdb = io.cmdp;
        // Copies the command and its outgoing data, as both buffers belong to the caller and may
        // be reused.
        ScsiSent sent{{cdb, cdb + io.cmd_len}, {}, io.timeout};
        if (io.dxfer_direction == SG_DXFER_TO_DEV && io.dxferp)
            sent.data.assign(static_cast<uint8_t*>(io.dxferp), static_cast<uint8_t*>(io.dxferp) + io.dxfer_len);
        scsiSent.push_back(sent);
        // Starts from a clean success, so the responders need to write only what differs.
        io.status = 0;
        io.host_status = 0;
        io.driver_status = 0;
        io.sb_len_wr = 0;
        if (cdb[0] == 0x85) {
            // A drive that is not ATA either refuses the pass-through as an unknown opcode or,
            // with passThroughEmpty, reports success with no registers and no data.
            if (kind != Kind::ata) return scsi.passThroughEmpty ? 0 : (senseFixed(io, 0x05, 0x20, 0x00), 0);
            return ataAnswer(ata, io, cdb);
        }
        // Only the standard INQUIRY is translated; vital product data pages come from scsi.vpd for
        // an ATA drive as well.
        if (kind == Kind::ata && cdb[0] == 0x12 && !(cdb[1] & 1)) {
            // The SCSI layer's translation of an ATA drive: vendor "ATA".
            std::vector<uint8_t> inq(36, ' ');
            inq[0] = 0;
            std::memcpy(&inq[8], "ATA     ", 8);
            copyOut(io, inq);
            return 0;
        }
        return scsiAnswer(scsi, io, cdb);
    }
    if (request == NVME_IOCTL_ADMIN_CMD) {
        if (kind != Kind::nvme) {
            errno = ENOTTY;
            return -1;
        }
        auto& c = *static_cast<nvme_admin_cmd*>(arg);
        nvmeSent.push_back(c);
        return nvmeAnswer(nvme, c);
    }
    if (request == NVME_IOCTL_ID) {
        if (kind != Kind::nvme) {
            errno = ENOTTY;
            return -1;
        }
        // The namespace id is the ioctl's return value, not written through arg.
        return int(nvme.nsid);
    }
    if (request == BLKDISCARD || request == BLKSECDISCARD) {
        const auto* range = static_cast<const uint64_t*>(arg);
        // The range is a start and a length; it is recorded even when the discard then fails.
        otherSent.push_back({request, range[0], range[1]});
        // discardErrno fails only the secure discard, so a caller can still fall back to the plain
        // one.
        if (request == BLKSECDISCARD && discardErrno) {
            errno = discardErrno;
            return -1;
        }
        if (onErase) onErase();
        return 0;
    }
    errno = ENOTTY;
    return -1;
}
