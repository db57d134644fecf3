// The report viewer: the report file read afresh line by line
// (ui/textslots.h) each time it opens, every line of it up to
// TextLines::kMostLines, shown full-screen from its first line, and printed
// on LPT1 through the command interpreter.
#pragma once

#include "ui/oostui.h"

// A list over the slots of the open report.
class TSLogViewer : public TSListBox {
public:
    using TSListBox::TSListBox;
    // The text of line `item` from `column` on, marked where it goes on
    // past either edge; nullptr while no report is open.
    const char* getString(int item) override;

    int column = 0;  // the first column shown, from 0 (Left and Right move it)
};

// Columns 1-80, rows 2-24.
extern TSLogViewer TheLogViewer;

// Shows the report `filename` until Esc (Alt+P prints it; Left and Right
// scroll it sideways, 10 columns at a time, as far as its longest line
// needs), then puts the screen back as it was. A report that cannot be opened shows nothing and
// leaves the screen untouched; without memory for the block an error screen
// waits for a key instead.
void screenOpenLogFile(const char* filename);

// On the boot stick (pc::onBootStick), which has no printer, appends the
// report to PRINT/n.txt of the stick's QUELLOR folder (n the report's
// number; the folder made when missing) and says so, or what failed, on a
// blank screen, then waits for a key. Elsewhere:
// prints the report with the command "copy FILE lpt1" on a blank screen,
// the file name in double quotes so that blanks in it stay part of it. The
// command's messages are written on that screen (the page; nothing reaches
// the terminal behind it), then "Press any key to continue . . ." waits for
// a key. Afterwards the cursor is hidden and the screen is as it was.
void printLog(const char* logfilename);
