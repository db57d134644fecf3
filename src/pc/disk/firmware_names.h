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
// Whether completing it (and its verification) purges the drive, as the
// drive's own erase reaches what overwriting cannot; a discard only clears.
bool firmwareCommandPurges(FirmwareCommand c) noexcept;

}  // namespace pc
