// The disk address packet of the extended disk functions (42h, 43h and the
// queued E2h, E3h), as the tests hand it over: 24 bytes, the buffer as a
// flat 64-bit address after the unused segment:offset FFFFFFFFh.
#pragma once

#include <cstdint>

struct DiskAddressPacket {
    uint8_t size = 0x18, reserved1 = 0, count = 0, reserved2 = 0;
    uint32_t segoff = 0xFFFFFFFFu;
    uint64_t block = 0;
    uint64_t flat = 0;
};
static_assert(sizeof(DiskAddressPacket) == 24);
