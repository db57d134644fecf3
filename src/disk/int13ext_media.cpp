/*
 * Carries the screens' questions and orders about a drive's firmware erase, hidden areas, health
 * and sleep to the functions of pc, narrowing the drive number to its low 8 bits. A firmware run
 * goes through a local adapter that turns progress reports into callback calls and shortens the
 * waits. Command numbers are range-checked before they are cast to the enumeration. Most calls
 * keep no state here; removing a hidden area also rewrites the drive's entry in HD_info.
 */
#include "disk/int13ext_media.h"

#include <algorithm>

#include "disk/int13ext.h"
#include "pc/disk/bios_disk.h"

namespace {

bool valid(int16_t command) { return command >= 0 && command < HD_FIRMWARE_COUNT; }
pc::FirmwareCommand commandOf(int16_t command) { return pc::FirmwareCommand(command); }

// The engine's screen behind the disk layer's watch.
class Watch : public pc::FirmwareWatch {
public:
    // Keeps a reference to the callback, not a copy, so the function passed in must outlive this
    // object.
    Watch(const std::function<bool(const HD_firmware_look&)>& show, uint32_t longestPauseMs)
        : show_(show), longestPauseMs_(longestPauseMs) {}
    // With an empty callback the answer is true, so a run can go without a screen.
    bool show(const pc::FirmwareProgress& p) override {
        return !show_ || show_(HD_firmware_look{p.progress, p.estimateSeconds, p.stalled});
    }
    // Caps each wait: with a limit of 200, a request for 1000 ms waits 200 and one for 50 waits
    // 50. A limit of 0 skips waiting altogether.
    void pause(uint32_t ms) override {
        if (longestPauseMs_ > 0) pc::FirmwareWatch::pause(std::min(ms, longestPauseMs_));
    }

private:
    const std::function<bool(const HD_firmware_look&)>& show_;
    const uint32_t longestPauseMs_;
};

}  // namespace

HD_firmware_result HD_run_firmware(int16_t drv, int16_t command, const std::function<bool(const HD_firmware_look&)>& show,
                                   uint32_t longestPauseMs) {
    if (!valid(command)) return {false, "no such firmware command", false, "", "", ""};
    Watch watch(show, longestPauseMs);
    const pc::FirmwareOutcome o = pc::driveRunFirmware(uint8_t(drv), commandOf(command), watch);
    return {o.completed, o.status, o.readsZeroes, o.warning, o.keptPassword, o.stalled};
}

std::string HD_firmware_refusal(int16_t drv, int16_t command) {
    if (!valid(command)) return "no such firmware command";
    return pc::driveFirmwareRefusal(uint8_t(drv), commandOf(command));
}

// Returns an empty string when no hidden area is found, otherwise one report line built up from
// the finding and the outcome of the removal.
std::string HD_remove_hidden_areas(int16_t drv) {
    const std::string found = pc::driveHiddenAreas(uint8_t(drv));
    if (found.empty()) return {};
    std::string line = "Hidden area: " + found;
    std::string error;
    if (pc::driveRemoveHiddenArea(uint8_t(drv), error)) {
        // The drive table follows the drive's new size.
        if (drv >= 0x80 && drv - 0x80 < HD_MAX_HARD_DRIVES) {
            drive_parameters p;
            get_drive_parameters(uint8_t(drv), &p);
            // Only 80h to 87h have an entry, so 81h updates HD_info[1]. The current drive's
            // geometry globals are left alone; HD_prepare_drive sets those.
            HD_hdd_inf& h = HD_info[drv - 0x80];
            h.sectors = p.sectors;
            h.heads = p.heads;
            h.cylinders = p.cylinders;
            h.total_sectors = pc::sectorsOf(p.cylinders, p.heads, p.sectors);
            // The cast truncates: 1,032,192 sectors are 528,482,304 bytes, giving 528.
            h.size = uint32_t(1.0L * double(h.total_sectors) * 512 / 1000000);
        }
        // Asks for the hidden sectors again after the removal, since a successful call may still
        // leave some out of reach.
        line += pc::driveHiddenSectors(uint8_t(drv)) == 0
                    ? ", removed for this power cycle: the whole disk is sanitized"
                    : "; the HPA removed for this power cycle, the rest not reached and counted NOT sanitized";
    } else {
        line += ", not removed (" + error + "): those sectors are not reached and count as NOT sanitized";
    }
    return line;
}

// An invalid command gives an empty string here, whereas HD_firmware_refusal answers it with a
// message.
std::string HD_firmware_scope(int16_t drv, int16_t command) {
    return valid(command) ? pc::driveFirmwareScope(uint8_t(drv), commandOf(command)) : std::string();
}

std::string HD_write_refusal(int16_t drv) { return pc::driveWriteRefusal(uint8_t(drv)); }
std::string HD_drive_description(int16_t drv) { return pc::driveDescription(uint8_t(drv)); }
std::string HD_drive_hidden_areas(int16_t drv) { return pc::driveHiddenAreas(uint8_t(drv)); }
uint64_t HD_drive_hidden_sectors(int16_t drv) { return pc::driveHiddenSectors(uint8_t(drv)); }
std::string HD_drive_hidden_area_error(int16_t drv) { return pc::driveHiddenAreaError(uint8_t(drv)); }
bool HD_drive_solid_state(int16_t drv) { return pc::driveSolidState(uint8_t(drv)); }
std::string HD_drive_firmware_support(int16_t drv) { return pc::driveFirmwareSupport(uint8_t(drv)); }
std::string HD_drive_summary(int16_t drv) { return pc::driveSummary(uint8_t(drv)); }
bool HD_drive_frozen(int16_t drv) { return pc::driveFrozen(uint8_t(drv)); }
std::string HD_sleep_refusal() { return pc::sleepToUnfreezeRefusal(); }
// A few seconds: long enough for the drives to lose power, short enough
// that the operator waits for it.
bool HD_sleep_to_unfreeze(std::string& error) { return pc::sleepToUnfreeze(5, error); }
bool HD_drive_health(int16_t drv, std::string& json, std::string& error) {
    return pc::driveHealth(uint8_t(drv), json, error);
}
