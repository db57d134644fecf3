// The drive's own sanitize commands by name, as method files give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

enum class FirmwareCommand : uint8_t {
    nvmeFormatUserData,
    nvmeFormatCrypto,
    nvmeSanitizeBlock,
    nvmeSanitizeCrypto,
    nvmeSanitizeOverwrite,
    ataSanitizeBlock,
    ataSanitizeCrypto,
    ataSanitizeOverwrite,
    ataSecurityErase,
    ataSecurityEraseEnhanced,
    scsiSanitizeBlock,
    scsiSanitizeCrypto,
    scsiSanitizeOverwrite,
    discard,
};
constexpr int kFirmwareCommandCount = 14;

// The name a method file gives it ("NVME-FORMAT-USER-DATA").
const char* firmwareCommandName(FirmwareCommand c) noexcept;
// The command of a method file's name, exactly as written; none for others.
std::optional<FirmwareCommand> firmwareCommandByName(std::string_view name) noexcept;
// What it is in words, for the report ("NVMe Format NVM, user-data erase").
const char* firmwareCommandTitle(FirmwareCommand c) noexcept;
// The level completing it (and its verification) reaches, as IEEE 2883-2022
// states it: a sanitize of any kind and the enhanced security erase purge;
// the normal security erase and both NVMe formats clear; a discard reaches
// none (it need not reach the medium at all).
enum class SanitizeLevel : uint8_t { none, clear, purge };
SanitizeLevel firmwareCommandLevel(FirmwareCommand c) noexcept;
// A sanitize (ATA, NVMe or SCSI), of any kind.
bool firmwareCommandIsSanitize(FirmwareCommand c) noexcept;

}  // namespace pc
