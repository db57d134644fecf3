// What the manual viewer and the report viewer share: a text file held as a
// block of 80-byte line slots, and the screen shown instead of a viewer
// whose block could not be had.
#pragma once

#include <cstddef>
#include <cstdint>

// The block: 65,472 bytes. Slot n (from 1) starts at byte (n - 1) * 80;
// bytes 0-78 hold the line padded with blanks, byte 79 its terminator, so
// that every line is 79 characters long and a current-line colour covers
// the row.
constexpr std::size_t kTextBlockBytes = 0xFFC0;
constexpr int kTextSlotBytes = 80;
constexpr int kTextSlots = 818;

// Fills the whole block with blanks and stores the lines of the text file
// `filename` (opened with DOS names, CR LF or LF line ends) in slots 1, 2,
// ..., at most kTextSlots of them. A line is read 254 characters at a time:
// its line end is dropped, a read without one (the rest of a longer line
// follows as a line of its own, or the file's last line) keeps all its
// characters; each is cut to 79. Returns the number of lines stored, or -1,
// with the block untouched, when the file cannot be opened.
int16_t loadTextSlots(const char* filename, char* block) noexcept;

// The text of slot `item` (from 1 to kTextSlots) of the block, or nullptr
// without a block or for an item outside the slots.
const char* textSlot(const char* block, int item) noexcept;

// Paints the whole screen white on blue (1Fh) and centres firstLine on row
// 12, "Please free some memory and retry." on row 13 and "Press any key to
// close this error screen..." on row 15, then waits for a key.
void showNoMemoryScreen(const char* firstLine);
