// Divisions: the running state; the operator's key; one pass; the drive.
#include "engine/wiper.h"

#include <cctype>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "disk/int13ext.h"
#include "disk/int13ext_media.h"
#include "engine/health.h"
#include "engine/wiperio.h"
#include "log/logging.h"
#include "log/pass_content.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/palette.h"
#include "ui/tools.h"
#include "ui/vtools.h"

// ---- Running state ----

int16_t HD_CurPass = 0;
int16_t HD_RealWipePassCount = 0;
uint64_t HD_CurSector = 0;
uint64_t HD_MaxSectors = 0;
uint64_t HD_RealCurSector = 0;
int16_t fAbortSanitizing = 0;
bool HD_FlushFailed = false;
Timer timerElapsed;
time_t (*HD_seed_clock)() = nullptr;
const HD_RemoteOperator* HD_remoteOperator = nullptr;

// Unattended, a drive that no longer answers or refuses every write is given
// up after the retries: ignored, each of its further sectors would fail the
// same way, one by one, each with its entry, for days and gigabytes on a
// large drive.
int16_t HD_unattended_decision(int16_t errcode) {
    return errcode == HD_STATUS_NOT_READY || errcode == HD_STATUS_WRITE_PROTECTED ? kAbort : kIgnore;
}

// ---- Breaks in the work ----

EngineBreak::EngineBreak(Screen screen) noexcept
    : timerStopped_(timerElapsed.running != 0) {
    if (screen == saveScreen) screen_.emplace();
    if (timerStopped_) timerElapsed.stop();
}

EngineBreak::~EngineBreak() {
    if (timerStopped_) timerElapsed.start();
}

// ---- The operator's key ----

void testforpause(int16_t drv, uint64_t cursector, uint32_t sector, uint64_t cylinder,
                  uint32_t head, int16_t fWaitForPauseKey) {
    const uint16_t key = fWaitForPauseKey ? biosGetKey() : kbAltP;
    if (!HD_fAllowInterrupt) return;
    if (key == kbAltP) {
        const EngineBreak pause(EngineBreak::saveScreen);
        if (screenPauseSanitizing(drv, HD_GetShortDriveName(drv), cursector, HD_RealMaxSectors,
                                  sector, cylinder, head) == 0 &&
            confirmSanitizingAbort())
            fAbortSanitizing = HD_ABORTED_BY_USER;
    } else if (key == kbAltX) {
        const EngineBreak dialog(EngineBreak::saveScreen);
        if (confirmSanitizingAbort()) fAbortSanitizing = HD_ABORTED_BY_USER;
    }
}

// ---- One pass ----

namespace {

// The sweep's first sector with its own cylinder and side (the last one's,
// back to front).
void showSweepStart(int16_t verify) {
    const EngineBreak drawing;
    const pc::SectorAddress first =
        HD_Sectors && HD_Heads ? HD_addressOf(HD_RealCurSector) : pc::SectorAddress{};
    displayProgress(timerElapsed.time(), HD_CurSector, HD_MaxSectors, HD_RealCurSector,
                    HD_RealMaxSectors, verify, first.sector, first.cylinder, first.head);
}

// The speed and the elapsed time as they stand at the end of a sweep or of
// the drive (refreshes draw them at most once a second).
void showElapsed() {
    const EngineBreak drawing;
    displayElapsed(timerElapsed.time(), HD_CurSector);
}

uint64_t firstSectorOfSweep() { return HD_fDirection && HD_RealMaxSectors ? HD_RealMaxSectors - 1 : 0; }

// Why the current drive cannot take the method.
std::string refusedReason;

// Flushes the drive's cache (function 00h), and once more after a failure,
// as any failed transfer is tried again after a reset. True when the drive
// confirmed that what was written has reached the medium. The BIOS answers
// the first failed flush of a drive at every later one, so the report tells
// it once, where it happened.
bool flushDrive(int16_t drv) {
    uint8_t status = HD_reset_drive(drv);
    if (status != 0) status = HD_reset_drive(drv);
    if (status == 0) {
        HD_note_flushed();
        return true;
    }
    if (HD_fLogging && !HD_FlushFailed) log_flusherror(HD_get_error(status));
    HD_FlushFailed = true;
    return false;
}

// A drive that did not confirm its data ends in a state of its own, unless
// it has already ended otherwise.
void endUnconfirmed() {
    if (!fAbortSanitizing) fAbortSanitizing = HD_NOT_CONFIRMED;
}

}  // namespace

void HD_wipe_format(int16_t drv, uint8_t rand_min, uint8_t rand_max) {
    HD_MaxSectors = HD_sector_operations();
    HD_RealCurSector = firstSectorOfSweep();

    win(4, 9, 76, 10, palette::kDialog.body);
    cprintf("Sides: %" PRIu32 "   Tracks: %" PRIu64 "   Sectors per track: %" PRIu32 "\r\n",
            HD_Heads, HD_Cylinders, HD_Sectors);
    cprintf("Total number of sectors: %" PRIu64 "   Size: %0.2f MB", HD_RealMaxSectors,
            1.0 * double(HD_RealMaxSectors) * 512 / 1000000);

    showSweepStart(0);

    const uint16_t seed = uint16_t(HD_seed_clock ? HD_seed_clock() : std::time(nullptr));
    knuthrandomseed = seed;
    if (HD_fLogging) log_passseed(seed);  // the certificate's, for a random pass
    HD_write_sweep(drv, rand_min, rand_max);
    if (fAbortSanitizing) return;
    // Every writing sweep ends with the drive's cache flushed: a failed
    // flush is an entry of this pass, and the verification reads what the
    // drive holds, never what it has yet to take from its cache. A drive
    // that does not confirm its data is done with: a verification could
    // read back the cache, and further passes could not be confirmed either.
    if (!flushDrive(drv)) return endUnconfirmed();
    showElapsed();
    displayProgesssEndOfPass(0);
    knuthrandomseed = seed;

    if (HD_fVerify) {
        HD_RealCurSector = firstSectorOfSweep();
        displayBeginVerify();
        if (HD_fLogging)
            log_wipepass("VERIFYING SANITIZE PASS %d OUT OF %d", int16_t(HD_CurPass + 1),
                         HD_RealWipePassCount);
        showSweepStart(1);
        HD_verify_sweep(drv, rand_min, rand_max);
        if (fAbortSanitizing) return;
        showElapsed();
        displayProgesssEndOfPass(1);
    }

    if (HD_fAutoPause && HD_CurPass < HD_RealWipePassCount - 1) {
        const EngineBreak pause;
        if (HD_fDirection)
            testforpause(drv, firstSectorOfSweep(), HD_Sectors, HD_Cylinders ? HD_Cylinders - 1 : 0,
                         HD_Heads ? HD_Heads - 1 : 0, 0);
        else
            testforpause(drv, 0, 1, 0, 0, 0);
    }
}

// ---- The drive ----

namespace {

void fillPattern(const char* bytes, int16_t len) {
    if (len <= 0 || !bytes) return;
    pass::layPattern(std::string(bytes, size_t(len)), HD_sector_data, size_t(HD_Sectors) * 512);
}

void beginPass(int16_t number) {
    HD_PassReach = 0;
    displayBeginPass(number, HD_RealWipePassCount);
    if (HD_fLogging)
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", number, HD_RealWipePassCount);
}

}  // namespace

void HD_wipe_implementation(int16_t drv) {
    HD_FlushFailed = false;
    timerElapsed.reset();
    timerElapsed.start();
    // A drive that cannot take the method is refused before anything is
    // written; one that can has its hidden area removed first, so that the
    // drive's geometry covers the whole disk.
    const std::string refused = HD_method_refusal(drv);
    refusedReason = refused;
    std::string hiddenArea;
    if (refused.empty()) hiddenArea = HD_remove_hidden_areas(drv);
    else if (const std::string h = HD_drive_hidden_areas(drv); !h.empty())
        hiddenArea = "Hidden area: " + h + ", not removed: the drive is refused";
    HD_prepare_drive(drv);
    const uint64_t total = pc::sectorsOf(HD_Cylinders, HD_Heads, HD_Sectors);
    if (HD_fLogging)
        log_newdrive(HD_GetShortDriveName(drv), HD_Cylinders, HD_Heads, HD_Sectors, total,
                     1.0 * double(total) * 512 / 1000000, HD_GetDriveIdentity(drv));
    if (HD_fLogging) {
        if (const std::string d = HD_drive_description(drv); !d.empty()) log_driveline(d.c_str());
        HD_log_health(drv);
        if (!hiddenArea.empty()) log_driveline(hiddenArea.c_str());
        if (const uint64_t hidden = HD_drive_hidden_sectors(drv); hidden > 0) {
            const std::string label = "Hidden area: ";
            const bool labelled = hiddenArea.compare(0, label.size(), label) == 0;
            log_hiddenarea(total + hidden, (labelled ? hiddenArea.substr(label.size()) : hiddenArea).c_str());
        }
        if (const std::string why = HD_drive_hidden_area_error(drv); !why.empty()) {
            log_driveline(("WARNING: hidden areas could not be checked: " + why).c_str());
            log_hiddenareasnotchecked(why.c_str());
        }
    }
    HD_RealWipePassCount = int16_t(HD_WipePassCount + (HD_fLastZeroPass ? 1 : 0));
    HD_CurSector = 0;
    HD_begin_firmware_drive();
    // Sectors the drive hides are counted with it: no pass reaches them.
    HD_begin_sector_account(total + HD_drive_hidden_sectors(drv));
    // A drive is done only when its geometry has reached its sectors, and a
    // track is transferred through the sector buffers in one piece. A drive
    // whose geometry covers no sector, or whose track does not fit the
    // buffers, is given up, with the reason in the report, rather than
    // reported as done with nothing written.
    const char* unusable = nullptr;
    if (total == 0)
        unusable = "The drive has no geometry that covers its sectors";
    else if (uint64_t(HD_Sectors) * 512 > uint64_t(HD_SECTOR_BUFFER_SIZE))
        unusable = "A track of the drive is longer than the sector buffers";
    if (!unusable && !refused.empty()) {
        if (HD_fLogging) {
            log_driveline(("The drive is REFUSED: " + refused).c_str());
            log_driveline("Nothing was written to it.");
        }
        fAbortSanitizing = HD_REFUSED;
        return;
    }
    if (unusable) {
        if (HD_fLogging) log_drivegivenup(unusable);
        fAbortSanitizing = HD_GIVEN_UP;
        return;
    }
    std::memset(HD_sector_data, 0, size_t(HD_Sectors) * 512);
    beginDisplayProgesss();

    for (HD_CurPass = 0; HD_CurPass < HD_WipePassCount; ++HD_CurPass) {
        const TWipeMethodPass* pass = HD_WipePasses[HD_CurPass];
        beginPass(int16_t(HD_CurPass + 1));
        switch (pass ? std::toupper(static_cast<unsigned char>(pass->what_method)) : 0) {
        case 'H':
            fillPattern(pass->hexa_char, pass->hexa_char_len);
            HD_wipe_format(drv, 0, 0);
            break;
        case 'R':
            HD_wipe_format(drv, pass->rand_min, pass->rand_max);
            break;
        case 'T':
            fillPattern(pass->text, pass->text_len);
            HD_wipe_format(drv, 0, 0);
            break;
        case 'F':
            HD_firmware_pass(drv, pass->firmware);
            break;
        default:
            break;  // announced and counted, nothing written
        }
        if (fAbortSanitizing) return;
    }

    if (HD_fLastZeroPass) {
        beginPass(HD_RealWipePassCount);
        std::memset(HD_sector_data, 0, size_t(HD_Sectors) * 512);
        HD_wipe_format(drv, 0, 0);
    }
}

void main_HD_wipe(int16_t drv) {
    HD_wipe_implementation(drv);
    // What was written leaves the drive's caches before the drive is
    // reported done (or given up). A refused drive was sent nothing, and has
    // no screen to show its time on.
    const bool refused = fAbortSanitizing == HD_REFUSED;
    if (!refused && !flushDrive(drv)) endUnconfirmed();
    timerElapsed.stop();
    if (!refused) showElapsed();
    // The drive's outcome in the report: first the count, then the level
    // reached; the completion screen adds the trailer.
    if (HD_fLogging) log_driveline(HD_not_sanitized_sentence().c_str());
    HD_end_sector_account();
    HD_log_level(drv, refusedReason);
}
