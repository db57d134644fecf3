// Divisions: what the wizard's screens share; the drive selection; the
// method selection; the options.
#include <algorithm>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "disk/int13ext.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/vtools.h"
#include "viewers/secview.h"
#include "viewers/viewdoc.h"

// ---- What the screens share ----

void listKeys(TSListBox& list, uint16_t goOn, bool f1ToList, void (*extra)(uint16_t& key)) {
    for (;;) {
        uint16_t key = biosGetKey();
        if (key == goOn) return;
        if (key == kbAltX) {
            fCancelPressed = 1;
            return;
        }
        if (key == kbF1) {
            screenOpenDoc();
            if (!f1ToList) continue;
        }
        if (extra) extra(key);
        if (key) list.handleKeyEvent(key);
    }
}

// ---- Drive selection ----

void screenSelectDrives() {
    setPalette(drivesBox.palette, 0x9F, 0x0F);
    drivesBox.setrange(HD_floppy_no + std::min<int>(HD_hard_no, HD_MAX_HARD_DRIVES));
    // The box: the title, the list, the current drive's details, the count
    // line at its bottom.
    TSDialogBox box(3, kDriveListTop - 1, 76, kDriveCountRow,
                    "Available physical drives connected to your computer", -1, 1);
    openWizardBox(box, 0x9F);
    win(46, kDriveCountRow, 76, kDriveCountRow, 0xF0);
    cputs("   \xB3 ");
    textattr(0xF4);
    cputs("Alt+V");
    textattr(0xF0);
    cputs(" View data on drive");

    TSDialogBox help(3, kDriveHelpTop, 76, kDriveHelpTop + 6, "Help Screen", -1, 1);
    openWizardBox(help, 0xB0);
    gotoxy(2, 1);
    cputs("Please select the drives you would like to sanitize. To select (or\r\n"
          " un-select) a drive, simply use the arrow key to highlight the drive\r\n"
          " and hit the spacebar. After you select the drives to be sanitized,\r\n"
          " the next step is to select the sanitize method.");
    gotoxy(2, 5);
    cputs("NOTE: To view the data that exists within sectors on a drive, select\r\n"
          " the drive and press Alt+V to open the Sector Viewer.");
    drawWizardBar(22, 25, 40, 2, 77, "Press Tab to continue >>");
    drawDrivesOrigin();

    drivesBox.fShowCount = 1;
    drivesBox.move(4, kDriveListTop, 76, kDriveListBottom);
    drivesBox.drawFromTop();
    uint16_t none = 0;
    drivesBox.handleKeyEvent(none);  // the count line and the first drive's details

    listKeys(drivesBox, kbTab, false, [](uint16_t& key) {
        if (key != kbAltV) return;
        key = 0;
        if (drivesBox.range >= 1) screenSectorViewer(driveOfItem(drivesBox.curItem), 1, 0, 0);
    });
    box.close(_NOCURSOR);
    help.close(_NOCURSOR);
}

// ---- Method selection ----

void screenSelectMethods() {
    setPalette(methodsBox.palette, 0x9F, 0x0F);
    TSDialogBox box(3, 5, 76, 10, "Select a Sanitize Method", -1, 1);
    openWizardBox(box, 0x9F);
    win(3, 10, 76, 10, 0xF0);
    cprintf(" %d available sanitize methods", WIPEM_Count);
    gotoxy(51 - 2, 1);
    cprintf("Press %c%c for more methods", 0x18, 0x19);
    TSDialogBox description(3, 13, 76, 21, "Method Description", -1, 1);
    openWizardBox(description, 0xB0);
    drawWizardBar(22, 25, 40, 2, 77, "Press Tab to continue >>");

    // The method chosen stays chosen for the program's life: only the first
    // visit checks method 1, every later one opens on the checked method.
    if (methodsBox.range != WIPEM_Count || methodsBox.getCheckedItem() < 1) {
        methodsBox.setrange(WIPEM_Count);
        methodsBox.setcheck(1, 1);
    }
    methodsBox.drawAt(methodsBox.getCheckedItem());
    methodsBox.showdescription();

    listKeys(methodsBox, kbTab, true);
    box.close(_NOCURSOR);
    description.close(_NOCURSOR);
}

// ---- Options ----

void screenSelectOptions() {
    setPalette(optionsBox.palette, 0x9F, 0x0F);
    TSDialogBox box(3, 5, 76, 12, "Sanitizing Options", -1, 1);
    openWizardBox(box, 0x9F);
    win(3, 12, 76, 12, 0xF0);
    gotoxy(51 - 2, 1);
    cprintf("Press %c%c for more options", 0x18, 0x19);
    TSDialogBox description(3, 15, 76, 21, "Option Description", -1, 1);
    openWizardBox(description, 0xB0);
    drawWizardBar(22, 25, 40, 2, 77, "Press Tab to continue >>");

    optionsBox.setrange(HD_OPTIONCOUNT);
    for (int r = 1; r <= HD_OPTIONCOUNT; ++r) optionsBox.setcheck(r, *HD_optionflags[r - 1] ? 1 : 0);
    optionsBox.drawFromTop();
    optionsBox.showdescription();

    listKeys(optionsBox, kbTab, true);
    box.close(_NOCURSOR);
    description.close(_NOCURSOR);
    for (int r = 1; r <= HD_OPTIONCOUNT; ++r)
        *HD_optionflags[r - 1] = optionsBox.getcheck(r) > 0 ? 1 : 0;
    if (!fCancelPressed && HD_fLogging && HD_fDODLog) logGetInfo();
}
