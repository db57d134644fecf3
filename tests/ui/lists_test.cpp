// List boxes: key arithmetic, the four draw paths, check and radio marks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/oostui.h"
#include "uitest.h"

namespace {

// A list whose item n reads "Item n" (after its check string, for check
// lists), padded with blanks to width - 1; it records what it was asked for.
template <class Base>
struct Texts : Base {
    // The count n goes straight to the base. CheckListMarksAndSpace passes 0 and calls setrange
    // afterwards, because a check list has its check storage only from then on.
    Texts(int l, int t, int r, int b, int n) : Base(l, t, r, b, n) {}
    // The returned pointer leads into the member text, so it holds until the next getString on the
    // same list. The item number is recorded first, which lets the tests compare both which items
    // were fetched and in what order.
    const char* getString(int item) override {
        asked.push_back(item);
        std::string s;
        // Plain TSListBox takes no check string, so the call has to be compiled out for it rather
        // than skipped at run time.
        if constexpr (!std::is_same_v<Base, TSListBox>) s = this->getCheckString(item);
        s += "Item " + std::to_string(item);
        // resize pads a short text and cuts a long one. With a width of 20 the result is always 19
        // characters, which leaves the window's last column free.
        s.resize(this->width - 1, ' ');
        text = s;
        return text.c_str();
    }
    std::vector<int> asked;
    std::string text;
};

using List = Texts<TSListBox>;
using CheckList = Texts<TSCheckListBox>;
using RadioList = Texts<TSRadioListBox>;

// The list's item text as the screen should show it on row y.
std::string line(int item, int width = 20) {
    // Must pad exactly as Texts::getString does, or each full-row comparison fails on the trailing
    // blanks.
    std::string s = "Item " + std::to_string(item);
    s.resize(width - 1, ' ');
    return s;
}

}  // namespace

class ListTest : public UiTest {
protected:
    // A 10-row window at columns 11-30, rows 3-12, palette 0x9F / 0x0F.
    template <class L>
    static void place(L& list, int cur, int d) {
        // The palette has to be set before draw(), since the colour checks compare against it:
        // 0x9F for ordinary rows, 0x0F for the current one.
        setPalette(list.palette, 0x9F, 0x0F);
        list.curItem = int16_t(cur);
        list.delta = int16_t(d);
        // After a key, the tests expect 0 here when a page key moved the list, the number of the
        // row just left after a move inside the window, and -1 when nothing changed.
        list.lastDelta = 0;
        list.draw();
        // The first draw fetches items too. Forgetting them here means that asked afterwards holds
        // only what the key under test made the list fetch.
        list.asked.clear();
    }
    // Checks that the window shows items from `first` with the current one on row d.
    static void expectShown(int first, int range, int d) {
        for (int r = 1; r <= 10; ++r) {
            // Window row r lies on screen row 2 + r. With first = 21, row 10 is screen row 12 and
            // must show item 30; with a range of 4 and first = 1, rows 5 to 10 must be blank in
            // the ordinary colour.
            const int item = first + r - 1;
            const std::string want = item <= range ? line(item) : std::string(19, ' ');
            EXPECT_EQ(rowText(2 + r, 11, 29), want) << "row " << r;
            EXPECT_EQ(attrAt(11, 2 + r), r == d && item <= range ? 0x0F : 0x9F) << "row " << r;
            EXPECT_EQ(attrAt(30, 2 + r), 0x9F) << "row " << r;  // only the text takes the colour
        }
    }
};

TEST_F(ListTest, PageAndEndKeys) {
    // Columns are the key, the item count, then item and row before and after. A page is nine
    // items, one less than the window, and the row is kept while the window still fits: 15/5 goes
    // to 24/5, with item 29 at the bottom. From 17/5 the bottom would be item 31, so the list ends
    // at 30/10. Upwards, 14/4 gives 5/4, but 14/5 would bring item 1 to the top and goes to 1/1
    // instead. With four items the end is row 4, not row 10.
    struct { uint16_t key; int range, c, d, c2, d2; } cases[] = {
        {kbPgUp, 30, 20, 5, 11, 5},    {kbPgUp, 30, 14, 4, 5, 4},   {kbPgUp, 30, 14, 5, 1, 1},
        {kbPgUp, 30, 2, 2, 1, 1},      {kbPgDn, 30, 15, 5, 24, 5},  {kbPgDn, 30, 17, 5, 30, 10},
        {kbPgDn, 30, 1, 1, 10, 1},     {kbPgDn, 30, 21, 1, 30, 10}, {kbPgDn, 4, 1, 1, 4, 4},
        {kbCtrlPgUp, 30, 17, 5, 1, 1}, {kbCtrlPgDn, 30, 3, 3, 30, 10}, {kbCtrlPgDn, 4, 2, 2, 4, 4},
    };
    for (auto c : cases) {
        List list(11, 3, 30, 12, c.range);
        place(list, c.c, c.d);
        uint16_t key = c.key;
        list.handleKeyEvent(key);
        EXPECT_EQ(key, 0);
        EXPECT_EQ(list.curItem, c.c2) << std::hex << c.key << std::dec << " from " << c.c << "/" << c.d;
        EXPECT_EQ(list.delta, c.d2) << std::hex << c.key << std::dec << " from " << c.c << "/" << c.d;
        EXPECT_EQ(list.lastDelta, 0);
        // The top item is the current item less the rows above it: 24 on row 5 puts item 20 on
        // top.
        expectShown(c.c2 - c.d2 + 1, c.range, c.d2);
    }
}

TEST_F(ListTest, KeysAtTheEndsAreConsumedAndChangeNothing) {
    struct { uint16_t key; int c, d; } cases[] = {
        {kbUp, 1, 1}, {kbPgUp, 1, 1}, {kbCtrlPgUp, 1, 1},
        {kbDown, 30, 10}, {kbPgDn, 30, 10}, {kbCtrlPgDn, 30, 10},
    };
    for (auto c : cases) {
        List list(11, 3, 30, 12, 30);
        place(list, c.c, c.d);
        uint16_t key = c.key;
        list.handleKeyEvent(key);
        // A zeroed key means consumed. It is zeroed even though the list cannot move, so the
        // caller does not act on it a second time.
        EXPECT_EQ(key, 0);
        EXPECT_EQ(list.curItem, c.c);
        EXPECT_EQ(list.delta, c.d);
        EXPECT_EQ(list.lastDelta, -1);
        EXPECT_TRUE(list.asked.empty());
    }
    List list(11, 3, 30, 12, 30);
    place(list, 5, 5);
    // Keys that mean nothing to a plain list must come back unchanged, so that whoever called can
    // still use them.
    for (uint16_t other : {kbEnter, kbSpace, kbLeft, uint16_t(0x1F13), kbF1}) {
        uint16_t key = other;
        list.handleKeyEvent(key);
        EXPECT_EQ(key, other);
    }
    EXPECT_EQ(list.curItem, 5);
    EXPECT_TRUE(list.asked.empty());
}

// With no items, the current item and row still stand at 1, so item 1 is current although it does
// not exist. The 'x' background shows that the blank rows are really painted and that columns 10
// and 31 stay outside the window.
TEST_F(ListTest, EmptyListShowsABlankWindowAndNoKeyMovesAnything) {
    paintScreen('x', 0x1E);
    List list(11, 3, 30, 12, 0);
    place(list, 1, 1);
    expectShown(1, 0, 1);
    for (uint16_t k : {kbUp, kbDown, kbPgUp, kbPgDn, kbCtrlPgUp, kbCtrlPgDn}) {
        uint16_t key = k;
        list.handleKeyEvent(key);
        EXPECT_EQ(key, 0);
        EXPECT_EQ(list.curItem, 1);
        EXPECT_EQ(list.delta, 1);
    }
    EXPECT_TRUE(list.asked.empty());
    EXPECT_EQ(charAt(10, 3), 'x');
    EXPECT_EQ(charAt(31, 12), 'x');
}

TEST_F(ListTest, ShorterThanItsWindow) {
    List list(11, 3, 30, 12, 4);
    place(list, 1, 1);
    expectShown(1, 4, 1);
    uint16_t key = kbCtrlPgDn;
    list.handleKeyEvent(key);
    EXPECT_EQ(list.curItem, 4);
    EXPECT_EQ(list.delta, 4);
    expectShown(1, 4, 4);
    key = kbDown;
    list.handleKeyEvent(key);
    EXPECT_EQ(list.curItem, 4);
}

TEST_F(ListTest, MoveInsideTheWindowRecoloursTwoRowsOnly) {
    List list(11, 3, 30, 12, 30);
    place(list, 3, 3);
    // Item 3 is on window row 3, which is screen row 5. The mark replaces the blank between "Item"
    // and the number.
    pc::page().at(15, 5).ch = '#';  // a rewrite of the rows would remove it
    uint16_t key = kbDown;
    list.handleKeyEvent(key);
    EXPECT_EQ(list.lastDelta, 3);
    EXPECT_TRUE(list.asked.empty());
    EXPECT_EQ(charAt(15, 5), '#');
    for (int x = 11; x <= 29; ++x) {
        EXPECT_EQ(attrAt(x, 5), 0x9F);
        EXPECT_EQ(attrAt(x, 6), 0x0F);
    }
    // The last column is left alone.
    pc::page().at(30, 6).attr = 0x11;
    // This move leaves row 6, so its text columns go back to 0x9F while the odd colour planted in
    // column 30 must survive.
    key = kbDown;
    list.handleKeyEvent(key);
    EXPECT_EQ(attrAt(30, 6), 0x11);
    EXPECT_EQ(attrAt(11, 7), 0x0F);
    key = kbUp;
    list.handleKeyEvent(key);
    key = kbUp;
    list.handleKeyEvent(key);
    EXPECT_EQ(attrAt(11, 5), 0x0F);
    EXPECT_EQ(attrAt(11, 6), 0x9F);
    EXPECT_EQ(list.curItem, 3);
}

// Item 5 is on the top row, so Up has to bring item 4 in above it. Only two items are fetched: 5,
// rewritten in the ordinary colour one row lower, then 4. The other eight rows must be moved on
// the screen, and row 13 shows that item 14 does not spill out below the window.
TEST_F(ListTest, MovePastTheFirstRowShiftsTheWindowDown) {
    paintScreen('x', 0x1E);
    List list(11, 3, 30, 12, 30);
    place(list, 5, 1);
    uint16_t key = kbUp;
    list.handleKeyEvent(key);
    EXPECT_EQ(list.curItem, 4);
    EXPECT_EQ(list.delta, 1);
    EXPECT_EQ(list.asked, (std::vector<int>{5, 4}));
    EXPECT_EQ(rowText(3, 11, 29), line(4));
    EXPECT_EQ(attrAt(11, 3), 0x0F);
    EXPECT_EQ(rowText(4, 11, 29), line(5));
    EXPECT_EQ(attrAt(11, 4), 0x9F);
    EXPECT_EQ(rowText(12, 11, 29), line(13));
    EXPECT_EQ(rowText(13, 11, 30), std::string(20, 'x'));
}

// The mirror case: item 10 is fetched again to lose its highlight, then 11 is written on the last
// row, leaving items 2 to 11 in view. Rows 2 and 13 prove that the scroll stays within the window.
TEST_F(ListTest, MovePastTheLastRowScrollsTheWindowUp) {
    paintScreen('x', 0x1E);
    List list(11, 3, 30, 12, 30);
    place(list, 10, 10);
    uint16_t key = kbDown;
    list.handleKeyEvent(key);
    EXPECT_EQ(list.curItem, 11);
    EXPECT_EQ(list.delta, 10);
    EXPECT_EQ(list.asked, (std::vector<int>{10, 11}));
    expectShown(2, 30, 10);
    EXPECT_EQ(rowText(2, 11, 30), std::string(20, 'x'));
    EXPECT_EQ(rowText(13, 11, 30), std::string(20, 'x'));
}

// Here the top row is also the bottom row, so each successful Down has to change the item shown.
// The third Down finds the list already at item 3.
TEST_F(ListTest, OneRowWindowNeverAsksForAnItemBeyondTheList) {
    List list(11, 3, 30, 3, 3);
    place(list, 1, 1);
    for (int i = 0; i < 3; ++i) {
        uint16_t key = kbDown;
        list.handleKeyEvent(key);
    }
    EXPECT_EQ(list.curItem, 3);
    for (int item : list.asked) EXPECT_LE(item, 3);
    EXPECT_EQ(rowText(3, 11, 29), line(3));
    EXPECT_EQ(attrAt(11, 3), 0x0F);
}

TEST_F(ListTest, TextsLongerThanTheRowAreCut) {
    // This getString ignores the width, so the list itself has to cut 200 characters down to 79.
    // The window ends at the screen's last cell, where an uncut text would run on past its row.
    struct Long : TSListBox {
        using TSListBox::TSListBox;
        const char* getString(int) override { return text.c_str(); }
        std::string text = std::string(200, 'L');
    } list(1, 24, 80, 25, 2);
    setPalette(list.palette, 0x9F, 0x0F);
    list.draw();
    EXPECT_EQ(rowText(24), std::string(79, 'L') + " ");
    EXPECT_EQ(rowText(25), std::string(79, 'L') + " ");
    // place() was not called, so the constructor alone must have made item 1 current on the first
    // row.
    EXPECT_EQ(attrAt(1, 24), 0x0F);
}

TEST_F(ListTest, ListOffTheScreenDrawsNothing) {
    paintScreen('x', 0x1E);
    // The list's corner (85, 30) lies off the 80 by 25 screen, and conio ignores a window that
    // does not fit. Drawing on regardless would land in this small window and overwrite its 'x'
    // cells.
    window(1, 1, 10, 2);
    List list(70, 20, 85, 30, 30);
    place(list, 1, 1);
    uint16_t key = kbDown;
    list.handleKeyEvent(key);
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(rowText(y), std::string(80, 'x')) << y;
}

TEST_F(ListTest, CheckListMarksAndSpace) {
    CheckList list(11, 3, 30, 12, 0);
    // The mark is part of the item's text, so these lists redraw all items on a move instead of
    // recolouring two rows.
    EXPECT_EQ(list.fAlwaysRefreshAll, 1);
    list.setrange(5);
    EXPECT_EQ(list.getrange(), 5);
    EXPECT_EQ(list.getcheckcount(), 0);
    // Items count from 1, so 0 and 6 are both outside a range of 5 and give -1.
    EXPECT_EQ(list.getcheck(0), -1);
    EXPECT_EQ(list.getcheck(6), -1);
    EXPECT_EQ(list.setcheck(6, 1), -1);
    // The value is kept as given, not reduced to 1; any nonzero value shows as [x].
    EXPECT_EQ(list.setcheck(2, 7), 7);
    EXPECT_EQ(list.getcheck(2), 7);
    EXPECT_EQ(std::string(list.getCheckString(2)), "[x] ");
    EXPECT_EQ(std::string(list.getCheckString(3)), "[ ] ");

    place(list, 2, 2);
    uint16_t key = kbSpace;
    // Space turns the stored 7 into 0 and redraws the mark.
    list.handleKeyEvent(key);
    EXPECT_EQ(key, kbSpace);  // not consumed
    EXPECT_EQ(list.getcheck(2), 0);
    EXPECT_EQ(rowText(4, 11, 18), "[ ] Item");
    key = kbDown;
    list.handleKeyEvent(key);
    key = kbSpace;
    list.handleKeyEvent(key);
    list.setcheck(5, 1);
    // Items 3 and 5; item 2 was cleared by the first Space.
    EXPECT_EQ(list.getcheckcount(), 2);
    EXPECT_EQ(rowText(5, 11, 20), "[x] Item 3");
    EXPECT_EQ(attrAt(11, 5), 0x0F);

    // Every move redraws every row.
    list.asked.clear();
    key = kbUp;
    list.handleKeyEvent(key);
    // Five fetches for a ten-row window: the blank rows below the last item ask for nothing.
    EXPECT_EQ(list.asked.size(), 5u);

    list.setrange(5);  // drops every check
    EXPECT_EQ(list.getcheckcount(), 0);
    EXPECT_EQ(list.getcheck(3), 0);
}

TEST_F(ListTest, RadioListKeepsOneCheck) {
    RadioList list(11, 3, 30, 12, 0);
    list.setrange(4);
    EXPECT_EQ(list.getCheckedItem(), -1);
    place(list, 2, 2);
    uint16_t key = kbSpace;
    list.handleKeyEvent(key);
    EXPECT_EQ(list.getCheckedItem(), 2);
    EXPECT_EQ(rowText(4, 11, 20), "(*) Item 2");
    EXPECT_EQ(rowText(3, 11, 20), "( ) Item 1");

    // Space on the checked item leaves it checked.
    list.handleKeyEvent(key);
    EXPECT_EQ(list.getcheck(2), 1);
    EXPECT_EQ(list.getcheckcount(), 1);

    // Space on another item moves the check there.
    key = kbDown;
    list.handleKeyEvent(key);
    key = kbSpace;
    list.handleKeyEvent(key);
    EXPECT_EQ(list.getCheckedItem(), 3);
    EXPECT_EQ(list.getcheckcount(), 1);
    EXPECT_EQ(std::string(list.getCheckString(3)), "(*) ");

    // Clearing the checked item is refused; clearing an unchecked one clears all.
    EXPECT_EQ(list.setcheck(3, 0), -1);
    EXPECT_EQ(list.getCheckedItem(), 3);
    // Item 1 was not checked, yet this call also takes the check from item 3.
    EXPECT_EQ(list.setcheck(1, 0), 0);
    EXPECT_EQ(list.getCheckedItem(), -1);
    EXPECT_EQ(list.getcheckcount(), 0);
    EXPECT_EQ(list.setcheck(9, 1), -1);

    list.setcheck(4, 1);
    list.setrange(4);
    EXPECT_EQ(list.getCheckedItem(), -1);
}

TEST_F(ListTest, WithoutCheckStorageNothingIsChecked) {
    // Built with a range, before setrange: the items show unchecked and count so.
    CheckList early(11, 3, 30, 12, 5);
    RadioList radio(11, 3, 30, 12, 5);
    EXPECT_EQ(std::string(early.getCheckString(1)), "[ ] ");
    EXPECT_EQ(early.getcheckcount(), 0);
    EXPECT_EQ(radio.getcheckcount(), 0);
    EXPECT_EQ(radio.getCheckedItem(), -1);


    // Storage that cannot be had leaves an empty list.
    CheckList list(11, 3, 30, 12, 0);
    // The replaced sviewhalt returns, so setrange goes on after the failure. It has to leave the
    // range at 0, or items without storage could be checked.
    exhaustMemory();
    list.setrange(8);
    EXPECT_EQ(halts, 1);
    EXPECT_EQ(list.getrange(), 0);
    EXPECT_EQ(list.getcheck(1), -1);
    EXPECT_EQ(list.setcheck(1, 1), -1);
    EXPECT_EQ(list.getcheckcount(), 0);
    place(list, 1, 1);
    uint16_t key = kbSpace;
    // The current item is 1 while the range is 0, so Space must not reach for a check.
    list.handleKeyEvent(key);
    EXPECT_EQ(rowText(3, 11, 30), std::string(20, ' '));
}
