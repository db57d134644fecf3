// The view base and its key loops; frames, dialog boxes and message boxes;
// list boxes with check and radio marks.
#include "ui/oostui.h"

#include <algorithm>
#include <cstring>

#include "pc/conio.h"
#include "ui/buttons.h"
#include "ui/fancytd.h"
#include "ui/vtools.h"

// --- The view base and its key loops ---------------------------------------

TSView::TSView(int aLeft, int aTop, int aRight, int aBottom) noexcept
    : left(0), top(0), right(0), bottom(0), width(0), height(0) {
    move(aLeft, aTop, aRight, aBottom);
}

void TSView::move(int aLeft, int aTop, int aRight, int aBottom) noexcept {
    left = int16_t(aLeft);
    top = int16_t(aTop);
    right = int16_t(aRight);
    bottom = int16_t(aBottom);
    width = int16_t(right - left + 1);
    height = int16_t(bottom - top + 1);
}

void TSView::handleKeyEvent(uint16_t&) {}
void TSView::handleMouseEvent(TMouseEvent&) {}
void TSView::handleCommand(TCommandEvent&) {}

int16_t executeKey(TSView& view, uint16_t ok, uint16_t cancel) {
    for (;;) {
        uint16_t key = biosGetKey();
        if (key == ok) return 1;
        if (key == cancel) return 0;
        view.handleKeyEvent(key);
    }
}

int16_t executeCKey(TSView& view, uint16_t ok, uint16_t cancel) {
    for (;;) {
        uint16_t key = biosGetKey();
        view.handleKeyEvent(key);
        if (key == 0) continue;
        if (key == ok) return 1;
        if (key == cancel) return 0;
    }
}

void defaulthalt() {}
void (*sviewhalt)() = defaulthalt;

uint8_t shadowAttr = 0x07;
uint8_t cBackground = 0x8F;
uint8_t cAppTitle = 0x9F;
uint8_t cAppInfo = 0xF0;

// --- Frames and dialog boxes -----------------------------------------------

const char simpleFrame[7] = "\xDA\xC4\xBF\xB3\xC0\xD9";
const char doubleFrame[7] = "\xC9\xCD\xBB\xBA\xC8\xBC";

TSFrame::TSFrame(int aLeft, int aTop, int aRight, int aBottom, int frType) noexcept
    : TSView(aLeft, aTop, aRight, aBottom),
      frameChars(frType == -1 ? nullptr : frType == 0 ? simpleFrame : doubleFrame) {}

void TSFrame::draw() {
    if (!frameChars || !windowFits(left, top, right + 1, bottom)) return;
    window(left, top, right + 1, bottom);
    textattr(palette[0]);

    static char line[80];
    const int lines = std::clamp(width - 2, 0, int(sizeof line) - 3);
    auto build = [&](char first, char last) {
        line[0] = first;
        std::memset(line + 1, frameChars[1], lines);
        line[lines + 1] = last;
        line[lines + 2] = '\0';
    };
    build(frameChars[0], frameChars[2]);
    gotoxy(1, 1);
    cputs(line);
    build(frameChars[4], frameChars[5]);
    gotoxy(1, height);
    cputs(line);
    for (int r = 2; r < height; ++r) {
        gotoxy(1, r);
        putch((unsigned char)frameChars[3]);
        gotoxy(width, r);
        putch((unsigned char)frameChars[3]);
    }
}

TSDialogBox::TSDialogBox(int aLeft, int aTop, int aRight, int aBottom, const char* aTitle,
                         int frType, int aShowShadow)
    : TSView(aLeft, aTop, aRight, aBottom),
      frame(aLeft, aTop, aRight, aBottom, frType),
      fShowShadow(int16_t(aShowShadow)) {
    if (!aTitle) aTitle = "";
    const std::size_t size = std::strlen(aTitle) + 1;
    title.reset(static_cast<char*>(viewAlloc(size)));
    if (title) std::memcpy(title.get(), aTitle, size);
    else sviewhalt();
    drawOK = 1;
}

void TSDialogBox::draw() {
    if (!drawOK) return;
    if (fShowShadow) {
        fillattr(uint8_t(left + 2), uint8_t(bottom + 1), uint8_t(right + 2), uint8_t(bottom + 1),
                 shadowAttr);
        fillattr(uint8_t(right + 1), uint8_t(top + 1), uint8_t(right + 2), uint8_t(bottom),
                 shadowAttr);
    }
    if (windowFits(left, top + 1, right, bottom)) win(left, top + 1, right, bottom, palette[0]);
    frame.palette[0] = palette[2];
    frame.draw();
    if (palette[1] != palette[0] && windowFits(left, top, right, top))
        win(left, top, right, top, palette[1]);
    if (title) ccputs(title.get(), 1);
    window(left + 1, top + 1, right - 1, bottom);
    textattr(palette[0]);
}

void TSDialogBox::open(int cursortype) {
    if (!drawOK) return;
    draw();
    _setcursortype(cursortype);
}

void TSDialogBox::close(int cursortype) {
    if (!drawOK) return;
    _setcursortype(cursortype);
}

void TSDialogBox::makeLocal(TSView& v) const noexcept {
    v.left = int16_t(v.left + left);
    v.right = int16_t(v.right + left);
    v.top = int16_t(v.top + top);
    v.bottom = int16_t(v.bottom + top);
}

namespace {

// The dialog of a message or confirmation box, opened with its text.
void openBox(TSDialogBox& box, const char* text, uint8_t backattr, uint8_t titleattr,
             uint8_t frameattr) {
    setPalette(box.palette, backattr, titleattr, frameattr);
    box.open(0);
    gotoxy(1, 2);
    if (text) cputs(text);
}

}  // namespace

int16_t drawmessageboxOK(int x1, int y1, int x2, int y2, const char* title, const char* text,
                         uint8_t backattr, uint8_t titleattr, uint8_t frameattr,
                         uint8_t buttonshadow, uint8_t buttonselected, uint8_t buttondefault) {
    TSDialogBox box(x1, y1, x2, y2, title, -1, 1);
    openBox(box, text, backattr, titleattr, frameattr);
    const int l = x1 + (x2 - x1 - 11) / 2;
    TSButtonList buttons(l, y2 - 2, l + 11, y2);
    setPalette(buttons.palette, buttonshadow, buttonselected, buttondefault);
    TSButtonData ok = {1, 1, 10, 1, "OK", nullptr, nullptr, 0, 0};
    buttons.add(&ok);
    buttons.draw();
    const int16_t result = executeKey(buttons, kbEnter, kbEsc);
    box.close(0);
    return result;
}

int16_t drawconfirmationbox(int x1, int y1, int x2, int y2, const char* title, const char* text,
                            uint8_t backattr, uint8_t titleattr, uint8_t frameattr,
                            uint8_t buttonshadow, uint8_t buttonselected, uint8_t buttondefault) {
    TSDialogBox box(x1, y1, x2, y2, title, -1, 1);
    openBox(box, text, backattr, titleattr, frameattr);
    const int l = x1 + (x2 - x1 - 20) / 2;
    TSButtonList buttons(l, y2 - 2, l + 20, y2);
    setPalette(buttons.palette, buttonshadow, buttonselected, buttondefault);
    TSButtonData yes = {1, 1, 9, 1, "Yes", nullptr, nullptr, 0, 0};
    TSButtonData no = {11, 1, 19, 1, "No", nullptr, nullptr, 0, 0};
    buttons.add(&yes);
    buttons.add(&no);
    buttons.draw();
    const int16_t result = executeKey(buttons, kbEnter, kbEsc);
    box.close(0);
    return result == 1 && buttons.getFocused() == &yes ? 1 : 0;
}
