// The manual viewer: sanit.txt, loaded once at start into a block of line
// slots (ui/textslots.h), shown full-screen whenever the operator presses F1,
// reopening where it was last closed.
#pragma once

#include <cstdint>

#include "ui/oostui.h"

// The manual's block of kTextBlockBytes, allocated and released by the
// program's start and end; nullptr when it could not be had.
extern char* docviewer;
// The lines loaded (0 when none); the current line and its window row when
// the viewer was last closed (both 1 at start).
extern int16_t doclines, lastdocline, lastdocdelta;

// A list over the slots of docviewer.
class TSDocViewer : public TSListBox {
public:
    using TSListBox::TSListBox;
    // The text of slot `item`; nullptr without a block.
    const char* getString(int item) override;
};

// Columns 1-80, rows 2-24.
extern TSDocViewer TheDocViewer;

// Loads the manual `filename` into docviewer and sets doclines. Without a
// block, or when the file cannot be opened, nothing changes and nothing is
// reported.
void loadDoc(const char* filename);

// Shows the manual until Esc, at the line and row where it was last closed
// (without a block: an error screen until any key), then puts the screen
// back as it was.
void screenOpenDoc();
