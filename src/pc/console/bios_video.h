// BIOS video (interrupt 10h) and keyboard (interrupt 16h) services on the text page.
#pragma once

#include "pc/console/display.h"
#include "pc/registers.h"

namespace pc {

// 01h cursor shape (CH bit 5: hidden; CH 0 and CL 7: block; else underline),
// 02h cursor to DH row, DL column from 0 (page 0), 03h cursor position into
// DH, DL, 08h cell under the cursor into AL (character) and AH (attribute),
// 09h AL written CX times with attribute BL from the cursor on, the cursor
// staying, 10h/03h the blink switch in BL. Other functions do nothing.
void int10(Registers& r);

// 00h waits for a key into AX (kKeyTerminalLost, FFFFh, with the carry set
// when no key can ever come: the terminal is gone); 01h sets the zero flag
// when none waits.
void int16(Registers& r);

}  // namespace pc
