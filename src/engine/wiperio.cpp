// Divisions: the random generator; writing a run; verifying a run.
#include "engine/wiperio.h"

#include <bit>
#include <cstring>

#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "log/logging.h"
#include "methods/wtools.h"
#include "pc/conio.h"

// ---- The random generator ----

uint32_t knuthrandomseed = 0;

namespace {

constexpr uint32_t kMultiplier = 22695477u;
// Independent lanes, in chains of kWidth lanes that one vector multiply
// advances together; several chains keep the multiplier busy.
constexpr int kWidth = 8, kChains = 4, kLanes = kWidth * kChains;

// kLanes steps at once: state(n + kLanes) = state(n) * kJumpMultiplier + kJumpIncrement.
constexpr uint32_t jumpMultiplier() {
    uint32_t a = 1;
    for (int i = 0; i < kLanes; ++i) a *= kMultiplier;
    return a;
}
constexpr uint32_t jumpIncrement() {
    uint32_t c = 0;
    for (int i = 0; i < kLanes; ++i) c = c * kMultiplier + 1u;
    return c;
}
constexpr uint32_t kJumpMultiplier = jumpMultiplier();
constexpr uint32_t kJumpIncrement = jumpIncrement();

}  // namespace

// The same sequence as one step after the other, computed in independent
// lanes so that the steps need not wait for each other; a second build of
// it for processors with AVX2 multiplies eight lanes at once.
__attribute__((target_clones("avx2", "default")))
void HD_fill_random(uint8_t* data, uint64_t sectorscount) noexcept {
    typedef uint32_t Chain __attribute__((vector_size(4 * kWidth)));
    const uint64_t steps = sectorscount * 128;  // a multiple of kLanes
    static_assert(128 % kLanes == 0);
    if (steps == 0) return;
    Chain chain[kChains];
    uint32_t state = knuthrandomseed;
    for (Chain& c : chain)
        for (int j = 0; j < kWidth; ++j) c[j] = state = state * kMultiplier + 1u;
    for (uint64_t i = 0; i < steps; i += kLanes) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(data, chain, sizeof chain);
        } else {
            for (int k = 0; k < kChains; ++k)
                for (int j = 0; j < kWidth; ++j)
                    for (int b = 0; b < 4; ++b)
                        data[4 * (k * kWidth + j) + b] = uint8_t(chain[k][j] >> (8 * b));
        }
        data += sizeof chain;
        if (i + kLanes < steps)
            for (Chain& c : chain) c = c * kJumpMultiplier + kJumpIncrement;
    }
    knuthrandomseed = chain[kChains - 1][kWidth - 1];
}

// ---- What writing and verifying share ----

namespace {

// The report's heading of the dump of a sector not sanitized.
const char* const HD_NOT_SANITIZED_WARNING =
    "WARNING: The following sector has not been sanitized beyond recovery and may\n"
    "still contain the original data:\n";

constexpr uint8_t kWrite = 3, kRead = 2;
constexpr int16_t kReadError = 0, kWriteError = 1, kNotSanitized = 2;
constexpr int16_t kRetry = 0, kAbort = 1;

uint64_t logicalSector(uint64_t cylinder, uint32_t head, uint32_t sector) {
    return (cylinder * HD_Heads + head) * HD_Sectors + sector - 1;
}

uint8_t transfer(uint8_t cmd, int16_t drv, uint32_t sector, uint64_t cylinder, uint32_t head,
                 uint32_t count, void* buffer) {
    HD_write_data.drive = uint16_t(drv);
    HD_write_data.head = head;
    HD_write_data.track = cylinder;
    HD_write_data.sector = sector;
    HD_write_data.nsectors = uint16_t(count);
    HD_write_data.buffer = buffer;
    HD_IOResult = _NEW_bios_disk(cmd, &HD_write_data);
    return uint8_t(HD_IOResult >> 8);
}

// Shows the run's position (its last sector back to front) and acts on a
// waiting key. True when the drive has been given up.
bool positionAndKey(int16_t drv, uint32_t sector, uint64_t cylinder, uint32_t head,
                    uint32_t count) {
    HD_RealCurSector = logicalSector(cylinder, head, sector);
    uint32_t shown = sector;
    if (HD_fDirection) {
        HD_RealCurSector += count - 1;
        shown = sector + count - 1;
    }
    if (kbhit()) {
        timerElapsed.stop();
        testforpause(drv, HD_RealCurSector, shown, cylinder, head, 1);
        timerElapsed.start();
        if (fAbortSanitizing) return true;
    }
    return false;
}

// The operator's decision on one sector, the screen saved and the time
// stopped around it; the decision goes into the report (it is part of what
// happened to the sector), then its common part is carried out: Retry resets
// the drive, Abort gives the drive up. The caller goes on by the decision.
int16_t decideAndReport(int16_t kind, uint8_t status, int16_t drv, uint32_t sector,
                        uint64_t cylinder, uint32_t head) {
    gettext(1, 1, 80, 25, sanit_scrbuffer);
    timerElapsed.stop();
    HD_RealCurSector = logicalSector(cylinder, head, sector);
    const char* const errmsg = kind == kNotSanitized ? nullptr : HD_get_error(status);
    const int16_t decision =
        handleIOerror(kind, status, errmsg, drv, HD_GetShortDriveName(drv), HD_RealCurSector,
                      HD_RealMaxSectors, sector, cylinder, head);
    timerElapsed.start();
    puttext(1, 1, 80, 25, sanit_scrbuffer);
    if (HD_fLogging)
        log_sanitizeerror(kind == kWriteError ? "sanitizing" : "verifying", HD_RealCurSector,
                          HD_RealMaxSectors, sector, cylinder, head,
                          errmsg ? errmsg : "The sector has not been sanitized beyond recovery",
                          decision);
    if (decision == kRetry) HD_reset_drive(drv);
    if (decision == kAbort) fAbortSanitizing = 1;
    return decision;
}

void progress(int16_t verify, uint32_t sector, uint64_t cylinder, uint32_t head, uint32_t count) {
    HD_CurSector += count;
    timerElapsed.stop();
    displayProgress(timerElapsed.time(), HD_CurSector, HD_MaxSectors, HD_RealCurSector,
                    HD_RealMaxSectors, verify, sector, cylinder, head);
    timerElapsed.start();
}

}  // namespace

// ---- Writing a run ----

void HD_write_sector(int16_t drv, uint8_t rand_min, uint8_t rand_max, uint32_t sector,
                     uint64_t cylinder, uint32_t head, uint32_t sectorscount,
                     uint8_t* sectordata) {
    if (positionAndKey(drv, sector, cylinder, head, sectorscount)) return;
    if (rand_min != rand_max) HD_fill_random(HD_sector_data, sectorscount);
    int retries = 0;
    for (;;) {
        const uint8_t status = transfer(kWrite, drv, sector, cylinder, head, sectorscount, sectordata);
        if (status == 0) break;
        if (sectorscount > 1) {
            // Never judged as a whole: each sector makes its own attempt and
            // progress step, so the exact failing sector is decided and reported.
            for (uint32_t i = 0; i < sectorscount; ++i) {
                HD_write_sector(drv, 0, 0, sector + i, cylinder, head, 1, sectordata + 512 * i);
                if (fAbortSanitizing) return;
            }
            return;
        }
        if (++retries <= 3) {
            HD_reset_drive(drv);
            continue;
        }
        const int16_t decision = decideAndReport(kWriteError, status, drv, sector, cylinder, head);
        if (decision == kRetry) continue;  // the retry count stays: a new failure is decided at once
        if (decision == kAbort) return;
        break;  // Ignore: on as if written; the report holds the entry
    }
    progress(0, sector, cylinder, head, sectorscount);
}

// ---- Verifying a run ----

void HD_verify_sector(int16_t drv, uint8_t rand_min, uint8_t rand_max, uint32_t sector,
                      uint64_t cylinder, uint32_t head, uint32_t sectorscount,
                      uint8_t* sectordata) {
    int16_t readErrorMark = 0;
    if (positionAndKey(drv, sector, cylinder, head, sectorscount)) return;
    if (rand_min != rand_max) HD_fill_random(HD_sector_data, sectorscount);
    const size_t bytes = size_t(sectorscount) * 512;
    auto eachSectorAlone = [&] {
        // The expected data stays in place: the generator is not stepped again.
        for (uint32_t i = 0; i < sectorscount; ++i) {
            HD_verify_sector(drv, 0, 0, sector + i, cylinder, head, 1, sectordata + 512 * i);
            if (fAbortSanitizing) return;
        }
    };
    int retries = 0;
    for (;;) {
        // Laid before every attempt, so the buffer never offers bytes that
        // this attempt did not read (an earlier attempt's, or a sector the
        // operator looked at from a dialog).
        std::memset(HD_verify_data, '?', bytes);
        const uint8_t status = transfer(kRead, drv, sector, cylinder, head, sectorscount, HD_verify_data);
        bool unread = false;
        if (status != 0) {
            if (sectorscount > 1) return eachSectorAlone();
            if (++retries <= 3) {
                HD_reset_drive(drv);
                continue;
            }
            readErrorMark = 1;
            const int16_t decision = decideAndReport(kReadError, status, drv, sector, cylinder, head);
            if (decision == kRetry) continue;
            if (decision == kAbort) return;
            unread = true;
            std::memset(HD_verify_data, '?', bytes);
        }
        // A sector that could not be read is not verified, even when the
        // expected data happens to be all '?'.
        if (!unread && std::memcmp(HD_verify_data, sectordata, bytes) == 0) break;
        // A difference in a longer run is judged sector by sector, so the
        // sector named, dumped and rewritten is the one that differs.
        if (sectorscount > 1) return eachSectorAlone();

        uint8_t readBack[512];
        std::memcpy(readBack, HD_verify_data, sizeof readBack);
        const int16_t decision = decideAndReport(kNotSanitized, 0, drv, sector, cylinder, head);
        if (decision == kRetry) {
            const uint64_t done = HD_CurSector;
            HD_write_sector(drv, 0, 0, sector, cylinder, head, 1, sectordata);
            HD_CurSector = done;  // the rewrite is part of this verification step
            HD_RealCurSector = logicalSector(cylinder, head, sector);
            if (!fAbortSanitizing) continue;
            // The drive was given up during the rewrite: the sector stays as
            // found, and is dumped and counted as after Abort on the difference.
        }
        if (HD_fLogging && HD_fDODLog)
            log_logsector(HD_NOT_SANITIZED_WARNING, readBack, HD_RealCurSector, HD_RealMaxSectors,
                          sector, cylinder, head, readErrorMark);
        break;
    }
    progress(1, sector, cylinder, head, sectorscount);
}
