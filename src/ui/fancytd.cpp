/*
 * Sets up console windows and writes centred, bounded or two-coloured text; nothing is kept
 * between calls, and the text helpers work in whatever window is current.
 */
#include "ui/fancytd.h"

#include <cstdint>
#include <cstring>

#include "pc/console/conio.h"
#include "pc/console/screen.h"

void win(int left, int top, int right, int bottom, int attr) {
    window(left, top, right, bottom);
    // clrscr() blanks with the current attribute, so it is set first.
    textattr(attr);
    clrscr();
}

void ccputs(const char* str, int y) {
    if (!str) return;
    text_info ti;
    gettextinfo(&ti);
    const uint16_t width = uint16_t(ti.winright - ti.winleft + 1);
    const uint16_t column = uint16_t(uint16_t(width - uint16_t(std::strlen(str))) / 2 + 1);
    gotoxy(column, y);
    cputs(str);
}

void cputsMax(const char* str, int n) {
    if (!str || n <= 0) return;
    char line[pc::kColumns + 1];
    // The limit is tested before each character is read, so str needs no terminator within its
    // first n characters.
    const std::size_t limit = std::size_t(n) < sizeof line - 1 ? std::size_t(n) : sizeof line - 1;
    std::size_t len = 0;
    while (len < limit && str[len]) ++len;
    std::memcpy(line, str, len);
    line[len] = '\0';
    cputs(line);
}

void cputsKeyLine(std::initializer_list<const char*> parts, int keyAttr, int textAttr) {
    bool key = true;
    for (const char* part : parts) {
        textattr(key ? keyAttr : textAttr);
        cputs(part);
        key = !key;
    }
}
