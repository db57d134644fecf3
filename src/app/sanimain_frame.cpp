#include "app/sanimain_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/console/conio.h"
#include "pc/console/terminal.h"
#include "ui/buttons.h"
#include "ui/fancytd.h"
#include "ui/oostui.h"
#include "ui/palette.h"
#include "ui/vtools.h"
#include "viewers/viewdoc.h"

int16_t fCancelPressed = 0;
int16_t fBackPressed = 0;
const char* errstr_nomem = "Out of memory";
uint8_t cAboutWhiteText = 0x2F;
uint8_t cAboutBlackText = 0x20;

namespace {

// Clears the whole page in light grey on black with the normal cursor.
void blackScreen() {
    _setcursortype(_NORMALCURSOR);
    win(1, 1, 80, 25, palette::kPlain);
}

}  // namespace

void introScreen(const std::string& note) {
    TSDialogBox box(3, 5, 76, 21, "", -1, 1);
    openDialog(box, BoxColours{cAboutWhiteText, 0xF1});

    win(3, 5, 76, 5, palette::kStatusLine);
    char line[128];
    std::snprintf(line, sizeof line, " %s Version 1.0", SanitizerName);
    cputsMax(line, 73);  // the window's last column would scroll the row away

    win(4, 7, 75, 13, cAboutWhiteText);
    gotoxy(1, 4);
    cputs("SECURITY LEVEL: Provides protection against ALL recovery methods.\r\n"
          "Defeats even the most sophisticated data recovery equipments.\r\n"
          "Sanitize methods match and exceed U.S. Dep. of Defense standards.");
    win(3, 13, 76, 14, cAboutBlackText);
    std::memset(line, 0xC4, 74);
    line[74] = '\0';
    cputs(line);
    if (!note.empty()) {
        win(4, 16, 75, 17, cAboutWhiteText);
        cputs(note.c_str());
    }

    drawWizardBar(22, 25, 40, 2, 77, "Press Tab to continue >>");

    for (;;) {
        const uint16_t key = biosGetKey();
        if (key == kbTab) break;
        if (key == kbAltX) {
            fCancelPressed = 1;
            break;
        }
        if (key == kbF1) screenOpenDoc();
    }
    box.close(_NOCURSOR);
}

void restoreBlackScreen() {
    blackScreen();
    textmode(LASTMODE);
}

void shutdown(const char* custommsg, int16_t errorcode) {
    blackScreen();
    // The terminal goes back to its plain state first, so that the message
    // stays readable on it after the program has gone.
    pc::stopTerminal();
    std::printf("%s\n", custommsg ? custommsg : "");
    std::fflush(stdout);
    std::exit(errorcode);
}

void new_sviewhalt() { shutdown(errstr_nomem, 3); }
