// A fake drive behind the disk layer's system call table: the ioctls sent to
// one descriptor (FakeDevice::kFd) are answered as an ATA drive behind the
// SCSI layer, a SCSI drive, or an NVMe namespace would answer them, and
// every command is recorded with its bytes. Other calls go to the system.
//
// The identify data is built from the drive's field tables, word by word
// and byte by byte (AtaIdentifyData, NvmeIdentifyData), independently of the
// parsers under test.
#pragma once

#include <linux/nvme_ioctl.h>

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pc/disk/drive_memory.h"
#include "pc/disk/firmware_erase.h"

// IDENTIFY DEVICE data: 256 little-endian words.
struct AtaIdentifyData {
    std::array<uint16_t, 256> words{};
    // An ATA string: two characters a word, the first in the high byte,
    // padded with blanks.
    void string(int firstWord, int count, const std::string& text);
    void setBits(int word, uint16_t bits) { words[word] |= bits; }
    void set(int word, uint16_t value) { words[word] = value; }
    void set48(int firstWord, uint64_t value);  // four words, least significant first
    // The 512 bytes, with the integrity word (signature A5h, checksum).
    std::array<uint8_t, 512> bytes() const;
};

// Little-endian fields and blank-padded text of NVMe identify data.
inline void putLe(std::vector<uint8_t>& v, size_t offset, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) v[offset + i] = uint8_t(value >> (8 * i));
}
inline void putText(std::vector<uint8_t>& v, size_t offset, size_t size, const std::string& text) {
    for (size_t i = 0; i < size; ++i) v[offset + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

// A typical SATA SSD: LBA48, 4096-byte physical sectors, non-rotating,
// the security feature set, sanitize (all three), TRIM reading zeroes.
AtaIdentifyData typicalAtaSsd(uint64_t sectors);

struct FakeAta {
    AtaIdentifyData identify;  // words 60-61, 100-103 and 128 follow the state below
    uint64_t nativeMax = 0;    // READ NATIVE MAX answers it
    uint64_t currentMax = 0;   // SET MAX sets it
    uint64_t dcoMax = 0;       // 0: DEVICE CONFIGURATION IDENTIFY is aborted
    bool setMaxRefused = false;
    // Security.
    bool frozen = false, enabled = false, locked = false, prepared = false;
    std::array<uint8_t, 32> password{};
    bool eraseFails = false;        // SECURITY ERASE UNIT aborts
    int eraseMs = 0;                // SECURITY ERASE UNIT holds its call this long, as a big disk's does
    bool lockedAfterFailedErase = false;
    bool disableRefused = false;    // SECURITY DISABLE PASSWORD aborts
    bool erased = false;            // an erase unit completed
    bool enhancedErase = false;     // it was the enhanced one
    // Sanitize: the operation runs for `sanitizePolls` status commands.
    bool sanitizeFrozen = false, sanitizeRunning = false, sanitizeFailed = false, sanitizeDone = false;
    bool sanitizeWillFail = false;
    int sanitizePolls = 2, pollsLeft = 0;
    uint16_t sanitizeFeature = 0;   // the operation started
    std::set<uint8_t> aborted;      // commands the drive aborts
    bool nativeJustRead = false;
    bool fixedSense = false;        // answer in fixed-format sense data
};

struct FakeScsi {
    std::vector<uint8_t> inquiry;                    // standard INQUIRY data
    std::map<uint8_t, std::vector<uint8_t>> vpd;     // VPD pages by code
    std::vector<uint8_t> capacity;                   // READ CAPACITY(16) data
    std::set<uint8_t> sanitizeActions;               // SANITIZE service actions it reports
    // ATA PASS-THROUGH: refused (ILLEGAL REQUEST, INVALID COMMAND OPERATION
    // CODE), or, as some USB bridges do, answered GOOD with no sense and no data.
    bool passThroughEmpty = false;
    int sanitizePolls = 2, pollsLeft = 0;
    bool sanitizeRunning = false, sanitizeWillFail = false, sanitizeFailed = false;
    uint8_t sanitizeAction = 0;
    std::vector<uint8_t> sanitizeParameters;
};

struct FakeNvme {
    std::vector<uint8_t> controller = std::vector<uint8_t>(4096);  // Identify Controller
    std::vector<uint8_t> ns = std::vector<uint8_t>(4096);          // Identify Namespace
    std::vector<uint32_t> active{1};
    uint32_t nsid = 1;
    uint16_t formatStatus = 0;    // the status Format NVM completes with
    uint16_t sanitizeStatus = 0;  // the status Sanitize completes with
    // The Sanitize Status log's SSTAT state for each Get Log Page, in turn
    // (the last repeats); SPROG rises meanwhile.
    std::vector<uint8_t> sanitizeStates{0};
    bool progressStands = false;  // SPROG stays where it is instead
    // The log's Estimated Time For Overwrite, Block Erase and Crypto Erase,
    // in seconds (FFFFFFFFh: none).
    std::array<uint32_t, 3> estimates{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    size_t logReads = 0;
    bool formatted = false;
};

class FakeDevice {
public:
    static constexpr int kFd = 7777;
    enum class Kind { ata, scsi, nvme };

    explicit FakeDevice(Kind kind);
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    Kind kind;
    FakeAta ata;
    FakeScsi scsi;
    FakeNvme nvme;

    // What was sent, in order.
    struct ScsiSent {
        std::vector<uint8_t> cdb;
        std::vector<uint8_t> data;  // data to the device
        uint32_t timeoutMs;
    };
    std::vector<ScsiSent> scsiSent;
    std::vector<nvme_admin_cmd> nvmeSent;
    struct OtherSent {
        unsigned long request;
        uint64_t start, length;
    };
    std::vector<OtherSent> otherSent;  // BLKDISCARD, BLKSECDISCARD
    int discardErrno = 0;              // BLKSECDISCARD fails with it (BLKDISCARD works)
    // What an erase does to the medium behind the fake (a drive the test
    // reads back): called when a Format NVM, a sanitize or a security erase
    // completes, or a discard is taken.
    std::function<void()> onErase;

    // The ATA commands sent, by command byte, in order.
    std::vector<uint8_t> ataCommands() const;

    int answer(unsigned long request, void* arg);
};

// A drive over memory whose own commands go to the fake device (as a block
// device's go to its descriptor).
// Measured again, it has the sectors an ATA fake addresses now.
class FakeCommandDrive : public pc::MemoryDrive {
public:
    using pc::MemoryDrive::MemoryDrive;
    int commandHandle() const override { return FakeDevice::kFd; }
    bool remeasure() override {
        if (!ata) return false;
        bytes().resize((ata->currentMax + 1) * pc::kSectorSize, 'H');
        return true;
    }
    const FakeAta* ata = nullptr;
};

// A watch that never waits: its clock moves on by each pause instead. It
// keeps what it was shown and the pauses asked for.
struct RecordingWatch : pc::FirmwareWatch {
    std::vector<int> shown;             // the progress of each show
    std::vector<std::string> stalled;   // each show's standstill ("" none)
    std::vector<uint32_t> pauses;       // in milliseconds
    uint64_t clockMs = 0;
    int stopAfter = -1;  // stop watching after this many shows
    bool show(const pc::FirmwareProgress& p) override {
        shown.push_back(p.progress);
        stalled.push_back(p.stalled);
        last = p;
        return stopAfter < 0 || int(shown.size()) < stopAfter;
    }
    void pause(uint32_t ms) override {
        pauses.push_back(ms);
        clockMs += ms;
    }
    uint64_t nowMs() override { return clockMs; }
    pc::FirmwareProgress last;
};
