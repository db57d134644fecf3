// The console library of the virtual PC: windows, attribute-coloured output,
// cursor shape, saving and restoring the screen, the key-waiting test. All
// positions are columns and rows from 1; cursor positions are relative to
// the current window.
#pragma once

#include <cstdint>

struct text_info {
    unsigned char winleft, wintop, winright, winbottom;
    unsigned char attribute, normattr;
    unsigned char currmode;
    unsigned char screenheight, screenwidth;
    unsigned char curx, cury;
};

enum { _NOCURSOR = 0, _SOLIDCURSOR = 1, _NORMALCURSOR = 2 };
enum { LASTMODE = -1, C80 = 3 };

// Accepted for callers that set it; its value changes nothing: all output
// goes through the text page.
extern int directvideo;

// C80 (3): 80 x 25 colour text; LASTMODE (-1): the mode found at start.
// Either resets the page, the window and the attribute.
void textmode(int mode);
void window(int left, int top, int right, int bottom);
void gotoxy(int x, int y);
int wherex();
int wherey();
void gettextinfo(text_info* r);
void textattr(int attr);
void clrscr();
int putch(int c);
int cputs(const char* s);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void insline();
// Copies the rectangle's cells, a character byte then an attribute byte
// each, row by row, into dest (and back); 1 on success, 0 when out of range.
int gettext(int left, int top, int right, int bottom, void* dest);
int puttext(int left, int top, int right, int bottom, const void* source);
void _setcursortype(int type);
int kbhit();
