// The 80 x 25 text page of the virtual PC: cells of a code page 437
// character and an attribute, the hardware cursor and its shape, the blink
// switch, and the console's current window and attribute.
#pragma once

#include <array>
#include <cstdint>

#include "pc/console/screen.h"

namespace pc {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

enum class CursorShape : uint8_t { hidden = 0, solid = 1, underline = 2 };

// A rectangle of absolute positions, columns and rows from 1, both corners included.
struct Rect {
    int left = 1, top = 1, right = kColumns, bottom = kRows;
};

class TextPage {
public:
    TextPage() noexcept { reset(); }

    // Blanks the page in light grey on black, full-screen window, cursor home,
    // underline cursor, blinking on: the state after a video mode set.
    void reset() noexcept;

    Cell& at(int x, int y) noexcept { return cells_[idx(x, y)]; }
    const Cell& at(int x, int y) const noexcept { return cells_[idx(x, y)]; }

    // Cursor in absolute positions; the setter clamps to the screen.
    int cursorX() const noexcept { return cursorX_; }
    int cursorY() const noexcept { return cursorY_; }
    void setCursor(int x, int y) noexcept;

    CursorShape cursorShape() const noexcept { return cursorShape_; }
    void setCursorShape(CursorShape s) noexcept { cursorShape_ = s; touch(); }

    // Blinking on: attribute bit 7 blinks (shown as a dark background);
    // off: bit 7 makes the background bright.
    bool blink() const noexcept { return blink_; }
    void setBlink(bool on) noexcept { blink_ = on; touch(); }

    Rect window() const noexcept { return window_; }
    void setWindow(Rect r) noexcept { window_ = r; }
    uint8_t attr() const noexcept { return attr_; }
    void setAttr(uint8_t a) noexcept { attr_ = a; }

    // Scrolls rows top+1..bottom of r up by one, the bottom row blanked in attr.
    void scrollUp(Rect r, uint8_t attr) noexcept;
    // Scrolls rows from..bottom of r down by one, row `from` blanked in attr.
    void scrollDown(Rect r, int from, uint8_t attr) noexcept;
    void fill(Rect r, Cell c) noexcept;

    // Counts every change, so a display can tell cheaply whether to look.
    uint64_t generation() const noexcept { return generation_; }
    void touch() noexcept { ++generation_; }

private:
    static int idx(int x, int y) noexcept { return (y - 1) * kColumns + (x - 1); }

    std::array<Cell, kColumns * kRows> cells_{};
    int cursorX_ = 1, cursorY_ = 1;
    CursorShape cursorShape_ = CursorShape::underline;
    bool blink_ = true;
    Rect window_{};
    uint8_t attr_ = 0x07;
    uint64_t generation_ = 0;
};

// The one text page of the machine.
TextPage& page() noexcept;

}  // namespace pc
