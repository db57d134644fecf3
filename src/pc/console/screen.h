// The size of the PC's text screen, and which rectangles lie on it.
#pragma once

namespace pc {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// True when the rectangle, columns and rows from 1 with both corners
// included, lies on the screen and is not empty.
constexpr bool inScreen(int left, int top, int right, int bottom) noexcept {
    return 1 <= left && left <= right && right <= kColumns && 1 <= top && top <= bottom &&
           bottom <= kRows;
}

}  // namespace pc
