// A sector's address both ways, on small and large geometries: the two
// conversions agree, and nothing wraps at 32 bits.
#include <gtest/gtest.h>

#include "pc/disk/sector_address.h"

using namespace pc;

TEST(SectorAddress, LogicalNumberAndCylinderHeadSectorBothWays) {
    struct Case {
        uint32_t heads, sectors;
        SectorAddress address;
    } cases[] = {
        {16, 63, {0, 0, 0, 1}},
        {16, 63, {62, 0, 0, 63}},                // the last sector of the first track
        {16, 63, {63, 0, 1, 1}},                 // the next head
        {16, 63, {2208, 2, 3, 4}},               // (2 × 16 + 3) × 63 + 3
        {2, 18, {2879, 79, 1, 18}},              // a 1.44M floppy's last sector
        {255, 63, {255ull * 63 * 70000, 70000, 0, 1}},
        // Past 2^32 tracks and 2^32 cylinders: 64-bit all the way.
        {255, 63, {(5000000000ull * 255 + 254) * 63 + 62, 5000000000ull, 254, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.logical);
        const SectorAddress& a = c.address;
        EXPECT_EQ(addressOfChs(a.cylinder, a.head, a.sector, c.heads, c.sectors), a);
        EXPECT_EQ(addressOfLogical(a.logical, c.heads, c.sectors), a);
        // The first sector of its track.
        const SectorAddress first{a.logical - (a.sector - 1), a.cylinder, a.head, 1};
        EXPECT_EQ(addressOfTrack(a.logical / c.sectors, c.heads, c.sectors), first);
    }
}

TEST(SectorAddress, AGeometrysSectorsEndAtItsLastAddress) {
    struct Case {
        uint64_t cylinders;
        uint32_t heads, sectors;
    } cases[] = {{80, 2, 18}, {1024, 16, 63}, {5000000001ull, 255, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cylinders);
        const uint64_t total = sectorsOf(c.cylinders, c.heads, c.sectors);
        EXPECT_EQ(total / c.sectors / c.heads, c.cylinders);  // nothing wrapped
        EXPECT_EQ(addressOfLogical(total - 1, c.heads, c.sectors),
                  (SectorAddress{total - 1, c.cylinders - 1, c.heads - 1, c.sectors}));
    }
    EXPECT_EQ(sectorsOf(80, 2, 18), 2880u);
}
