// Writing and verifying runs of sectors of the current drive, and the pass
// data: the random generator whose states fill the buffer of a random pass.
#pragma once

#include <cstdint>

// The random generator: state := state * 22695477 + 1 (mod 2^32). A pass
// seeds it from the calendar time and sets it back to that seed before its
// verification, which so regenerates the same bytes in the same order.
extern uint32_t knuthrandomseed;

// One step of the generator; returns the new state.
uint32_t knuthrandom() noexcept;

// Fills sectorscount * 512 bytes at data with successive states, four bytes
// each, lowest byte first: sectorscount * 128 steps.
void HD_fill_random(uint8_t* data, uint64_t sectorscount) noexcept;
