// The Unicode glyphs of code page 437.
#include <gtest/gtest.h>

#include <set>

#include "pc/console/cp437.h"

// Spot checks across the page. Bytes below 0x20 must give the symbols the PC draws for them, not
// control characters; 0x00 is a blank and 0xFF a no-break space.
TEST(Cp437Test, GlyphsOfTheCodePage) {
    struct {
        uint8_t ch;
        char32_t glyph;
    } cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x03, U'♥'}, {0x10, U'►'}, {0x18, U'↑'}, {0x1F, U'▼'},
        {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x82, U'é'},
        {0x9E, U'₧'}, {0xA8, U'¿'}, {0xB0, U'░'}, {0xB1, U'▒'}, {0xB2, U'▓'}, {0xB3, U'│'},
        {0xBA, U'║'}, {0xBB, U'╗'}, {0xBC, U'╝'}, {0xC4, U'─'}, {0xC5, U'┼'}, {0xC8, U'╚'},
        {0xC9, U'╔'}, {0xCD, U'═'}, {0xD8, U'╪'}, {0xDA, U'┌'}, {0xDB, U'█'}, {0xDC, U'▄'},
        {0xDD, U'▌'}, {0xDE, U'▐'}, {0xDF, U'▀'}, {0xE1, U'ß'}, {0xE3, U'π'}, {0xEE, U'ε'},
        {0xF0, U'≡'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFB, U'√'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    // The cast makes a failure print the byte's number, as a uint8_t would be printed as a
    // character.
    for (auto c : cases) EXPECT_EQ(pc::cp437ToUnicode(c.ch), c.glyph) << std::hex << int(c.ch);
}

TEST(Cp437Test, EveryByteHasItsOwnGlyphAndComesBack) {
    std::set<char32_t> glyphs;
    // Starts at 1 because byte 0 draws the same blank as 0x20 and could not come back as itself.
    for (int b = 1; b < 256; ++b) {
        const char32_t g = pc::cp437ToUnicode(uint8_t(b));
        EXPECT_GE(g, U' ') << "byte " << b << " would draw as a control character";
        EXPECT_TRUE(glyphs.insert(g).second) << "byte " << b << " shares its glyph";
        EXPECT_EQ(pc::unicodeToCp437(g), b);
    }
    // A character outside the page gives -1, which no byte value can be mistaken for.
    EXPECT_EQ(pc::unicodeToCp437(U'€'), -1);
    EXPECT_EQ(pc::unicodeToCp437(U'\U0001F600'), -1);
}
