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
