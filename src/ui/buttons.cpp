/*
 * Links buttons into a ring and repaints as little as it can. add() focuses each new record,
 * handleKeyEvent() moves curButton and leaves the former one in lastButton, and draw() reads that
 * pair to choose a full or a partial paint. The first draw() must come before the first arrow key,
 * or the shadows are missing.
 */
#include "ui/buttons.h"

#include <algorithm>
#include <cstring>

#include "pc/console/conio.h"
#include "pc/console/screen.h"
#include "ui/fancytd.h"
#include "ui/tools.h"

TSButtonList::TSButtonList(int aLeft, int aTop, int aRight, int aBottom) noexcept
    : TSView(aLeft, aTop, aRight, aBottom) {}

void TSButtonList::add(TSButtonData* b) noexcept {
    if (!b) return;
    if (!curButton) {
        b->next = b->prev = b;
    } else {
        b->next = curButton->next;
        b->prev = curButton;
        // The old neighbour is reached through curButton->next, so this comes before that link is
        // overwritten.
        curButton->next->prev = b;
        curButton->next = b;
    }
    curButton = b;
    b->left = int16_t(b->left + left);
    b->right = int16_t(b->right + left);
    b->top = int16_t(b->top + top);
    b->bottom = int16_t(b->bottom + top);
    b->width = int16_t(b->right - b->left + 1);
    b->height = int16_t(b->bottom - b->top + 1);
}

void TSButtonList::handleKeyEvent(uint16_t& key) {
    const uint16_t k = ctrlToArrow(key);
    if (k != kbLeft && k != kbRight) return;
    if (curButton) {
        lastButton = curButton;
        // Buttons added as C, B, A link C to B to A to C, so Left from A wraps to C.
        curButton = k == kbLeft ? curButton->next : curButton->prev;
    }
    draw();
    key = 0;
}

void TSButtonList::draw() {
    if (!curButton) return;
    if (!lastButton) {
        drawButton(curButton, 1, 0);
        for (TSButtonData* b = curButton->next; b != curButton; b = b->next) drawButton(b, 0, 0);
    } else {
        // The order matters with a single button: both pointers are then the same, and the focused
        // colours must be painted last.
        drawButton(lastButton, 0, 1);
        drawButton(curButton, 1, 1);
    }
}

void TSButtonList::drawButton(TSButtonData* b, int active, int fast) {
    // The face and the shadow lines are built here: a button is at most 80
    // columns wide. A step whose window does not fit the screen is left out,
    // so nothing is written into some other window.
    static char line[80];
    const int count = std::clamp(b->width - 1, 0, int(sizeof line) - 1);

    if (pc::inScreen(b->left, b->top, b->right + 1, b->bottom)) {
        window(b->left, b->top, b->right + 1, b->bottom);
        textattr(active ? palette[1] : palette[0]);
        std::memset(line, ' ', count);
        line[count] = '\0';
        cputs(line);
    }
    if (pc::inScreen(b->left, b->top, b->right, b->bottom)) {
        window(b->left, b->top, b->right, b->bottom);
        ccputs(b->name, 1);
    }
    if (!pc::inScreen(b->left, b->top, b->right + 2, b->bottom + 1)) return;
    window(b->left, b->top, b->right + 2, b->bottom + 1);
    if (fast) return;
    textattr(palette[2]);
    gotoxy(2, 2);
    std::memset(line, 0xDF, count);
    line[count] = '\0';
    cputs(line);
    gotoxy(wherex() - 1, wherey() - 1);
    putch(0xDC);
}
