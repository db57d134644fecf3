// How page attributes become terminal colours on terminals with direct
// (24-bit) colour, 256, 16, 8 and no colours.
#include <gtest/gtest.h>

#include "pc/console/terminal.h"

using pc::mapColours;
using pc::TermColours;

constexpr int kDirect = 1 << 24;  // what terminfo gives for the *-direct terminals

TEST(TerminalColoursTest, AttributesOnEachKindOfTerminal) {
    struct {
        uint8_t attr;
        bool blink;
        int colours;
        TermColours expected;  // fg, bg, bold, reverse, underline
    } cases[] = {
        // direct colour: the PC's own red, green and blue values
        {0x07, false, kDirect, {0xAAAAAA, 0x000000, false, false}},
        {0x8F, false, kDirect, {0xFFFFFF, 0x555555, false, false}},
        {0x9F, false, kDirect, {0xFFFFFF, 0x5555FF, false, false}},
        {0x1E, false, kDirect, {0xFFFF55, 0x0000AA, false, false}},
        {0x6C, false, kDirect, {0xFF5555, 0xAA5500, false, false}},  // brown, not dark yellow
        {0x9F, true, kDirect, {0xFFFFFF, 0x0000AA, false, false}},
        // 256 colours: the PC palette, bright backgrounds with blinking off
        {0x07, false, 256, {248, 16, false, false}},
        {0x8F, false, 256, {231, 240, false, false}},  // white on dark grey
        {0x9F, false, 256, {231, 63, false, false}},   // white on light blue
        {0xF0, false, 256, {16, 231, false, false}},   // black on white
        {0x4F, false, 256, {231, 124, false, false}},  // white on red
        {0x06, false, 256, {130, 16, false, false}},   // brown, not yellow
        {0x0E, false, 256, {227, 16, false, false}},   // yellow
        // with blinking on, bit 7 is the blink bit: the background stays dark
        {0x9F, true, 256, {231, 19, false, false}},
        {0xF0, true, 256, {16, 248, false, false}},
        // 16 colours: ANSI numbers, bright ones 8-15
        {0x1E, false, 16, {11, 4, false, false}},
        {0x8F, false, 16, {15, 8, false, false}},
        {0xF1, false, 16, {4, 15, false, false}},
        {0x36, false, 16, {3, 6, false, false}},
        {0xF1, true, 16, {4, 7, false, false}},
        // 8 colours (TERM=linux): bold for bright foregrounds, bright backgrounds dark
        {0x1E, false, 8, {3, 4, true, false}},
        {0x8F, false, 8, {7, 0, true, false}},   // white on dark grey: bold white on black
        {0xF0, false, 8, {0, 7, false, false}},  // black on white: black on grey
        {0x9F, false, 8, {7, 4, true, false}},
        {0x70, false, 8, {0, 7, false, false}},
        {0x08, false, 8, {0, 0, true, false}},   // dark grey on black stays visible
        // ... and a foreground that would vanish in its darkened background turns bright
        {0x80, false, 8, {0, 0, true, false}},   // black on dark grey
        {0xF7, false, 8, {7, 7, true, false}},   // light grey on white
        {0x91, false, 8, {4, 4, true, false}},   // blue on light blue
        {0x99, false, 8, {4, 4, true, false}},   // the same colour twice stays so
        // no colours: reverse where the background is the lighter, bold where
        // the text shows bright (the background's colour in reverse video),
        // underlined on black
        {0x07, false, 0, {0, 0, false, false, true}},
        {0x0F, false, 0, {0, 0, true, false, true}},
        {0x00, false, 0, {0, 0, false, false, false}},
        {0x70, false, 0, {0, 0, false, true}},
        {0xF1, false, 0, {0, 0, true, true}},
        {0x1F, false, 0, {0, 0, true, false}},
        {0x9F, false, 0, {0, 0, true, false}},
        {0xF0, false, 0, {0, 0, true, true}},
    };
    for (auto c : cases) {
        const TermColours t = mapColours(c.attr, c.blink, c.colours);
        EXPECT_EQ(t, c.expected) << std::hex << "attr " << int(c.attr) << (c.blink ? " blink" : "")
                                 << std::dec << " on " << c.colours << " colours: got " << t.fg << ","
                                 << t.bg << (t.bold ? " bold" : "") << (t.reverse ? " reverse" : "")
                                 << (t.underline ? " underline" : "");
    }
}

TEST(TerminalColoursTest, DistinctPcColoursStayDistinctOnEveryTerminalWithColours) {
    for (int colours : {8, 16, 256, kDirect}) {
        for (int fg = 0; fg < 16; ++fg) {
            for (int bg = 0; bg < 16; ++bg) {
                if (fg == bg) continue;
                const TermColours t = mapColours(uint8_t(bg << 4 | fg), false, colours);
                EXPECT_FALSE(t.fg == t.bg && !t.bold) << colours << " colours: " << fg << " on " << bg << " vanishes";
            }
        }
    }
}

// Where the screens tell one line or button from the others by colour alone:
// the current line of a list against its ordinary lines, the focused button
// against the others. On every terminal the two must look different, or the
// operator cannot see which drive Space marks or which button Enter presses.
TEST(TerminalColoursTest, TheHighlightOfEveryListAndButtonStaysVisibleOnEveryTerminal) {
    struct {
        uint8_t ordinary, highlighted;
        const char* where;
    } pairs[] = {
        {0x9F, 0x0F, "drive, method and option lists, hex dump"},
        {0xF0, 0x0F, "final warning's drive list"},
        {0x2F, 0x0F, "manual"},
        {0x17, 0x07, "report viewer"},
        {0x70, 0xF1, "buttons of the dialogs and message boxes"},
    };
    for (int colours : {0, 8, 16, 256, kDirect})
        for (auto p : pairs)
            EXPECT_NE(mapColours(p.ordinary, false, colours), mapColours(p.highlighted, false, colours))
                << p.where << " on " << colours << " colours";
}
