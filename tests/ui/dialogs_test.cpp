// Frames, dialog boxes and the message and confirmation boxes.
#include <gtest/gtest.h>

#include <string>

#include "ui/buttons.h"
#include "ui/oostui.h"
#include "uitest.h"

using DialogTest = UiTest;

TEST_F(DialogTest, ShadowRecoloursWithCharactersKeptAndTitleBarIsCentred) {
    paintScreen('x', 0x1E);
    // The -1 asks for no frame and the final 1 for the shadow. The box is 21 columns by 6 rows;
    // the first palette byte colours the body, the second the title bar.
    TSDialogBox box(10, 5, 30, 10, "Hi", -1, 1);
    setPalette(box.palette, 0x4F, 0xF1);
    box.draw();

    // Shadow: the row below from left + 2 to right + 2, the two columns right of it from top + 1.
    for (int x = 12; x <= 32; ++x) {
        EXPECT_EQ(attrAt(x, 11), 0x07) << x;
        EXPECT_EQ(charAt(x, 11), 'x') << x;
    }
    for (int y = 6; y <= 10; ++y)
        for (int x = 31; x <= 32; ++x) {
            EXPECT_EQ(attrAt(x, y), 0x07);
            EXPECT_EQ(charAt(x, y), 'x');
        }
    // Cells that just miss the shadow: left of its bottom row, above its side columns, and one
    // column beyond them. Each must keep the backdrop's attribute.
    EXPECT_EQ(attrAt(11, 11), 0x1E);
    EXPECT_EQ(attrAt(31, 5), 0x1E);
    EXPECT_EQ(attrAt(33, 8), 0x1E);

    // Title bar over the whole top row, the title centred in it: (21 - 2) / 2 + 1 = 10.
    EXPECT_EQ(rowText(5, 10, 30), std::string(9, ' ') + "Hi" + std::string(10, ' '));
    for (int x = 10; x <= 30; ++x) EXPECT_EQ(attrAt(x, 5), 0xF1);
    // With no frame the body colour reaches the outer columns 10 and 30, and starts on row 6
    // because the title bar takes row 5.
    for (int y = 6; y <= 10; ++y) {
        EXPECT_EQ(rowText(y, 10, 30), std::string(21, ' '));
        EXPECT_EQ(attrAt(10, y), 0x4F);
        EXPECT_EQ(attrAt(30, y), 0x4F);
    }
    EXPECT_EQ(charAt(9, 6), 'x');
}

TEST_F(DialogTest, InteriorWindowIncludesTheBottomRow) {
    TSDialogBox box(10, 5, 30, 10, "T", -1, 0);
    setPalette(box.palette, 0x4F, 0xF1);
    // open(2) leaves an underline cursor and the interior as the current window: one column in
    // from each side and one row down from the top, but reaching the box's own bottom row. So
    // 10-30 by 5-10 becomes 11-29 by 6-10.
    box.open(2);
    EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::underline);
    text_info ti;
    gettextinfo(&ti);
    EXPECT_EQ(ti.winleft, 11);
    EXPECT_EQ(ti.wintop, 6);
    EXPECT_EQ(ti.winright, 29);
    EXPECT_EQ(ti.winbottom, 10);
    EXPECT_EQ(ti.attribute, 0x4F);
    box.close(0);
    EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::hidden);
    // A one-letter title starts at window column (21 - 1) / 2 + 1 = 11, which is index 10 of the
    // row read here.
    EXPECT_EQ(rowText(5, 10, 30).find('T'), 10u);  // close leaves the dialog on the screen
}

TEST_F(DialogTest, TitleColourEqualToBodyGivesNoTitleBar) {
    // Without a frame: the title on the first body row, the top row not painted.
    paintScreen('x', 0x1E);
    // Equal body and title colours select the other way of showing a title: no bar is painted, so
    // row 5 keeps the backdrop and the title moves into the body.
    TSDialogBox plain(10, 5, 30, 10, "Hi", -1, 0);
    setPalette(plain.palette, 0x4F, 0x4F);
    plain.draw();
    EXPECT_EQ(rowText(5, 10, 30), std::string(21, 'x'));
    EXPECT_EQ(attrAt(20, 5), 0x1E);
    // Centred over the box's own 21 columns, the title starts at its 10th column, which is screen
    // column 19.
    EXPECT_EQ(rowText(6, 19, 20), "Hi");
    EXPECT_EQ(attrAt(19, 6), 0x4F);

    // With a frame: the title on the frame's top line, centred over one more column.
    paintScreen('x', 0x1E);
    TSDialogBox framed(10, 5, 30, 10, "Hi", 0, 0);
    // The third palette byte is the frame's colour, and a title lying on the frame's line takes it
    // too.
    setPalette(framed.palette, 0x4F, 0x4F, 0x4E);
    framed.draw();
    std::string top = "\xDA" + std::string(19, '\xC4') + "\xBF";
    top.replace(10, 2, "Hi");  // (22 - 2) / 2 + 1 = 11: columns 20-21
    EXPECT_EQ(rowText(5, 10, 30), top);
    EXPECT_EQ(attrAt(20, 5), 0x4E);
    EXPECT_EQ(attrAt(10, 5), 0x4E);
    // The extra column counts for the centring, but nothing is written to column 31.
    EXPECT_EQ(charAt(31, 5), 'x');
}

TEST_F(DialogTest, FrameStyles) {
    // The six characters are, in order: top left corner, horizontal line, top right corner,
    // vertical line, bottom left corner, bottom right corner. Types 1 and 7 both give the double
    // frame.
    struct { int type; const char* chars; } cases[] = {{0, simpleFrame}, {1, doubleFrame}, {7, doubleFrame}};
    for (auto c : cases) {
        paintScreen('x', 0x1E);
        TSFrame frame(5, 3, 9, 6, c.type);
        frame.palette[0] = 0x1F;
        frame.draw();
        EXPECT_EQ(rowText(3, 5, 9), std::string() + c.chars[0] + std::string(3, c.chars[1]) + c.chars[2]);
        EXPECT_EQ(rowText(6, 5, 9), std::string() + c.chars[4] + std::string(3, c.chars[1]) + c.chars[5]);
        // Between its top and bottom lines a frame writes just the two sides; the three cells
        // inside keep what was there.
        for (int y = 4; y <= 5; ++y)
            EXPECT_EQ(rowText(y, 5, 9), std::string() + c.chars[3] + "xxx" + c.chars[3]);
        EXPECT_EQ(attrAt(9, 6), 0x1F);
        EXPECT_EQ(charAt(10, 3), 'x');
    }
    // The loop above takes its expected characters from these same arrays, so a wrong byte in them
    // would pass there. Comparing them with literals pins the contents.
    EXPECT_EQ(std::string(simpleFrame), "\xDA\xC4\xBF\xB3\xC0\xD9");
    EXPECT_EQ(std::string(doubleFrame), "\xC9\xCD\xBB\xBA\xC8\xBC");

    paintScreen('x', 0x1E);
    // Type -1 is the frameless case, so draw must leave the screen alone.
    TSFrame none(5, 3, 9, 6, -1);
    none.draw();
    EXPECT_EQ(rowText(3, 5, 9), "xxxxx");
}

TEST_F(DialogTest, FrameAtTheWidestStaysWithinItsLineAndBeyondIsNotDrawn) {
    paintScreen('x', 0x1E);
    TSFrame widest(1, 1, 79, 3, 0);  // 79 columns: the longest line the frame holds
    widest.palette[0] = 0x1F;
    widest.draw();
    EXPECT_EQ(rowText(1, 1, 80), "\xDA" + std::string(77, '\xC4') + "\xBF" + "x");
    EXPECT_EQ(rowText(3, 1, 80), "\xC0" + std::string(77, '\xC4') + "\xD9" + "x");

    paintScreen('x', 0x1E);
    // One column more than the line can hold drops the whole frame; it is not cut to fit. All 25
    // rows are compared to catch a stray part.
    TSFrame tooWide(1, 1, 80, 3, 0);
    tooWide.draw();
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(rowText(y), std::string(80, 'x')) << y;
}

TEST_F(DialogTest, DialogOffTheScreenDrawsNothing) {
    // Not even its title, into whatever window is current.
    paintScreen('x', 0x1E);
    // A small window in the top left corner is made current so that a title written without the
    // box's own window would land there and be noticed.
    window(1, 1, 10, 2);
    // The two colours take both title paths: 0xF1 differs from the body and asks for a bar, 0x4F
    // equals it and asks for a plain title.
    for (int palette1 : {0xF1, 0x4F}) {
        TSDialogBox box(70, 5, 85, 10, "Lost", -1, 1);
        setPalette(box.palette, 0x4F, palette1);
        box.open(0);
    }
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(rowText(y), std::string(80, 'x')) << y;
    // Characters alone would not reveal a shadow, which changes attributes and keeps the text.
    // ASSERT stops at the first wrong cell instead of reporting up to 2000.
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) ASSERT_EQ(attrAt(x, y), 0x1E) << x << "," << y;
}

TEST_F(DialogTest, MakeLocalLandsWhereGotoxyWritesInTheInterior) {
    TSDialogBox box(7, 9, 72, 20, "", -1, 0);
    setPalette(box.palette, 0x70, 0xF1);
    box.draw();
    TSButtonList child(3, 5, 60, 5);
    // Child coordinates are relative to the interior, which starts at column 8, row 10. Column 3
    // becomes 8 + 3 - 1 = 10 and row 5 becomes 10 + 5 - 1 = 14.
    box.makeLocal(child);
    EXPECT_EQ(child.left, 10);
    EXPECT_EQ(child.right, 67);
    EXPECT_EQ(child.top, 14);
    EXPECT_EQ(child.bottom, 14);
    EXPECT_EQ(child.width, 58);
    EXPECT_EQ(child.height, 1);
    // gotoxy works in the window that draw left current, so this ties makeLocal's arithmetic to
    // where text really goes. Another window() call in between would break the comparison.
    gotoxy(3, 5);
    EXPECT_EQ(pc::page().cursorX(), child.left);
    EXPECT_EQ(pc::page().cursorY(), child.top);
}

TEST_F(DialogTest, TitleThatCannotBeCopiedCallsTheHookAndDrawsWithoutTitle) {
    // Must come before the constructor, because that is where the title is copied.
    exhaustMemory();
    TSDialogBox box(10, 5, 30, 10, "Lost", -1, 1);
    EXPECT_EQ(halts, 1);
    EXPECT_EQ(box.title, nullptr);
    EXPECT_EQ(box.drawOK, 1);
    setPalette(box.palette, 0x4F, 0xF1);
    box.open(0);
    // The bar is still painted in its own colour, just without text, and the body follows below
    // it.
    EXPECT_EQ(rowText(5, 10, 30), std::string(21, ' '));
    EXPECT_EQ(attrAt(10, 5), 0xF1);
    EXPECT_EQ(attrAt(10, 6), 0x4F);
}

TEST_F(DialogTest, MessageBoxWrapsAndScrollsItsTextAndShowsOneButton) {
    paintScreen('x', 0x1E);
    // Interior: columns 20-60, rows 10-17; the text starts on row 11.
    const std::string wide(45, 'w');
    // The call does not return until a key closes the box, so that key has to be queued first.
    // Enter returns 1; Esc, further down, returns 0.
    screen.pushKey(kbEnter);
    EXPECT_EQ(drawmessageboxOK(19, 9, 61, 17, "Error", (" " + wide).c_str(), 0x4F, 0xF1, 0, 0x70,
                               0xF1, 0x40),
              1);
    // The text is one blank and 45 letters, 46 characters for an interior of 41 columns: the blank
    // and 40 letters fill row 11, and the other 5 wrap to row 12.
    EXPECT_EQ(rowText(11, 20, 60), " " + std::string(40, 'w'));
    EXPECT_EQ(rowText(12, 20, 24), "wwwww");
    EXPECT_EQ(charAt(61, 11), ' ');  // the dialog's own right column stays blank
    EXPECT_EQ(rowText(9, 38, 42), "Error");
    EXPECT_EQ(attrAt(38, 9), 0xF1);

    // "OK": list from column 34 (19 + (42 - 11) / 2), button at 35-44 of row 16.
    EXPECT_EQ(rowText(16, 35, 44), "    OK   \xDC");
    for (int x = 35; x <= 43; ++x) EXPECT_EQ(attrAt(x, 16), 0xF1) << x;
    EXPECT_EQ(attrAt(44, 16), 0x40);
    EXPECT_EQ(rowText(17, 35, 45), " " + std::string(9, '\xDF') + " ");
    EXPECT_EQ(attrAt(36, 17), 0x40);
    EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::hidden);

    // Eight lines from row 11 reach past the interior's bottom row and scroll it up one row.
    screen.pushKey(kbEsc);
    EXPECT_EQ(drawmessageboxOK(19, 9, 61, 17, "Error", "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6\r\nL7\r\nL8",
                               0x4F, 0xF1, 0, 0x70, 0xF1, 0x40),
              0);
    // The eight lines would need rows 11-18, but the interior ends at row 17. One scroll puts L1
    // on row 10 and L8 on row 17; the title on row 9 lies outside the window and stays.
    EXPECT_EQ(rowText(10, 20, 21), "L1");
    EXPECT_EQ(rowText(15, 20, 21), "L6");
    EXPECT_EQ(rowText(17, 20, 21), "L8");
    EXPECT_EQ(rowText(9, 38, 42), "Error");
}

TEST_F(DialogTest, ConfirmationBoxAnswers) {
    // The answer is 1 for Yes and 0 for No or Esc. The focus starts on No, and in a ring of two
    // buttons Left and Right both lead to Yes, so a second Left is back on No. Esc gives 0 even
    // with Yes focused.
    struct { std::initializer_list<uint16_t> keys; int answer; } cases[] = {
        {{kbEnter}, 0},
        {{kbLeft, kbEnter}, 1},
        {{kbRight, kbEnter}, 1},
        {{kbLeft, kbLeft, kbEnter}, 0},
        {{kbEsc}, 0},
        {{kbLeft, kbEsc}, 0},
        {{0x1F13, kbEnter}, 1},  // Ctrl+S acts as Left
    };
    for (auto& c : cases) {
        screen.pushKeys(c.keys);
        EXPECT_EQ(drawconfirmationbox(12, 8, 68, 17, "Do you really want to abort?", " Sure?", 0x4F,
                                      0xF1, 0, 0x70, 0xF1, 0x40),
                  c.answer);
        // The cases share one key queue, so a key left over here would be read by the next case.
        EXPECT_EQ(screen.keysLeft(), 0u);
    }
}

TEST_F(DialogTest, ConfirmationBoxStartsOnNo) {
    // Esc closes the box without moving the focus, so the page still shows the buttons as they
    // were first drawn.
    screen.pushKey(kbEsc);
    drawconfirmationbox(12, 8, 68, 17, "Q", "", 0x4F, 0xF1, 0, 0x70, 0xF1, 0x40);
    // List from column 30 (12 + (56 - 20) / 2): "Yes" at 31-39, "No" at 41-49 of row 16.
    EXPECT_EQ(rowText(16, 31, 39), "   Yes  \xDC");
    EXPECT_EQ(rowText(16, 41, 49), "   No   \xDC");
    EXPECT_EQ(attrAt(31, 16), 0x70);
    EXPECT_EQ(attrAt(41, 16), 0xF1);
}
