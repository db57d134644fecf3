/*
 * Edits one line of text in a bracketed field that scrolls sideways when the text outgrows it. The
 * text, the cursor position and the first shown position are the shared state: a key changes them,
 * raises drawFlag when something visible moved, and draw() repaints only while that flag is up.
 * clear() and setText() raise the flag without painting, so the field changes on screen at the
 * next draw.
 */
#include "ui/inputln.h"

#include <algorithm>
#include <cstring>

#include "pc/console/conio.h"
#include "pc/console/screen.h"
#include "ui/fancytd.h"
#include "ui/tools.h"

namespace {

// The text of a line without memory: empty, and maxLen 0 keeps it so.
char noText[1] = "";

}  // namespace

TSInputLine::TSInputLine(int aLeft, int aTop, int aRight, int aBottom, int aMaxLen)
    : TSView(aLeft, aTop, aRight, aBottom), data(noText), maxLen(int16_t(std::max(aMaxLen, 0))) {
    storage_.reset(static_cast<char*>(viewAlloc(std::size_t(maxLen) + 1)));
    if (storage_) {
        data = storage_.get();
        data[0] = '\0';
    } else {
        // data still points at the one-byte noText here, so a limit of 0 keeps every later write
        // down to the terminator.
        maxLen = 0;
        sviewhalt();
    }
}

int TSInputLine::valid(unsigned char) { return 1; }

void TSInputLine::refresh() {
    drawFlag = 1;
    draw();
}

void TSInputLine::clear() {
    data[0] = '\0';
    curPos = 0;
    firstPos = 0;
    drawFlag = 1;  // the field shows the old text until the next draw
}

void TSInputLine::setText(const char* text) {
    const std::size_t n = std::min<std::size_t>(std::strlen(text ? text : ""), std::size_t(maxLen));
    std::memcpy(data, text ? text : "", n);
    data[n] = '\0';
    curPos = int16_t(n);
    // The end of a long text is shown: 25 characters in a width of 10 give firstPos 15, and the
    // cursor lands on the closing bracket.
    firstPos = int16_t(std::max(0, curPos - width));
    drawFlag = 1;
}

void TSInputLine::draw() {
    // When the rectangle is off the screen the flag stays up, so a later draw still paints.
    if (!drawFlag || !pc::inScreen(left - 1, top, right + 2, bottom)) return;
    window(left - 1, top, right + 2, bottom);
    textattr(palette[1]);
    putch('[');

    // The shown part is built here: a field is at most 255 columns wide.
    static char shown[256];
    const int count = std::clamp(int(width), 0, int(sizeof shown) - 1);
    const int len = int(std::strlen(data));
    for (int k = 0; k < count; ++k) shown[k] = firstPos + k < len ? data[firstPos + k] : '.';
    shown[count] = '\0';
    textattr(palette[0]);
    cputs(shown);
    textattr(palette[1]);
    putch(']');
    gotoxy(curPos - firstPos + 2, 1);
    drawFlag = 0;
}

void TSInputLine::handleKeyEvent(uint16_t& key) {
    const uint16_t k = ctrlToArrow(key);
    const unsigned char ch = (unsigned char)(key & 0xFF);
    const int len = int(std::strlen(data));
    const int16_t oldPos = curPos, oldFirst = firstPos;
    bool textChanged = false;
    auto removeAt = [&](int i) {
        // For "abcd" and i = 1 this moves three bytes, "cd" and the terminator.
        std::memmove(data + i, data + i + 1, std::size_t(len - i));  // with the terminator
        textChanged = true;
    };

    if (k == kbLeft) {
        if (curPos > 0) --curPos;
    } else if (k == kbRight) {
        if (curPos < len) ++curPos;
    } else if (k == kbHome) {
        curPos = 0;
    } else if (k == kbEnd) {
        curPos = int16_t(len);
    } else if (k == kbBack) {
        if (curPos > 0) {
            removeAt(curPos - 1);
            --curPos;
            // Scrolling back along with the cursor keeps it in the same column while earlier text
            // comes into view.
            if (firstPos > 0) --firstPos;
        }
    } else if (k == kbDel) {
        if (curPos < len) removeAt(curPos);
    } else if (k == kbIns) {
        cursorIns = cursorIns ? 0 : 1;
        _setcursortype(cursorIns ? _SOLIDCURSOR : _NORMALCURSOR);
        return;
    } else if (ch >= 0x20 && valid(ch)) {
        int now = len;
        // With cursorIns set, typing replaces: the old character goes first, so even a full line
        // can be overtyped.
        if (cursorIns && curPos < now) {
            removeAt(curPos);
            --now;
        }
        if (now < maxLen) {
            if (firstPos > curPos) firstPos = curPos;
            std::memmove(data + curPos + 1, data + curPos, std::size_t(now - curPos) + 1);
            data[curPos] = char(ch);
            ++curPos;
            textChanged = true;
        }
    } else if (ch == 0x19) {
        textChanged = len > 0;
        data[0] = '\0';
        curPos = 0;
    } else {
        // A key not used here, or a character valid() refuses, stays in key for the caller.
        return;
    }

    if (firstPos > curPos) firstPos = curPos;
    // Keeps the cursor at most width columns past firstPos: width 10 and curPos 11 move firstPos
    // from 0 to 1.
    if (firstPos < curPos - width) firstPos = int16_t(curPos - width);
    if (textChanged || curPos != oldPos || firstPos != oldFirst) drawFlag = 1;
    draw();
    key = 0;
}

TSInputInteger::TSInputInteger(int aLeft, int aTop, int aRight, int aBottom, int aMaxLen, int aSign)
    : TSInputLine(aLeft, aTop, aRight, aBottom, aMaxLen), sign(int16_t(aSign)) {}

int TSInputInteger::valid(unsigned char c) {
    if (c >= '0' && c <= '9') return 1;
    // A minus passes only for a signed field with the cursor at the start.
    return c == '-' && sign && curPos == 0;
}
