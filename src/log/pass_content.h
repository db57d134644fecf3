// What a pass leaves on a sector, as the engine writes it, the certificate
// describes it and the checker compares it: the random generator, the order
// in which a sweep takes the sectors, and a sector's expected content.
//
// The generator: state(n + 1) = state(n) * kMultiplier + 1 (mod 2^32); each
// state gives four bytes of data, lowest first, 128 states a sector. A
// random pass starts from its seed and steps once per four bytes in its
// sweep's order, so the sector it writes as its k-th holds states k * 128 + 1
// to k * 128 + 128.
//
// The sweep: front to back it takes the sectors in their order; back to
// front it takes the tracks from the last, each from its first sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pass {

inline constexpr uint32_t kMultiplier = 22695477u;
inline constexpr uint64_t kStatesPerSector = 128;

// The generator's next state.
constexpr uint32_t next(uint32_t state) noexcept { return state * kMultiplier + 1u; }

// What `steps` steps of the generator do: state * multiplier + increment.
struct Steps {
    uint32_t multiplier = 1, increment = 0;
};
constexpr Steps stepsOf(uint64_t steps) noexcept {
    uint32_t a = kMultiplier, c = 1u;  // 2^i steps
    Steps r;
    for (; steps; steps >>= 1) {
        if (steps & 1) r = {a * r.multiplier, a * r.increment + c};
        c = a * c + c;
        a = a * a;
    }
    return r;
}

// The generator's state `steps` steps after `state`.
constexpr uint32_t after(uint32_t state, uint64_t steps) noexcept {
    const Steps s = stepsOf(steps);
    return state * s.multiplier + s.increment;
}

// Where in a sweep over `sectors` sectors, `perTrack` a track, the sector
// comes, from 0. The order is its own inverse: the same gives the sector a
// sweep takes as its k-th. A geometry without tracks is swept in order.
constexpr uint64_t sweepIndex(uint64_t sector, uint64_t sectors, uint64_t perTrack, bool backToFront) noexcept {
    if (!backToFront || perTrack == 0) return sector;
    const uint64_t tracks = sectors / perTrack;
    return (tracks - 1 - sector / perTrack) * perTrack + sector % perTrack;
}
constexpr uint64_t sectorOfSweep(uint64_t k, uint64_t sectors, uint64_t perTrack, bool backToFront) noexcept {
    return sweepIndex(k, sectors, perTrack, backToFront);
}

// The 512 bytes a random pass started at `seed` leaves on the sector it
// writes as its sweep's `index`-th.
void randomSector(uint32_t seed, uint64_t index, uint8_t (&out)[512]) noexcept;

// A pattern pass's track: the pattern laid over it from its first byte,
// `bytes` of it. Pre: pattern not empty.
void layPattern(const std::string& pattern, uint8_t* track, size_t bytes) noexcept;

}  // namespace pass
