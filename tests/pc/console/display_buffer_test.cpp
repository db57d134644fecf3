// The display buffer: which cells of the page are sent after which writes,
// and when the capped refresh lets a draw through.
#include <gtest/gtest.h>

#include <vector>

#include "pc/console/display_buffer.h"

using pc::Cell;
using pc::DisplayBuffer;
using pc::TextPage;
using Span = DisplayBuffer::Span;

namespace {

// A buffer that has shown a fresh page.
struct Shown {
    // page comes before buffer, and the constructor needs both, since it diffs the page it has
    // just made.
    TextPage page;
    DisplayBuffer buffer;
    Shown() {
        // diff() takes the fresh page into the buffer's copy and shown() notes its generation, so
        // a later diff() reports only what the test itself writes.
        buffer.diff(page);
        buffer.shown(page.generation(), DisplayBuffer::Clock::time_point{});
    }
};

struct Write {
    int x, y;
    Cell cell;
};

}  // namespace

// Each case starts from a new Shown, applies its writes in order and compares all rows, including
// those that must stay empty. A span is the first and last changed column, so writes at columns 70
// and 2 of a row give {2, 70}.
TEST(DisplayBufferTest, ChangedSpanPerRowFromCellWrites) {
    // A fresh page is filled with this default cell, so writing it must count as no change.
    const Cell blank{};
    const Cell a{'A', 0x1F};
    struct {
        const char* what;
        std::vector<Write> writes;
        std::vector<std::pair<int, Span>> changed;  // row, span; every other row unchanged
    } cases[] = {
        {"nothing written", {}, {}},
        {"one cell", {{5, 3, a}}, {{3, {5, 5}}}},
        {"first and last column", {{1, 1, a}, {80, 25, a}}, {{1, {1, 1}}, {25, {80, 80}}}},
        {"two cells of a row make one span", {{70, 7, a}, {2, 7, a}}, {{7, {2, 70}}}},
        {"the same cell written again", {{9, 9, blank}}, {}},
        {"attribute only", {{4, 2, Cell{' ', 0x70}}}, {{2, {4, 4}}}},
        {"written and written back", {{6, 6, a}, {6, 6, blank}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shown s;
        for (const Write& w : c.writes) s.page.at(w.x, w.y) = w.cell;
        const DisplayBuffer::Spans& spans = s.buffer.diff(s.page);
        for (int row = 1; row <= pc::kRows; ++row) {
            // A default Span is the empty one and stands for every row the case does not list.
            Span expected;
            for (const auto& [r, span] : c.changed)
                if (r == row) expected = span;
            // Rows count from 1 but the spans from 0: row 25 is spans[24].
            EXPECT_EQ(spans[row - 1], expected) << "row " << row;
        }
        // What was sent is now the copy: a second diff finds nothing.
        for (const Span& span : s.buffer.diff(s.page)) EXPECT_TRUE(span.empty());
    }
}

TEST(DisplayBufferTest, EveryCellWhenNotValidOrBlinkChanged) {
    const Span whole{1, pc::kColumns};
    {
        DisplayBuffer fresh;
        TextPage page;
        EXPECT_FALSE(fresh.valid());
        for (const Span& span : fresh.diff(page)) EXPECT_EQ(span, whole);
    }
    {
        Shown s;
        s.buffer.invalidate();
        EXPECT_FALSE(s.buffer.valid());
        for (const Span& span : s.buffer.diff(s.page)) EXPECT_EQ(span, whole);
    }
    {
        Shown s;
        // No cell is written here. Blinking decides what bit 7 of each attribute means, so
        // unchanged cells can look different and must all be sent again, once.
        s.page.setBlink(false);
        for (const Span& span : s.buffer.diff(s.page)) EXPECT_EQ(span, whole);
        for (const Span& span : s.buffer.diff(s.page)) EXPECT_TRUE(span.empty());
    }
}

// cursorChanged() remembers the shape it was last asked about, so the order of these calls
// matters.
TEST(DisplayBufferTest, CursorShapeSetOnlyWhenItChanges) {
    DisplayBuffer b;
    EXPECT_TRUE(b.cursorChanged(pc::CursorShape::underline));
    EXPECT_FALSE(b.cursorChanged(pc::CursorShape::underline));
    EXPECT_TRUE(b.cursorChanged(pc::CursorShape::hidden));
    b.invalidate();  // the terminal's cursor is unknown again
    // The shape was already hidden, so only invalidate() makes this answer true.
    EXPECT_TRUE(b.cursorChanged(pc::CursorShape::hidden));
}

TEST(DisplayBufferTest, DrawsAreCappedAndOnlyWhenSomethingChanged) {
    using namespace std::chrono_literals;
    // Fixed time points stand in for the clock, so nothing here waits.
    const auto t0 = DisplayBuffer::Clock::time_point{} + 10s;
    const auto soon = t0 + DisplayBuffer::kInterval - 1ms;
    // Exactly one interval after t0 is already late enough: the limit is inclusive.
    const auto later = t0 + DisplayBuffer::kInterval;
    DisplayBuffer b;
    EXPECT_TRUE(b.stale(7));  // never drawn
    // Every row below is measured against generation 7 at t0. due() only answers and records
    // nothing, so the true of the third row does not start a new interval for the last one.
    b.shown(7, t0);
    struct {
        uint64_t generation;
        bool force;
        DisplayBuffer::Clock::time_point now;
        bool due;
    } cases[] = {
        {7, false, later, false},  // nothing changed
        {8, false, soon, false},   // changed, but too soon
        {8, false, later, true},
        {7, true, soon, false},    // forced, but too soon
        {7, true, later, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(b.due(c.generation, c.force, c.now), c.due)
            << "generation " << c.generation << " force " << c.force;
    EXPECT_FALSE(b.stale(7));
    EXPECT_TRUE(b.stale(8));
    b.invalidate();
    EXPECT_TRUE(b.stale(7));
}
