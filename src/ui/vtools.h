// Screen and keyboard primitives on the BIOS services: recolouring a
// rectangle, reading a key, the blink switch.
#pragma once

#include <cstdint>

// Gives every cell of the rectangle (absolute positions, both corners
// included) the attribute attr and keeps its character, row by row, through
// the BIOS cursor of page 0; the cursor is left on the last cell. Cells
// outside the screen are left out.
void fillattr(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr);

// Waits for a keystroke and returns its key code (keyboard function 00h).
// When no key can ever come (the terminal is gone) it calls the handler of
// setTerminalLostHandler, which ends the program; without one, or should it
// return, the program ends with status 1.
uint16_t biosGetKey();
// The program's own end for a lost terminal; nullptr for none.
void setTerminalLostHandler(void (*handler)());

// Video function 10h/03h: 0 makes attribute bit 7 a bright background,
// 1 makes it blink.
void biosSetBlink(uint8_t blink);
