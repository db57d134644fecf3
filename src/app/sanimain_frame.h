// The application frame of the sanitizer's screens (title line, status line,
// grey background, the optional exit button), the intro screen, the plain
// screen of the orderly end, and the fatal stop.
#pragma once

#include <cstdint>

class TSDialogBox;

// The product's display name, set by main before the first screen (defined
// with the report writer, which prints it too).
extern char SanitizerName[100];
// Set to 1 by any screen on which the operator chose to leave (Alt+X).
extern int16_t fCancelPressed;
// "Out of memory", the fatal stop's message.
extern const char* errstr_nomem;
// The intro screen's colours: white on green and black on green.
extern uint8_t cAboutWhiteText, cAboutBlackText;

// Sets the 80 x 25 colour mode with blinking off and the cursor hidden and
// draws the frame: the background in cBackground, SanitizerName centred on
// row 1 in cAppTitle, the version and the help hint on row 2 in cAppInfo.
// With fShowExit not 0 the "Alt+X to exit" button stands at columns 3-21 of
// row 24; the key itself is each screen's to handle.
void drawScreen(int16_t fShowExit);

// Opens a dialog of the frame's screens, the cursor hidden: its body in
// `body`, the title bar in F1h.
void openWizardBox(TSDialogBox& box, uint8_t body);

// A button bar of the frame over columns 1-80, rows top to bottom, with one
// button (left, btop, right, btop relative to the bar) in the frame's colours.
void drawWizardBar(int top, int bottom, int16_t left, int16_t btop, int16_t right,
                   const char* label);

// The orderly end's screen: normal cursor, the whole page light grey on
// black, the text mode found at start.
void restoreBlackScreen();

// The greeting after start. Returns on Tab, or on Alt+X with fCancelPressed
// set to 1; F1 shows the manual and comes back to the same screen; other keys
// are ignored. Leaves its box on the screen.
void introScreen();

// Ends the program at once with errorcode: the page cleared in light grey
// on black with the cursor shown, the terminal given back as it was found,
// then custommsg and a line end on standard output. Settings are not saved.
[[noreturn]] void shutdown(const char* custommsg, int16_t errorcode);

// The toolkit's out-of-memory hook: shutdown(errstr_nomem, 3).
[[noreturn]] void new_sviewhalt();
