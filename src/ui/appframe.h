// The frame behind the sanitizer's screens, drawn below every screen that
// shows one (the wizard, the run, the sector viewer): the title line, the
// information line, the background, the button bars.
#pragma once

#include <cstdint>

// The product's display name, set by main before the first screen (the
// frame's title line and the report print it).
extern char SanitizerName[100];

// Sets the 80 x 25 colour mode with blinking off and the cursor hidden and
// draws the frame: the background in cBackground, SanitizerName centred on
// row 1 in cAppTitle, the version and the help hint on row 2 in cAppInfo.
// With fShowExit not 0 the "Alt+X to exit" button stands at columns 3-21 of
// row 24; the key itself is each screen's to handle.
void drawScreen(int16_t fShowExit);

// A button bar of the frame over columns 1-80, rows top to bottom, with one
// button (left, btop, right, btop relative to the bar) in palette::kFrameBar.
void drawWizardBar(int top, int bottom, int16_t left, int16_t btop, int16_t right,
                   const char* label);
