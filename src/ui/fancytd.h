// Window and centring helpers over the console.
#pragma once

#include <initializer_list>

// Makes the rectangle the current console window, sets attr as the output
// attribute and blanks the window in it.
void win(int left, int top, int right, int bottom, int attr);

// Writes str on row y of the current window, starting at column
// (window width - length) / 2 + 1 computed in 16-bit unsigned arithmetic:
// a text wider than the window gets a column outside it, the cursor move is
// ignored and the text is written from wherever the cursor stands.
void ccputs(const char* str, int y);

// Writes at most n characters of str (nothing for a null str), so that a
// line never runs past the column its caller reserved for it.
void cputsMax(const char* str, int n);

// Writes a key line from the cursor: the parts in turn, the first and every
// other one (the key names) in keyAttr, the texts between them in textAttr.
void cputsKeyLine(std::initializer_list<const char*> parts, int keyAttr, int textAttr);
