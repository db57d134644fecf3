// The names of the firmware commands, apart from the commands themselves so
// that the method file reader needs nothing more of the disk layer.
#include "disk/int13ext_media.h"
#include "pc/disk/firmware_names.h"

namespace {

bool valid(int16_t command) { return command >= 0 && command < HD_FIRMWARE_COUNT; }
pc::FirmwareCommand commandOf(int16_t command) { return pc::FirmwareCommand(command); }

}  // namespace

static_assert(HD_FIRMWARE_COUNT == pc::kFirmwareCommandCount);

int16_t HD_firmware_by_name(const char* name) {
    const auto c = name ? pc::firmwareCommandByName(name) : std::nullopt;
    return c ? int16_t(*c) : int16_t(-1);
}

const char* HD_firmware_name(int16_t command) { return valid(command) ? pc::firmwareCommandName(commandOf(command)) : ""; }
const char* HD_firmware_title(int16_t command) { return valid(command) ? pc::firmwareCommandTitle(commandOf(command)) : ""; }
HD_level HD_firmware_level(int16_t command) {
    if (!valid(command)) return HD_level::none;
    switch (pc::firmwareCommandLevel(commandOf(command))) {
    case pc::SanitizeLevel::purge: return HD_level::purge;
    case pc::SanitizeLevel::clear: return HD_level::clear;
    case pc::SanitizeLevel::none: break;
    }
    return HD_level::none;
}
