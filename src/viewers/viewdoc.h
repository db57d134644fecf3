// The manual viewer: sanit.txt, loaded once at start line by line
// (ui/textslots.h), shown full-screen whenever the operator presses F1,
// reopening where it was last closed.
#pragma once

#include <cstdint>

#include "ui/oostui.h"
#include "ui/textslots.h"

// The manual's lines, made and released by the program's start and end;
// nullptr when there was no memory for them.
extern TextLines* docviewer;
// The rows loaded (0 when none); the current line and its window row when
// the viewer was last closed (both 1 at start).
extern int32_t doclines, lastdocline;
extern int16_t lastdocdelta;

// A list over the lines of docviewer.
class TSDocViewer : public TSListBox {
public:
    using TSListBox::TSListBox;
    // The text of line `item`; nullptr without lines.
    const char* getString(int item) override;
};

// Columns 1-80, rows 2-24.
extern TSDocViewer TheDocViewer;

// Loads the manual `filename` into docviewer and sets doclines: every line,
// up to TextLines::kMostLines. Without docviewer, or when the file cannot be
// opened, nothing changes and nothing is reported.
void loadDoc(const char* filename);

// Shows the manual until Esc, at the line and row where it was last closed
// (without docviewer: an error screen until any key), then puts the screen
// back as it was.
void screenOpenDoc();
