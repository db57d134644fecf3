#include "disk/int13ext_media.h"

#include "pc/disk/bios_disk.h"

namespace {

bool valid(int16_t command) { return command >= 0 && command < HD_FIRMWARE_COUNT; }
pc::FirmwareCommand commandOf(int16_t command) { return pc::FirmwareCommand(command); }

// The engine's wait behind the disk layer's watch.
class Watch : public pc::FirmwareWatch {
public:
    explicit Watch(const std::function<bool(int32_t)>& wait) : wait_(wait) {}
    bool wait(int progress) override { return !wait_ || wait_(progress); }

private:
    const std::function<bool(int32_t)>& wait_;
};

}  // namespace

HD_firmware_result HD_run_firmware(int16_t drv, int16_t command, const std::function<bool(int32_t)>& wait) {
    if (!valid(command)) return {false, "no such firmware command", false, ""};
    Watch watch(wait);
    const pc::FirmwareOutcome o = pc::driveRunFirmware(uint8_t(drv), commandOf(command), watch);
    return {o.completed, o.status, o.readsZeroes, o.warning};
}

std::string HD_firmware_refusal(int16_t drv, int16_t command) {
    if (!valid(command)) return "no such firmware command";
    return pc::driveFirmwareRefusal(uint8_t(drv), commandOf(command));
}

std::string HD_write_refusal(int16_t drv) { return pc::driveWriteRefusal(uint8_t(drv)); }
std::string HD_drive_description(int16_t drv) { return pc::driveDescription(uint8_t(drv)); }
std::string HD_drive_hidden_areas(int16_t drv) { return pc::driveHiddenAreas(uint8_t(drv)); }
uint64_t HD_drive_hidden_sectors(int16_t drv) { return pc::driveHiddenSectors(uint8_t(drv)); }
bool HD_drive_solid_state(int16_t drv) { return pc::driveSolidState(uint8_t(drv)); }
std::string HD_drive_firmware_support(int16_t drv) { return pc::driveFirmwareSupport(uint8_t(drv)); }
std::string HD_drive_summary(int16_t drv) { return pc::driveSummary(uint8_t(drv)); }
