/*
 * Turns a firmware erase command into its name, its wording for the report and the sanitize level
 * it reaches, and a name back into its command. The texts sit in one constant table: lookups by
 * command index it directly, while the lookup by name searches it. The level is not in the table
 * but decided by case, building on the test for sanitize commands.
 */
#include "pc/disk/firmware_names.h"

namespace pc {

namespace {

struct CommandInfo {
    FirmwareCommand command;
    const char* name;
    const char* title;
};

// Rows must stand in the order of the enumerators, because info() uses the enumerator's value as
// the index: ataSecurityErase has value 8 and so must be the ninth row. A row out of place would
// give a command another one's name.
constexpr CommandInfo kCommands[kFirmwareCommandCount] = {
    {FirmwareCommand::nvmeFormatUserData, "NVME-FORMAT-USER-DATA", "NVMe Format NVM, user-data erase"},
    {FirmwareCommand::nvmeFormatCrypto, "NVME-FORMAT-CRYPTO", "NVMe Format NVM, cryptographic erase"},
    {FirmwareCommand::nvmeSanitizeBlock, "NVME-SANITIZE-BLOCK", "NVMe Sanitize, block erase"},
    {FirmwareCommand::nvmeSanitizeCrypto, "NVME-SANITIZE-CRYPTO", "NVMe Sanitize, crypto erase"},
    {FirmwareCommand::nvmeSanitizeOverwrite, "NVME-SANITIZE-OVERWRITE", "NVMe Sanitize, overwrite"},
    {FirmwareCommand::ataSanitizeBlock, "ATA-SANITIZE-BLOCK", "ATA SANITIZE DEVICE, block erase"},
    {FirmwareCommand::ataSanitizeCrypto, "ATA-SANITIZE-CRYPTO", "ATA SANITIZE DEVICE, crypto scramble"},
    {FirmwareCommand::ataSanitizeOverwrite, "ATA-SANITIZE-OVERWRITE", "ATA SANITIZE DEVICE, overwrite"},
    {FirmwareCommand::ataSecurityErase, "ATA-SECURITY-ERASE", "ATA SECURITY ERASE UNIT, normal"},
    {FirmwareCommand::ataSecurityEraseEnhanced, "ATA-SECURITY-ERASE-ENHANCED", "ATA SECURITY ERASE UNIT, enhanced"},
    {FirmwareCommand::scsiSanitizeBlock, "SCSI-SANITIZE-BLOCK", "SCSI SANITIZE, block erase"},
    {FirmwareCommand::scsiSanitizeCrypto, "SCSI-SANITIZE-CRYPTO", "SCSI SANITIZE, cryptographic erase"},
    {FirmwareCommand::scsiSanitizeOverwrite, "SCSI-SANITIZE-OVERWRITE", "SCSI SANITIZE, overwrite"},
    {FirmwareCommand::discard, "DISCARD", "discard of the whole device"},
};

// No range check: c must be one of the enumerators, as a value of 14 or more would read past the
// table.
const CommandInfo& info(FirmwareCommand c) noexcept { return kCommands[int(c)]; }

}  // namespace

const char* firmwareCommandName(FirmwareCommand c) noexcept { return info(c).name; }
const char* firmwareCommandTitle(FirmwareCommand c) noexcept { return info(c).title; }
bool firmwareCommandIsSanitize(FirmwareCommand c) noexcept {
    switch (c) {
    case FirmwareCommand::nvmeSanitizeBlock:
    case FirmwareCommand::nvmeSanitizeCrypto:
    case FirmwareCommand::nvmeSanitizeOverwrite:
    case FirmwareCommand::ataSanitizeBlock:
    case FirmwareCommand::ataSanitizeCrypto:
    case FirmwareCommand::ataSanitizeOverwrite:
    case FirmwareCommand::scsiSanitizeBlock:
    case FirmwareCommand::scsiSanitizeCrypto:
    case FirmwareCommand::scsiSanitizeOverwrite: return true;
    default: return false;
    }
}

SanitizeLevel firmwareCommandLevel(FirmwareCommand c) noexcept {
    // Settles the nine sanitize commands at once, so the switch below decides only the formats,
    // the security erases and discard.
    if (firmwareCommandIsSanitize(c)) return SanitizeLevel::purge;
    switch (c) {
    case FirmwareCommand::ataSecurityEraseEnhanced: return SanitizeLevel::purge;
    // A cryptographic format counts as Purge only where the drive's maker
    // states so for the drive, which no command tells.
    case FirmwareCommand::nvmeFormatUserData:
    case FirmwareCommand::nvmeFormatCrypto:
    case FirmwareCommand::ataSecurityErase: return SanitizeLevel::clear;
    // Discard ends here, and so would a new enumerator until it is given a level.
    default: return SanitizeLevel::none;
    }
}

std::optional<FirmwareCommand> firmwareCommandByName(std::string_view name) noexcept {
    // Compares whole text and case, so "discard" does not find DISCARD.
    for (const CommandInfo& i : kCommands)
        if (name == i.name) return i.command;
    return std::nullopt;
}

}  // namespace pc
