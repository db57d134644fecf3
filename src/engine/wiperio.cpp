// Divisions: the random generator; writing a run; verifying a run; the
// pipelined sweeps.
#include "engine/wiperio.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "disk/int13ext.h"
#include "engine/sector_runs.h"
#include "engine/wiper.h"
#include "log/logging.h"
#include "log/pass_content.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"

// ---- The random generator ----

uint32_t knuthrandomseed = 0;

namespace {

// The generator of log/pass_content.h, in independent lanes, in chains of
// kWidth lanes that one vector multiply advances together; several chains
// keep the multiplier busy.
constexpr int kWidth = 8, kChains = 4, kLanes = kWidth * kChains;

// kLanes steps at once: state(n + kLanes) = state(n) * kJumpMultiplier + kJumpIncrement.
constexpr uint32_t kJumpMultiplier = pass::stepsOf(kLanes).multiplier;
constexpr uint32_t kJumpIncrement = pass::stepsOf(kLanes).increment;

typedef uint32_t Chain __attribute__((vector_size(4 * kWidth)));
static_assert(128 % kLanes == 0, "a sector is a whole number of blocks of lanes");

// The chain's states as the bytes they stand for: four each, lowest first.
[[gnu::always_inline]] inline const Chain& storedBytes(const Chain& c, Chain& swapped) noexcept {
    if constexpr (std::endian::native == std::endian::little) return c;
    for (int j = 0; j < kWidth; ++j) swapped[j] = __builtin_bswap32(c[j]);
    return swapped;
}

// The generator's next sectorscount * 128 states, block after block of
// kLanes: each(offset, bytes) gets the chains of a block in order, each as
// its bytes, `offset` the place in the run of the chain's first byte.
// Leaves the generator at the run's last state. The chains are variables
// of their own, never an array, so that they stay in registers.
template <class Each>
[[gnu::always_inline]] inline void stepRun(uint32_t& generator, uint64_t sectorscount, Each each) noexcept {
    static_assert(kChains == 4);
    const uint64_t blocks = sectorscount * 128 / kLanes;
    if (blocks == 0) return;
    uint32_t state = generator;
    Chain c0, c1, c2, c3, swapped;
    for (Chain* c : {&c0, &c1, &c2, &c3})
        for (int j = 0; j < kWidth; ++j) (*c)[j] = state = pass::next(state);
    for (uint64_t i = 0, offset = 0;; ++i, offset += 4 * sizeof(Chain)) {
        each(offset, storedBytes(c0, swapped));
        each(offset + sizeof(Chain), storedBytes(c1, swapped));
        each(offset + 2 * sizeof(Chain), storedBytes(c2, swapped));
        each(offset + 3 * sizeof(Chain), storedBytes(c3, swapped));
        if (i + 1 == blocks) break;
        c0 = c0 * kJumpMultiplier + kJumpIncrement;
        c1 = c1 * kJumpMultiplier + kJumpIncrement;
        c2 = c2 * kJumpMultiplier + kJumpIncrement;
        c3 = c3 * kJumpMultiplier + kJumpIncrement;
    }
    generator = c3[kWidth - 1];
}

}  // namespace

// The same sequence as one step after the other, computed in independent
// lanes so that the steps need not wait for each other; a second build of
// each for processors with AVX2 multiplies eight lanes at once.
__attribute__((target_clones("avx2", "default")))
void HD_fill_random_from(uint32_t& state, uint8_t* data, uint64_t sectorscount) noexcept {
    stepRun(state, sectorscount, [data](uint64_t offset, const Chain& bytes) {
        std::memcpy(data + offset, &bytes, sizeof bytes);
    });
}

void HD_fill_random(uint8_t* data, uint64_t sectorscount) noexcept {
    HD_fill_random_from(knuthrandomseed, data, sectorscount);
}

__attribute__((target_clones("avx2", "default")))
bool HD_matches_random(const uint8_t* data, uint64_t sectorscount) noexcept {
    Chain differ = {};
    stepRun(knuthrandomseed, sectorscount, [data, &differ](uint64_t offset, const Chain& bytes) {
        Chain found;
        std::memcpy(&found, data + offset, sizeof found);
        differ |= found ^ bytes;
    });
    for (int j = 0; j < kWidth; ++j)
        if (differ[j] != 0) return false;
    return true;
}

// ---- What writing and verifying share ----

namespace {

// The report's heading of the dump of a sector not sanitized.
const char* const HD_NOT_SANITIZED_WARNING =
    "WARNING: The following sector has not been sanitized beyond recovery and may\n"
    "still contain the original data:\n";

constexpr uint8_t kWrite = 3, kRead = 2;

// The helpers below take a run by the address of its first sector on the
// current drive (HD_address).
using pc::SectorAddress;

uint8_t transfer(uint8_t cmd, int16_t drv, const SectorAddress& at, uint32_t count, void* buffer) {
    HD_write_data.drive = uint16_t(drv);
    HD_write_data.head = at.head;
    HD_write_data.track = at.cylinder;
    HD_write_data.sector = at.sector;
    HD_write_data.nsectors = uint16_t(count);
    HD_write_data.buffer = buffer;
    HD_IOResult = _NEW_bios_disk(cmd, &HD_write_data);
    return uint8_t(HD_IOResult >> 8);
}

// Shows the run's position (its last sector back to front) and acts on a
// waiting key. True when the drive has been given up.
bool positionAndKey(int16_t drv, const SectorAddress& at, uint32_t count) {
    HD_RealCurSector = at.logical;
    uint32_t shown = at.sector;
    if (HD_fDirection) {
        HD_RealCurSector += count - 1;
        shown = at.sector + count - 1;
    }
    if (kbhit()) {
        {
            const EngineBreak pause;
            testforpause(drv, HD_RealCurSector, shown, at.cylinder, at.head, 1);
        }
        if (fAbortSanitizing) return true;
    }
    return false;
}

// Failures left standing on the current drive so far (decisions other than
// Retry): a sweep tells by it whether a track failed.
uint64_t failuresLeftStanding = 0;

// The operator's decision on one sector, the screen saved and the time
// stopped around it; the decision goes into the report (it is part of what
// happened to the sector), then its common part is carried out: Retry resets
// the drive, Abort gives the drive up. The caller goes on by the decision.
// A difference found while HD_VerifyDifferences collects is not asked about
// here: it is noted there and goes on as an Ignore would.
int16_t decideAndReport(int16_t kind, uint8_t status, int16_t drv, const SectorAddress& at) {
    // Taken before the dialog, which may read the drive itself.
    char detail[160] = "";
    if (kind != kNotSanitized) std::snprintf(detail, sizeof detail, "%s", HD_get_error_detail(drv));
    const char* const errmsg = kind == kNotSanitized ? nullptr : HD_get_error(status);
    int16_t decision = kLoggedAskedOnce;
    const bool askedOnce = kind == kNotSanitized && HD_VerifyDifferences;
    if (askedOnce) {
        HD_RealCurSector = at.logical;
        HD_VerifyDifferences->add(HD_RealCurSector, 1);
    } else {
        const EngineBreak dialog(EngineBreak::saveScreen);
        HD_RealCurSector = at.logical;
        decision = handleIOerror(kind, status, errmsg, drv, HD_GetShortDriveName(drv), HD_RealCurSector,
                                 HD_RealMaxSectors, at.sector, at.cylinder, at.head);
    }
    // Unattended, nobody decides: an Abort there is the program's own, and
    // the report says the drive was given up.
    const bool givenUp = decision == kAbort && HD_fNoUserIntervention;
    if (HD_fLogging)
        log_sanitizeerror(kind == kWriteError ? "sanitizing" : "verifying", HD_RealCurSector,
                          HD_RealMaxSectors, at.sector, at.cylinder, at.head,
                          errmsg ? errmsg : "The sector has not been sanitized beyond recovery",
                          givenUp ? int16_t(kLoggedGivenUp) : decision, detail);
    if (decision == kRetry) {
        HD_reset_drive(drv);
    } else if (!askedOnce) {
        HD_note_not_sanitized(HD_RealCurSector);
        ++failuresLeftStanding;
    }
    if (decision == kAbort) fAbortSanitizing = givenUp ? HD_GIVEN_UP : HD_ABORTED_BY_USER;
    return decision;
}

// The progress step of `count` sectors done, shown at `at`.
void advance(int16_t verify, const SectorAddress& at, uint64_t count) {
    HD_CurSector += count;
    const EngineBreak drawing;
    displayProgress(timerElapsed.time(), HD_CurSector, HD_MaxSectors, HD_RealCurSector,
                    HD_RealMaxSectors, verify, at.sector, at.cylinder, at.head);
}

// The run's progress step; a run written joins the sectors written.
void progress(int16_t verify, const SectorAddress& at, uint32_t count) {
    if (!verify) HD_note_written(at.logical, count);
    advance(verify, at, count);
}

}  // namespace

// ---- Writing a run ----

namespace {

// A run whose first attempt has been made, with `status` its outcome: the
// rest of the write as one call of HD_write_sector goes on from there.
void writeRunAfter(uint8_t status, int16_t drv, const SectorAddress& at, uint32_t sectorscount,
                   uint8_t* sectordata) {
    int retries = 0;
    for (;; status = transfer(kWrite, drv, at, sectorscount, sectordata)) {
        if (status == 0) break;
        if (sectorscount > 1) {
            // Never judged as a whole: each sector makes its own attempt and
            // progress step, so the exact failing sector is decided and reported.
            for (uint32_t i = 0; i < sectorscount; ++i) {
                HD_write_sector(drv, 0, 0, at.sector + i, at.cylinder, at.head, 1, sectordata + 512 * i);
                if (fAbortSanitizing) return;
            }
            return;
        }
        if (++retries <= 3) {
            HD_reset_drive(drv);
            continue;
        }
        const int16_t decision = decideAndReport(kWriteError, status, drv, at);
        if (decision == kRetry) continue;  // the retry count stays: a new failure is decided at once
        if (decision == kAbort) return;
        // Ignore: the sweep goes on, the sector counted NOT sanitized and
        // never as written; the report holds the entry.
        advance(0, at, sectorscount);
        return;
    }
    progress(0, at, sectorscount);
}

}  // namespace

void HD_write_sector(int16_t drv, uint8_t rand_min, uint8_t rand_max, uint32_t sector,
                     uint64_t cylinder, uint32_t head, uint32_t sectorscount,
                     uint8_t* sectordata) {
    const SectorAddress at = HD_address(cylinder, head, sector);
    if (positionAndKey(drv, at, sectorscount)) return;
    if (rand_min != rand_max) HD_fill_random(HD_sector_data, sectorscount);
    writeRunAfter(transfer(kWrite, drv, at, sectorscount, sectordata), drv, at, sectorscount, sectordata);
}

// ---- Verifying a run ----

namespace {

// A run whose first read has been made into HD_verify_data ('?' wherever it
// delivered nothing), with `status` its outcome: the rest of the
// verification as one call of HD_verify_sector goes on from there.
void verifyRunAfter(uint8_t status, int16_t drv, const SectorAddress& at, uint32_t sectorscount,
                    uint8_t* sectordata) {
    int16_t readErrorMark = 0;
    const size_t bytes = size_t(sectorscount) * 512;
    auto eachSectorAlone = [&] {
        // The expected data stays in place: the generator is not stepped again.
        for (uint32_t i = 0; i < sectorscount; ++i) {
            HD_verify_sector(drv, 0, 0, at.sector + i, at.cylinder, at.head, 1, sectordata + 512 * i);
            if (fAbortSanitizing) return;
        }
    };
    int retries = 0;
    for (bool first = true;; first = false) {
        if (!first) {
            // Laid before every attempt, so the buffer never offers bytes that
            // this attempt did not read (an earlier attempt's, or a sector the
            // operator looked at from a dialog).
            std::memset(HD_verify_data, '?', bytes);
            status = transfer(kRead, drv, at, sectorscount, HD_verify_data);
        }
        bool unread = false;
        if (status != 0) {
            if (sectorscount > 1) return eachSectorAlone();
            if (++retries <= 3) {
                HD_reset_drive(drv);
                continue;
            }
            readErrorMark = 1;
            const int16_t decision = decideAndReport(kReadError, status, drv, at);
            if (decision == kRetry) continue;
            if (decision == kAbort) return;
            unread = true;
            std::memset(HD_verify_data, '?', bytes);
        }
        // A sector that could not be read is not verified, even when the
        // expected data happens to be all '?'.
        if (!unread && (HD_VerifyReadsOnly || std::memcmp(HD_verify_data, sectordata, bytes) == 0)) break;
        // A difference in a longer run is judged sector by sector, so the
        // sector named, dumped and rewritten is the one that differs.
        if (sectorscount > 1) return eachSectorAlone();

        uint8_t readBack[512];
        std::memcpy(readBack, HD_verify_data, sizeof readBack);
        const int16_t decision = decideAndReport(kNotSanitized, 0, drv, at);
        if (decision == kRetry) {
            const uint64_t done = HD_CurSector;
            HD_write_sector(drv, 0, 0, at.sector, at.cylinder, at.head, 1, sectordata);
            HD_CurSector = done;  // the rewrite is part of this verification step
            HD_RealCurSector = at.logical;
            if (!fAbortSanitizing) continue;
            // The drive was given up during the rewrite: the sector stays as
            // found, and is dumped and counted as after Abort on the difference.
            HD_note_not_sanitized(HD_RealCurSector);
        }
        if (HD_fLogging && HD_fDODLog)
            log_logsector(HD_NOT_SANITIZED_WARNING, readBack, HD_RealCurSector, HD_RealMaxSectors,
                          at.sector, at.cylinder, at.head, readErrorMark);
        break;
    }
    progress(1, at, sectorscount);
}

}  // namespace

void HD_verify_sector(int16_t drv, uint8_t rand_min, uint8_t rand_max, uint32_t sector,
                      uint64_t cylinder, uint32_t head, uint32_t sectorscount,
                      uint8_t* sectordata) {
    const SectorAddress at = HD_address(cylinder, head, sector);
    if (positionAndKey(drv, at, sectorscount)) return;
    if (rand_min != rand_max) HD_fill_random(HD_sector_data, sectorscount);
    std::memset(HD_verify_data, '?', size_t(sectorscount) * 512);
    verifyRunAfter(transfer(kRead, drv, at, sectorscount, HD_verify_data), drv, at, sectorscount, sectordata);
}

// ---- The pipelined sweeps ----

uint32_t HD_RunSectors = 2048;
uint64_t HD_InFlightBytes = uint64_t(32) << 20;
bool HD_VerifyReadsOnly = false;
SectorRuns* HD_VerifyDifferences = nullptr;

namespace {

// Runs in flight at most, whatever the bytes allow (the ring's own depth).
constexpr uint64_t kMaxRunsInFlight = 64;
// Failed tracks in a row after which a writing sweep tries the drive further
// on: 64, or as many as make 1 MiB when that is fewer.
constexpr uint64_t kProbeAfterTracks = 64, kProbeAfterSectors = 2048;
constexpr size_t kBufferAlign = 4096;  // what direct I/O asks of memory, at most

HD_pipeline_shape lastShape;

struct AlignedFree {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

AlignedBuffer alignedBuffer(size_t bytes) {
    const size_t rounded = (bytes + kBufferAlign - 1) / kBufferAlign * kBufferAlign;
    return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(kBufferAlign, rounded)));
}

// The sweeps' buffers, kept from one sweep to the next for as long as the
// program runs: a sweep takes those of the sizes it needs that an earlier
// one gave back, instead of having the system map, fault in and zero them
// afresh and the drive pin them again (the drive keeps every buffer held
// here prepared, the same list from sweep to sweep, so it need not prepare
// it anew). Free buffers of other sizes are let go before the stock grows
// past kKeptBytes. The program's own thread only.
class BufferStock {
public:
    static constexpr size_t kKeptBytes = size_t(128) << 20;

    // A buffer of `bytes`, null when none can be had.
    uint8_t* take(size_t bytes) {
        for (Held& h : held_)
            if (!h.inUse && h.bytes == bytes) {
                h.inUse = true;
                return h.buffer.get();
            }
        size_t kept = bytes;
        for (const Held& h : held_) kept += h.bytes;
        if (kept > kKeptBytes)
            std::erase_if(held_, [bytes](const Held& h) { return !h.inUse && h.bytes != bytes; });
        AlignedBuffer b = alignedBuffer(bytes);
        if (!b) return nullptr;
        held_.push_back({std::move(b), bytes, true});
        return held_.back().buffer.get();
    }
    void giveBack(const uint8_t* buffer) noexcept {
        for (Held& h : held_)
            if (h.buffer.get() == buffer) h.inUse = false;
    }
    // Every buffer held, in use or free, in the order they came.
    std::vector<HD_buffer> regions() const {
        std::vector<HD_buffer> list;
        for (const Held& h : held_) list.push_back({h.buffer.get(), h.bytes});
        return list;
    }

private:
    struct Held {
        AlignedBuffer buffer;
        size_t bytes;
        bool inUse;
    };
    std::vector<Held> held_;
};

BufferStock& bufferStock() {
    static BufferStock stock;
    return stock;
}

// A buffer of the stock, given back when it goes.
struct BackToStock {
    void operator()(uint8_t* p) const noexcept { bufferStock().giveBack(p); }
};
using StockBuffer = std::unique_ptr<uint8_t, BackToStock>;

// One sweep over every track of the current drive, in runs of consecutive
// tracks (one request each), with up to `depth` runs in flight. Progress,
// errors and the report go track by track, in the sweep's order, as one
// track at a time would give them.
class Sweep {
public:
    Sweep(int16_t drv, bool verifying, bool random)
        : drv_(drv), verifying_(verifying), random_(random), tracks_(HD_Cylinders * HD_Heads),
          bytes_(size_t(HD_Sectors) * 512) {
        // A drive without queued transfers takes one track per request.
        const HD_queue_limits limits = HD_queued_transfer_limits(drv);
        const uint32_t runSectors = std::min(HD_RunSectors, limits.maxSectors);
        runTracks_ = std::clamp<uint64_t>(runSectors / std::max<uint32_t>(HD_Sectors, 1), 1,
                                          std::max<uint64_t>(tracks_, 1));
        const uint64_t runBytes = runTracks_ * bytes_;
        uint64_t depth = std::clamp<uint64_t>(HD_InFlightBytes / std::max<uint64_t>(runBytes, 1), 1,
                                              kMaxRunsInFlight);
        if (limits.maxQueued) depth = std::min<uint64_t>(depth, limits.maxQueued);
        depth_ = size_t(depth);
        lastShape = {uint32_t(runTracks_ * HD_Sectors), uint32_t(depth_)};
    }

    // The buffers go back to the stock, still prepared by the drive for
    // the next sweep.
    ~Sweep() = default;

    // False when the buffers cannot be had (nothing has been done then).
    bool allocate() {
        const size_t runBytes = size_t(runTracks_) * bytes_;
        // A pattern is laid once over a run's length, every track from the
        // start of the pass buffer. Random data to write is made into a
        // buffer of its own per run in flight, each run's just before it is
        // submitted: the device then takes it from the processor's cache,
        // where data made ahead by another thread had to come from memory.
        // A random verification makes each track's data as it compares (the
        // reads ahead keep the device busy meanwhile), and into a buffer of
        // one track only for a track judged again.
        if (random_ && !verifying_) {
            for (size_t i = 0; i < depth_; ++i) randomRuns_.push_back(buffer(runBytes));
            lastData_ = alignedBuffer(bytes_);
            if (!lastData_) return false;
        } else {
            data_.push_back(buffer(random_ ? bytes_ : runBytes));
        }
        if (verifying_)
            for (size_t i = 0; i < depth_; ++i) readBack_.push_back(buffer(runBytes));
        for (const auto* list : {&data_, &readBack_, &randomRuns_})
            for (const auto& b : *list)
                if (!b) return false;
        if (!random_)
            for (uint64_t k = 0; k < runTracks_; ++k) std::memcpy(data_[0].get() + k * bytes_, HD_sector_data, bytes_);
        // Prepared by the drive once for the whole sweep and those after
        // it (their pages pinned once, not at every request).
        const std::vector<HD_buffer> regions = bufferStock().regions();
        HD_queued_buffers(drv_, regions.data(), uint16_t(regions.size()));
        return true;
    }

    void run() {
        for (;;) {
            // No new run while runs kept after a failure wait their turn.
            while (next_ < tracks_ && inFlight_.size() < depth_ &&
                   (inFlight_.empty() || !inFlight_.front().completed)) {
                const uint64_t t = trackOf(next_);
                if (kbhit()) {
                    // The pause screen and the abort see every run in
                    // flight settled.
                    drain();
                    if (fAbortSanitizing) return;
                    if (positionAndKey(drv_, HD_trackAddress(t), HD_Sectors)) return;
                }
                submit();
            }
            if (inFlight_.empty()) return;
            settleOldest();
            if (fAbortSanitizing) return discard();
        }
    }

    // Puts a random pass's data of the last track made into `into`, as one
    // run per track leaves it there.
    void copyLastData(uint8_t* into) const {
        if (!verifying_) {
            if (runs_ > 0) std::memcpy(into, lastData_.get(), bytes_);
        } else if (compared_) {
            const uint32_t end = knuthrandomseed;
            knuthrandomseed = lastSeed_;
            HD_fill_random(into, HD_Sectors);
            knuthrandomseed = end;
        }
    }

private:
    static StockBuffer buffer(size_t bytes) { return StockBuffer(bufferStock().take(bytes)); }

    // Consecutive tracks of the sweep in one request: from its lowest
    // block up, whichever the sweep's direction.
    struct Run {
        uint64_t first;   // the sweep's index of its first track, from 0
        uint64_t tracks;
        uint8_t* buffer;  // written from, or read into
        bool completed = false;  // its outcome taken back from the BIOS
        uint8_t status = 0;
        uint32_t done = 0;  // sectors transferred before a failure
    };
    // How a track's first attempt went within its run's request.
    enum class First { done, failed, untried };

    uint64_t trackOf(uint64_t index) const { return HD_fDirection ? tracks_ - 1 - index : index; }
    uint64_t lowestTrack(const Run& r) const {
        return HD_fDirection ? tracks_ - r.first - r.tracks : r.first;
    }
    uint8_t* trackData(const Run& r, uint64_t index) const {
        return r.buffer + (trackOf(index) - lowestTrack(r)) * bytes_;
    }

    void submit() {
        const uint64_t n = std::min(runTracks_, tracks_ - next_);
        const uint64_t k = runs_++;
        Run r{next_, n, verifying_ ? readBack_[size_t(k % depth_)].get() : data_.empty() ? nullptr : data_[0].get()};
        if (random_ && !verifying_) {
            // The run of k - depth, the last to use this buffer, has been
            // settled: no more than depth runs are in flight. The tracks go
            // in the sweep's order, from the generator's state on.
            r.buffer = randomRuns_[size_t(k % depth_)].get();
            for (uint64_t i = 0; i < n; ++i) HD_fill_random(trackData(r, next_ + i), HD_Sectors);
            std::memcpy(lastData_.get(), trackData(r, next_ + n - 1), bytes_);
        }
        const uint64_t lowest = lowestTrack(r);
        HD_write_data.drive = uint16_t(drv_);
        const SectorAddress at = HD_trackAddress(lowest);
        HD_write_data.head = at.head;
        HD_write_data.track = at.cylinder;
        HD_write_data.sector = 1;
        HD_write_data.nsectors = uint16_t(n * HD_Sectors);
        HD_write_data.buffer = r.buffer;
        _NEW_bios_disk_queue(verifying_ ? kRead : kWrite, &HD_write_data);
        next_ += n;
        inFlight_.push_back(r);
    }

    void take(Run& r) {
        uint16_t result = 0;
        _NEW_bios_disk_next(uint16_t(drv_), result, &r.done);
        r.status = uint8_t(result >> 8);
        r.completed = true;
    }

    // Every run in flight completed and kept, before anything of the
    // failure of one is done on the drive.
    void takeKept() {
        for (Run& kept : inFlight_)
            if (!kept.completed) take(kept);
    }

    // The position, from the run's lowest block, of the track its failure
    // struck; past its end when it has none.
    uint64_t failedAt(const Run& r) const {
        return r.status == 0 ? r.tracks : std::min<uint64_t>(r.done / HD_Sectors, r.tracks - 1);
    }

    // The oldest run in flight, track by track in the sweep's order: the
    // tracks before the failure (by block) went as their request went; the
    // one it struck takes it as its first attempt; those the request never
    // reached make one of their own.
    void settleOldest() {
        Run r = inFlight_.front();
        inFlight_.pop_front();
        if (!r.completed) take(r);
        settleRun(r);
    }

    void settleRun(const Run& r) {
        if (r.status == 0 && allAsExpected(r)) return runDone(r);
        const uint64_t failed = failedAt(r);
        for (uint64_t k = 0; k < r.tracks; ++k) {
            const uint64_t index = r.first + k;
            const uint64_t at = trackOf(index) - lowestTrack(r);
            settleTrack(r, index, at < failed ? First::done : at == failed ? First::failed : First::untried);
            if (fAbortSanitizing) return noteWrittenAfter(r, k + 1);
        }
    }

    // Whether every track of a run read whole holds what it should, judged
    // in one go where the expected bytes lie in the run's order (a pattern;
    // random data front to back); false leaves it to the tracks one by one,
    // the generator where it was. A written run needs no judging.
    bool allAsExpected(const Run& r) {
        if (!verifying_ || HD_VerifyReadsOnly) return true;
        if (!random_) return std::memcmp(r.buffer, data_[0].get(), r.tracks * bytes_) == 0;
        if (HD_fDirection) return false;
        const uint32_t seed = knuthrandomseed;
        // The last track apart, so that the state before it is known.
        if (HD_matches_random(r.buffer, (r.tracks - 1) * HD_Sectors)) {
            const uint32_t beforeLast = knuthrandomseed;
            if (HD_matches_random(r.buffer + (r.tracks - 1) * bytes_, HD_Sectors)) {
                lastSeed_ = beforeLast;
                compared_ = true;
                return true;
            }
        }
        knuthrandomseed = seed;
        return false;
    }

    // A run whose every track went well: one progress step for all of them,
    // shown at its last track, as the last of one step per track shows.
    void runDone(const Run& r) {
        failedInARow_ = 0;
        if (!verifying_) HD_note_written(lowestTrack(r) * HD_Sectors, r.tracks * HD_Sectors);
        const uint64_t last = trackOf(r.first + r.tracks - 1);
        const SectorAddress at = HD_trackAddress(last);
        HD_RealCurSector = at.logical + (HD_fDirection ? HD_Sectors - 1 : 0);
        advance(verifying_ ? 1 : 0, at, r.tracks * HD_Sectors);
    }

    void settleTrack(const Run& r, uint64_t index, First first) {
        const SectorAddress at = HD_trackAddress(trackOf(index));
        HD_RealCurSector = at.logical + (HD_fDirection ? HD_Sectors - 1 : 0);
        if (verifying_) return verifyTrack(r, index, first, at);
        if (first == First::done) {
            failedInARow_ = 0;
            return progress(0, at, HD_Sectors);
        }
        takeKept();
        uint8_t* data = trackData(r, index);
        const uint8_t status = first == First::failed
                                   ? r.status
                                   : transfer(kWrite, drv_, at, HD_Sectors, data);
        const uint64_t failuresBefore = failuresLeftStanding;
        writeRunAfter(status, drv_, at, HD_Sectors, data);
        if (failuresLeftStanding == failuresBefore) failedInARow_ = 0;
        else if (++failedInARow_ >= failedTracksBeforeProbe() && !fAbortSanitizing && HD_fNoUserIntervention)
            probeFurtherOn(index, data);
    }

    // A read track against what it should hold. A random track's data is
    // made as it is compared, and steps the generator; a track judged again
    // gets it made from the same state, so the generator ends where one run
    // per track leaves it.
    void verifyTrack(const Run& r, uint64_t index, First first, const SectorAddress& at) {
        uint8_t* readBack = trackData(r, index);
        const uint32_t seed = knuthrandomseed;
        if (random_) {
            lastSeed_ = seed;
            compared_ = true;
        }
        if (first == First::done && matches(readBack)) return progress(1, at, HD_Sectors);
        takeKept();
        uint8_t* expected = data_[0].get();
        if (random_) {
            knuthrandomseed = seed;
            HD_fill_random(expected, HD_Sectors);
        }
        uint8_t status = 0;
        if (first == First::untried) {
            std::memset(HD_verify_data, '?', bytes_);
            status = transfer(kRead, drv_, at, HD_Sectors, HD_verify_data);
        } else {
            std::memcpy(HD_verify_data, readBack, bytes_);
            if (first == First::failed) {
                // Only what the request delivered stands; the rest is filler.
                const uint64_t delivered = std::min<uint64_t>(
                    r.done - (trackOf(index) - lowestTrack(r)) * HD_Sectors, HD_Sectors);
                std::memset(HD_verify_data + delivered * 512, '?', bytes_ - delivered * 512);
                status = r.status;
            }
        }
        verifyRunAfter(status, drv_, at, HD_Sectors, expected);
    }

    // Unattended, a run of failed tracks may be a drive that refuses every
    // write (a dying or thin-provisioned disk), which would otherwise be
    // tried and reported sector by sector to its end: 64 tracks in a row, or
    // 1 MiB of them when that is less.
    static uint64_t failedTracksBeforeProbe() {
        return std::clamp<uint64_t>(kProbeAfterSectors / std::max<uint32_t>(HD_Sectors, 1), 1,
                                    kProbeAfterTracks);
    }

    // After such a run: a track at 1 %, 10 % and 50 % of the drive further
    // on, each not yet submitted (so that what the sweep writes there later
    // stands), is written once. One that takes the write shows a bad zone,
    // and the sweep goes on; when every one fails the drive is given up, as
    // one that no longer answers, with the reason in the report.
    void probeFurtherOn(uint64_t failedIndex, const uint8_t* data) {
        failedInARow_ = 0;
        uint8_t status = 0;
        uint64_t probed = 0, lastAt = UINT64_MAX;
        for (const uint64_t percent : {1, 10, 50}) {
            const uint64_t at = std::max(next_, failedIndex + std::max<uint64_t>(1, tracks_ * percent / 100));
            if (at >= tracks_ || at == lastAt) continue;
            lastAt = at;
            ++probed;
            const SectorAddress track = HD_trackAddress(trackOf(at));
            status = transfer(kWrite, drv_, track, HD_Sectors, const_cast<uint8_t*>(data));
            if (status == 0) {
                HD_note_written(track.logical, HD_Sectors);
                return;
            }
        }
        if (probed == 0) return;  // nothing ahead: the sweep's end is near
        if (HD_fLogging) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Error: The drive no longer takes writes: %" PRIu64
                          " tracks in a row failed, and so did",
                          failedTracksBeforeProbe());
            log_driveline(line);
            log_driveline("the tracks tried further on (1%, 10% and 50% of the drive ahead)");
            std::snprintf(line, sizeof line, "Error Message: %s", HD_get_error(status));
            log_driveline(line);
            log_driveline("");
        }
        fAbortSanitizing = HD_GIVEN_UP;
    }

    bool matches(const uint8_t* readBack) const {
        if (HD_VerifyReadsOnly) return true;
        if (random_) return HD_matches_random(readBack, HD_Sectors);
        return std::memcmp(readBack, data_[0].get(), bytes_) == 0;
    }

    void drain() {
        while (!inFlight_.empty()) {
            settleOldest();
            if (fAbortSanitizing) return discard();
        }
    }

    // The tracks of a written run from the sweep's index r.first + k on,
    // when the drive was given up amid it: they make no progress step, but
    // those its request wrote have reached the drive.
    void noteWrittenAfter(const Run& r, uint64_t k) {
        if (verifying_) return;
        const uint64_t failed = failedAt(r);
        for (; k < r.tracks; ++k) {
            const uint64_t t = trackOf(r.first + k);
            if (t - lowestTrack(r) < failed) HD_note_written(t * HD_Sectors, HD_Sectors);
        }
    }

    // The drive was given up: every transfer still out is taken back (its
    // buffer is the drive's until then) and makes no progress step; what a
    // write among them did has still reached the drive.
    void discard() {
        for (Run& r : inFlight_) {
            if (!r.completed) take(r);
            noteWrittenAfter(r, 0);
        }
        inFlight_.clear();
    }

    int16_t drv_;
    bool verifying_, random_;
    uint64_t tracks_;
    size_t bytes_;          // of one track
    uint64_t runTracks_ = 1;  // tracks in one request at most
    size_t depth_ = 1;        // runs in flight at most
    std::vector<StockBuffer> data_, readBack_, randomRuns_;
    AlignedBuffer lastData_;          // a random write's last track made
    std::deque<Run> inFlight_;
    uint64_t next_ = 0;          // tracks submitted so far
    uint64_t runs_ = 0;          // runs submitted so far
    uint64_t failedInARow_ = 0;  // written tracks with a failure left standing, in a row
    uint32_t lastSeed_ = 0;    // the generator's state before the last random track verified
    bool compared_ = false;    // a random track has been verified (lastSeed_ holds)
};

void pipelinedSweep(int16_t drv, bool verifying, uint8_t rand_min, uint8_t rand_max) {
    const bool random = rand_min != rand_max;
    Sweep sweep(drv, verifying, random);
    if (!sweep.allocate()) {
        // Without the pipeline's buffers the sweep goes one track at a time.
        const uint64_t tracks = HD_Cylinders * HD_Heads;
        for (uint64_t i = 0; i < tracks && !fAbortSanitizing; ++i) {
            const SectorAddress at = HD_trackAddress(HD_fDirection ? tracks - 1 - i : i);
            if (verifying)
                HD_verify_sector(drv, rand_min, rand_max, 1, at.cylinder, at.head, HD_Sectors, HD_sector_data);
            else
                HD_write_sector(drv, rand_min, rand_max, 1, at.cylinder, at.head, HD_Sectors, HD_sector_data);
        }
        return;
    }
    sweep.run();
    // As after one run per track: the buffer holds the last track's data.
    if (random) sweep.copyLastData(HD_sector_data);
}

}  // namespace

HD_pipeline_shape HD_last_pipeline_shape() { return lastShape; }

void HD_write_sweep(int16_t drv, uint8_t rand_min, uint8_t rand_max) {
    pipelinedSweep(drv, false, rand_min, rand_max);
}

void HD_verify_sweep(int16_t drv, uint8_t rand_min, uint8_t rand_max) {
    pipelinedSweep(drv, true, rand_min, rand_max);
}
