// Divisions: the random generator; writing a run; verifying a run.
#include "engine/wiperio.h"

// ---- The random generator ----

uint32_t knuthrandomseed = 0;

uint32_t knuthrandom() noexcept {
    knuthrandomseed = knuthrandomseed * 22695477u + 1u;
    return knuthrandomseed;
}

void HD_fill_random(uint8_t* data, uint64_t sectorscount) noexcept {
    const uint64_t steps = sectorscount * 128;
    uint32_t state = knuthrandomseed;
    for (uint64_t i = 0; i < steps; ++i) {
        state = state * 22695477u + 1u;
        data[0] = uint8_t(state);
        data[1] = uint8_t(state >> 8);
        data[2] = uint8_t(state >> 16);
        data[3] = uint8_t(state >> 24);
        data += 4;
    }
    knuthrandomseed = state;
}
