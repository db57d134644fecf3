// Divisions: what the drive's run achieved; the refusal; the sample; the
// firmware pass; the level reached.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "disk/int13ext.h"
#include "disk/int13ext_media.h"
#include "engine/sector_runs.h"
#include "engine/timer.h"
#include "engine/wiper.h"
#include "engine/wiperio.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"

int32_t HD_FirmwarePollMs = 1000;

namespace {

// The firmware commands of the current drive that completed and were
// followed by their verification sweep.
std::vector<int16_t> completedCommands;

// Sectors given random data before the command, with that data: a
// representative sample, the first and last sectors and two pseudorandom
// sectors in each of 1,000 equal subsections of the drive.
constexpr uint64_t kSubsections = 1000;
constexpr uint64_t kPerSubsection = 2;
struct SampleSector {
    uint64_t sector;
    uint8_t data[512];
};

int16_t firmwarePasses() {
    int16_t n = 0;
    for (int i = 0; i < HD_WipePassCount; ++i)
        if (HD_WipePasses[i] && HD_WipePasses[i]->what_method == 'F') ++n;
    return n;
}

// One sector through the BIOS (2 read, 3 write): its status.
uint8_t transferSector(uint16_t cmd, int16_t drv, uint64_t sector, uint8_t* data) {
    const pc::SectorAddress at = HD_addressOf(sector);
    HD_write_data.drive = uint16_t(drv);
    HD_write_data.track = at.cylinder;
    HD_write_data.head = at.head;
    HD_write_data.sector = at.sector;
    HD_write_data.nsectors = 1;
    HD_write_data.buffer = data;
    return uint8_t(_NEW_bios_disk(cmd, &HD_write_data) >> 8);
}

// The sectors of the sample of a drive of `sectors` sectors, in order,
// each once: every sector of a drive too small for subsections of three.
std::vector<uint64_t> sampleSectors(uint64_t sectors, std::mt19937_64& random) {
    std::vector<uint64_t> at;
    if (sectors <= 3 * kSubsections) {
        for (uint64_t s = 0; s < sectors; ++s) at.push_back(s);
        return at;
    }
    at.push_back(0);
    for (uint64_t k = 0; k < kSubsections; ++k) {
        const uint64_t first = sectors * k / kSubsections, end = sectors * (k + 1) / kSubsections;
        // Two distinct sectors of the subsection, neither the drive's first nor its last.
        const uint64_t low = std::max<uint64_t>(first, 1), high = std::min<uint64_t>(end, sectors - 1);
        const uint64_t a = low + random() % (high - low);
        uint64_t b = low + random() % (high - low - 1);
        if (b >= a) ++b;
        at.push_back(std::min(a, b));
        at.push_back(std::max(a, b));
    }
    at.push_back(sectors - 1);
    return at;
}

// The sample, each sector given random bytes of its own and read back, so
// that what a sector holds before the command is never what any erase
// leaves (a blank drive would prove nothing; a cryptographic erase must
// change every one of them); those the drive took and confirmed (flushed).
std::vector<SampleSector> writeSample(int16_t drv) {
    std::vector<SampleSector> sample;
    std::mt19937_64 random(std::random_device{}());
    for (const uint64_t sector : sampleSectors(HD_RealMaxSectors, random)) {
        SampleSector s{sector, {}};
        for (size_t i = 0; i < sizeof s.data; i += 8) {
            const uint64_t v = random();
            std::memcpy(s.data + i, &v, 8);
        }
        if (transferSector(3, drv, s.sector, s.data) == 0) sample.push_back(s);
    }
    if (HD_reset_drive(drv) != 0) sample.clear();
    std::vector<SampleSector> confirmed;
    uint8_t back[512];
    for (const SampleSector& s : sample)
        if (transferSector(2, drv, s.sector, back) == 0 && std::memcmp(back, s.data, sizeof back) == 0)
            confirmed.push_back(s);
    return confirmed;
}

// The sample after the command: a sector that still holds what it held was
// not sanitized; it joins `notAsPromised`.
void checkSample(int16_t drv, const std::vector<SampleSector>& sample, SectorRuns& notAsPromised) {
    uint64_t unchanged = 0;
    uint8_t now[512];
    for (const SampleSector& s : sample) {
        if (transferSector(2, drv, s.sector, now) != 0 || std::memcmp(now, s.data, sizeof now) != 0) continue;
        ++unchanged;
        notAsPromised.add(s.sector, 1);
        if (HD_fLogging) {
            char line[120];
            std::snprintf(line, sizeof line, "Sector %llu still holds what it held before the command: NOT sanitized",
                          static_cast<unsigned long long>(s.sector));
            log_driveline(line);
        }
    }
    if (HD_fLogging)
        log_driveline(("Sample check: " + HD_group_digits(unchanged) + " of " + HD_group_digits(sample.size()) +
                       " sectors given random data before the command still hold it")
                          .c_str());
}

void showProgress(int16_t verify) {
    const EngineBreak drawing;
    displayProgress(timerElapsed.time(), HD_CurSector, HD_MaxSectors, HD_RealCurSector, HD_RealMaxSectors, verify,
                    0, 0, 0);
}

// Row 14: what the drive tells of the command at the last look.
void showDriveLine(const HD_firmware_look& look) {
    const EngineBreak drawing;
    if (!look.stalled.empty()) {
        displayDriveLine(look.stalled.c_str(), true);
        return;
    }
    std::string line = look.progress >= 0 ? "The drive reports " + std::to_string(uint64_t(look.progress) * 100 / 65536) + "% done"
                                          : std::string("The drive reports no progress");
    if (look.estimateSeconds > 0) {
        char estimate[48];
        const uint32_t s = look.estimateSeconds;
        std::snprintf(estimate, sizeof estimate, "; it estimates %02u:%02u:%02u in all", s / 3600, s / 60 % 60, s % 60);
        line += estimate;
    }
    displayDriveLine(line.c_str(), false);
}

// A command that did not complete, decided as a failed sector of a pattern
// pass is: the same dialog and the same report entry, at the drive's first
// sector (the command covers them all). Unattended nobody is asked and the
// drive is given up: a command that failed is not tried for ever.
int16_t decideFailedCommand(int16_t drv, int16_t command, const std::string& status) {
    const std::string errmsg = std::string(HD_firmware_name(command)) + " did not complete: " + status;
    int16_t decision = kAbort;
    if (!HD_fNoUserIntervention) {
        const EngineBreak dialog(EngineBreak::saveScreen);
        HD_RealCurSector = 0;
        decision = handleIOerror(kWriteError, 0, errmsg.c_str(), drv, HD_GetShortDriveName(drv), 0,
                                 HD_RealMaxSectors, 1, 0, 0);
    }
    if (HD_fLogging)
        log_sanitizeerror("sanitizing", 0, HD_RealMaxSectors, 1, 0, 0, errmsg.c_str(),
                          HD_fNoUserIntervention ? int16_t(kLoggedGivenUp) : decision);
    return decision;
}

// The one question of a read-back that found sectors not as the drive
// promised, asked as a failed command is, at the first of them (View Sector
// shows it): Retry sends the command again, Ignore leaves them NOT
// sanitized and the method goes on, Abort gives the drive up. Unattended:
// Ignore, as for any sector not sanitized.
int16_t decideReadBack(int16_t drv, const SectorRuns& notAsPromised) {
    const uint64_t n = notAsPromised.count();
    const std::string errmsg = HD_group_digits(n) + (n == 1 ? " sector did" : " sectors did") +
                               " not read back as the drive promised";
    const pc::SectorAddress first = HD_addressOf(notAsPromised.runs().begin()->first);
    int16_t decision;
    {
        const EngineBreak dialog(EngineBreak::saveScreen);
        HD_RealCurSector = first.logical;
        decision = handleIOerror(kReadError, 0, errmsg.c_str(), drv, HD_GetShortDriveName(drv), first.logical,
                                 HD_RealMaxSectors, first.sector, first.cylinder, first.head);
    }
    const bool givenUp = decision == kAbort && HD_fNoUserIntervention;
    if (HD_fLogging)
        log_sanitizeerror("verifying", first.logical, HD_RealMaxSectors, first.sector, first.cylinder, first.head,
                          errmsg.c_str(), givenUp ? int16_t(kLoggedGivenUp) : decision);
    if (decision == kAbort) fAbortSanitizing = givenUp ? HD_GIVEN_UP : HD_ABORTED_BY_USER;
    return decision;
}

// One run of the command to its end, its progress shown from `base`, its
// status in the report.
HD_firmware_result runCommand(int16_t drv, int16_t command, uint64_t base) {
    HD_CurSector = base;
    HD_PassReach = 0;
    showProgress(0);
    bool stallLogged = false;
    const HD_firmware_result r = HD_run_firmware(
        drv, command,
        [&](const HD_firmware_look& look) {
            if (look.progress >= 0) {
                HD_CurSector = base + HD_RealMaxSectors * uint64_t(look.progress) / 65536;
                HD_PassReach = HD_CurSector - base;
            }
            showProgress(0);
            showDriveLine(look);
            // Told in the report when first seen: a drive that never ends
            // leaves it there too.
            if (!look.stalled.empty() && !stallLogged && HD_fLogging) {
                log_driveline(("WARNING: " + look.stalled).c_str());
                stallLogged = true;
            }
            return true;
        },
        uint32_t(std::max<int32_t>(HD_FirmwarePollMs, 0)));
    {
        const EngineBreak drawing;
        displayDriveLine("", false);
    }
    // The password a drive may keep is kept apart, whether a report is
    // written or not: without it the drive stays locked.
    std::string warning = r.warning;
    if (!r.keptPassword.empty()) {
        const HD_drive_facts facts = HD_GetDriveFacts(drv);
        warning += "; " + log_keeppassword((!facts.serial.empty() ? facts.serial : facts.device).c_str(), r.keptPassword);
    }
    if (HD_fLogging) {
        log_driveline(("Completion status: " + r.status).c_str());
        if (!warning.empty()) log_driveline(("WARNING: " + warning).c_str());
        // The certificate's, once the report has it.
        log_firmwarepass(HD_firmware_name(command), r.status.c_str(), r.completed, r.readsZeroes);
    }
    return r;
}

}  // namespace

// ---- The refusal ----

std::string HD_method_refusal(int16_t drv) {
    if (std::string busy = HD_write_refusal(drv); !busy.empty()) {
        // A drive still sanitizing, or failed in its last sanitize: only a
        // sanitize command of its own may come first, which waits for the
        // one under way or ends the failure.
        const TWipeMethodPass* first = HD_WipePassCount > 0 ? HD_WipePasses[0] : nullptr;
        if (!first || first->what_method != 'F' || !HD_firmware_refusal(drv, first->firmware).empty()) return busy;
    }
    for (int i = 0; i < HD_WipePassCount; ++i) {
        const TWipeMethodPass* p = HD_WipePasses[i];
        if (!p || p->what_method != 'F') continue;
        if (std::string why = HD_firmware_refusal(drv, p->firmware); !why.empty())
            return std::string(HD_firmware_name(p->firmware)) + ": " + why;
    }
    return {};
}

std::string HD_method_scope(int16_t drv) {
    for (int i = 0; i < HD_WipePassCount; ++i) {
        const TWipeMethodPass* p = HD_WipePasses[i];
        if (!p || p->what_method != 'F') continue;
        if (std::string scope = HD_firmware_scope(drv, p->firmware); !scope.empty())
            return std::string(HD_firmware_name(p->firmware)) + ": " + scope;
    }
    return {};
}

uint64_t HD_sector_operations() {
    const uint64_t patternPasses = uint64_t(HD_RealWipePassCount - firmwarePasses());
    // A firmware pass counts its command as one sweep and its verification as another.
    return HD_RealMaxSectors * (patternPasses * (HD_fVerify ? 2 : 1) + uint64_t(firmwarePasses()) * 2);
}

// ---- The firmware pass ----

void HD_begin_firmware_drive() { completedCommands.clear(); }

void HD_firmware_pass(int16_t drv, int16_t command) {
    HD_MaxSectors = HD_sector_operations();
    if (HD_fLogging) {
        log_driveline((std::string("Firmware command: ") + HD_firmware_title(command) + " (" +
                       HD_firmware_name(command) + ")")
                          .c_str());
        if (const std::string scope = HD_firmware_scope(drv, command); !scope.empty())
            log_driveline(("Scope: " + scope).c_str());
    }
    // Nothing is written to a drive still sanitizing: its command waits for
    // the sanitize under way, and no sample can show what that changed.
    const bool busy = !HD_write_refusal(drv).empty();
    const std::vector<SampleSector> sample = busy ? std::vector<SampleSector>() : writeSample(drv);
    if (busy && HD_fLogging)
        log_driveline(("No sample was written before the command: " + HD_write_refusal(drv)).c_str());
    const uint64_t base = HD_CurSector;
    // Retry after the read-back: the command again, from the start, and its
    // read-back again.
    for (;;) {
        HD_firmware_result r = runCommand(drv, command, base);
        int16_t decision = kRetry;
        while (!r.completed && (decision = decideFailedCommand(drv, command, r.status)) == kRetry)
            r = runCommand(drv, command, base);  // Retry: the command again, from the start
        if (!r.completed) {
            if (decision == kAbort) {
                fAbortSanitizing = HD_fNoUserIntervention ? HD_GIVEN_UP : HD_ABORTED_BY_USER;
                return;
            }
            // Ignore: every sector of the drive is left NOT sanitized by this
            // pass, and the method goes on with its next one.
            HD_note_not_sanitized(0, HD_RealMaxSectors);
            HD_CurSector = base + 2 * HD_RealMaxSectors;  // the command's sweep and its verification's
            displayProgesssEndOfPass(0);
            return;
        }
        // The drive has taken the whole of its user data: every sector counts as
        // written and on the medium, until the verification finds otherwise. A
        // discard sanitizes nothing: a sector counts as other passes left it.
        if (HD_firmware_level(command) != HD_level::none) {
            HD_note_written(0, HD_RealMaxSectors);
            HD_note_flushed();
        }
        HD_CurSector = base + HD_RealMaxSectors;
        displayProgesssEndOfPass(0);

        HD_RealCurSector = 0;
        displayBeginVerify();
        if (HD_fLogging)
            log_wipepass("VERIFYING SANITIZE PASS %d OUT OF %d", int16_t(HD_CurPass + 1), HD_RealWipePassCount);
        if (HD_fLogging)
            log_driveline(r.readsZeroes ? "Verification: every sector must read zeroes, as the drive promises"
                                        : "Verification: every sector must read; the drive promises no content");
        showProgress(1);
        std::memset(HD_sector_data, 0, size_t(HD_Sectors) * 512);
        // Sectors that read back different, and those of the sample still
        // holding their old data, are decided together by one question.
        SectorRuns notAsPromised;
        const uint64_t before = HD_not_sanitized_count();
        HD_VerifyReadsOnly = !r.readsZeroes;
        HD_VerifyDifferences = &notAsPromised;
        HD_verify_sweep(drv, 0, 0);
        HD_VerifyReadsOnly = false;
        HD_VerifyDifferences = nullptr;
        if (fAbortSanitizing) return;
        if (HD_fLogging) {
            const uint64_t failed = HD_not_sanitized_count() - before + notAsPromised.count();
            log_driveline(failed == 0 ? "Verification result: every sector read back as the drive promised"
                                      : ("Verification result: " + HD_group_digits(failed) +
                                         (failed == 1 ? " sector did not read back" : " sectors did not read back") +
                                         " as the drive promised")
                                            .c_str());
        }
        checkSample(drv, sample, notAsPromised);
        if (!notAsPromised.empty()) {
            decision = decideReadBack(drv, notAsPromised);
            if (decision == kRetry) continue;
            for (const auto& [begin, end] : notAsPromised.runs()) HD_note_not_sanitized(begin, end - begin);
            if (decision == kAbort) return;
        }
        displayProgesssEndOfPass(1);
        completedCommands.push_back(command);
        return;
    }
}

// ---- The level reached ----

void HD_log_level(int16_t drv, const std::string& refused) {
    if (!HD_fLogging) return;
    const int16_t firmware = firmwarePasses();
    const bool overwrite = HD_RealWipePassCount > firmware;
    log_driveline(overwrite && firmware ? "Method kind: overwrite and firmware command"
                  : firmware            ? "Method kind: firmware command"
                                        : "Method kind: overwrite");
    // The highest level a completed command reaches; a discard reaches none.
    HD_level reached = overwrite && HD_fVerify ? HD_level::clear : HD_level::none;
    bool firmwareClears = false, cryptoFormat = false;
    for (int16_t c : completedCommands) {
        const HD_level l = HD_firmware_level(c);
        if (l > reached) reached = l;
        firmwareClears = firmwareClears || l != HD_level::none;
        cryptoFormat = cryptoFormat || c == HD_firmware_by_name("NVME-FORMAT-CRYPTO");
    }
    bool discardsOnly = firmware > 0 && !overwrite;
    for (int i = 0; i < HD_WipePassCount; ++i)
        if (HD_WipePasses[i] && HD_WipePasses[i]->what_method == 'F' &&
            HD_firmware_level(HD_WipePasses[i]->firmware) != HD_level::none)
            discardsOnly = false;
    const std::string unchecked = HD_drive_hidden_area_error(drv);
    std::string level;
    if (!refused.empty())
        level = "not sanitized (refused: " + refused + ")";
    else if (fAbortSanitizing)
        level = "not sanitized (the drive was not sanitized to the end)";
    else if (discardsOnly)
        level = "not sanitized (a discard is not a sanitization)";
    else if (HD_drive_hidden_sectors(drv) > 0)
        level = "not sanitized (hidden area not reached)";
    else if (HD_not_sanitized_count() > 0)
        level = "not sanitized (sectors were found NOT sanitized)";
    else if (reached == HD_level::none)
        level = "not sanitized (the overwrite was not verified)";
    else if (!unchecked.empty())
        level = "Clear (hidden areas not checked)";  // what the drive may hide stays unknown
    else
        level = reached == HD_level::purge ? "Purge" : "Clear";
    log_driveline(("Level reached: " + level).c_str());
    log_levelreached(level.c_str());
    if (level == "Clear" && !firmwareClears && HD_drive_solid_state(drv))
        log_driveline("Clear: overwriting cannot reach a flash drive's spare blocks; use a firmware method to purge it.");
    if (level == "Clear" && cryptoFormat && reached == HD_level::clear)
        log_driveline("Clear: IEEE 2883 counts a cryptographic erase by NVMe Format NVM as Purge only where the "
                      "drive's maker states it for the drive.");
}
