// What a pass leaves on a sector: the generator's jumps, the sweep's order
// both ways, a random sector's bytes and a pattern laid over a track.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/pass_content.h"

TEST(PassContent, AJumpIsAsManyStepsOneAfterTheOther) {
    for (const uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
        uint32_t state = seed;
        uint64_t taken = 0;
        for (const uint64_t steps : {0ull, 1ull, 2ull, 31ull, 128ull, 1000ull, 65537ull}) {
            for (; taken < steps; ++taken) state = pass::next(state);
            EXPECT_EQ(pass::after(seed, steps), state) << seed << " + " << steps;
        }
    }
    EXPECT_EQ(pass::next(0), 1u);
    EXPECT_EQ(pass::next(1), 22695478u);
}

TEST(PassContent, TheSweepOrderBothWaysOnFourTracksOfThree) {
    const std::vector<uint64_t> backToFront = {9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2};
    for (uint64_t k = 0; k < 12; ++k) {
        EXPECT_EQ(pass::sectorOfSweep(k, 12, 3, false), k);
        EXPECT_EQ(pass::sectorOfSweep(k, 12, 3, true), backToFront[k]) << k;
        EXPECT_EQ(pass::sweepIndex(backToFront[k], 12, 3, true), k) << k;
    }
    // A geometry without tracks is swept in order.
    EXPECT_EQ(pass::sweepIndex(5, 12, 0, true), 5u);
}

TEST(PassContent, ARandomSectorHoldsItsStatesLowestByteFirst) {
    const uint32_t seed = 0xCAFE;
    for (const uint64_t index : {0ull, 1ull, 700ull}) {
        uint8_t sector[512];
        pass::randomSector(seed, index, sector);
        uint32_t state = pass::after(seed, index * 128);
        for (int i = 0; i < 128; ++i) {
            state = pass::next(state);
            uint32_t held;
            std::memcpy(&held, sector + 4 * i, 4);
            ASSERT_EQ(held, state) << "sector " << index << ", state " << i;  // the machine is little-endian
        }
    }
}

TEST(PassContent, APatternIsLaidOverTheTrackFromItsFirstByte) {
    uint8_t track[1024];
    pass::layPattern("abc", track, sizeof track);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(track), 7), "abcabca");
    // The second sector goes on where the first ended (1024 % 3 = 1).
    EXPECT_EQ(track[512], 'c');
    EXPECT_EQ(track[1023], 'a');
}
