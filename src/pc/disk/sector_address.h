// One sector's address both ways: its logical number from 0 (the block), and
// its cylinder, head and sector (from 1) on a geometry of `heads` heads and
// `sectors` sectors per track. Every number is 64-bit where it can grow
// past 32 bits: cylinder × heads must not wrap on a large drive.
#pragma once

#include <cstdint>

namespace pc {

struct SectorAddress {
    uint64_t logical = 0;
    uint64_t cylinder = 0;
    uint32_t head = 0;
    uint32_t sector = 1;

    bool operator==(const SectorAddress&) const = default;
};

// The address of cylinder, head and sector. Pre: sector >= 1; the range
// against the drive's geometry is the caller's to check (chsToBlock does).
constexpr SectorAddress addressOfChs(uint64_t cylinder, uint32_t head, uint32_t sector, uint32_t heads,
                                     uint32_t sectors) noexcept {
    return {(cylinder * heads + head) * sectors + (sector - 1), cylinder, head, sector};
}

// The address of logical sector `logical`. Pre: heads and sectors not 0.
constexpr SectorAddress addressOfLogical(uint64_t logical, uint32_t heads, uint32_t sectors) noexcept {
    const uint64_t track = logical / sectors;
    return {logical, track / heads, uint32_t(track % heads), uint32_t(logical % sectors + 1)};
}

// The address of the first sector of track `track`, the tracks counted from
// 0 head by head and cylinder by cylinder, as the sweeps take them. Pre:
// heads not 0.
constexpr SectorAddress addressOfTrack(uint64_t track, uint32_t heads, uint32_t sectors) noexcept {
    return {track * sectors, track / heads, uint32_t(track % heads), 1};
}

// How many sectors a geometry holds: cylinders × heads × sectors, in 64
// bits from the first product on.
constexpr uint64_t sectorsOf(uint64_t cylinders, uint32_t heads, uint32_t sectors) noexcept {
    return cylinders * heads * sectors;
}

}  // namespace pc
