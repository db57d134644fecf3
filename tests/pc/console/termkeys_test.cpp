// Terminal byte sequences to BIOS key codes, as terminals send them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console/termkeys.h"

namespace {

// Decodes every key in bytes; a 0 result (bytes that were no key) is kept
// so that a test sees what was swallowed.
std::vector<uint16_t> decodeAll(const std::string& bytes) {
    pc::StringInput in(bytes);
    std::vector<uint16_t> keys;
    while (!in.atEnd()) keys.push_back(pc::decodeKey(in, 0));
    return keys;
}

struct Case {
    const char* what;
    std::string bytes;
    uint16_t code;
};

const Case kSingleKeys[] = {
    // the keys the programs use, in the forms terminals send them
    {"Esc alone", "\x1b", 0x011B},
    {"Enter", "\r", 0x1C0D},
    {"Tab", "\t", 0x0F09},
    {"Space", " ", 0x3920},
    {"Backspace as DEL", "\x7f", 0x0E08},
    {"Backspace as ^H", "\x08", 0x0E08},
    {"F1 xterm SS3", "\x1bOP", 0x3B00},
    {"F1 VT220", "\x1b[11~", 0x3B00},
    {"F1 Linux console", "\x1b[[A", 0x3B00},
    {"F5 Linux console", "\x1b[[E", 0x3F00},
    {"F5 xterm", "\x1b[15~", 0x3F00},
    {"F10 xterm", "\x1b[21~", 0x4400},
    {"F12 xterm", "\x1b[24~", 0x8600},
    {"Shift+F1 xterm", "\x1b[1;2P", 0x5400},
    {"Up CSI", "\x1b[A", 0x4800},
    {"Down CSI", "\x1b[B", 0x5000},
    {"Right CSI", "\x1b[C", 0x4D00},
    {"Left CSI", "\x1b[D", 0x4B00},
    {"Up SS3 (application mode)", "\x1bOA", 0x4800},
    {"Left SS3", "\x1bOD", 0x4B00},
    {"Home xterm", "\x1b[H", 0x4700},
    {"End xterm", "\x1b[F", 0x4F00},
    {"Home SS3", "\x1bOH", 0x4700},
    {"End SS3", "\x1bOF", 0x4F00},
    {"Home Linux console", "\x1b[1~", 0x4700},
    {"End Linux console", "\x1b[4~", 0x4F00},
    {"Home rxvt", "\x1b[7~", 0x4700},
    {"End rxvt", "\x1b[8~", 0x4F00},
    {"Ins", "\x1b[2~", 0x5200},
    {"Del", "\x1b[3~", 0x5300},
    {"PgUp", "\x1b[5~", 0x4900},
    {"PgDn", "\x1b[6~", 0x5100},
    {"Ctrl+PgUp xterm", "\x1b[5;5~", 0x8400},
    {"Ctrl+PgDn xterm", "\x1b[6;5~", 0x7600},
    {"Ctrl+PgUp rxvt", "\x1b[5^", 0x8400},
    {"Ctrl+PgDn rxvt", "\x1b[6^", 0x7600},
    {"Ctrl+PgUp alternative Alt+<", "\x1b<", 0x8400},
    {"Ctrl+PgDn alternative Alt+>", "\x1b>", 0x7600},
    {"Ctrl+Up xterm", "\x1b[1;5A", 0x8D00},
    {"Alt+Left xterm", "\x1b[1;3D", 0x9B00},
    {"Ctrl+Home xterm", "\x1b[1;5H", 0x7700},
    {"Shift+PgUp rxvt", "\x1b[5$", 0x4900},
    {"Shift+Tab", "\x1b[Z", 0x0F00},
    {"keypad Enter", "\x1bOM", 0x1C0D},
    // Alt+letters arrive as Esc and the letter
    {"Alt+G", "\x1bg", 0x2200},
    {"Alt+L", "\x1bl", 0x2600},
    {"Alt+N", "\x1bn", 0x3100},
    {"Alt+P", "\x1bp", 0x1900},
    {"Alt+Q", "\x1bq", 0x1000},
    {"Alt+S", "\x1bs", 0x1F00},
    {"Alt+V", "\x1bv", 0x2F00},
    {"Alt+X", "\x1bx", 0x2D00},
    {"Alt+X with Shift or Caps Lock", "\x1bX", 0x2D00},
    {"Alt+O (not SS3)", "\x1bO", 0x1800},
    {"Alt+[ (not CSI)", "\x1b[", 0x1A00},
    {"Alt+1", "\x1b" "1", 0x7800},
    {"Alt+0", "\x1b" "0", 0x8100},
    {"Alt+=", "\x1b=", 0x8300},
    {"Alt+Backspace", "\x1b\x7f", 0x0E00},
    {"Alt+Enter", "\x1b\r", 0x1C00},
    // control letters carry the scan code of their letter
    {"Ctrl+A", "\x01", 0x1E01},
    {"Ctrl+C", "\x03", 0x2E03},
    {"Ctrl+D", "\x04", 0x2004},
    {"Ctrl+G", "\x07", 0x2207},
    {"Ctrl+J", "\n", 0x240A},
    {"Ctrl+S", "\x13", 0x1F13},
    {"Ctrl+V", "\x16", 0x2F16},
    {"Ctrl+X", "\x18", 0x2D18},
    {"Ctrl+Y", "\x19", 0x1519},
    {"Ctrl+Z", "\x1a", 0x2C1A},
    {"Ctrl+Backslash", "\x1c", 0x2B1C},
    {"Ctrl+Space", std::string(1, '\0'), 0x0300},
    // characters typed outside ASCII come as their code page 437 byte
    {"e acute", "\xc3\xa9", 0x0082},
    {"pound sign", "\xc2\xa3", 0x009C},
};

TEST(TermKeysTest, SequencesGiveBiosCodes) {
    for (const Case& c : kSingleKeys) {
        pc::StringInput in(c.bytes);
        EXPECT_EQ(pc::decodeKey(in, 0), c.code) << c.what;
        EXPECT_TRUE(in.atEnd()) << c.what << ": bytes left over";
    }
}

TEST(TermKeysTest, EveryPrintableCharacterHasItsUsKeyboardScanCode) {
    // rows of the US keyboard, unshifted and shifted, with the first key's scan code
    struct Row {
        const char* plain;
        const char* shifted;
        uint8_t firstScan;
    } rows[] = {{"1234567890-=", "!@#$%^&*()_+", 0x02},
                {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
                {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
                {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B}};
    int seen = 1;  // the space bar
    EXPECT_EQ(decodeAll(" "), std::vector<uint16_t>{0x3920});
    for (const Row& r : rows) {
        for (int i = 0; r.plain[i]; ++i) {
            const uint16_t scan = uint16_t((r.firstScan + i) << 8);
            EXPECT_EQ(decodeAll(std::string(1, r.plain[i]))[0], scan | uint8_t(r.plain[i])) << r.plain[i];
            EXPECT_EQ(decodeAll(std::string(1, r.shifted[i]))[0], scan | uint8_t(r.shifted[i])) << r.shifted[i];
            seen += 2;
        }
    }
    EXPECT_EQ(seen, 0x7F - 0x20) << "every printable ASCII character checked";
}

TEST(TermKeysTest, EveryControlLetterHasItsLettersScanCode) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const uint8_t ctrl = uint8_t(letter - '@');
        if (ctrl == 0x08 || ctrl == 0x09 || ctrl == 0x0D) continue;  // Backspace, Tab, Enter
        const uint16_t plain = decodeAll(std::string(1, letter))[0];
        EXPECT_EQ(decodeAll(std::string(1, char(ctrl)))[0], (plain & 0xFF00) | ctrl) << "Ctrl+" << letter;
    }
}

TEST(TermKeysTest, KeysInARowAreSeparated) {
    // Esc Esc is two Esc keys; Esc before a sequence is Esc and then the key
    EXPECT_EQ(decodeAll("\x1b\x1b"), (std::vector<uint16_t>{0x011B, 0x011B}));
    EXPECT_EQ(decodeAll("\x1b\x1b[A"), (std::vector<uint16_t>{0x011B, 0x4800}));
    EXPECT_EQ(decodeAll("\x1b\x03"), (std::vector<uint16_t>{0x011B, 0x2E03}));
    EXPECT_EQ(decodeAll("a\x1b[B\x1bxb"), (std::vector<uint16_t>{0x1E61, 0x5000, 0x2D00, 0x3062}));
}

TEST(TermKeysTest, UnknownSequencesLeakNoCharacters) {
    const char* unknown[] = {
        "\x1b[99~",       // a "~" key nobody has
        "\x1b[1;5X",      // an unknown final
        "\x1b[I",         // focus report
        "\x1b[<0;10;5M",  // mouse report
        "\x1b[?1;2c",     // device attributes answer
        "\x1b[[Z",        // Linux console form, unknown letter
        "\x1bO5z",        // SS3 with an unknown final
        "\x1b[123456789012345678901234567890A",  // too long
        "\xc3",           // a cut UTF-8 character
        "\xe2\x82\xac",   // a character code page 437 lacks (euro sign)
        "\x80",           // a stray continuation byte
    };
    for (const char* bytes : unknown) {
        for (uint16_t k : decodeAll(bytes)) EXPECT_EQ(k, 0) << "from " << bytes + 1;
    }
    // a cut sequence is dropped and what follows it decodes
    EXPECT_EQ(decodeAll("\x1b[1;"), std::vector<uint16_t>{0});
    EXPECT_EQ(decodeAll("\x1b[99~q"), (std::vector<uint16_t>{0, 0x1071}));
}

TEST(TermKeysTest, NoInputIsNoKey) {
    pc::StringInput in("");
    EXPECT_EQ(pc::decodeKey(in, 0), 0);
}

}  // namespace
