/*
 * Formats a block of memory as a hex dump for a list box, building each line only when its text is
 * asked for. The constructor turns the byte count into a line count, so 20 bytes make 2 lines, and
 * getString works the offset back out of the line number.
 */
#include "ui/oosextra.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

TSHexMemViewerBox::TSHexMemViewerBox(int aLeft, int aTop, int aRight, int aBottom, int,
                                     const uint8_t* aHexmem, uint16_t aHexmemlen) noexcept
    : TSListBox(aLeft, aTop, aRight, aBottom, (aHexmemlen + 15) / 16),
      hexmem(aHexmem),
      hexmemlen(aHexmemlen) {}

const char* TSHexMemViewerBox::getString(int item) {
    static char line[100];
    const int n = std::clamp(width - 1, 0, int(sizeof line) - 1);
    // Room for the whole layout (77 characters and its terminator), whatever
    // the box's width; the result is cut to n afterwards.
    char text[80];
    std::memset(text, ' ', sizeof text);
    if (item >= 1 && item <= range) {
        static const char digits[] = "0123456789ABCDEF";
        const unsigned first = unsigned(item - 1) * 16;
        std::snprintf(text, sizeof text, "%08X:  ", first);
        text[11] = ' ';  // where snprintf put its terminator
        char* const chars = text + 11 + 50;
        for (unsigned i = 0; i < 16; ++i) {
            // Byte 7 lands at index 32 and byte 8 at index 37, which leaves index 35 for the dash.
            char* const at = text + 11 + 3 * i + (i >= 8 ? 2 : 0);
            if (i == 8) at[-2] = '-';
            // Skips the byte but not the loop, so a short last line still gets its dash.
            if (first + i >= hexmemlen) continue;
            const uint8_t b = hexmem[first + i];
            at[0] = digits[b >> 4];
            at[1] = digits[b & 15];
            chars[i] = b <= 0x20 ? '.' : char(b);
        }
    }
    std::memcpy(line, text, std::min<size_t>(n, sizeof text));
    if (n > int(sizeof text)) std::memset(line + sizeof text, ' ', n - sizeof text);
    line[n] = '\0';
    return line;
}
