// The view base and its key loops; frames, dialog boxes and message boxes;
// list boxes with check and radio marks.
#include "ui/oostui.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "pc/console/conio.h"
#include "pc/console/screen.h"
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
        // What the view leaves in key is not looked at: the next pass reads a new one.
        view.handleKeyEvent(key);
    }
}

int16_t executeCKey(TSView& view, uint16_t ok, uint16_t cancel) {
    for (;;) {
        uint16_t key = biosGetKey();
        view.handleKeyEvent(key);
        // A consumed key is 0; skipping the tests keeps it from ending the loop even if ok or
        // cancel were passed as 0.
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
    if (!frameChars || !pc::inScreen(left, top, right + 1, bottom)) return;
    window(left, top, right + 1, bottom);
    textattr(palette[0]);

    static char line[80];
    // At most 77 line characters, which with two corners and the terminator fill the 80 bytes; a
    // width below 2 gives none.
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
    // Set even when the title could not be copied; draw tests title on its own.
    drawOK = 1;
}

void TSDialogBox::draw() {
    // A dialog off the screen would otherwise centre its title in whatever
    // window is current.
    if (!drawOK || !pc::inScreen(left, top, right, bottom)) return;
    if (fShowShadow) {
        // The shadow lies one row down and two columns right: a dialog in columns 10 to 40, rows 5
        // to 12, gets columns 12 to 42 of row 13 here, then columns 41 to 42 of rows 6 to 12.
        fillattr(uint8_t(left + 2), uint8_t(bottom + 1), uint8_t(right + 2), uint8_t(bottom + 1),
                 shadowAttr);
        fillattr(uint8_t(right + 1), uint8_t(top + 1), uint8_t(right + 2), uint8_t(bottom),
                 shadowAttr);
    }
    // The body leaves the top row to the title bar. It has to come before the frame, whose lines
    // it would otherwise paint over.
    if (pc::inScreen(left, top + 1, right, bottom)) win(left, top + 1, right, bottom, palette[0]);
    frame.palette[0] = palette[2];
    frame.draw();
    if (palette[1] != palette[0] && pc::inScreen(left, top, right, top))
        win(left, top, right, top, palette[1]);
    // The title is centred on row 1 of the window set last, so it must be written before the
    // interior becomes the window below.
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

// Adding left to a relative column of 1 gives left + 1, the interior's first column: with left 10,
// a view in columns 3 to 12 moves to 13 to 22. Its width and height stay right because opposite
// edges shift alike. A second call would shift the view again.
void TSDialogBox::makeLocal(TSView& v) const noexcept {
    v.left = int16_t(v.left + left);
    v.right = int16_t(v.right + left);
    v.top = int16_t(v.top + top);
    v.bottom = int16_t(v.bottom + top);
}

namespace {

// A message or confirmation box: the dialog opened with its text, the
// buttons in a list `width` wide centred on its last three rows, run until
// Enter or Esc. The list's result (1 Enter, 0 Esc); the button that had the
// focus then in `focused`.
int16_t runButtonBox(int x1, int y1, int x2, int y2, const char* title, const char* text,
                     uint8_t backattr, uint8_t titleattr, uint8_t frameattr,
                     uint8_t buttonshadow, uint8_t buttonselected, uint8_t buttondefault,
                     int width, std::initializer_list<TSButtonData*> buttonData,
                     TSButtonData*& focused) {
    TSDialogBox box(x1, y1, x2, y2, title, -1, 1);
    // Colours first, because open draws at once.
    setPalette(box.palette, backattr, titleattr, frameattr);
    box.open(0);
    gotoxy(1, 2);
    if (text) cputs(text);
    // With x1 20, x2 60 and width 11 the list starts at 20 + (40 - 11) / 2 = 34 and ends at column
    // 45.
    const int l = x1 + (x2 - x1 - width) / 2;
    TSButtonList buttons(l, y2 - 2, l + width, y2);
    setPalette(buttons.palette, buttonshadow, buttonselected, buttondefault);
    for (TSButtonData* b : buttonData) buttons.add(b);
    buttons.draw();
    const int16_t result = executeKey(buttons, kbEnter, kbEsc);
    focused = buttons.getFocused();
    box.close(0);
    return result;
}

}  // namespace

int16_t drawmessageboxOK(int x1, int y1, int x2, int y2, const char* title, const char* text,
                         uint8_t backattr, uint8_t titleattr, uint8_t frameattr,
                         uint8_t buttonshadow, uint8_t buttonselected, uint8_t buttondefault) {
    TSButtonData ok = {1, 1, 10, 1, "OK", nullptr, nullptr, 0, 0};
    TSButtonData* focused = nullptr;
    return runButtonBox(x1, y1, x2, y2, title, text, backattr, titleattr, frameattr, buttonshadow,
                        buttonselected, buttondefault, 11, {&ok}, focused);
}

int16_t drawconfirmationbox(int x1, int y1, int x2, int y2, const char* title, const char* text,
                            uint8_t backattr, uint8_t titleattr, uint8_t frameattr,
                            uint8_t buttonshadow, uint8_t buttonselected, uint8_t buttondefault) {
    TSButtonData yes = {1, 1, 9, 1, "Yes", nullptr, nullptr, 0, 0};
    TSButtonData no = {11, 1, 19, 1, "No", nullptr, nullptr, 0, 0};
    TSButtonData* focused = nullptr;
    const int16_t result =
        runButtonBox(x1, y1, x2, y2, title, text, backattr, titleattr, frameattr, buttonshadow,
                     buttonselected, buttondefault, 20, {&yes, &no}, focused);
    // Compared by address with the record handed in above, so Enter on "No" and Esc both give 0.
    return result == 1 && focused == &yes ? 1 : 0;
}

int16_t drawmessageboxOK(int x1, int y1, int x2, int y2, const char* title, const char* text,
                         const MessageColours& c) {
    // The button colours go in the order face, focused, shadow, although the parameters that take
    // them are named buttonshadow, buttonselected and buttondefault.
    return drawmessageboxOK(x1, y1, x2, y2, title, text, c.box.body, c.box.titleBar, c.box.frame,
                            c.buttons.face, c.buttons.focused, c.buttons.shadow);
}

int16_t drawconfirmationbox(int x1, int y1, int x2, int y2, const char* title, const char* text,
                            const MessageColours& c) {
    return drawconfirmationbox(x1, y1, x2, y2, title, text, c.box.body, c.box.titleBar, c.box.frame,
                               c.buttons.face, c.buttons.focused, c.buttons.shadow);
}

void openDialog(TSDialogBox& box, const BoxColours& colours, int cursortype) {
    setPalette(box.palette, colours);
    box.open(cursortype);
}

// --- List boxes --------------------------------------------------------------

TSListBox::TSListBox(int aLeft, int aTop, int aRight, int aBottom, int aRange) noexcept
    : TSView(aLeft, aTop, aRight, aBottom), range(aRange) {}

const char* TSListBox::getString(int) { return nullptr; }

// Leaves curItem and delta alone, so after a change of range drawFromTop or drawAt has to put them
// back inside the list.
void TSListBox::setrange(int aRange) { range = aRange; }

void TSListBox::drawFromTop() {
    curItem = 1;
    delta = 1;
    lastDelta = 0;
    draw();
}

void TSListBox::drawAt(int item) {
    if (item < 1 || item > range) item = 1;
    curItem = item;
    // With a height of 10, item 4 goes on row 4, while item 25 goes on row 10 with items 16 to 24
    // above it.
    delta = int16_t(std::max(1, std::min<int>(item, height)));
    lastDelta = 0;
    draw();
}

// Moves are worked out on local copies and stored together at the end. lastDelta starts at -1 and
// keeps that value when the key moved nothing or is not a list key, so a later plain draw paints
// nothing unless fAlwaysRefreshAll is set; drawFromTop and drawAt reset it to 0. Up and Down
// record the old row for draw, while the page keys ask for a full redraw.
void TSListBox::handleKeyEvent(uint16_t& key) {
    const int n = range, h = height;
    int c = curItem, d = delta;
    lastDelta = -1;
    switch (key) {
    case kbUp:
        if (c > 1) {
            lastDelta = int16_t(d);
            // On the first row only the item changes; draw then finds lastDelta equal to delta and
            // shifts the window instead of recolouring.
            if (d > 1) --d;
            --c;
        }
        break;
    case kbDown:
        if (c < n) {
            lastDelta = int16_t(d);
            if (d < h) ++d;
            ++c;
        }
        break;
    case kbPgUp:
        if (c > 1) {
            const int next = c - (h - 1);
            // The row is kept while the page still fits above. With height 10, item 25 on row 10
            // goes to item 16, still on row 10; from there next is 7, and 7 - 10 is not positive,
            // so the move ends at item 1 on row 1.
            if (next - d > 0) {
                c = next;
            } else {
                c = 1;
                d = 1;
            }
            lastDelta = 0;
        }
        break;
    case kbPgDn:
        if (c < n) {
            const int next = c + (h - 1);
            // next + (h - d) is the item that would stand on the last row. With height 10 and 30
            // items, item 5 on row 5 goes to 14 and the window ends at 19; from item 25 on row 5
            // it would end at 39, so item 30 becomes current on row 10.
            if (next + (h - d) <= n) {
                c = next;
            } else {
                c = n;
                // A list shorter than the window ends on row n, not on the window's last row.
                d = std::min(h, n);
            }
            lastDelta = 0;
        }
        break;
    case kbCtrlPgUp:
        if (c > 1) {
            c = 1;
            d = 1;
            lastDelta = 0;
        }
        break;
    case kbCtrlPgDn:
        if (c < n) {
            c = n;
            d = std::min(h, n);
            lastDelta = 0;
        }
        break;
    default:
        return;
    }
    curItem = c;
    delta = int16_t(d);
    if (lastDelta != -1) draw();
    key = 0;
}

void TSListBox::writeItem(int i) {
    // Items outside the list are never asked for: a derived list need not
    // answer for item range + 1 (a one-row window moving down would ask).
    if (i >= 1 && i <= range) cputsMax(getString(i), width - 1);
}

void TSListBox::draw() {
    // A list off the screen would otherwise write into whatever window is current.
    if (!pc::inScreen(left, top, right, bottom)) return;
    const int h = height, c = curItem, d = delta;
    if (lastDelta == 0 || fAlwaysRefreshAll) {
        win(left, top, right, bottom, palette[0]);
        for (int r = 1; r <= h; ++r) {
            textattr(r == d ? palette[1] : palette[0]);
            gotoxy(1, r);
            // Row d shows item c, so row r shows c - d + r: item 25 on row 10 puts item 16 on row
            // 1.
            writeItem(c - d + r);
        }
    } else if (lastDelta == -1) {
        // Nothing changed; recolouring "row -1" would paint above the list.
    } else if (lastDelta != d) {
        window(left, top, right, bottom);
        // The move stayed inside the window, so both texts are already on the screen and only the
        // colours of the old and new rows change. The strip ends at right - 1 because writeItem
        // writes at most width - 1 characters.
        fillattr(uint8_t(left), uint8_t(top + lastDelta - 1), uint8_t(right - 1),
                 uint8_t(top + lastDelta - 1), palette[0]);
        fillattr(uint8_t(left), uint8_t(top + d - 1), uint8_t(right - 1), uint8_t(top + d - 1),
                 palette[1]);
    } else if (d == 1) {
        window(left, top, right, bottom);
        textattr(palette[0]);
        // The item that was current is first rewritten in the ordinary colour on row 1, where
        // window left the cursor; insline then pushes it down and frees the row for the new item.
        // A one-row window takes this branch for Down as well: whatever is written here is pushed
        // out, and item c still ends up on the row.
        writeItem(c + 1);
        gotoxy(1, 1);
        insline();
        textattr(palette[1]);
        writeItem(c);
    } else if (d == h) {
        window(left, top, right, bottom);
        gotoxy(1, h);
        textattr(palette[0]);
        writeItem(c - 1);
        // The cursor is on the window's last row, so the line feed scrolls the contents up by one
        // and leaves the bottom row for the new item.
        cputs("\r\n");
        textattr(palette[1]);
        writeItem(c);
    }
}

TSCheckListBox::TSCheckListBox(int aLeft, int aTop, int aRight, int aBottom, int aRange) noexcept
    : TSListBox(aLeft, aTop, aRight, aBottom, aRange) {
    // Makes draw repaint every row whatever lastDelta says. The constructor allocates no marks:
    // until setrange is called, getcheck and setcheck answer -1 even for items inside the range.
    fAlwaysRefreshAll = 1;
}

void TSCheckListBox::setrange(int aRange) {
    range = aRange;
    // The old marks are freed before the new block is asked for, so the two are not held at the
    // same time. A range of 0 or less ends here without storage.
    checks.reset();
    if (range <= 0) return;
    checks.reset(static_cast<int16_t*>(viewAlloc(sizeof(int16_t) * std::size_t(range))));
    if (!checks) {
        // The list is made empty before the hook runs, so range promises no marks that do not
        // exist.
        range = 0;
        sviewhalt();
        return;
    }
    std::fill_n(checks.get(), range, int16_t(0));
}

int16_t TSCheckListBox::getcheck(int item) {
    if (!checks || item < 1 || item > range) return -1;
    return checks.get()[item - 1];
}

int16_t TSCheckListBox::setcheck(int item, int16_t check) {
    if (!checks || item < 1 || item > range) return -1;
    return checks.get()[item - 1] = check;
}

int16_t TSCheckListBox::getcheckcount() {
    // Without storage getcheck answers -1, which must not count as checked.
    if (!checks) return 0;
    int16_t count = 0;
    for (int i = 1; i <= range; ++i)
        if (getcheck(i) != 0) ++count;
    return count;
}

bool TSCheckListBox::isChecked(int item) {
    return checks && item >= 1 && item <= range && checks.get()[item - 1] != 0;
}

const char* TSCheckListBox::getCheckString(int item) {
    static char text[5];
    std::memcpy(text, isChecked(item) ? "[x] " : "[ ] ", sizeof text);
    return text;
}

void TSCheckListBox::handleKeyEvent(uint16_t& key) {
    if (key != kbSpace) {
        TSListBox::handleKeyEvent(key);
        return;
    }
    // Both calls are virtual, so a radio list applies its own rule: Space on its checked item asks
    // for 0, is refused and leaves the mark set. Without marks getcheck gives -1, the else branch
    // runs and setcheck refuses that too.
    if (getcheck(curItem) == 0) setcheck(curItem, 1);
    else setcheck(curItem, 0);
    lastDelta = 0;
    draw();
}

int16_t TSRadioListBox::setcheck(int item, int16_t check) {
    if (!checks || item < 1 || item > range) return -1;
    if (check == 0 && getcheck(item) != 0) return -1;
    // Clearing an item that is not checked also gets here and clears the whole list: with item 2
    // checked, setcheck(5, 0) leaves nothing checked and returns 0.
    std::fill_n(checks.get(), range, int16_t(0));
    return checks.get()[item - 1] = check;
}

const char* TSRadioListBox::getCheckString(int item) {
    static char text[5];
    std::memcpy(text, isChecked(item) ? "(*) " : "( ) ", sizeof text);
    return text;
}

int16_t TSRadioListBox::getCheckedItem() {
    if (!checks) return -1;
    for (int i = 1; i <= range; ++i)
        if (getcheck(i) != 0) return int16_t(i);
    return -1;
}
