// The hex dump list: the layout of a line, partial and narrow lines, and the
// dump drawn and scrolled in the sector viewer's box.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "ui/oosextra.h"
#include "uitest.h"

using HexViewTest = UiTest;

namespace {

// 512 bytes counting 0, 1, ... FFh, 0, 1, ...
std::vector<uint8_t> countingSector() {
    std::vector<uint8_t> b(512);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i);
    return b;
}

}  // namespace

TEST_F(HexViewTest, LinesShowOffsetHexBytesAndCharacters) {
    std::vector<uint8_t> bytes = countingSector();
    TSHexMemViewerBox box(2, 7, 80, 24, 0, bytes.data(), 512);
    EXPECT_EQ(box.getrange(), 32);

    struct Case {
        int item;
        std::string text;  // 77 characters of content, then the blank
    } cases[] = {
        {1, "00000000:  00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F ................ "},
        // 20h is the last byte shown as a full stop, 21h the first shown as itself.
        {3, "00000020:  20 21 22 23 24 25 26 27 - 28 29 2A 2B 2C 2D 2E 2F .!\"#$%&'()*+,-./ "},
        {16, "000000F0:  F0 F1 F2 F3 F4 F5 F6 F7 - F8 F9 FA FB FC FD FE FF "
             "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF "},
        {32, "000001F0:  F0 F1 F2 F3 F4 F5 F6 F7 - F8 F9 FA FB FC FD FE FF "
             "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF "},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.text.size(), 78u);
        EXPECT_EQ(std::string(box.getString(c.item)), c.text) << c.item;
    }
}

TEST_F(HexViewTest, ShortBlockNarrowBoxAndItemsOutsideTheRange) {
    std::vector<uint8_t> bytes(20, 0x41);
    TSHexMemViewerBox box(2, 7, 80, 24, 99, bytes.data(), 20);
    EXPECT_EQ(box.getrange(), 2);  // 20 bytes: a second, partial line
    EXPECT_EQ(std::string(box.getString(2)), "00000010:  41 41 41 41" + std::string(13, ' ') + "-" +
                                                 std::string(25, ' ') + "AAAA" +
                                                 std::string(13, ' '));
    EXPECT_EQ(std::string(box.getString(0)), std::string(78, ' '));
    EXPECT_EQ(std::string(box.getString(3)), std::string(78, ' '));

    // A box narrower than the layout cuts every line to its width - 1.
    TSHexMemViewerBox narrow(1, 1, 30, 5, 0, bytes.data(), 20);
    EXPECT_EQ(std::string(narrow.getString(1)), "00000000:  41 41 41 41 41 41 ");
    // A box wider than the layout pads with blanks, and stops at 99 characters.
    TSHexMemViewerBox wide(1, 1, 200, 5, 0, bytes.data(), 20);
    const std::string w = wide.getString(1);
    EXPECT_EQ(w.size(), 99u);
    EXPECT_EQ(w.substr(61), std::string(16, 'A') + std::string(22, ' '));
}

TEST_F(HexViewTest, DrawnInTheViewerBoxAndScrolledToTheLastLine) {
    std::vector<uint8_t> bytes(512, 0);
    TSHexMemViewerBox box(2, 7, 80, 24, 0, bytes.data(), 512);
    setPalette(box.palette, 0x9F, 0x0F);
    box.draw();
    // 77 characters, the blank that ends the line, and the box's last column.
    EXPECT_EQ(rowText(7, 2, 80), "00000000:  00 00 00 00 00 00 00 00 - 00 00 00 00 00 00 00 00 " +
                                     std::string(16, '.') + "  ");
    for (int x = 2; x <= 79; ++x) EXPECT_EQ(attrAt(x, 7), 0x0F) << x;
    EXPECT_EQ(attrAt(80, 7), 0x9F);
    EXPECT_EQ(rowText(24, 2, 12), "00000110:  ");
    EXPECT_EQ(attrAt(2, 24), 0x9F);

    uint16_t key = kbCtrlPgDn;
    box.handleKeyEvent(key);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(rowText(24, 2, 12), "000001F0:  ");
    EXPECT_EQ(attrAt(2, 24), 0x0F);
    EXPECT_EQ(rowText(7, 2, 12), "000000E0:  ");  // 18 rows: lines 15 to 32
}
