// The views of the text-mode toolkit: the view base and its key loops,
// frames and dialog boxes with the message boxes, and the list boxes with
// check and radio marks.
//
// Positions are absolute screen columns 1-80 and rows 1-25; rectangles
// include both corners. Attributes are background * 16 + foreground, with
// blinking switched off so that backgrounds 8-15 are bright.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/tools.h"

struct TMouseEvent {
    int16_t x = 0, y = 0, button = 0;
};

struct TCommandEvent {
    int16_t command = 0;
};

// The abstract view. Key convention: handleKeyEvent gets the key code by
// reference; a view that acts on a key sets it to 0 (consumed), a key it
// ignores comes back unchanged, and some views act on a key and still leave
// it unchanged.
class TSView {
public:
    TSView(int aLeft, int aTop, int aRight, int aBottom) noexcept;
    virtual int isA() = 0;
    virtual void handleKeyEvent(uint16_t& key);
    // Nothing produces mouse or command events; the slots stay empty.
    virtual void handleMouseEvent(TMouseEvent& event);
    virtual void handleCommand(TCommandEvent& event);
    virtual void draw() = 0;
    virtual ~TSView() = default;

    // A new rectangle; the view shows it at its next draw.
    void move(int aLeft, int aTop, int aRight, int aBottom) noexcept;

    int16_t left, top, right, bottom;
    int16_t width, height;  // right - left + 1, bottom - top + 1
};

// Key loop: reads keys until ok (1) or cancel (0); the view never sees
// those two keys.
int16_t executeKey(TSView& view, uint16_t ok, uint16_t cancel);
// Key loop in which the view sees every key first; a key it consumed
// matches neither ok nor cancel.
int16_t executeCKey(TSView& view, uint16_t ok, uint16_t cancel);

// Does nothing: the out-of-memory hook of a program that lets the view carry
// on without the memory it asked for.
void defaulthalt();
// Called when a dialog cannot copy its title or an input line cannot get its
// text buffer (and when a check list cannot get its check storage).
extern void (*sviewhalt)();

extern uint8_t shadowAttr;   // 0x07, dialog shadows
extern uint8_t cBackground;  // 0x8F, the sanitizer's screen background
extern uint8_t cAppTitle;    // 0x9F, the sanitizer's title line
extern uint8_t cAppInfo;     // 0xF0, the sanitizer's information line
