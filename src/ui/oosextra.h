// The hex dump list: a list box whose lines show 16 bytes of a memory block
// each, as offset, hex bytes and characters.
#pragma once

#include <cstdint>

#include "ui/oostui.h"

class TSHexMemViewerBox : public TSListBox {
public:
    // Shows aHexmemlen bytes at aHexmem, which the caller keeps alive. The
    // range becomes the number of 16-byte lines, the length divided by 16
    // rounded up; aRange is not used.
    TSHexMemViewerBox(int aLeft, int aTop, int aRight, int aBottom, int aRange,
                      const uint8_t* aHexmem, uint16_t aHexmemlen) noexcept;

    // Line `item` (from 1): "%08X:  " with the offset of its first byte, the
    // bytes as "%02X " with "- " after the eighth, then the bytes as
    // characters, each at or below 20h as "."; blanks up to width - 1
    // characters, and at most that many (a box is at most 100 columns wide).
    // Bytes past the block's end, and items outside 1 to range, show blanks.
    // One static buffer, which the next call overwrites.
    const char* getString(int item) override;

    const uint8_t* hexmem;
    uint16_t hexmemlen;
};
