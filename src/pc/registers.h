// The register record of a software interrupt of the virtual PC.
#pragma once

#include <cstdint>

namespace pc {

// AX, BX, CX and DX as words with their byte halves, the carry and zero
// flags, and the two far pointers the disk services take (ES:BX, DS:SI).
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    bool carry = false;
    bool zero = false;
    void* es_bx = nullptr;
    void* ds_si = nullptr;

    uint8_t ah() const noexcept { return uint8_t(ax >> 8); }
    uint8_t al() const noexcept { return uint8_t(ax); }
    uint8_t bh() const noexcept { return uint8_t(bx >> 8); }
    uint8_t bl() const noexcept { return uint8_t(bx); }
    uint8_t ch() const noexcept { return uint8_t(cx >> 8); }
    uint8_t cl() const noexcept { return uint8_t(cx); }
    uint8_t dh() const noexcept { return uint8_t(dx >> 8); }
    uint8_t dl() const noexcept { return uint8_t(dx); }

    void setAh(uint8_t v) noexcept { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void setAl(uint8_t v) noexcept { ax = uint16_t((ax & 0xFF00) | v); }
    void setBh(uint8_t v) noexcept { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void setBl(uint8_t v) noexcept { bx = uint16_t((bx & 0xFF00) | v); }
    void setCh(uint8_t v) noexcept { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void setCl(uint8_t v) noexcept { cx = uint16_t((cx & 0xFF00) | v); }
    void setDh(uint8_t v) noexcept { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    void setDl(uint8_t v) noexcept { dx = uint16_t((dx & 0xFF00) | v); }
};

}  // namespace pc
