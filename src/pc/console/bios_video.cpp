/*
 * Carries out BIOS video and keyboard calls by turning register values into operations on the
 * shared text page and the current display. BIOS positions count from 0 and page positions from 1,
 * so int10 adds or subtracts one at each crossing.
 */
#include "pc/console/bios_video.h"

#include "pc/console/display.h"
#include "pc/console/textpage.h"

namespace pc {

namespace {

void writeCells(uint8_t ch, uint8_t attr, int count) {
    TextPage& p = page();
    int x = p.cursorX(), y = p.cursorY();
    // A run wraps to the next row and ends at the bottom of the page without scrolling: from
    // column 79 of row 25, a count of 5 writes two cells.
    for (int i = 0; i < count && y <= kRows; ++i) {
        p.at(x, y) = Cell{ch, attr};
        if (++x > kColumns) {
            x = 1;
            ++y;
        }
    }
    p.touch();
}

}  // namespace

void int10(Registers& r) {
    TextPage& p = page();
    switch (r.ah()) {
    case 0x01:
        if (r.ch() & 0x20) p.setCursorShape(CursorShape::hidden);
        else if (r.ch() == 0) p.setCursorShape(CursorShape::solid);
        else p.setCursorShape(CursorShape::underline);
        break;
    case 0x02:
        // Row 24 and column 79 are the last accepted; anything beyond leaves the cursor alone.
        if (r.dh() < kRows && r.dl() < kColumns) p.setCursor(r.dl() + 1, r.dh() + 1);
        break;
    case 0x03:
        r.setDh(uint8_t(p.cursorY() - 1));
        r.setDl(uint8_t(p.cursorX() - 1));
        break;
    case 0x08: {
        const Cell& c = p.at(p.cursorX(), p.cursorY());
        r.setAl(c.ch);
        r.setAh(c.attr);
        break;
    }
    case 0x09:
        writeCells(r.al(), r.bl(), r.cx);
        break;
    case 0x10:
        if (r.al() == 0x03) p.setBlink(r.bl() != 0);
        break;
    default:
        return;
    }
    display().update();
}

void int16(Registers& r) {
    switch (r.ah()) {
    case 0x00:
        r.ax = display().readKey();
        r.carry = r.ax == kKeyTerminalLost;
        break;
    case 0x01:
        r.zero = !display().keyWaiting();
        break;
    default:
        break;
    }
}

}  // namespace pc
