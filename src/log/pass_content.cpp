/*
 * Builds the sector and track contents that random and pattern passes leave, each call depending
 * on its arguments alone.
 */
#include "log/pass_content.h"

namespace pass {

void randomSector(uint32_t seed, uint64_t index, uint8_t (&out)[512]) noexcept {
    // Index 2 skips 256 steps, so its first four bytes come from state 257.
    uint32_t state = after(seed, index * kStatesPerSector);
    for (uint64_t i = 0; i < kStatesPerSector; ++i) {
        state = next(state);
        out[4 * i] = uint8_t(state);
        out[4 * i + 1] = uint8_t(state >> 8);
        out[4 * i + 2] = uint8_t(state >> 16);
        out[4 * i + 3] = uint8_t(state >> 24);
    }
}

void layPattern(const std::string& pattern, uint8_t* track, size_t bytes) noexcept {
    for (size_t i = 0; i < bytes; ++i) track[i] = uint8_t(pattern[i % pattern.size()]);
}

}  // namespace pass
