// Input lines: a one-row text field between brackets that scrolls
// horizontally, and its integer form.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/oostui.h"

// The rectangle is the text area, one row high; the brackets sit in the
// columns left of `left` and right of `right`, so the field needs left >= 2
// and right <= 78 (a field that does not fit is not drawn). After every
// handled key curPos - width <= firstPos <= curPos.
class TSInputLine : public TSView {
public:
    // If the text buffer cannot be had, sviewhalt is called; when it returns
    // the line holds an empty text that accepts no character.
    TSInputLine(int aLeft, int aTop, int aRight, int aBottom, int aMaxLen);

    int isA() override { return 4; }
    // Editing keys (also their control letters, through ctrlToArrow) and
    // accepted characters are consumed; Ins switches insert and overwrite
    // mode and comes back unchanged; all other keys come back unchanged.
    void handleKeyEvent(uint16_t& key) override;
    // Repaints the field when drawFlag is set: brackets, the text from
    // firstPos with full stops after its end, the cursor at curPos.
    void draw() override;
    // Non-zero when the character may be typed.
    virtual int valid(unsigned char c);
    virtual void refresh();
    // Empties the text and puts the cursor at the start; does not draw, but
    // the next draw repaints the field.
    virtual void clear();
    // Holds `text` (as much of it as maxLen takes), the cursor after its end
    // and that end in view; does not draw, but the next draw repaints the field.
    void setText(const char* text);

    uint8_t palette[2] = {0, 0};  // field text, brackets
    char* data;                   // the text, room for maxLen characters
    int16_t maxLen;
    int16_t curPos = 0;
    int16_t firstPos = 0;
    uint8_t cursorIns = 0;  // 0 insert, non-zero overwrite
    int16_t drawFlag = 1;

private:
    std::unique_ptr<char, ViewFree> storage_;
};

// Digits only, and with sign a minus sign at position 0.
class TSInputInteger : public TSInputLine {
public:
    TSInputInteger(int aLeft, int aTop, int aRight, int aBottom, int aMaxLen, int aSign);
    int isA() override { return 256; }
    int valid(unsigned char c) override;

    int16_t sign;
};
