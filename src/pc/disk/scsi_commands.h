// SCSI commands through the kernel's SG_IO interface: the transport every
// other command set of a /dev/sdX device rides on (ATA PASS-THROUGH, below
// in ata_commands), and the SCSI commands a drive is identified and
// sanitized with. Every ioctl goes through the disk layer's system call
// table (posixCalls()), so tests answer them with a fake device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pc {

enum class DataDirection { none, fromDevice, toDevice };

// How one SG_IO command ended.
struct ScsiResult {
    int err = 0;               // errno of the ioctl; 0 when the command reached the device
    uint8_t status = 0;        // SCSI status: 00h GOOD, 02h CHECK CONDITION
    uint16_t hostStatus = 0;   // the host adapter's: nonzero when the transport failed
    uint16_t driverStatus = 0;
    std::array<uint8_t, 64> sense{};
    uint8_t senseLength = 0;  // bytes of sense data the device gave

    bool reached() const noexcept { return err == 0 && hostStatus == 0; }
    bool good() const noexcept { return reached() && status == 0; }
};

// Sense data, from the fixed (70h/71h) or the descriptor (72h/73h) format.
struct Sense {
    uint8_t key = 0, asc = 0, ascq = 0;
    bool progressValid = false;  // the sense-key specific field holds a progress indication
    uint16_t progress = 0;       // of 65536
};

constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kSenseMediumError = 0x03;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kSenseAbortedCommand = 0x0B;

// Sends one command. `data` and `length` are the data buffer (none for
// DataDirection::none); `timeoutMs` bounds the command in the kernel.
ScsiResult scsiCommand(int fd, std::span<const uint8_t> cdb, DataDirection direction, void* data,
                       uint32_t length, uint32_t timeoutMs);

Sense parseSense(const uint8_t* sense, size_t length) noexcept;

// "sense key 5h, ASC 24h, ASCQ 00h" or the failed call / transport, for messages.
std::string describeScsiFailure(const ScsiResult& r);

// Command descriptor blocks.
std::array<uint8_t, 6> inquiryCdb(bool vpd, uint8_t page, uint16_t allocation) noexcept;
std::array<uint8_t, 16> readCapacity16Cdb(uint32_t allocation) noexcept;
std::array<uint8_t, 6> requestSenseCdb(uint8_t allocation) noexcept;
std::array<uint8_t, 6> testUnitReadyCdb() noexcept;
// REPORT SUPPORTED OPERATION CODES for one command and service action.
std::array<uint8_t, 12> reportOperationCdb(uint8_t opcode, uint16_t serviceAction,
                                           uint32_t allocation) noexcept;

enum class ScsiSanitize : uint8_t { overwrite = 0x01, blockErase = 0x02, cryptoErase = 0x03, exitFailureMode = 0x1F };
// SANITIZE with IMMED set (the drive answers at once and reports its progress
// in the sense data of REQUEST SENSE), AUSE clear.
std::array<uint8_t, 10> sanitizeCdb(ScsiSanitize action, uint16_t parameterLength) noexcept;

// What the drive says of itself.
struct ScsiInquiry {
    uint8_t deviceType = 0;  // 00h direct access block device
    std::string vendor, product, revision;
};
struct ScsiCapacity {
    uint64_t blocks = 0;         // the last LBA + 1
    uint32_t blockLength = 0;    // bytes per logical block
    uint32_t physicalBlock = 0;  // bytes per physical block
    bool provisioning = false;   // LBPME: logical block provisioning (unmap) enabled
    bool readsZeroes = false;    // LBPRZ: unmapped blocks read zeroes
};

bool parseInquiry(const uint8_t* data, size_t length, ScsiInquiry& out) noexcept;
// VPD 80h: the unit serial number; empty when the page holds none.
std::string parseSerialPage(const uint8_t* data, size_t length);
// VPD 83h: the logical unit's NAA designator as "0x" and hex digits; empty without one.
std::string parseNaaDesignator(const uint8_t* data, size_t length);
// VPD B1h: the medium rotation rate (0 not reported, 1 solid state, else rpm).
uint16_t parseRotationRate(const uint8_t* data, size_t length) noexcept;
bool parseCapacity16(const uint8_t* data, size_t length, ScsiCapacity& out) noexcept;

// The command sets below run a command and report success; `error` says why
// not (the device's sense, or the call that failed).
bool scsiInquiry(int fd, ScsiInquiry& out, std::string& error);
// A VPD page into `page` (up to its size); false when the drive has none.
bool scsiVpd(int fd, uint8_t code, std::span<uint8_t> page, std::string& error);
bool scsiReadCapacity(int fd, ScsiCapacity& out, std::string& error);
// Whether the drive implements SANITIZE with this service action.
bool scsiSupports(int fd, uint8_t opcode, uint16_t serviceAction);

}  // namespace pc
