// Key codes, the control-key translation, palettes and the storage views own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Key codes of the BIOS keyboard services: scan code high, character low
// (0 for function and Alt keys).
constexpr uint16_t kbEsc = 0x011B;
constexpr uint16_t kbEnter = 0x1C0D;
constexpr uint16_t kbTab = 0x0F09;
constexpr uint16_t kbShiftTab = 0x0F00;  // a terminal's back-tab, ESC [ Z
constexpr uint16_t kbSpace = 0x3920;
constexpr uint16_t kbBack = 0x0E08;
constexpr uint16_t kbF1 = 0x3B00;
constexpr uint16_t kbUp = 0x4800;
constexpr uint16_t kbDown = 0x5000;
constexpr uint16_t kbLeft = 0x4B00;
constexpr uint16_t kbRight = 0x4D00;
constexpr uint16_t kbHome = 0x4700;
constexpr uint16_t kbEnd = 0x4F00;
constexpr uint16_t kbPgUp = 0x4900;
constexpr uint16_t kbPgDn = 0x5100;
constexpr uint16_t kbCtrlPgUp = 0x8400;
constexpr uint16_t kbCtrlPgDn = 0x7600;
constexpr uint16_t kbIns = 0x5200;
constexpr uint16_t kbDel = 0x5300;
constexpr uint16_t kbAltA = 0x1E00;
constexpr uint16_t kbAltG = 0x2200;
constexpr uint16_t kbAltL = 0x2600;
constexpr uint16_t kbAltN = 0x3100;
constexpr uint16_t kbAltP = 0x1900;
constexpr uint16_t kbAltQ = 0x1000;
constexpr uint16_t kbAltS = 0x1F00;
constexpr uint16_t kbAltV = 0x2F00;
constexpr uint16_t kbAltX = 0x2D00;
constexpr uint16_t kbAltZ = 0x2C00;
// Ctrl+Y empties an input line; it is recognised by its character code alone.
constexpr uint16_t kbCtrlY = 0x1519;

// Translates the WordStar control letters into the keys they stand for,
// matching the character code (low byte) alone: Ctrl+S Left, Ctrl+D Right,
// Ctrl+E Up, Ctrl+X Down, Ctrl+A Home, Ctrl+F End, Ctrl+G Del, Ctrl+V Ins,
// Ctrl+R PgUp, Ctrl+C PgDn, Ctrl+H and Backspace Backspace. Any other code
// comes back unchanged.
uint16_t ctrlToArrow(uint16_t keyCode) noexcept;

// Stores the attributes, in order, into palette[0], palette[1], ...; the list
// ends at the first attribute equal to 0, which is not stored, and never goes
// past the palette's last entry. Entries behind the end keep their values.
template <std::size_t N, class... Attrs>
void setPalette(uint8_t (&palette)[N], Attrs... attrs) noexcept {
    const int list[] = {int(attrs)..., 0};
    for (std::size_t i = 0; i < N && list[i] != 0; ++i) palette[i] = uint8_t(list[i]);
}

// Storage that views own (title copies, input texts, check marks), with the
// contract of malloc: nullptr when memory is exhausted. Tests point it at a
// function that fails; whatever it returns is released with std::free.
extern void* (*viewAlloc)(std::size_t bytes);

struct ViewFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
