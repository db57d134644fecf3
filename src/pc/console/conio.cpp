/*
 * Writes console output into the shared text page and then tells the display about it. Characters
 * from putch, cputs and cprintf all pass through putOne, which handles control codes, wrapping and
 * scrolling. The window, cursor and attribute live in the page, in screen positions; the calls
 * here convert to and from positions relative to the window.
 */
#include "pc/console/conio.h"

#include <cstdarg>
#include <cstdio>

#include "pc/console/display.h"
#include "pc/console/textpage.h"

using pc::inScreen;
using pc::page;

int directvideo = 1;

namespace {

constexpr int kStartMode = C80;
int currentMode = kStartMode;

// Writes one character at the cursor with the console's rules, without
// telling the display; the callers do that once per call.
void putOne(unsigned char c) {
    // Works on local copies of the position, which may briefly lie one row below the window; the
    // cursor is set only once they are back inside.
    pc::TextPage& p = page();
    const pc::Rect w = p.window();
    int x = p.cursorX(), y = p.cursorY();
    switch (c) {
    case '\r': x = w.left; break;
    case '\n': ++y; break;
    case '\b': if (x > w.left) --x; break;
    case '\a': pc::display().beep(); break;
    default:
        p.at(x, y) = pc::Cell{c, p.attr()};
        if (++x > w.right) {
            x = w.left;
            ++y;
        }
    }
    // Comes after the switch because both a line feed and a wrap can leave the window. In a window
    // ending at row 25, a character in its last column there makes y 26; the window scrolls and y
    // returns to 25.
    if (y > w.bottom) {
        p.scrollUp(w, p.attr());
        y = w.bottom;
    }
    p.setCursor(x, y);
}

}  // namespace

void textmode(int mode) {
    currentMode = mode == LASTMODE ? kStartMode : mode;
    page().reset();
    pc::display().update();
}

void window(int left, int top, int right, int bottom) {
    // A bad rectangle is ignored, and the old window and cursor stay.
    if (!inScreen(left, top, right, bottom)) return;
    page().setWindow({left, top, right, bottom});
    page().setCursor(left, top);
    pc::display().update();
}

void gotoxy(int x, int y) {
    const pc::Rect w = page().window();
    // In a window whose left edge is column 10, x = 1 gives screen column 10, hence the - 1. A
    // target outside the window leaves the cursor where it was.
    const int ax = w.left + x - 1, ay = w.top + y - 1;
    if (x < 1 || y < 1 || ax > w.right || ay > w.bottom) return;
    page().setCursor(ax, ay);
    pc::display().update();
}

int wherex() { return page().cursorX() - page().window().left + 1; }
int wherey() { return page().cursorY() - page().window().top + 1; }

void gettextinfo(text_info* r) {
    const pc::Rect w = page().window();
    r->winleft = (unsigned char)w.left;
    r->wintop = (unsigned char)w.top;
    r->winright = (unsigned char)w.right;
    r->winbottom = (unsigned char)w.bottom;
    r->attribute = page().attr();
    r->normattr = 0x07;
    r->currmode = (unsigned char)currentMode;
    r->screenheight = pc::kRows;
    r->screenwidth = pc::kColumns;
    r->curx = (unsigned char)wherex();
    r->cury = (unsigned char)wherey();
}

// Affects later output only; no cell changes here, so the display is not told.
void textattr(int attr) { page().setAttr((uint8_t)attr); }

void clrscr() {
    pc::TextPage& p = page();
    p.fill(p.window(), pc::Cell{' ', p.attr()});
    p.setCursor(p.window().left, p.window().top);
    pc::display().update();
}

int putch(int c) {
    putOne((unsigned char)c);
    pc::display().update();
    return (unsigned char)c;
}

int cputs(const char* s) {
    unsigned char last = 0;
    for (; *s; ++s) putOne(last = (unsigned char)*s);
    pc::display().update();
    return last;
}

int cprintf(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // Output beyond 4095 characters is cut, while n still counts the full length.
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    cputs(buffer);
    return n;
}

void insline() {
    pc::TextPage& p = page();
    p.scrollDown(p.window(), p.cursorY(), p.attr());
    pc::display().update();
}

int gettext(int left, int top, int right, int bottom, void* dest) {
    if (!inScreen(left, top, right, bottom)) return 0;
    auto* out = static_cast<unsigned char*>(dest);
    // The caller's buffer needs two bytes for each cell: 4000 for the whole 80 x 25 screen.
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            *out++ = page().at(x, y).ch;
            *out++ = page().at(x, y).attr;
        }
    return 1;
}

int puttext(int left, int top, int right, int bottom, const void* source) {
    if (!inScreen(left, top, right, bottom)) return 0;
    auto* in = static_cast<const unsigned char*>(source);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x, in += 2) page().at(x, y) = pc::Cell{in[0], in[1]};
    page().touch();
    pc::display().update();
    return 1;
}

void _setcursortype(int type) {
    // The number is cast straight to CursorShape, so the range is checked first.
    if (type < _NOCURSOR || type > _NORMALCURSOR) return;
    page().setCursorShape(pc::CursorShape(type));
    pc::display().update();
}

int kbhit() { return pc::display().keyWaiting() ? 1 : 0; }
