#include "ui/oostui.h"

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
