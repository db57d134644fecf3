// The operator's decisions while a drive is being sanitized: the error
// dialog of a failed sector, the pause screen and the abort confirmation.
// This file defines these three functions and nothing else that another
// file could need: the engine's tests link stand-ins in their place.
#include <cstdio>
#include <string>

#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "ui/buttons.h"
#include "ui/fancytd.h"
#include "ui/oostui.h"
#include "ui/tools.h"
#include "ui/vtools.h"
#include "viewers/secview.h"
#include "viewers/viewdoc.h"

int16_t handleIOerror(int16_t fErrorType, int16_t errcode, const char* errmsg, int16_t drv,
                      const char* drivename, uint64_t cursector, uint64_t maxsectors,
                      uint32_t sector, uint64_t cylinder, uint32_t head) {
    if (HD_remoteOperator)
        return HD_remoteOperator->decide(fErrorType, errcode, errmsg, cursector, maxsectors, sector,
                                         cylinder, head);
    if (HD_fNoUserIntervention) return HD_unattended_decision(errcode);
    const bool notSanitized = fErrorType == kNotSanitized;
    char title[160];
    std::snprintf(title, sizeof title, notSanitized ? "Sector Not Sanitized on %s" : "Disk Error on %s",
                  drivename ? drivename : "");
    const char* firstLine =
        fErrorType == kReadError ? "An error occured while verifying and reading\r\n"
        : notSanitized           ? "The following sector has not been sanitized beyond recovery:\r\n"
                                 : "An error occured while sanitizing\r\n";

    for (;;) {
        win(1, 21, 80, 25, cBackground);
        TSDialogBox dlg(8, 7, 72, 21, title, -1, 1);
        setPalette(dlg.palette, palette::kError.box);
        dlg.open(_NOCURSOR);
        gotoxy(2, 2);
        cputs(firstLine);
        gotoxy(2, 3);
        // Row 4 is free for the rest of a long address; the box is 62 columns from here.
        char line[128];
        HD_format_sector_line(line, sizeof line, {cursector, cylinder, head, sector}, maxsectors - 1, 62,
                              " ");
        cputs(line);
        gotoxy(2, 5);
        if (notSanitized) {
            cputs("The sector may still contain the original data.");
        } else {
            // Row 6 is free for the rest of a long message, from its last
            // word that fits.
            std::string message = std::string("Error message: ") + (errmsg ? errmsg : "");
            if (message.size() > 62) {
                const size_t cut = message.rfind(' ', 62);
                const size_t at = cut == std::string::npos || cut == 0 ? 62 : cut;
                cputs(message.substr(0, at).c_str());
                gotoxy(2, 6);
                message = message.substr(at + (message[at] == ' ' ? 1 : 0), 62);
            }
            cputs(message.c_str());
        }
        gotoxy(2, 7);
        cprintf("Select View Sector to view the data contained in this sector.\r\n"
                " Select Retry %s.\r\n"
                " Select Ignore to ignore the error and continue sanitizing.\r\n"
                " Select Abort to abort sanitizing the current drive.",
                notSanitized ? "to try to sanitize the sector again" : "to retry the operation");

        // Added right to left, so that the focus starts on "View Sector".
        TSButtonData abortButton{46, 1, 59, 1, "Abort", nullptr, nullptr, 0, 0};
        TSButtonData ignoreButton{31, 1, 44, 1, "Ignore", nullptr, nullptr, 0, 0};
        TSButtonData retryButton{16, 1, 29, 1, "Retry", nullptr, nullptr, 0, 0};
        TSButtonData viewButton{1, 1, 14, 1, "View Sector", nullptr, nullptr, 0, 0};
        TSButtonList buttons(10, 19, 70, 21);
        setPalette(buttons.palette, palette::kError.buttons);
        for (TSButtonData* b : {&abortButton, &ignoreButton, &retryButton, &viewButton}) buttons.add(b);
        buttons.draw();
        const int16_t entered = executeKey(buttons, kbEnter, kbEsc);
        dlg.close(_NOCURSOR);

        if (!entered) return kIgnore;
        const TSButtonData* chosen = buttons.getFocused();
        if (chosen == &viewButton) {
            screenSectorViewer(drv, sector, cylinder, head);
            continue;  // the same dialog again
        }
        if (chosen == &retryButton) return kRetry;
        if (chosen == &ignoreButton) return kIgnore;
        return confirmSanitizingAbort() ? kAbort : kIgnore;
    }
}

// Returns 1 to go on and 0 to abort; drv serves only the sector viewer.
int16_t screenPauseSanitizing(int16_t drv, const char* drivename, uint64_t cursector,
                              uint64_t maxsectors, uint32_t sector, uint64_t cylinder,
                              uint32_t head) {
    if (HD_remoteOperator) return HD_remoteOperator->pause(cursector, maxsectors, sector, cylinder, head);
    win(1, 20, 80, 25, cBackground);
    win(3, 24, 80, 24, 0);
    char title[160];
    std::snprintf(title, sizeof title, "Sanitizing %s PAUSED", drivename ? drivename : "");
    TSDialogBox dlg(1, 18, 80, 23, title, -1, 0);
    setPalette(dlg.palette, palette::kListDialog);
    dlg.open(_NOCURSOR);
    // Both lines from column 3.
    gotoxy(2, 2);
    cputs("The next sector to be sanitized (or verified) is");
    gotoxy(2, 3);
    // 77 columns from here; row 22 is free for the rest of a longer address.
    char line[128];
    HD_format_sector_line(line, sizeof line, {cursector, cylinder, head, sector}, maxsectors - 1, 77, " ");
    cputs(line);
    // Coordinates count from the current window, so the dialog's text must be finished before this
    // one-row window is set; the key line then starts at its row 1.
    win(1, 23, 80, 23, palette::kStatusLine);
    gotoxy(3, 1);
    cputsKeyLine({"Tab", " Continue sanitizing      ", "Alt+V", " Sector Viewer     ", "Alt+X",
                  " Abort Sanitizing"},
                 palette::kKeyName, palette::kStatusLine);

    // A break leaves only the switch, so after the viewer or the help the loop waits for the next
    // key with the dialog still open.
    for (;;) {
        switch (biosGetKey()) {
        case kbTab:
            dlg.close(_NOCURSOR);
            return 1;
        case kbAltX:
            dlg.close(_NOCURSOR);
            return 0;
        case kbAltV:
            screenSectorViewer(drv, sector, cylinder, head);
            break;
        case kbF1:
            screenOpenDoc();
            break;
        default:
            break;  // Esc too: the pause ends only by Tab or Alt+X
        }
    }
}

// Nonzero means abort. A remote operator is asked before HD_fAllowInterrupt is looked at, so that
// flag restricts only the local screen.
int16_t confirmSanitizingAbort() {
    if (HD_remoteOperator) return HD_remoteOperator->confirmAbort();
    if (!HD_fAllowInterrupt) {
        drawmessageboxOK(19, 9, 61, 17, "Error", " You are not allowed to interrupt the\r\n sanitizing process.");
        // The same answer as a declined confirmation, so callers need no separate case for a
        // forbidden interrupt.
        return 0;
    }
    return drawconfirmationbox(
        12, 8, 68, 17, "Do you really want to abort?",
        " Not all the information stored on drive was destroyed\r\n beyond recovery. If you abort now, you may leave\r\n"
        " sensitive information on the drive.\r\n\r\n Are you sure you want to abort sanitizing the current\r\n drive? ");
}
