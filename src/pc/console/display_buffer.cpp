/*
 * Works out which cells must be redrawn by comparing the page with a stored copy. After an
 * invalidate, each diff covers the whole page until shown is called, so call shown once the spans
 * are drawn.
 */
#include "pc/console/display_buffer.h"

namespace pc {

void DisplayBuffer::invalidate() noexcept {
    valid_ = false;
    cursor_ = -1;
}

const DisplayBuffer::Spans& DisplayBuffer::diff(const TextPage& page) noexcept {
    const bool whole = !valid_ || page.blink() != blink_;
    blink_ = page.blink();
    for (int y = 1; y <= kRows; ++y) {
        Span span;
        for (int x = 1; x <= kColumns; ++x) {
            const Cell& c = page.at(x, y);
            Cell& copy = cells_[(y - 1) * kColumns + (x - 1)];
            if (!whole && c == copy) continue;
            copy = c;
            // Unchanged cells between two changes are included: changes in columns 3 and 10 give
            // the span 3 to 10.
            if (span.empty()) span.first = x;
            span.last = x;
        }
        spans_[y - 1] = span;
    }
    return spans_;
}

bool DisplayBuffer::cursorChanged(CursorShape shape) noexcept {
    if (int(shape) == cursor_) return false;
    cursor_ = int(shape);
    return true;
}

void DisplayBuffer::shown(uint64_t generation, Clock::time_point when) noexcept {
    valid_ = true;
    drawnGeneration_ = generation;
    lastDraw_ = when;
}

}  // namespace pc
