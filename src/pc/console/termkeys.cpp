// Divisions: the US keyboard tables; characters and control codes; Esc and
// Alt; CSI and SS3 sequences; UTF-8 characters; the entry point.
#include "pc/console/termkeys.h"

#include <array>

#include "pc/console/cp437.h"

namespace pc {

namespace {

// ---- US keyboard tables

// Scan code of the key that types each ASCII character 20h-7Eh (shifted
// characters keep their key's scan code).
constexpr std::array<uint8_t, 0x5F> kScanOfChar = {
    // ' '   !     "     #     $     %     &     '     (     )     *     +     ,     -     .     /
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    // 0     1     2     3     4     5     6     7     8     9     :     ;     <     =     >     ?
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // @     A     B     C     D     E     F     G     H     I     J     K     L     M     N     O
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // P     Q     R     S     T     U     V     W     X     Y     Z     [     \     ]     ^     _
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // `     a     b     c     d     e     f     g     h     i     j     k     l     m     n     o
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // p     q     r     s     t     u     v     w     x     y     z     {     |     }     ~
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};

constexpr uint16_t kEsc = 0x011B, kBackspace = 0x0E08, kTab = 0x0F09, kEnter = 0x1C0D;
constexpr uint16_t kCtrlPgUp = 0x8400, kCtrlPgDn = 0x7600;

// Keys that terminals send as sequences, with their codes plain, with Shift,
// with Ctrl and with Alt.
enum Key { up, down, right, left, home, end, pgUp, pgDn, ins, del,
           f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, keyCount, none = -1 };

struct Codes {
    uint16_t plain, shift, ctrl, alt;
};

constexpr std::array<Codes, keyCount> kKeyCodes = {{
    {0x4800, 0x4800, 0x8D00, 0x9800},  // up
    {0x5000, 0x5000, 0x9100, 0xA000},  // down
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // right
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // left
    {0x4700, 0x4700, 0x7700, 0x9700},  // home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // end
    {0x4900, 0x4900, 0x8400, 0x9900},  // pgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // pgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // ins
    {0x5300, 0x5300, 0x9300, 0xA300},  // del
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // f1
    {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00},
    {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00},
    {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00},
    {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000},
    {0x4400, 0x5D00, 0x6700, 0x7100},  // f10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // f11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // f12
}};

// Modifier bits of xterm's parameter (value - 1).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

uint16_t withModifiers(Key k, int mods) {
    if (k == none) return 0;
    const Codes& c = kKeyCodes[k];
    if (mods & kCtrl) return c.ctrl;
    if (mods & kAlt) return c.alt;
    if (mods & kShift) return c.shift;
    return c.plain;
}

// ---- characters and control codes

uint16_t charKey(uint8_t c) {
    if (c >= 0x20 && c <= 0x7E) return uint16_t(kScanOfChar[c - 0x20] << 8 | c);
    switch (c) {
    case 0x00: return 0x0300;  // Ctrl+@ (Ctrl+2)
    case 0x08: return kBackspace;
    case 0x09: return kTab;
    case 0x0D: return kEnter;
    case 0x1B: return kEsc;
    case 0x1C: return 0x2B1C;  // Ctrl+Backslash
    case 0x1D: return 0x1B1D;  // Ctrl+]
    case 0x1E: return 0x071E;  // Ctrl+^ (Ctrl+6)
    case 0x1F: return 0x0C1F;  // Ctrl+_ (Ctrl+-)
    case 0x7F: return kBackspace;
    }
    if (c < 0x20) return uint16_t(kScanOfChar['A' + c - 1 - 0x20] << 8 | c);  // Ctrl+letter
    return 0;
}

// ---- Esc and Alt

// Alt with the key of printable character c: the key's scan code and no
// character, except the digit row, which has codes of its own.
uint16_t altKey(uint8_t c) {
    if (c == '<') return kCtrlPgUp;
    if (c == '>') return kCtrlPgDn;
    const uint8_t scan = kScanOfChar[c - 0x20];
    if (scan >= 0x02 && scan <= 0x0D) return uint16_t((scan - 0x02 + 0x78) << 8);  // Alt+1 .. Alt+=
    return uint16_t(scan << 8);
}

// Swallows the rest of a malformed or too long sequence: bytes up to a
// final byte or a pause.
uint16_t skipSequence(ByteInput& in) {
    for (int i = 0; i < 64; ++i) {
        const int b = in.get(kSequenceTimeoutMs);
        if (b < 0 || (b >= 0x40 && b <= 0x7E)) break;
    }
    return 0;
}

// ---- CSI and SS3 sequences

Key tildeKey(int n) {
    switch (n) {
    case 1: case 7: return home;
    case 2: return ins;
    case 3: return del;
    case 4: case 8: return end;
    case 5: return pgUp;
    case 6: return pgDn;
    case 11: return f1;
    case 12: return f2;
    case 13: return f3;
    case 14: return f4;
    case 15: return f5;
    case 17: return f6;
    case 18: return f7;
    case 19: return f8;
    case 20: return f9;
    case 21: return f10;
    case 23: return f11;
    case 24: return f12;
    default: return none;
    }
}

// The Linux console's Shift+F3..Shift+F10 arrive as F13..F20.
uint16_t shiftedFunctionKey(int n) {
    switch (n) {
    case 25: return kKeyCodes[f3].shift;
    case 26: return kKeyCodes[f4].shift;
    case 28: return kKeyCodes[f5].shift;
    case 29: return kKeyCodes[f6].shift;
    case 31: return kKeyCodes[f7].shift;
    case 32: return kKeyCodes[f8].shift;
    case 33: return kKeyCodes[f9].shift;
    case 34: return kKeyCodes[f10].shift;
    default: return 0;
    }
}

Key letterKey(int final) {
    switch (final) {
    case 'A': return up;
    case 'B': return down;
    case 'C': return right;
    case 'D': return left;
    case 'H': return home;
    case 'F': return end;
    case 'P': return f1;
    case 'Q': return f2;
    case 'R': return f3;
    case 'S': return f4;
    default: return none;
    }
}

// Pre: Esc [ has just been read.
uint16_t decodeCsi(ByteInput& in) {
    int b = in.get(kSequenceTimeoutMs);
    if (b < 0) return altKey('[');
    if (b == '[') {  // Linux console F1-F5: Esc [ [ A .. E
        b = in.get(kSequenceTimeoutMs);
        if (b >= 'A' && b <= 'E') return kKeyCodes[f1 + (b - 'A')].plain;
        return b < 0 || (b >= 0x40 && b <= 0x7E) ? 0 : skipSequence(in);
    }
    int params[2] = {0, 0}, count = 0;
    bool privateMarker = false;
    for (int length = 0;; ++length) {
        if (b < 0) return 0;  // cut short: what came is dropped
        if (length > 16) return skipSequence(in);
        if (b >= '0' && b <= '9') {
            if (count < 2 && params[count] < 1000) params[count] = params[count] * 10 + (b - '0');
        } else if (b == ';') {
            ++count;
        } else if (b >= 0x3C && b <= 0x3F) {
            privateMarker = true;  // mouse reports and other answers, not keys
        } else if (b == '$' || (b >= 0x40 && b <= 0x7E)) {
            break;  // '$' ends rxvt's shifted keys
        } else if (b < 0x20 || b > 0x2F) {
            return 0;  // not a sequence byte: drop the sequence
        }
        b = in.get(kSequenceTimeoutMs);
    }
    if (privateMarker) return 0;
    const int mods = params[1] > 1 ? params[1] - 1 : 0;
    switch (b) {
    case '~': {
        const Key k = tildeKey(params[0]);
        return k != none ? withModifiers(k, mods) : shiftedFunctionKey(params[0]);
    }
    case '$': return withModifiers(tildeKey(params[0]), kShift);  // rxvt
    case '^': return withModifiers(tildeKey(params[0]), kCtrl);
    case '@': return withModifiers(tildeKey(params[0]), kCtrl | kShift);
    case 'Z': return 0x0F00;  // Shift+Tab
    case 'a': return withModifiers(up, kShift);  // rxvt's shifted arrows
    case 'b': return withModifiers(down, kShift);
    case 'c': return withModifiers(right, kShift);
    case 'd': return withModifiers(left, kShift);
    default: return withModifiers(letterKey(b), mods);
    }
}

// Pre: Esc O has just been read and another byte followed at once.
uint16_t decodeSs3(ByteInput& in, int b) {
    int mods = 0;
    if (b >= '1' && b <= '9') {  // old xterm modifier form: Esc O 5 P
        mods = b - '1';
        b = in.get(kSequenceTimeoutMs);
        if (b < 0) return 0;
    }
    switch (b) {
    case 'M': return kEnter;  // keypad Enter in application mode
    case 'a': return withModifiers(up, kCtrl);  // rxvt's Ctrl+arrows
    case 'b': return withModifiers(down, kCtrl);
    case 'c': return withModifiers(right, kCtrl);
    case 'd': return withModifiers(left, kCtrl);
    default: break;
    }
    if (b < 0x40 || b > 0x7E) return skipSequence(in);
    return withModifiers(letterKey(b), mods);
}

// Pre: Esc has just been read.
uint16_t decodeEscape(ByteInput& in) {
    const int b = in.get(kEscTimeoutMs);
    if (b < 0) return kEsc;
    if (b == '[') return decodeCsi(in);
    if (b == 'O') {
        const int next = in.get(kEscTimeoutMs);
        if (next < 0) return altKey('O');
        return decodeSs3(in, next);
    }
    if (b >= 0x20 && b <= 0x7E) return altKey(uint8_t(b));
    switch (b) {
    case 0x7F: case 0x08: return 0x0E00;  // Alt+Backspace
    case 0x0D: return 0x1C00;              // Alt+Enter
    case 0x09: return 0xA500;              // Alt+Tab
    default:
        in.unget(uint8_t(b));  // Esc, then a key of its own
        return kEsc;
    }
}

// ---- UTF-8 characters

// A character typed outside ASCII comes as its code page 437 byte with no
// scan code, as the PC gives characters entered with Alt and the keypad.
// Pre: lead, a byte from C2h to F4h, has just been read.
uint16_t decodeUtf8(ByteInput& in, int lead) {
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t c = char32_t(lead & (0x3F >> more));
    for (int i = 0; i < more; ++i) {
        const int b = in.get(kSequenceTimeoutMs);
        if (b < 0) return 0;
        if ((b & 0xC0) != 0x80) {
            in.unget(uint8_t(b));
            return 0;
        }
        c = c << 6 | char32_t(b & 0x3F);
    }
    const int ch = unicodeToCp437(c);
    return ch >= 0x80 ? uint16_t(ch) : 0;
}

}  // namespace

uint16_t decodeKey(ByteInput& in, int waitMs) {
    const int b = in.get(waitMs);
    if (b < 0) return 0;
    if (b == 0x1B) return decodeEscape(in);
    if (b >= 0xC2 && b <= 0xF4) return decodeUtf8(in, b);
    return charKey(uint8_t(b));
}

}  // namespace pc
