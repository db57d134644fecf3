// The button list: ring order, focus moves, the two ways of drawing.
#include <gtest/gtest.h>

#include <string>

#include "ui/buttons.h"
#include "uitest.h"

class ButtonTest : public UiTest {
protected:
    // The disk error dialog's bar: columns 10-70, rows 19-21, buttons added right to left.
    void SetUp() override {
        UiTest::SetUp();
        setPalette(bar.palette, 0x70, 0xF1, 0x40);
        for (TSButtonData* b : {&abort, &ignore, &retry, &view}) bar.add(b);
    }

    TSButtonList bar{10, 19, 70, 21};
    TSButtonData view{1, 1, 14, 1, "View Sector", nullptr, nullptr, 0, 0};
    TSButtonData retry{16, 1, 29, 1, "Retry", nullptr, nullptr, 0, 0};
    TSButtonData ignore{31, 1, 44, 1, "Ignore", nullptr, nullptr, 0, 0};
    TSButtonData abort{46, 1, 59, 1, "Abort", nullptr, nullptr, 0, 0};

    void press(uint16_t k) {
        uint16_t key = k;
        bar.handleKeyEvent(key);
        EXPECT_EQ(key, 0);
    }
};

TEST_F(ButtonTest, AddMakesRectanglesAbsoluteAndTheLastAddedHasTheFocus) {
    EXPECT_EQ(bar.getFocused(), &view);
    EXPECT_EQ(view.left, 11);
    EXPECT_EQ(view.right, 24);
    EXPECT_EQ(view.top, 20);
    EXPECT_EQ(view.bottom, 20);
    EXPECT_EQ(view.width, 14);
    EXPECT_EQ(view.height, 1);
    EXPECT_EQ(abort.left, 56);
    EXPECT_EQ(bar.lastButton, nullptr);
    EXPECT_EQ(bar.isA(), 6);

    TSButtonList empty(1, 1, 10, 1);
    empty.add(nullptr);
    EXPECT_EQ(empty.getFocused(), nullptr);
    empty.draw();  // nothing to draw
    EXPECT_EQ(rowText(1, 1, 12), std::string(12, ' '));
}

TEST_F(ButtonTest, LeftAndRightWalkTheRingAndWrap) {
    TSButtonData* left[] = {&abort, &ignore, &retry, &view, &abort};
    for (TSButtonData* want : left) {
        press(kbLeft);
        EXPECT_EQ(bar.getFocused(), want) << want->name;
    }
    TSButtonData* right[] = {&view, &retry, &ignore, &abort, &view};
    for (TSButtonData* want : right) {
        press(kbRight);
        EXPECT_EQ(bar.getFocused(), want) << want->name;
    }
    press(0x1F13);  // Ctrl+S: Left
    EXPECT_EQ(bar.getFocused(), &abort);
    press(0x2004);  // Ctrl+D: Right
    EXPECT_EQ(bar.getFocused(), &view);
    for (uint16_t k : {kbEnter, kbUp, kbTab, uint16_t(0x1E61)}) {
        uint16_t key = k;
        bar.handleKeyEvent(key);
        EXPECT_EQ(key, k);
    }
    EXPECT_EQ(bar.getFocused(), &view);
}

TEST_F(ButtonTest, FirstDrawPaintsEveryButtonWithItsShadow) {
    paintScreen('x', 0x4F);
    bar.draw();
    // "View Sector" at 11-24 of row 20: face 11-23 focused, label from 11 + (14 - 11) / 2,
    // the shadow's half blocks in column 24 and on row 21 from 12 to 24.
    EXPECT_EQ(rowText(20, 11, 24), " View Sector \xDC");
    for (int x = 11; x <= 23; ++x) EXPECT_EQ(attrAt(x, 20), 0xF1) << x;
    EXPECT_EQ(attrAt(24, 20), 0x40);
    EXPECT_EQ(rowText(21, 11, 25), "x" + std::string(13, '\xDF') + "x");
    EXPECT_EQ(attrAt(12, 21), 0x40);
    EXPECT_EQ(attrAt(11, 21), 0x4F);
    // The others unfocused: "Abort" at 56-69, label from 56 + (14 - 5) / 2.
    EXPECT_EQ(rowText(20, 56, 69), "    Abort    \xDC");
    for (int x = 56; x <= 68; ++x) EXPECT_EQ(attrAt(x, 20), 0x70) << x;
    EXPECT_EQ(rowText(21, 57, 69), std::string(13, '\xDF'));
    EXPECT_EQ(rowText(20, 26, 39), "    Retry    \xDC");
    EXPECT_EQ(rowText(20, 41, 54), "    Ignore   \xDC");
    EXPECT_EQ(rowText(19, 10, 70), std::string(61, 'x'));  // the bar's own rectangle is not painted
}

TEST_F(ButtonTest, LaterDrawsRepaintOnlyTheTwoFacesOfTheLastMove) {
    bar.draw();
    // Marks that a repaint of the wrong button or of any shadow would remove.
    pc::page().at(31, 20).attr = 0x11;  // Retry's face
    pc::page().at(16, 21).ch = '#';     // View Sector's shadow
    pc::page().at(24, 20).ch = '#';     // View Sector's corner half block
    pc::page().at(61, 21).ch = '#';     // Abort's shadow
    press(kbLeft);
    for (int x = 11; x <= 23; ++x) EXPECT_EQ(attrAt(x, 20), 0x70) << x;
    for (int x = 56; x <= 68; ++x) EXPECT_EQ(attrAt(x, 20), 0xF1) << x;
    EXPECT_EQ(rowText(20, 11, 23), " View Sector ");
    EXPECT_EQ(rowText(20, 56, 68), "    Abort    ");
    EXPECT_EQ(attrAt(31, 20), 0x11);
    EXPECT_EQ(charAt(16, 21), '#');
    EXPECT_EQ(charAt(24, 20), '#');
    EXPECT_EQ(charAt(61, 21), '#');

    // Drawing again repaints the same two faces, still without shadows.
    pc::page().at(12, 20).attr = 0x22;
    pc::page().at(42, 20).attr = 0x33;  // Ignore's face
    bar.draw();
    EXPECT_EQ(attrAt(12, 20), 0x70);
    EXPECT_EQ(attrAt(42, 20), 0x33);
    EXPECT_EQ(charAt(16, 21), '#');
}

TEST_F(ButtonTest, OneButtonListKeepsTheFocusAndRepaintsIt) {
    TSButtonList one(34, 15, 45, 17);
    setPalette(one.palette, 0x70, 0xF1, 0x40);
    TSButtonData ok{1, 1, 10, 1, "OK", nullptr, nullptr, 0, 0};
    one.add(&ok);
    EXPECT_EQ(ok.next, &ok);
    EXPECT_EQ(ok.prev, &ok);
    one.draw();
    pc::page().at(36, 16).attr = 0x22;
    pc::page().at(37, 17).ch = '#';
    for (uint16_t k : {kbLeft, kbRight}) {
        uint16_t key = k;
        one.handleKeyEvent(key);
        EXPECT_EQ(key, 0);
        EXPECT_EQ(one.getFocused(), &ok);
        EXPECT_EQ(attrAt(36, 16), 0xF1);
        pc::page().at(36, 16).attr = 0x22;
    }
    EXPECT_EQ(charAt(37, 17), '#');
}

TEST_F(ButtonTest, ButtonTooWideForItsShadowIsCutNotOverrun) {
    paintScreen('x', 0x1E);
    TSButtonList list(1, 1, 80, 1);
    setPalette(list.palette, 0x70, 0xF1, 0x40);
    TSButtonData wide{0, 0, 78, 0, "Wide", nullptr, nullptr, 0, 0};  // columns 1-79
    TSButtonData widest{0, 2, 79, 2, "Widest", nullptr, nullptr, 0, 0};  // columns 1-80
    list.add(&wide);
    list.draw();
    EXPECT_EQ(rowText(1, 1, 80), std::string(37, ' ') + "Wide" + std::string(37, ' ') + "xx");
    EXPECT_EQ(attrAt(78, 1), 0xF1);
    EXPECT_EQ(rowText(2), std::string(80, 'x'));  // no room for the shadow: none drawn

    TSButtonList other(1, 1, 80, 1);
    setPalette(other.palette, 0x70, 0xF1, 0x40);
    other.add(&widest);
    other.draw();
    EXPECT_EQ(rowText(3, 1, 80), std::string(37, 'x') + "Widest" + std::string(37, 'x'));
    EXPECT_EQ(rowText(4), std::string(80, 'x'));
}
