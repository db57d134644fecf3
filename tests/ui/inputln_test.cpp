// Input lines: editing keys, scrolling, modes, integer fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/inputln.h"
#include "uitest.h"

namespace {

// Key codes of typed characters; the scan code does not matter to the line.
std::vector<uint16_t> typed(const std::string& s) {
    std::vector<uint16_t> keys;
    // The character goes in the low byte. Reading it as unsigned char matters from 0x80 up: a
    // signed 0xE1 would extend to 0xFFE1 and wipe out the scan code.
    for (unsigned char c : s) keys.push_back(uint16_t(0x1000 | c));
    return keys;
}

// Joins key sequences so that a test case reads in typing order; a is taken by value because it is
// the copy that grows and is returned.
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Single keys are kept as one-element sequences so that they can be joined with + to typed().
const std::vector<uint16_t> kHome{kbHome}, kEnd{kbEnd}, kLeft{kbLeft}, kRight{kbRight},
    kBack{kbBack}, kDel{kbDel}, kIns{kbIns}, kCtrlY{kbCtrlY};

}  // namespace

class InputLineTest : public UiTest {
protected:
    // Field of 5 columns at 11-15 of row 10, brackets at 10 and 16.
    static void press(TSInputLine& line, const std::vector<uint16_t>& keys) {
        for (uint16_t k : keys) {
            // The handler reports a used key by setting it to 0, so it gets a copy and k stays
            // available for the check.
            uint16_t key = k;
            line.handleKeyEvent(key);
            // Ins is acted on but handed back. The other keys sent through here must come back as
            // 0 even when they change nothing, such as Right at the end of the text.
            if (k != kbIns) {
                EXPECT_EQ(key, 0) << std::hex << k;
            }
        }
    }
};

TEST_F(InputLineTest, KeySequences) {
    // cur is the cursor's index in the text and first the index of the leftmost character shown.
    // Dots in shown are the field's filler. The line holds at most 8 characters in 5 columns, so
    // the longer cases scroll and "abcdefghij" loses its last two.
    struct {
        const char* what;
        std::vector<uint16_t> keys;
        const char* text;
        int cur, first;
        const char* shown;
    } cases[] = {
        {"short text", typed("abc"), "abc", 3, 0, "abc.."},
        {"text filling the field", typed("abcde"), "abcde", 5, 0, "abcde"},
        {"scrolled", typed("abcdefg"), "abcdefg", 7, 2, "cdefg"},
        {"full, insert mode", typed("abcdefghij"), "abcdefgh", 8, 3, "defgh"},
        {"full, overwrite before the end", typed("abcdefgh") + kHome + kIns + typed("XY"), "XYcdefgh", 2, 0, "XYcde"},
        {"full, overwrite at the end", typed("abcdefgh") + kIns + typed("Z"), "abcdefgh", 8, 3, "defgh"},
        {"overwrite in the middle", typed("abcd") + kLeft + kLeft + kIns + typed("X"), "abXd", 3, 0, "abXd."},
        {"Home on a scrolled text", typed("abcdefg") + kHome, "abcdefg", 0, 0, "abcde"},
        {"End after Home", typed("abcdefg") + kHome + kEnd, "abcdefg", 7, 2, "cdefg"},
        {"Right stops at the end", typed("ab") + kHome + kRight + kRight + kRight, "ab", 2, 0, "ab..."},
        {"Left stops at the start", typed("ab") + kLeft + kLeft + kLeft, "ab", 0, 0, "ab..."},
        {"insert in the middle", typed("abc") + kLeft + kLeft + typed("X"), "aXbc", 2, 0, "aXbc."},
        {"Right scrolls the text", typed("abcdefg") + kHome + kRight + kRight + kRight + kRight + kRight + kRight,
         "abcdefg", 6, 1, "bcdef"},
        {"Backspace", typed("abc") + kBack, "ab", 2, 0, "ab..."},
        {"Backspace at the start", typed("abc") + kHome + kBack, "abc", 0, 0, "abc.."},
        {"Backspace on a scrolled text", typed("abcdefg") + kBack, "abcdef", 6, 1, "bcdef"},
        {"Del", typed("abc") + kHome + kDel, "bc", 0, 0, "bc..."},
        {"Del at the end", typed("abc") + kDel, "abc", 3, 0, "abc.."},
        {"Ctrl+Y", typed("abcdefg") + kCtrlY, "", 0, 0, "....."},
        {"control letters", typed("abc") + std::vector<uint16_t>{0x1F13, 0x1F13, 0x2004, 0x1E01, 0x2207},
         "bc", 0, 0, "bc..."},
        {"Ctrl+F and Ctrl+H", typed("abc") + kHome + std::vector<uint16_t>{0x2106, 0x2308}, "ab", 2, 0, "ab..."},
        {"characters from 0x80", typed("\xE1\xFF"), "\xE1\xFF", 2, 0, "\xE1\xFF..."},
    };
    for (auto& c : cases) {
        // A new line for each case, so that text, scroll position and insert mode do not carry
        // over.
        TSInputLine line(11, 10, 15, 10, 8);
        setPalette(line.palette, 0x0F, 0xB0);
        line.draw();
        press(line, c.keys);
        EXPECT_STREQ(line.data, c.text) << c.what;
        EXPECT_EQ(line.curPos, c.cur) << c.what;
        // The text scrolls just far enough to keep cur - first at 5 or less. After "abcdefg" cur
        // is 7 and first 2, which shows "cdefg"; Home sets both to 0, and six Rights from there
        // give cur 6, first 1.
        EXPECT_EQ(line.firstPos, c.first) << c.what;
        EXPECT_EQ(rowText(10, 10, 16), std::string("[") + c.shown + "]") << c.what;
        // For "abcdefg" this is 11 + 7 - 2 = 16, the column of the closing bracket; for "abc" it
        // is 11 + 3 - 0 = 14.
        EXPECT_EQ(pc::page().cursorX(), 11 + c.cur - c.first) << c.what;
        EXPECT_EQ(pc::page().cursorY(), 10) << c.what;
    }
}

TEST_F(InputLineTest, DrawsTheFieldInItsColoursWithTheCursorOnTheClosingBracket) {
    paintScreen('x', 0x1E);
    TSInputLine line(11, 10, 15, 10, 8);
    setPalette(line.palette, 0x0F, 0xB0);
    // A new line starts with drawFlag at 1, before anything has been drawn.
    EXPECT_EQ(line.drawFlag, 1);
    line.draw();
    EXPECT_EQ(rowText(10, 9, 17), "x[.....]x");
    EXPECT_EQ(attrAt(10, 10), 0xB0);
    EXPECT_EQ(attrAt(16, 10), 0xB0);
    for (int x = 11; x <= 15; ++x) EXPECT_EQ(attrAt(x, 10), 0x0F);
    EXPECT_EQ(attrAt(17, 10), 0x1E);  // the spare column of the window is not written
    press(line, typed("abcde"));
    // The cursor may stand one place past the last shown character. With five characters in five
    // columns nothing has scrolled yet, so it rests on the bracket at column 16, which must
    // survive.
    EXPECT_EQ(line.curPos - line.firstPos, line.width);
    EXPECT_EQ(pc::page().cursorX(), 16);
    EXPECT_EQ(charAt(16, 10), ']');
}

TEST_F(InputLineTest, InsSwitchesModeAndCursorShapeWithoutConsumingTheKey) {
    TSInputLine line(11, 10, 15, 10, 8);
    setPalette(line.palette, 0x0F, 0xB0);
    line.draw();
    pc::page().at(12, 10).ch = '#';  // a repaint would remove it
    // cursorIns 0 is insert mode with the underline cursor, 1 is overwrite mode with the solid
    // one. 0x2F16 is Ctrl+V, which switches the mode as Ins does, so the second pass returns to
    // insert.
    for (auto [code, mode, shape] : {std::tuple{kbIns, 1, pc::CursorShape::solid},
                                     std::tuple{uint16_t(0x2F16), 0, pc::CursorShape::underline}}) {
        uint16_t key = code;
        line.handleKeyEvent(key);
        EXPECT_EQ(key, code);
        EXPECT_EQ(line.cursorIns, mode);
        EXPECT_EQ(pc::page().cursorShape(), shape);
    }
    EXPECT_EQ(charAt(12, 10), '#');
}

TEST_F(InputLineTest, KeysItDoesNotHandleComeBackUnchanged) {
    TSInputLine line(11, 10, 15, 10, 8);
    setPalette(line.palette, 0x0F, 0xB0);
    press(line, typed("ab"));
    // Enter, Esc, Tab and the vertical keys have to reach the owner of the line. 0x1205 and 0x2E03
    // are Ctrl+E and Ctrl+C: control characters without an editing job must not be inserted as
    // text.
    for (uint16_t k : {kbEnter, kbEsc, kbTab, kbF1, kbUp, kbDown, kbPgUp, kbPgDn, kbCtrlPgUp,
                       kbCtrlPgDn, kbAltX, kbAltQ, uint16_t(0x1205), uint16_t(0x2E03)}) {
        uint16_t key = k;
        line.handleKeyEvent(key);
        EXPECT_EQ(key, k) << std::hex << k;
    }
    EXPECT_STREQ(line.data, "ab");
    EXPECT_EQ(line.curPos, 2);
}

TEST_F(InputLineTest, KeysThatChangeNothingDoNotRepaint) {
    TSInputLine line(11, 10, 15, 10, 3);
    setPalette(line.palette, 0x0F, 0xB0);
    press(line, typed("abc"));
    // Overwrites the shown 'a' on the page alone; a repaint of the field would bring it back.
    pc::page().at(11, 10).ch = '#';
    // The limit is 3, so the 'd' is refused, and Right and Del find nothing to the right of the
    // cursor. All three are still consumed, as press() checks.
    press(line, typed("d") + kRight + kDel);  // full text, at the end
    EXPECT_EQ(charAt(11, 10), '#');
    // refresh repaints even though nothing has changed, which also proves that the mark could have
    // been removed.
    line.refresh();
    EXPECT_EQ(charAt(11, 10), 'a');
}

TEST_F(InputLineTest, ClearEmptiesWithoutDrawing) {
    TSInputLine line(11, 10, 15, 10, 8);
    setPalette(line.palette, 0x0F, 0xB0);
    press(line, typed("abcdefg"));
    line.clear();
    EXPECT_STREQ(line.data, "");
    EXPECT_EQ(line.curPos, 0);
    EXPECT_EQ(line.firstPos, 0);
    // The page still shows the end of the old text, although the line itself is already empty.
    EXPECT_EQ(rowText(10, 11, 15), "cdefg");
    // The next draw repaints the emptied field.
    line.draw();
    EXPECT_EQ(rowText(10, 10, 16), "[.....]");
    EXPECT_EQ(pc::page().cursorX(), 11);
    EXPECT_EQ(line.isA(), 4);
}

TEST_F(InputLineTest, PresetTextInOverwriteMode) {
    // A limit of one character in a field three columns wide, with the brackets at 51 and 55.
    TSInputLine line(52, 16, 54, 16, 1);
    setPalette(line.palette, 0x0F, 0xB0);
    // Text is put straight into the line's buffer, so it must not exceed the limit. The cursor
    // stays at 0, in front of the preset character.
    std::strcpy(line.data, "A");
    line.cursorIns = 1;
    line.draw();
    EXPECT_EQ(rowText(16, 51, 55), "[A..]");
    // In overwrite mode 'b' replaces the 'A' under the cursor although the text is full. The
    // cursor then stands at 1, past the end, where there is nothing to replace and 'c' is refused.
    press(line, typed("b"));
    EXPECT_STREQ(line.data, "b");
    press(line, typed("c"));  // at the end of a full text
    EXPECT_STREQ(line.data, "b");
}

TEST_F(InputLineTest, IntegerFields) {
    // With sign 0 only digits enter the text. With sign 1 a minus is accepted as well, but just
    // while the cursor is at position 0, whatever the text already holds: "1-2" gives "12", and a
    // minus typed after Home goes in front.
    struct { int sign; std::vector<uint16_t> keys; const char* text; } cases[] = {
        {0, typed("-12a3 4"), "1234"},
        {0, typed("12") + kHome + typed("-"), "12"},
        {1, typed("-12"), "-12"},
        {1, typed("1-2"), "12"},
        {1, typed("12") + kHome + typed("-"), "-12"},
        {1, typed("-") + kHome + typed("-"), "--"},
        {1, typed("-1") + kLeft + typed("-"), "-1"},
    };
    for (auto& c : cases) {
        TSInputInteger field(15, 14, 24, 14, 10, c.sign);
        setPalette(field.palette, 0x0F, 0xB0);
        // press() is not used here, because it expects a typed key to be consumed and these
        // sequences contain characters the field rejects.
        for (uint16_t k : c.keys) {
            uint16_t key = k;
            field.handleKeyEvent(key);
        }
        EXPECT_STREQ(field.data, c.text) << c.sign << " " << c.text;
        EXPECT_EQ(field.isA(), 256);
    }
    // Rejected characters reach the owner unchanged; accepted ones are consumed.
    TSInputInteger field(15, 14, 24, 14, 10, 0);
    // The low byte decides: 0x61 is 'a', which is rejected, and the 0x31 further down is '1',
    // which is accepted.
    uint16_t key = 0x1E61;
    field.handleKeyEvent(key);
    EXPECT_EQ(key, 0x1E61);
    key = 0x0231;
    field.handleKeyEvent(key);
    EXPECT_EQ(key, 0);
}

TEST_F(InputLineTest, BufferThatCannotBeHadGivesAnEmptyLineAcceptingNothing) {
    // Comes before the constructor, which is where the line asks for its buffer.
    exhaustMemory();
    TSInputLine line(11, 10, 15, 10, 20);
    EXPECT_EQ(halts, 1);
    // data points to an empty string even without a buffer, so code that reads it needs no null
    // check.
    ASSERT_NE(line.data, nullptr);
    EXPECT_STREQ(line.data, "");
    setPalette(line.palette, 0x0F, 0xB0);
    // Typed characters are consumed and dropped, and the editing keys must cope with an empty text
    // that has no room to grow.
    press(line, typed("abc") + kLeft + kCtrlY + kBack + kDel);
    EXPECT_STREQ(line.data, "");
    EXPECT_EQ(line.curPos, 0);
    EXPECT_EQ(rowText(10, 10, 16), "[.....]");
    line.clear();
    EXPECT_STREQ(line.data, "");
}

TEST_F(InputLineTest, FieldWithoutRoomForItsBracketsIsNotDrawn) {
    paintScreen('x', 0x1E);
    // Brackets need a column on each side, and the window one spare column after the closing one.
    // A field from column 1 has no place for the opening bracket, one ending at 79 would need
    // column 81, and one ending at 300 is far off the screen.
    for (auto r : {std::pair{1, 20}, std::pair{60, 79}, std::pair{2, 300}}) {
        TSInputLine line(r.first, 5, r.second, 5, 400);
        setPalette(line.palette, 0x0F, 0xB0);
        press(line, typed(std::string(350, 'q')));
        // Editing goes on without drawing: the 350 characters stay below the limit of 400 and are
        // all stored.
        EXPECT_EQ(std::strlen(line.data), 350u);
    }
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(rowText(y), std::string(80, 'x')) << y;

    // Brackets at columns 1 and 79 and the spare column at 80 use up the row exactly. The field
    // shows 77 of the 100 characters typed, and column 80 keeps its 'x'.
    TSInputLine widest(2, 5, 78, 5, 400);  // the widest field the screen holds
    setPalette(widest.palette, 0x0F, 0xB0);
    press(widest, typed(std::string(100, 'q')));
    EXPECT_EQ(rowText(5), "[" + std::string(77, 'q') + "]x");
}
