// Writing and verifying runs of sectors of the current drive, and the pass
// data: the random generator whose states fill the buffer of a random pass.
#pragma once

#include <cstdint>

// The random generator: state := state * 22695477 + 1 (mod 2^32). A pass
// seeds it from the calendar time and sets it back to that seed before its
// verification, which so regenerates the same bytes in the same order.
extern uint32_t knuthrandomseed;

// Fills sectorscount * 512 bytes at data with successive states, four bytes
// each, lowest byte first: sectorscount * 128 steps.
void HD_fill_random(uint8_t* data, uint64_t sectorscount) noexcept;
// The same from `state`, which it leaves at the run's last state; the
// generator itself is not touched (for a caller that keeps its own state).
void HD_fill_random_from(uint32_t& state, uint8_t* data, uint64_t sectorscount) noexcept;

// Whether the sectorscount * 512 bytes at data are those HD_fill_random
// would write, made and compared in one go, nothing stored; the generator
// steps as in HD_fill_random, whatever the answer.
bool HD_matches_random(const uint8_t* data, uint64_t sectorscount) noexcept;

// Writes sectorscount sectors of the current drive from `sector` on, within
// the track at cylinder and head, from sectordata; with rand_min != rand_max
// it first fills the run's bytes of HD_sector_data from the generator. A
// failed run is written again sector by sector; a failed sector is tried
// four times with resets, then decided by the operator (every decision goes
// into the report). Advances HD_CurSector after the run. Sets
// fAbortSanitizing when the operator gives the drive up.
void HD_write_sector(int16_t drv, uint8_t rand_min, uint8_t rand_max, uint32_t sector,
                     uint64_t cylinder, uint32_t head, uint32_t sectorscount,
                     uint8_t* sectordata);

// Reads the same run back and compares it with sectordata (regenerated from
// the generator first when the bounds differ). A run that fails to read or
// reads back different is judged again sector by sector, so every decision
// and every report entry names the very sector at fault. A sector that
// cannot be read is never taken as verified, whatever the buffer holds.
void HD_verify_sector(int16_t drv, uint8_t rand_min, uint8_t rand_max, uint32_t sector,
                      uint64_t cylinder, uint32_t head, uint32_t sectorscount,
                      uint8_t* sectordata);

// ---- The pipelined sweeps ----

// Settings of the engine. A sweep joins consecutive tracks into one request
// of up to HD_RunSectors sectors (2048, 1 MiB, unless changed; the drive's
// own limit can lower it; a longer track goes alone), and keeps as many in
// flight as the device's queue holds, at most 64 and HD_InFlightBytes (32
// MiB unless changed), at least one run. A disk behind a loop device on the
// root disk ran a fifth faster with 32 MiB in flight than with 16; one in
// RAM the same.
extern uint32_t HD_RunSectors;
extern uint64_t HD_InFlightBytes;

// What the last sweep chose: sectors per request, requests in flight.
struct HD_pipeline_shape {
    uint32_t runSectors = 0;
    uint32_t inFlight = 0;
};
HD_pipeline_shape HD_last_pipeline_shape();

// One writing sweep over every track of the current drive in the pass's
// order (HD_fDirection), with HD_sector_data or, when the bounds differ,
// random data from the generator: the same bytes on the same tracks as one
// HD_write_sector per track. Runs of tracks go in one request each; their
// completions are taken in order, and a track counts as written, and the
// progress moves, track by track, only when the completion says so. A
// failed run stops the submitting; the runs in flight are completed and
// kept; the tracks before the failure count as written, the one it struck
// goes the way of HD_write_sector after a failed transfer, and those the
// request never reached are written on their own; then the kept ones are
// taken in order and the sweep goes on. The operator's key is polled once
// per run before it is submitted; a key first lets every run in flight
// complete. Ends early, with every transfer taken back, when the drive is
// given up; tracks still in flight then make no progress step, but those
// whose write completed count as written.
void HD_write_sweep(int16_t drv, uint8_t rand_min, uint8_t rand_max);

// The verification sweep in the same order, reading runs ahead and
// comparing track by track in the sweep's order, with the expected data of
// HD_verify_sector; a track that fails to read or differs goes the way of
// HD_verify_sector after its first read (a track the failed request never
// reached makes its own first read).
void HD_verify_sweep(int16_t drv, uint8_t rand_min, uint8_t rand_max);

// While set, a verification takes whatever a sector reads as verified: it
// only has to be read (after a firmware command whose data the drive does
// not promise). A sector that cannot be read still fails.
extern bool HD_VerifyReadsOnly;

// While it points to a set, a sector that reads back different from what it
// should hold is not asked about: its report entry (and dump) says that one
// question for the whole read-back decides it, it is added to the set (not
// yet to the sectors NOT sanitized) and the verification goes on. A sector
// that cannot be read is decided as always.
class SectorRuns;
extern SectorRuns* HD_VerifyDifferences;
