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

#include "ui/palette.h"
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

// --- Frames and dialog boxes -----------------------------------------------

// The six frame characters in code page 437: top-left corner, horizontal
// line, top-right corner, vertical line, bottom-left, bottom-right corner.
extern const char simpleFrame[7];
extern const char doubleFrame[7];

class TSFrame : public TSView {
public:
    // frType -1: no frame; 0: simpleFrame; any other value: doubleFrame.
    TSFrame(int aLeft, int aTop, int aRight, int aBottom, int frType) noexcept;
    int isA() override { return 2; }
    // Draws over a window one column wider than the frame, so that writing
    // the last column never wraps: the right edge must be at column 79 or
    // less, and a frame that does not fit is not drawn.
    void draw() override;

    const char* frameChars;  // nullptr: no frame
    uint8_t palette[1] = {0};  // frame lines
};

class TSDialogBox : public TSView {
public:
    // If the title cannot be copied, sviewhalt is called; when it returns
    // the dialog carries on without a title.
    TSDialogBox(int aLeft, int aTop, int aRight, int aBottom, const char* aTitle, int frType,
                int aShowShadow);
    int isA() override { return 2; }
    // Shadow, body, frame, title bar, title; then the interior (left + 1,
    // top + 1, right - 1, bottom) becomes the console window in the body
    // colour. A title colour equal to the body colour paints no title bar.
    // A dialog that does not fit on the screen draws nothing.
    void draw() override;

    // draw, then the cursor shape (0 hidden, 1 block, 2 underline).
    void open(int cursortype);
    // Only the cursor shape: the dialog stays on the screen.
    void close(int cursortype);
    // Turns the rectangle of a view given relative to the dialog into screen
    // positions: relative column c, row r lands where gotoxy(c, r) writes in
    // the interior window.
    void makeLocal(TSView& v) const noexcept;

    std::unique_ptr<char, ViewFree> title;
    TSFrame frame;
    int16_t drawOK = 0;
    int16_t fShowShadow;
    uint8_t palette[3] = {0, 0, 0};  // body, title bar, frame
};

// Opens a dialog in `colours`: draws it, then the cursor shape (0 hidden, 1
// block, 2 underline).
void openDialog(TSDialogBox& box, const BoxColours& colours, int cursortype = 0);

// A box with the text and one "OK" button: 1 when closed with Enter, 0 with
// Esc. buttonshadow, buttonselected and buttondefault are the button list's
// unfocused face, focused face and shadow.
int16_t drawmessageboxOK(int x1, int y1, int x2, int y2, const char* title, const char* text,
                         uint8_t backattr, uint8_t titleattr, uint8_t frameattr,
                         uint8_t buttonshadow, uint8_t buttonselected, uint8_t buttondefault);
// A box with "Yes" and "No", the focus on "No": 1 when Enter is pressed while
// "Yes" has the focus, otherwise 0.
int16_t drawconfirmationbox(int x1, int y1, int x2, int y2, const char* title, const char* text,
                            uint8_t backattr, uint8_t titleattr, uint8_t frameattr,
                            uint8_t buttonshadow, uint8_t buttonselected, uint8_t buttondefault);
// The same two boxes in a named colour set.
int16_t drawmessageboxOK(int x1, int y1, int x2, int y2, const char* title, const char* text,
                         const MessageColours& colours = palette::kError);
int16_t drawconfirmationbox(int x1, int y1, int x2, int y2, const char* title, const char* text,
                            const MessageColours& colours = palette::kError);

// --- List boxes --------------------------------------------------------------

// A window of `height` rows over the items 1 to `range`; the row `delta`
// shows the current item `curItem` in palette[1]. Texts come from getString.
class TSListBox : public TSView {
public:
    TSListBox(int aLeft, int aTop, int aRight, int aBottom, int aRange) noexcept;

    int isA() override { return 5; }
    // Up, Down, PgUp, PgDn, Ctrl+PgUp and Ctrl+PgDn move the current item,
    // draw when something changed and are consumed, also at the list's ends.
    // Other keys come back unchanged.
    void handleKeyEvent(uint16_t& key) override;
    // Full redraw (lastDelta 0 or fAlwaysRefreshAll), recolour of two rows,
    // or a one-row shift of the window's contents after a move past its
    // first or last row. Nothing while lastDelta is -1.
    void draw() override;
    // Makes item 1 current on the window's first row and draws the whole list.
    void drawFromTop();
    // Makes `item` current, on the row it would reach moving down from item 1
    // (the last row when it lies beyond the first window), and draws the
    // whole list. An item outside 1 to range means item 1.
    void drawAt(int item);
    // The text of an item, at most width - 1 characters (longer texts are
    // cut); the base has none (nullptr).
    virtual const char* getString(int item);
    virtual void setrange(int aRange);
    int getrange() const noexcept { return range; }

    int32_t range;
    uint8_t palette[2] = {0, 0};  // ordinary line, current line
    int32_t curItem = 1;
    // What the last key changed: -1 nothing, 0 everything, otherwise the row
    // the current item stood on before the move.
    int16_t lastDelta = 0;
    int16_t delta = 1;  // the window row (1 to height) of the current item
    int16_t fAlwaysRefreshAll = 0;

protected:
    // Writes the text of item i at the cursor, when the list has that item.
    void writeItem(int i);
};

// A list with a check mark per item: Space toggles the current one (and is
// not consumed); every move redraws the whole list.
class TSCheckListBox : public TSListBox {
public:
    TSCheckListBox(int aLeft, int aTop, int aRight, int aBottom, int aRange) noexcept;

    void handleKeyEvent(uint16_t& key) override;
    // Sets the range and gives every item a fresh mark, all clear. Without
    // memory for the marks sviewhalt is called and the list is left empty.
    void setrange(int aRange) override;
    // The item's value, or -1 for an item outside 1 to range.
    virtual int16_t getcheck(int item);
    // Stores check and returns it, or -1 for an item outside 1 to range.
    virtual int16_t setcheck(int item, int16_t check);
    virtual int16_t getcheckcount();
    // "[x] " or "[ ] ", in a buffer that the next call rewrites.
    virtual const char* getCheckString(int item);

    std::unique_ptr<int16_t, ViewFree> checks;

protected:
    bool isChecked(int item);
};

// A check list with at most one checked item.
class TSRadioListBox : public TSCheckListBox {
public:
    using TSCheckListBox::TSCheckListBox;

    // Clearing the checked item is refused (-1); anything else clears every
    // item, then stores check for item.
    int16_t setcheck(int item, int16_t check) override;
    // "(*) " or "( ) ", in a buffer that the next call rewrites.
    const char* getCheckString(int item) override;
    // The lowest-numbered checked item, or -1.
    virtual int16_t getCheckedItem();
};
