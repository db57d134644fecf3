// The console's window, output, scrolling and save/restore rules on the text page.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/console/bios_video.h"
#include "pc/console/conio.h"
#include "support/headless.h"

using ConsoleTest = HeadlessTest;

TEST_F(ConsoleTest, WindowOutOfRangeIsIgnored) {
    // A valid window comes first, so that an ignored call can be seen to leave these four edges in
    // place.
    window(10, 5, 20, 8);
    // Each row breaks one rule: left 0, top 0, right beyond 80, bottom beyond 25, left past right,
    // top past bottom.
    struct { int l, t, r, b; } bad[] = {{0, 5, 20, 8},  {10, 0, 20, 8}, {10, 5, 81, 8},
                                        {10, 5, 20, 26}, {21, 5, 20, 8}, {10, 9, 20, 8}};
    for (auto b : bad) {
        window(b.l, b.t, b.r, b.b);
        text_info ti;
        gettextinfo(&ti);
        EXPECT_EQ(ti.winleft, 10);
        EXPECT_EQ(ti.wintop, 5);
        EXPECT_EQ(ti.winright, 20);
        EXPECT_EQ(ti.winbottom, 8);
    }
}

TEST_F(ConsoleTest, WindowPutsCursorTopLeftAndPositionsAreRelative) {
    // Moves the cursor away first, so that its new place can only come from window().
    gotoxy(40, 20);
    window(10, 5, 20, 8);
    // The page counts in screen coordinates, wherex() and wherey() from the window's corner; both
    // start at 1. Window column 3 is therefore screen column 10 + 3 - 1 = 12.
    EXPECT_EQ(pc::page().cursorX(), 10);
    EXPECT_EQ(pc::page().cursorY(), 5);
    gotoxy(3, 2);
    EXPECT_EQ(wherex(), 3);
    EXPECT_EQ(wherey(), 2);
    EXPECT_EQ(pc::page().cursorX(), 12);
    // The window is 11 columns by 4 rows, so column 12, row 5 and column 0 each lie just outside.
    // Such a call is dropped whole, not clamped to the edge.
    gotoxy(12, 1);  // beyond the window's width: ignored
    gotoxy(1, 5);
    gotoxy(0, 1);
    EXPECT_EQ(wherex(), 3);
    EXPECT_EQ(wherey(), 2);
}

TEST_F(ConsoleTest, ControlCharacters) {
    window(5, 3, 30, 10);
    textattr(0x1E);
    // \r returns to the window's left edge, column 5, where X replaces a. The cursor is then in
    // column 6, so Y lands there one row down and Z replaces it. \a beeps and writes no cell.
    cputs("abc\rX\nY\bZ\a");
    EXPECT_EQ(rowText(3, 5, 7), "Xbc");
    EXPECT_EQ(rowText(4, 5, 7), " Z ");  // \n keeps the column, \b steps back onto Y
    // attrAt() and charAt() take the column first, rowText() the row first.
    EXPECT_EQ(attrAt(6, 4), 0x1E);
    EXPECT_EQ(screen.beeps(), 1);
}

TEST_F(ConsoleTest, WrapsAtTheRightEdgeAndScrollsBelowTheLastRow) {
    window(1, 1, 80, 25);
    textattr(0x07);
    clrscr();
    gotoxy(1, 1);
    cputs("outside");
    window(11, 11, 14, 12);
    textattr(0x4F);
    cputs("abcdefgh");  // two full rows: the cursor wraps below the last, which scrolls
    // "abcd" filled row 11 and "efgh" row 12. The wrap after h scrolled the window at once,
    // without waiting for another character.
    EXPECT_EQ(rowText(11, 11, 14), "efgh");
    EXPECT_EQ(rowText(12, 11, 14), "    ");
    // The row that scrolling opens takes the current attribute.
    EXPECT_EQ(attrAt(11, 12), 0x4F);
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 2);
    EXPECT_EQ(rowText(1, 1, 7), "outside");
    EXPECT_EQ(charAt(15, 11), ' ');  // nothing written right of the window
}

TEST_F(ConsoleTest, InslineMovesLowerRowsDownWithinTheWindow) {
    window(1, 1, 3, 3);
    cputs("aaa");
    cputs("bbb");
    // Only two characters: a third would fill the last row, wrap and scroll "aaa" out before
    // insline() is tried.
    cputs("cc");
    gotoxy(1, 2);
    textattr(0x70);
    insline();
    EXPECT_EQ(rowText(1, 1, 3), "aaa");
    EXPECT_EQ(rowText(2, 1, 3), "   ");
    EXPECT_EQ(attrAt(2, 2), 0x70);
    EXPECT_EQ(rowText(3, 1, 3), "bbb");
    EXPECT_EQ(rowText(4, 1, 3), "   ");  // the window's last row is lost, not pushed out
}

TEST_F(ConsoleTest, ClrscrBlanksOnlyTheWindowInTheAttribute) {
    textattr(0x07);
    cputs("xxxxxxxx");
    window(2, 1, 4, 2);
    textattr(0x2A);
    clrscr();
    // The window covers columns 2 to 4, so the x in column 1 and those from column 5 on survive.
    EXPECT_EQ(rowText(1, 1, 6), "x   xx");
    EXPECT_EQ(attrAt(3, 2), 0x2A);
    EXPECT_EQ(attrAt(5, 1), 0x07);
}

TEST_F(ConsoleTest, GettextPuttextRoundTripOfTheWholeScreen) {
    for (int y = 1; y <= 25; ++y) {
        gotoxy(1, y);
        // The row number serves as the attribute, so a cell restored to the wrong row shows up.
        textattr(y);
        cprintf("row %d", y);
    }
    // 80 * 25 cells of two bytes make 4,000. The bytes beyond hold 0xEE to reveal an overrun.
    std::vector<unsigned char> saved(4096, 0xEE);
    ASSERT_EQ(gettext(1, 1, 80, 25, saved.data()), 1);
    EXPECT_EQ(saved[0], 'r');
    EXPECT_EQ(saved[1], 1);
    // A cell is its character, then its attribute. Row 25 starts at byte 24 * 80 * 2 = 3840, so
    // its first attribute is at 3841.
    EXPECT_EQ(saved[(24 * 80) * 2 + 1], 25);
    EXPECT_EQ(saved[3999], 0x07);  // the last cell, never written
    EXPECT_EQ(saved[4000], 0xEE);  // exactly 4,000 bytes
    // Wipes text and colours, so what is read afterwards can only come from the saved bytes.
    textattr(0x00);
    clrscr();
    ASSERT_EQ(puttext(1, 1, 80, 25, saved.data()), 1);
    EXPECT_EQ(rowText(25, 1, 6), "row 25");
    EXPECT_EQ(attrAt(1, 25), 25);
}

TEST_F(ConsoleTest, CursorShapeAndKbhit) {
    _setcursortype(_NOCURSOR);
    EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::hidden);
    _setcursortype(_SOLIDCURSOR);
    EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::solid);
    EXPECT_EQ(kbhit(), 0);
    screen.pushKey(0x011B);
    EXPECT_NE(kbhit(), 0);
}

TEST_F(ConsoleTest, TextmodeRestoresTheFullScreenWindow) {
    window(5, 5, 10, 10);
    textattr(0x1F);
    textmode(LASTMODE);
    text_info ti;
    gettextinfo(&ti);
    EXPECT_EQ(ti.currmode, C80);
    EXPECT_EQ(ti.winleft, 1);
    EXPECT_EQ(ti.winbottom, 25);
    EXPECT_EQ(ti.attribute, 0x07);
}

TEST_F(ConsoleTest, BiosVideoWorksOnTheSamePage) {
    pc::Registers r;
    r.setAh(0x02);
    r.setDh(3);
    r.setDl(9);
    pc::int10(r);
    // The BIOS counts rows and columns from 0 and the page from 1, so column 9, row 3 becomes 10,
    // 4.
    EXPECT_EQ(pc::page().cursorX(), 10);
    EXPECT_EQ(pc::page().cursorY(), 4);

    r = {};
    r.setAh(0x09);
    r.setAl(0xDB);
    r.setBl(0x9F);
    // CX is the repeat count: one cell is written.
    r.cx = 1;
    pc::int10(r);
    EXPECT_EQ(charAt(10, 4), 0xDB);
    EXPECT_EQ(attrAt(10, 4), 0x9F);
    EXPECT_EQ(pc::page().cursorX(), 10);  // function 09h leaves the cursor

    r = {};
    r.setAh(0x08);
    pc::int10(r);
    EXPECT_EQ(r.al(), 0xDB);
    EXPECT_EQ(r.ah(), 0x9F);

    r = {};
    r.ax = 0x1003;
    r.setBl(0);
    // Function 10h, subfunction 03h with BL = 0 turns blinking off; attribute bit 7 then selects a
    // bright background.
    pc::int10(r);
    EXPECT_FALSE(pc::page().blink());
}

TEST_F(ConsoleTest, KeyboardFunction00hAndAnEmptyScriptFailing) {
    screen.pushKeys({0x2D00});
    pc::Registers r;
    pc::int16(r);
    EXPECT_EQ(r.ax, 0x2D00);
    // AH still holds 0x2D from the key just read, so without this reset the next call would not
    // ask for function 00h.
    r = {};
    // An empty script throws instead of waiting, so a test that runs out of keys cannot hang.
    EXPECT_THROW(pc::int16(r), pc::NoMoreKeys);
}
