// What a terminal shows of the text page, kept so that only what changed is
// sent, and how often it may be sent. It knows no terminal: the terminal
// display asks it what to draw, draws that, and tells it when it has drawn.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "pc/console/textpage.h"

namespace pc {

class DisplayBuffer {
public:
    using Clock = std::chrono::steady_clock;
    // update() draws no more often than this.
    static constexpr std::chrono::milliseconds kInterval{33};

    // The columns of one row that changed, from 1, both included; empty
    // when first > last.
    struct Span {
        int first = 1, last = 0;
        bool empty() const noexcept { return first > last; }
        bool operator==(const Span&) const = default;
    };
    using Spans = std::array<Span, kRows>;

    // What the terminal shows is unknown (just opened, resized, something
    // else drawn over it): the next diff covers every cell, and the cursor
    // shape is set again.
    void invalidate() noexcept;
    // False until shown() after an invalidate().
    bool valid() const noexcept { return valid_; }

    // Compares the page with the copy of what the terminal shows and takes
    // the page into the copy. For each row, the span of the cells that
    // differ; every cell of every row when the copy is not valid or the blink
    // switch changed (it changes how every attribute looks).
    const Spans& diff(const TextPage& page) noexcept;
    // True, once, when the cursor shape differs from the one last set.
    bool cursorChanged(CursorShape shape) noexcept;
    // The terminal now shows the page of this generation, drawn at `when`.
    void shown(uint64_t generation, Clock::time_point when) noexcept;

    // Whether a draw would change anything: the copy is not valid, or the
    // page changed since the last draw.
    bool stale(uint64_t generation) const noexcept {
        return !valid_ || generation != drawnGeneration_;
    }
    // Whether a draw at the capped rate is due at `now`: the page changed
    // (or `force`, something else that needs a draw) and the last draw is
    // at least kInterval ago.
    bool due(uint64_t generation, bool force, Clock::time_point now) const noexcept {
        return (force || generation != drawnGeneration_) && now - lastDraw_ >= kInterval;
    }

private:
    std::array<Cell, kColumns * kRows> cells_{};
    Spans spans_{};
    bool valid_ = false;
    bool blink_ = true;
    int cursor_ = -1;  // shape last set, -1 unknown
    uint64_t drawnGeneration_ = ~uint64_t(0);
    Clock::time_point lastDraw_{};
};

}  // namespace pc
