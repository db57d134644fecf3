// The sector viewer: one sector of a drive as a hex dump, stepped through or
// jumped to by number. It only reads: nothing it does writes to a drive.
#pragma once

#include <cstdint>

// Shows the sector at cylinder, head and sector (from 1) of drive drv
// (floppies from 0, hard drives from 80h), makes drv the current drive
// (HD_prepare_drive) and reads into the first 512 bytes of HD_verify_data.
// Alt+N and Alt+P step to the next and previous sector, wrapping at the
// drive's ends; Alt+G jumps by number; Esc returns, with the screen, the
// console window, the attribute and the cursor position put back as they
// were (the cursor stays hidden). A drive without a geometry (no sectors
// per track, sides or cylinders) is not opened: a message box says so, and
// after Enter or Esc the screen is put back.
void screenSectorViewer(int16_t drv, uint64_t sector, uint64_t cylinder, uint64_t head);

// Asks for a sector number of the current drive, up to 20 digits. On Enter
// with the field's cursor past its start, newsector becomes the number, or
// 0 when the number is above maxsector (or beyond 64 bits), and the result
// is 1; otherwise it keeps its value and the result is 0.
int16_t gotoSector(uint64_t maxsector, uint64_t& newsector);
