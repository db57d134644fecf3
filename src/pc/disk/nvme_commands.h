// NVMe admin commands through the kernel's NVME_IOCTL_ADMIN_CMD on the
// namespace's block device: Identify Controller and Namespace, Format NVM,
// Sanitize and its status log. Every ioctl goes through the disk layer's
// system call table (posixCalls()).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

struct NvmeAdmin {
    uint8_t opcode = 0;
    uint32_t nsid = 0;
    uint32_t cdw10 = 0, cdw11 = 0, cdw12 = 0, cdw13 = 0, cdw14 = 0, cdw15 = 0;
    void* data = nullptr;  // from the controller
    uint32_t length = 0;
    uint32_t timeoutMs = 30'000;
};

struct NvmeOutcome {
    int err = 0;          // errno of the ioctl
    uint16_t status = 0;  // the completion's status field: SC bits 7:0, SCT bits 10:8
    uint32_t result = 0;  // dword 0 of the completion
    bool ok() const noexcept { return err == 0 && status == 0; }
};

constexpr uint16_t kNvmeSanitizeInProgress = 0x001D;  // generic status 1Dh
constexpr uint32_t kNvmeAllNamespaces = 0xFFFFFFFF;

NvmeOutcome nvmeAdmin(int fd, const NvmeAdmin& command);
// "Format NVM: Invalid Field in Command (status 0002h)", for messages.
std::string describeNvmeFailure(const char* name, const NvmeOutcome& o);

// The namespace the block device is (NVME_IOCTL_ID); 0 when it says none.
uint32_t nvmeNamespaceId(int fd);

struct NvmeController {
    std::string model, serial, firmware;
    bool formatSupported = false;                    // OACS bit 1
    bool formatAllNamespaces = false;                // FNA bit 0
    bool secureEraseAllNamespaces = false;           // FNA bit 1
    bool cryptoEraseSupported = false;               // FNA bit 2
    bool sanitizeCrypto = false, sanitizeBlock = false, sanitizeOverwrite = false;  // SANICAP
    bool noDeallocateInhibited = false;  // SANICAP bit 29 (NDI): a sanitize always deallocates
    bool namespaceManagement = false;                // OACS bit 3
    // Bytes of NVM capacity in all and not allocated to a namespace
    // (TNVMCAP, UNVMCAP; the low 64 bits, 0 when not reported).
    uint64_t totalCapacity = 0, unallocatedCapacity = 0;
};

struct NvmeNamespace {
    uint64_t blocks = 0;              // NSZE
    uint32_t blockSize = 512;         // of the LBA format in use
    uint32_t preferredWrite = 0;      // bytes of the preferred write granularity; 0 not reported
    uint8_t format = 0;               // the LBA format in use (FLBAS)
    uint8_t formatHighBits = 0;       // FLBAS bits 6:5, for Format NVM's LBAFU
    bool metadataAtEnd = false;       // FLBAS bit 4 (MSET)
    uint8_t protection = 0;           // DPS bits 2:0
    bool protectionFirst = false;     // DPS bit 3
    bool deallocatedReadsZeroes = false;  // DLFEAT bits 2:0 = 001b
    bool deallocatedReadsOnes = false;    // DLFEAT bits 2:0 = 010b (FFh)
    std::string wwn;                  // "eui." or "nvme." (NGUID) and hex; empty when both are zero
};

bool parseNvmeController(const uint8_t* data, NvmeController& out);  // 4096 bytes
bool parseNvmeNamespace(const uint8_t* data, NvmeNamespace& out);    // 4096 bytes

bool nvmeIdentifyController(int fd, NvmeController& out, std::string& error);
bool nvmeIdentifyNamespace(int fd, uint32_t nsid, NvmeNamespace& out, std::string& error);
// How many namespaces the controller has active (Identify CNS 02h).
bool nvmeActiveNamespaces(int fd, uint32_t& count, std::string& error);

enum class NvmeSecureErase : uint8_t { userData = 1, crypto = 2 };
// Format NVM of the namespace in its current LBA format and protection,
// with a secure erase. Returns when the controller has completed it.
NvmeOutcome nvmeFormat(int fd, uint32_t nsid, const NvmeNamespace& ns, NvmeSecureErase erase,
                       uint32_t timeoutMs);

enum class NvmeSanitize : uint8_t { exitFailureMode = 1, blockErase = 2, overwrite = 3, cryptoErase = 4 };
// Starts a sanitize (the controller answers at once; the log tells its
// end). Overwrite: one pass of zeroes. `noDeallocate` (NDAS): the blocks are
// left as the action made them, so that reading them back reads the media.
NvmeOutcome nvmeSanitize(int fd, NvmeSanitize action, bool noDeallocate = false);

struct NvmeSanitizeLog {
    uint16_t progress = 0xFFFF;  // SPROG, of 65536
    uint8_t state = 0;           // SSTAT bits 2:0
    bool globalDataErased = false;
    // The controller's estimates of each action, in seconds; 0 when it
    // gives none (FFFFFFFFh).
    uint32_t estimateOverwrite = 0, estimateBlockErase = 0, estimateCryptoErase = 0;
};
enum : uint8_t {
    kSanitizeNever = 0,
    kSanitizeSucceeded = 1,
    kSanitizeInProgress = 2,
    kSanitizeFailed = 3,
    kSanitizeSucceededNoDeallocate = 4,
};
bool nvmeSanitizeLog(int fd, NvmeSanitizeLog& out, std::string& error);

}  // namespace pc
