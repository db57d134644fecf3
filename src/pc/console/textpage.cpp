/*
 * Edits cells of the text page and bumps its generation counter so a display can notice. The
 * scrolls copy cells by one row and leave blanking the freed row, and the counting, to fill.
 */
#include "pc/console/textpage.h"

#include <algorithm>

namespace pc {

void TextPage::reset() noexcept {
    cells_.fill(Cell{});
    cursorX_ = cursorY_ = 1;
    cursorShape_ = CursorShape::underline;
    blink_ = true;
    window_ = Rect{};
    attr_ = 0x07;
    touch();
}

void TextPage::setCursor(int x, int y) noexcept {
    cursorX_ = std::clamp(x, 1, kColumns);
    cursorY_ = std::clamp(y, 1, kRows);
    touch();
}

void TextPage::scrollUp(Rect r, uint8_t attr) noexcept {
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x) at(x, y) = at(x, y + 1);
    fill({r.left, r.bottom, r.right, r.bottom}, Cell{' ', attr});
}

void TextPage::scrollDown(Rect r, int from, uint8_t attr) noexcept {
    // Runs from the bottom up so a row is copied before it is overwritten; top down would repeat
    // row `from` through the whole area.
    for (int y = r.bottom; y > from; --y)
        for (int x = r.left; x <= r.right; ++x) at(x, y) = at(x, y - 1);
    fill({r.left, from, r.right, from}, Cell{' ', attr});
}

void TextPage::fill(Rect r, Cell c) noexcept {
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x) at(x, y) = c;
    touch();
}

TextPage& page() noexcept {
    static TextPage thePage;
    return thePage;
}

}  // namespace pc
