// The intro screen, the plain screen of the orderly end and the fatal stop of
// the sanitizer (the frame behind its screens is ui/appframe.h).
#pragma once

#include <cstdint>
#include <string>

#include "ui/appframe.h"
// Set to 1 by any screen on which the operator chose to leave (Alt+X).
extern int16_t fCancelPressed;
// Set to 1 by a wizard screen left with Shift+Tab, back to the one before;
// cleared by the main sequence before each screen.
extern int16_t fBackPressed;
// "Out of memory", the fatal stop's message.
extern const char* errstr_nomem;
// The intro screen's colours: white on green and black on green.
extern uint8_t cAboutWhiteText, cAboutBlackText;

// The orderly end's screen: normal cursor, the whole page light grey on
// black, the text mode found at start.
void restoreBlackScreen();

// The greeting after start. Returns on Tab, or on Alt+X with fCancelPressed
// set to 1; F1 shows the manual and comes back to the same screen; other keys
// are ignored. Leaves its box on the screen. A `note` (two lines at most) is
// shown below the rule: what the start found in LOGS.
void introScreen(const std::string& note = {});

// Ends the program at once with errorcode: the page cleared in light grey
// on black with the cursor shown, the terminal given back as it was found,
// then custommsg and a line end on standard output. Settings are not saved.
[[noreturn]] void shutdown(const char* custommsg, int16_t errorcode);

// The toolkit's out-of-memory hook: shutdown(errstr_nomem, 3).
[[noreturn]] void new_sviewhalt();
