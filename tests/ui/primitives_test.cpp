// Screen primitives, keys, palettes and the two key loops of the view base.
#include <gtest/gtest.h>

#include <vector>

#include "pc/console/conio.h"
#include "support/headless.h"
#include "ui/fancytd.h"
#include "ui/oostui.h"
#include "ui/saved_screen.h"
#include "ui/tools.h"
#include "ui/vtools.h"

using PrimitivesTest = HeadlessTest;

// The rectangle covers columns 11 to 13 of rows 4 and 5. The untouched columns 10 and 14 show that
// both side edges are inclusive and nothing further is recoloured.
TEST_F(PrimitivesTest, FillattrKeepsCharactersAndLeavesTheCursorOnTheLastCell) {
    window(1, 1, 80, 25);
    textattr(0x1E);
    gotoxy(10, 4);
    cputs("abcdef");
    gotoxy(10, 5);
    cputs("ghijkl");
    fillattr(11, 4, 13, 5, 0x4F);
    EXPECT_EQ(rowText(4, 10, 15), "abcdef");
    EXPECT_EQ(rowText(5, 10, 15), "ghijkl");
    for (int y = 4; y <= 5; ++y) {
        EXPECT_EQ(attrAt(10, y), 0x1E);
        for (int x = 11; x <= 13; ++x) EXPECT_EQ(attrAt(x, y), 0x4F) << x << "," << y;
        EXPECT_EQ(attrAt(14, y), 0x1E);
    }
    EXPECT_EQ(pc::page().cursorX(), 13);
    EXPECT_EQ(pc::page().cursorY(), 5);
}

TEST_F(PrimitivesTest, FillattrLeavesOutCellsBeyondTheScreen) {
    // Of the four columns and two rows asked for, two cells exist on the 80 by 25 page: columns 79
    // and 80 of row 25.
    fillattr(79, 25, 82, 26, 0x70);
    EXPECT_EQ(attrAt(79, 25), 0x70);
    EXPECT_EQ(attrAt(80, 25), 0x70);
    // Nothing else was recoloured (a refused cursor move must not hit the last cell again).
    EXPECT_EQ(attrAt(78, 25), 0x07);
    EXPECT_EQ(attrAt(1, 1), 0x07);
    // The cursor stays on the last cell that could be recoloured, not on the corner that was asked
    // for.
    EXPECT_EQ(pc::page().cursorX(), 80);
    EXPECT_EQ(pc::page().cursorY(), 25);
}

TEST_F(PrimitivesTest, WinBlanksTheWindowInItsAttribute) {
    window(1, 1, 80, 25);
    cputs("xxxxxxxxxxxx");
    win(3, 1, 6, 2, 0x9F);
    // rowText counts screen columns, not window columns: the window now starts at column 3, yet
    // columns 1 and 2 are read here. Of the twelve x, columns 3 to 6 are blanked.
    EXPECT_EQ(rowText(1, 1, 8), "xx    xx");
    EXPECT_EQ(attrAt(3, 2), 0x9F);
    EXPECT_EQ(attrAt(7, 1), 0x07);
    text_info ti;
    // The window and attribute stay in force after win returns, so text written next lands inside
    // them.
    gettextinfo(&ti);
    EXPECT_EQ(ti.winleft, 3);
    EXPECT_EQ(ti.winbottom, 2);
    EXPECT_EQ(ti.attribute, 0x9F);
}

// Each guard puts back the screen it found, the inner one first: a viewer
// opened from another leaves that one's screen, and the first the caller's.
TEST_F(PrimitivesTest, SavedScreensPutBackTheScreensTheyFoundInNestedOrder) {
    win(1, 1, 80, 25, 0x1E);
    cputs("caller");
    {
        const SavedScreen outer;
        win(1, 1, 80, 25, 0x70);
        cputs("viewer");
        {
            const SavedScreen inner;
            win(1, 1, 80, 25, 0x2F);
            cputs("manual");
            win(80, 25, 80, 25, 0x4F);  // the last cell too
        }
        EXPECT_EQ(rowText(1, 1, 6), "viewer");
        EXPECT_EQ(attrAt(1, 1), 0x70);
        // The inner block painted this cell 0x4F through a window of one cell, so getting 0x70
        // back shows that the restore reaches the bottom right corner.
        EXPECT_EQ(attrAt(80, 25), 0x70);
    }
    EXPECT_EQ(rowText(1, 1, 6), "caller");
    EXPECT_EQ(attrAt(1, 1), 0x1E);
    EXPECT_EQ(attrAt(80, 25), 0x1E);
}

TEST_F(PrimitivesTest, CcputsCentresInTheCurrentWindow) {
    win(11, 5, 30, 7, 0x1F);  // 20 columns
    ccputs("abcd", 2);          // (20 - 4) / 2 + 1 = 9
    // Window column 9 is screen column 11 + 9 - 1 = 19, and window row 2 is screen row 5 + 2 - 1 =
    // 6.
    EXPECT_EQ(rowText(6, 19, 22), "abcd");
    EXPECT_EQ(charAt(18, 6), ' ');
    ccputs("abc", 3);  // (20 - 3) / 2 + 1 = 9, the remainder dropped
    EXPECT_EQ(rowText(7, 19, 21), "abc");
    EXPECT_EQ(attrAt(19, 7), 0x1F);
}

TEST_F(PrimitivesTest, CcputsWiderThanTheWindowWritesFromTheCursor) {
    win(11, 5, 16, 8, 0x1F);  // 6 columns
    gotoxy(3, 2);
    // Seven characters cannot be centred in six columns, so the row argument 1 has no effect.
    // Output starts at window position 3,2, which is screen column 13 of row 6; four characters
    // fit there and the other three wrap to row 7.
    ccputs("1234567", 1);
    EXPECT_EQ(rowText(5, 11, 16), "      ");
    EXPECT_EQ(rowText(6, 11, 16), "  1234");
    EXPECT_EQ(rowText(7, 11, 16), "567   ");
}

TEST_F(PrimitivesTest, CtrlToArrowMatchesTheCharacterCodeAlone) {
    // The high byte plays no part in a match: 0x1F13, 0x0013 and 0xFF13 share the low byte 13h and
    // give kbLeft. A code that matches nothing, such as 0x1E61, comes back unchanged.
    struct { uint16_t in, out; } cases[] = {
        {0x1F13, kbLeft},  {0x0013, kbLeft},     {0x2004, kbRight}, {0x1205, kbUp},
        {0x2D18, kbDown},  {0x1E01, kbHome},     {0x2106, kbEnd},   {0x2207, kbDel},
        {0x2F16, kbIns},   {0x1312, kbPgUp},     {0x2E03, kbPgDn},  {0x2308, kbBack},
        {kbBack, kbBack},  {0xFF13, kbLeft},     {kbAltS, kbAltS},  {0x1E61, 0x1E61},
        {kbCtrlY, kbCtrlY}, {kbEnter, kbEnter},  {kbLeft, kbLeft},  {0x0000, 0x0000},
    };
    for (auto c : cases) EXPECT_EQ(ctrlToArrow(c.in), c.out) << std::hex << c.in;
}

TEST_F(PrimitivesTest, SetPaletteStopsAtZeroAndAtThePaletteEnd) {
    uint8_t palette[3] = {1, 2, 3};
    // The 0 ends the list, so 0x70 is not stored and the last two entries keep their old values.
    setPalette(palette, 0x4F, 0, 0x70);
    EXPECT_EQ(palette[0], 0x4F);
    EXPECT_EQ(palette[1], 2);
    EXPECT_EQ(palette[2], 3);
    setPalette(palette, 0x70, 0xF1, 0x40, 0);
    EXPECT_EQ(palette[0], 0x70);
    EXPECT_EQ(palette[1], 0xF1);
    EXPECT_EQ(palette[2], 0x40);

    // The guard byte directly follows the two-byte array, so a third value stored past the end
    // would overwrite 0xAA. Here four values come before any 0, so the array's size has to end the
    // copy.
    struct { uint8_t palette[2]; uint8_t guard; } held = {{0, 0}, 0xAA};
    setPalette(held.palette, 0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(held.palette[0], 0x11);
    EXPECT_EQ(held.palette[1], 0x22);
    EXPECT_EQ(held.guard, 0xAA);
}

TEST_F(PrimitivesTest, BiosKeyAndBlink) {
    screen.pushKeys({kbAltX, 0x1E61});
    EXPECT_EQ(biosGetKey(), kbAltX);
    EXPECT_EQ(biosGetKey(), 0x1E61);
    biosSetBlink(0);
    EXPECT_FALSE(pc::page().blink());
    biosSetBlink(1);
    EXPECT_TRUE(pc::page().blink());
}

TEST_F(PrimitivesTest, MoveKeepsSizeInStepAndGlobalsStartAsGiven) {
    struct Plain : TSView {
        using TSView::TSView;
        int isA() override { return 0; }
        void draw() override {}
    } v(3, 4, 12, 6);
    // Both edges count: 12 - 3 + 1 = 10 columns and 6 - 4 + 1 = 3 rows.
    EXPECT_EQ(v.width, 10);
    EXPECT_EQ(v.height, 3);
    v.move(1, 1, 80, 25);
    EXPECT_EQ(v.width, 80);
    EXPECT_EQ(v.height, 25);
    // UiTest::exhaustMemory replaces sviewhalt and its TearDown puts it back; this comparison
    // relies on that when both run in one process.
    EXPECT_EQ(sviewhalt, &defaulthalt);
    EXPECT_EQ(shadowAttr, 0x07);
    EXPECT_EQ(cBackground, 0x8F);
    EXPECT_EQ(cAppTitle, 0x9F);
    EXPECT_EQ(cAppInfo, 0xF0);
}

// A view that records the keys it is shown and consumes the ones it is told to.
struct KeyRecorder : TSView {
    explicit KeyRecorder(std::vector<uint16_t> consume = {}) : TSView(1, 1, 1, 1), eats(consume) {}
    int isA() override { return 0; }
    void draw() override {}
    // The key comes by reference, and setting it to 0 tells the calling loop that it was consumed.
    // It is recorded first, so seen holds the original code even for a consumed key.
    void handleKeyEvent(uint16_t& key) override {
        seen.push_back(key);
        for (uint16_t k : eats)
            if (k == key) key = 0;
    }
    std::vector<uint16_t> eats, seen;
};

TEST_F(PrimitivesTest, ExecuteKeyNeverShowsOkOrCancelToTheView) {
    KeyRecorder view;
    screen.pushKeys({0x1E61, kbLeft, kbEnter, 0x3062});
    EXPECT_EQ(executeKey(view, kbEnter, kbEsc), 1);
    EXPECT_EQ(view.seen, (std::vector<uint16_t>{0x1E61, kbLeft}));
    // The loop returns at kbEnter without reading ahead, so 0x3062 is still queued for the next
    // loop.
    EXPECT_EQ(screen.keysLeft(), 1u);

    KeyRecorder other;
    screen.pushKeys({kbEsc});
    EXPECT_EQ(executeKey(other, kbEnter, kbEsc), 0);
    // The leftover 0x3062 is read before kbEsc and is shown to the second view; kbEsc then ends
    // the loop with 0, unseen.
    EXPECT_EQ(other.seen, (std::vector<uint16_t>{0x3062}));
}

TEST_F(PrimitivesTest, ExecuteCKeyShowsEveryKeyFirst) {
    KeyRecorder view;
    screen.pushKeys({0x1E61, kbEnter});
    EXPECT_EQ(executeCKey(view, kbEnter, kbAltQ), 1);
    // Unlike with executeKey, the view has seen kbEnter by the time it ends the loop.
    EXPECT_EQ(view.seen, (std::vector<uint16_t>{0x1E61, kbEnter}));

    // A view that consumes the ok key keeps the loop going.
    KeyRecorder eater({kbEnter});
    screen.pushKeys({kbEnter, kbAltQ});
    // The view turns kbEnter into 0, which matches neither ending key, so the loop reads on.
    // kbAltQ passes through the view unchanged and ends it with 0.
    EXPECT_EQ(executeCKey(eater, kbEnter, kbAltQ), 0);
    EXPECT_EQ(eater.seen, (std::vector<uint16_t>{kbEnter, kbAltQ}));
}
