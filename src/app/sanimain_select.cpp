// Divisions: what the wizard's screens share; the drive selection; the two
// lists with a description (the method selection, the options).
#include <algorithm>
#include <string>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "disk/int13ext.h"
#include "disk/int13ext_media.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/vtools.h"
#include "viewers/secview.h"
#include "viewers/viewdoc.h"

// ---- What the screens share ----

void listKeys(TSListBox& list, uint16_t goOn, bool f1ToList, void (*extra)(uint16_t& key), bool back) {
    for (;;) {
        uint16_t key = biosGetKey();
        if (key == goOn) return;
        if (key == kbAltX) {
            fCancelPressed = 1;
            return;
        }
        if (key == kbShiftTab && back) {
            fBackPressed = 1;
            return;
        }
        if (key == kbF1) {
            screenOpenDoc();
            if (!f1ToList) continue;
        }
        if (extra) extra(key);
        if (key == goOn) return;
        if (key) list.handleKeyEvent(key);
    }
}

// ---- Drive selection ----

namespace {

bool anyDriveFrozen() {
    for (int i = 1; i <= drivesBox.range; ++i)
        if (HD_drive_frozen(driveOfItem(i))) return true;
    return false;
}

// The help box's last two rows: the sector viewer's key, or, while a drive
// is frozen, why and what helps.
void showFrozenNote() {
    win(4, kDriveHelpTop + 5, 75, kDriveHelpTop + 6, palette::kDialog.body);
    gotoxy(2, 1);
    if (!anyDriveFrozen()) {
        cputs("NOTE: To view the data that exists within sectors on a drive, select\r\n"
              " the drive and press Alt+V to open the Sector Viewer.");
    } else if (HD_sleep_refusal().empty()) {
        cputs("NOTE: A drive's security is frozen until it loses power: press Alt+Z\r\n"
              " to put the computer to sleep for 5 seconds, which unfreezes it.");
    } else {
        cputs("NOTE: A drive's security is frozen until it loses power: suspend and\r\n"
              " resume the computer, or unplug the drive and plug it in again.");
    }
}

// Alt+Z: the computer sleeps a few seconds and every drive is looked at
// again; the screen is drawn again after the wake. Where it cannot sleep,
// the operator is told why.
void sleepToUnfreeze() {
    std::string why = HD_sleep_refusal();
    if (why.empty() &&
        drawconfirmationbox(13, 8, 67, 15, "Sleep to unfreeze",
                            " The computer sleeps for about 5 seconds and\r\n wakes by itself; the drives lose power and\r\n"
                            " are looked at again. Sleep now?",
                            palette::kError) != 1)
        return;
    if (why.empty() && HD_sleep_to_unfreeze(why)) {
        drivesBox.drawAt(drivesBox.curItem);
        uint16_t none = 0;
        drivesBox.handleKeyEvent(none);  // the current drive's details, as they now are
        showFrozenNote();
        return;
    }
    std::string text = " The computer cannot sleep to unfreeze\r\n its drives: " + why + ".";
    drawmessageboxOK(13, 8, 67, 17, "Sleep to unfreeze", text.c_str());
}

}  // namespace

void screenSelectDrives(bool fresh) {
    setPalette(drivesBox.palette, palette::kList);
    const int range = HD_floppy_no + std::min<int>(HD_hard_no, HD_MAX_HARD_DRIVES);
    const bool keep = !fresh && drivesBox.range == range;
    if (!keep) drivesBox.setrange(range);
    // The box: the title, the list, the current drive's details, the count
    // line at its bottom.
    TSDialogBox box(3, kDriveListTop - 1, 76, kDriveCountRow,
                    "Available physical drives connected to your computer", -1, 1);
    openDialog(box, palette::kListDialog);
    win(46, kDriveCountRow, 76, kDriveCountRow, palette::kStatusLine);
    cputs("   \xB3 ");
    textattr(palette::kKeyName);
    cputs("Alt+V");
    textattr(palette::kStatusLine);
    cputs(" View data on drive");

    TSDialogBox help(3, kDriveHelpTop, 76, kDriveHelpTop + 6, "Help Screen", -1, 1);
    openDialog(help, palette::kDialog);
    gotoxy(2, 1);
    cputs("Please select the drives you would like to sanitize. To select (or\r\n"
          " un-select) a drive, simply use the arrow key to highlight the drive\r\n"
          " and hit the spacebar. After you select the drives to be sanitized,\r\n"
          " the next step is to select the sanitize method.");
    showFrozenNote();
    drawWizardBar(22, 25, 40, 2, 77, "Press Tab to continue >>");
    drawDrivesOrigin();

    drivesBox.fShowCount = 1;
    drivesBox.move(4, kDriveListTop, 76, kDriveListBottom);
    if (keep) drivesBox.drawAt(drivesBox.curItem);
    else drivesBox.drawFromTop();
    uint16_t none = 0;
    drivesBox.handleKeyEvent(none);  // the count line and the first drive's details

    listKeys(drivesBox, kbTab, false, [](uint16_t& key) {
        if (key == kbAltZ && anyDriveFrozen()) {
            key = 0;
            sleepToUnfreeze();
            return;
        }
        if (key != kbAltV) return;
        key = 0;
        if (drivesBox.range >= 1) screenSectorViewer(driveOfItem(drivesBox.curItem), 1, 0, 0);
    });
    box.close(_NOCURSOR);
    help.close(_NOCURSOR);
}

// ---- The lists with a description: methods and options ----

namespace {

// A list's box (rows 5 to bottom) with the hint for more items, and below
// it the description's box (rows descriptionTop to 21).
struct DescribedList {
    const char* title;
    int bottom;
    std::string countLine;  // the box's bottom line before the hint ("" for none)
    const char* items;      // "methods", "options"
    const char* descriptionTitle;
    int descriptionTop;
};

// Opens both boxes and the bar, has `show` draw the list and its
// description, then runs its keys until Tab or Alt+X.
void screenListWithDescription(TSListBox& list, const DescribedList& s, void (*show)()) {
    setPalette(list.palette, palette::kList);
    TSDialogBox box(3, 5, 76, s.bottom, s.title, -1, 1);
    openDialog(box, palette::kListDialog);
    win(3, s.bottom, 76, s.bottom, palette::kStatusLine);
    cputs(s.countLine.c_str());
    gotoxy(51 - 2, 1);
    cprintf("Press %c%c for more %s", 0x18, 0x19, s.items);
    TSDialogBox description(3, s.descriptionTop, 76, 21, s.descriptionTitle, -1, 1);
    openDialog(description, palette::kDialog);
    drawWizardBar(22, 25, 40, 2, 77, "Press Tab to continue >>");
    show();
    listKeys(list, kbTab, true, nullptr, true);
    box.close(_NOCURSOR);
    description.close(_NOCURSOR);
}

}  // namespace

// ---- Method selection ----

void screenSelectMethods() {
    const DescribedList screen{"Select a Sanitize Method", 10,
                               " " + std::to_string(WIPEM_Count) + " available sanitize methods", "methods",
                               "Method Description", 13};
    screenListWithDescription(methodsBox, screen, [] {
        // The method chosen stays chosen for the program's life: only the
        // first visit checks method 1, every later one opens on the checked
        // method.
        if (methodsBox.range != WIPEM_Count || methodsBox.getCheckedItem() < 1) {
            methodsBox.setrange(WIPEM_Count);
            methodsBox.setcheck(1, 1);
        }
        methodsBox.drawAt(methodsBox.getCheckedItem());
        methodsBox.showdescription();
    });
}

// ---- Options ----

void screenSelectOptions() {
    const DescribedList screen{"Sanitizing Options", 12, "", "options", "Option Description", 15};
    screenListWithDescription(optionsBox, screen, [] {
        optionsBox.setrange(HD_OPTIONCOUNT);
        for (int r = 1; r <= HD_OPTIONCOUNT; ++r) optionsBox.setcheck(r, *HD_optionflags[r - 1] ? 1 : 0);
        optionsBox.drawFromTop();
        optionsBox.showdescription();
    });
    for (int r = 1; r <= HD_OPTIONCOUNT; ++r)
        *HD_optionflags[r - 1] = optionsBox.getcheck(r) > 0 ? 1 : 0;
    if (!fCancelPressed && !fBackPressed && HD_fLogging && HD_fDODLog) logGetInfo();
}
