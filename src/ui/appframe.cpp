/*
 * Paints the fixed surroundings of a screen straight through the console and uses a short-lived
 * button list for the bar, so nothing drawn here stays behind to receive keys.
 */
#include "ui/appframe.h"

#include "pc/console/conio.h"
#include "ui/buttons.h"
#include "ui/fancytd.h"
#include "ui/oostui.h"
#include "ui/palette.h"
#include "ui/vtools.h"

char SanitizerName[100] = "";

void drawWizardBar(int top, int bottom, int16_t left, int16_t btop, int16_t right, const char* label) {
    TSButtonList bar(1, top, 80, bottom);
    setPalette(bar.palette, palette::kFrameBar);
    TSButtonData button = {left, btop, right, btop, label, nullptr, nullptr, 0, 0};
    bar.add(&button);
    bar.draw();
}

void drawScreen(int16_t fShowExit) {
    textmode(C80);
    directvideo = 0;
    biosSetBlink(0);
    _setcursortype(_NOCURSOR);
    win(1, 1, 80, 25, cBackground);
    win(1, 1, 80, 1, cAppTitle);
    ccputs(SanitizerName, 1);
    win(1, 2, 80, 2, cAppInfo);
    cputs(" Version 1.0 ");
    // Coordinates count from the window set last, so row 1 here is screen row 2.
    gotoxy(70, 1);
    cputs("\xB3 F1 Help");
    if (fShowExit) {
        drawWizardBar(22, 25, 2, 2, 20, "Alt+X to exit");
    }
}
