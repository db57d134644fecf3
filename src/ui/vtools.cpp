#include "ui/vtools.h"

#include <cstdlib>

#include "pc/console/bios_video.h"
#include "pc/console/screen.h"

void fillattr(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr) {
    // A shadow at the screen's edge would otherwise land on the cell under a
    // cursor that the BIOS refused to move.
    const int lastRow = bottom < pc::kRows ? bottom : pc::kRows;
    const int lastColumn = right < pc::kColumns ? right : pc::kColumns;
    for (int y = top < 1 ? 1 : top; y <= lastRow; ++y)
        for (int x = left < 1 ? 1 : left; x <= lastColumn; ++x) {
            pc::Registers r;
            r.setAh(0x02);
            r.setBh(0);
            r.setDh(uint8_t(y - 1));
            r.setDl(uint8_t(x - 1));
            pc::int10(r);
            r.setAh(0x08);
            r.setBh(0);
            pc::int10(r);
            const uint8_t character = r.al();
            r.setAh(0x09);
            r.setAl(character);
            r.setBh(0);
            r.setBl(attr);
            r.cx = 1;
            pc::int10(r);
        }
}

namespace {
void (*terminalLost)() = nullptr;
}

void setTerminalLostHandler(void (*handler)()) { terminalLost = handler; }

uint16_t biosGetKey() {
    pc::Registers r;
    r.setAh(0x00);
    pc::int16(r);
    if (r.carry) {  // no key can ever come: waiting again would spin for ever
        if (terminalLost) terminalLost();
        std::exit(1);
    }
    return r.ax;
}

void biosSetBlink(uint8_t blink) {
    pc::Registers r;
    r.ax = 0x1003;
    r.setBl(blink);
    pc::int10(r);
}
