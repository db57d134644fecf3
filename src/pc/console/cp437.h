// The characters of code page 437 as Unicode: what a PC's text mode shows
// for each byte of a cell, including the graphic symbols of 01h-1Fh and 7Fh.
#pragma once

#include <cstdint>

namespace pc {

// The glyph of a code page 437 byte. 00h shows as a blank (U+0020), FFh as a
// no-break space (U+00A0), as on the PC.
char32_t cp437ToUnicode(uint8_t ch) noexcept;

// The code page 437 byte that shows c, or -1 when the code page has none.
// The inverse of cp437ToUnicode (U+0020 gives 20h).
int unicodeToCp437(char32_t c) noexcept;

}  // namespace pc
