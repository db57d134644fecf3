// Divisions: the row text; the drive list; the method list; the option list;
// the report details dialog.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/sanimain.h"
#include "disk/int13ext.h"
#include "log/logging.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/inputln.h"
#include "ui/tools.h"

TSDrivesBox drivesBox(4, 6, 76, 10, 0);
TSMethodsBox methodsBox(4, 6, 76, 9, 0);
TSOptionsBox optionsBox(4, 6, 76, 11, 0);

// ---- The row text ----

namespace {

// The row buffer the three lists share; valid until the next getString.
char rowText[100];

// "<check> <text>" padded with blanks to exactly width - 1 characters.
const char* makeRow(int width, const char* check, const char* text) {
    int n = width - 1;
    if (n < 0) n = 0;
    if (n > int(sizeof rowText) - 1) n = int(sizeof rowText) - 1;
    std::memset(rowText, ' ', sizeof rowText);
    const int len = std::snprintf(rowText, sizeof rowText, "%s %s", check, text);
    if (len >= 0 && len < n) rowText[len] = ' ';
    rowText[n] = 0;
    return rowText;
}

}  // namespace

// ---- The drive list ----

int16_t driveOfItem(int item) {
    return item <= HD_floppy_no ? int16_t(item - 1) : int16_t(0x80 + item - HD_floppy_no - 1);
}

const char* TSDrivesBox::getString(int item) {
    char text[80];
    if (item <= HD_floppy_no) {
        std::snprintf(text, sizeof text, "Floppy Drive %c", 'A' + item - 1);
    } else {
        const int n = item - HD_floppy_no;
        const uint32_t size = n >= 1 && n <= HD_MAX_HARD_DRIVES ? HD_info[n - 1].size : 0;
        std::snprintf(text, sizeof text, "Hard Drive %d (Size: %" PRIu32 " MB)", n, size);
    }
    if (HD_GetDriveFacts(driveOfItem(item)).readOnly)
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " read-only");
    return makeRow(width, getCheckString(item), text);
}

int16_t TSDrivesBox::setcheck(int item, int16_t check) {
    if (check != 0 && item >= 1 && item <= range && HD_GetDriveFacts(driveOfItem(item)).readOnly) return -1;
    return TSCheckListBox::setcheck(item, check);
}

void drawDrivesOrigin() {
    // One column short of the window: a line that fills it would scroll it away.
    const int width = 74;
    const char* first = nullptr;
    if (HD_floppy_no + HD_hard_no == 0) first = HD_GetNoDrivesReason();
    else if (HD_OwnDisks()) first = "These are this computer's own disks (there is no machine.ini).";
    if (first) {
        win(4, 12, 78, 12, cBackground);
        cputs(first);
    }
    if (const char* leftOut = HD_GetLeftOutDisks(width); *leftOut) {
        win(4, 13, 78, 13, cBackground);
        cputs(leftOut);
    }
}

void TSDrivesBox::handleKeyEvent(uint16_t& key) {
    TSCheckListBox::handleKeyEvent(key);
    if (!fShowCount) return;
    win(3, 11, 45, 11, 0xF0);
    cprintf(" %d drive(s) selected to be sanitized", getcheckcount());
}

// ---- The method list ----

const char* TSMethodsBox::getString(int item) {
    const std::string file = WIPEM_getmethodfile(int16_t(item));
    return makeRow(width, getCheckString(item), getIniLikeValue(file.c_str(), "NAME=", file.c_str()));
}

void TSMethodsBox::showdescription() {
    win(3, 15, 76, 21, 0xB0);
    const std::string file = WIPEM_getmethodfile(curItem);
    for (int i = 1; i <= 6; ++i) {
        char key[20];
        std::snprintf(key, sizeof key, "DESCRIPTION%d=", i);
        gotoxy(2, i);
        cputs(getIniLikeValue(file.c_str(), key, ""));
    }
}

void TSMethodsBox::handleKeyEvent(uint16_t& key) {
    TSRadioListBox::handleKeyEvent(key);
    showdescription();
}

// ---- The option list ----

const char* TSOptionsBox::getString(int item) {
    const char* name = item >= 1 && item <= HD_OPTIONCOUNT ? stroptions[item - 1] : "";
    return makeRow(width, getCheckString(item), name);
}

void TSOptionsBox::showdescription() {
    win(4, 16, 75, 21, 0xB0);
    if (curItem >= 1 && curItem <= HD_OPTIONCOUNT) cputs(stroptionsdes[curItem - 1]);
}

void TSOptionsBox::handleKeyEvent(uint16_t& key) {
    TSCheckListBox::handleKeyEvent(key);
    showdescription();
}

// ---- The report details dialog ----

void logGetInfo() {
    TSDialogBox box(7, 9, 70, 16, "Collecting information for the sanitizing report", -1, 1);
    setPalette(box.palette, 0xB0, 0xF1, 0xB0);
    box.open(_NORMALCURSOR);
    gotoxy(2, 2);
    cputs("Enter the name of the person responsible with the current\r\n sanitizing action:");
    TSInputLine line(3, 5, 60, 5, 99);
    box.makeLocal(line);
    setPalette(line.palette, 0x0F, 0xB0);
    line.draw();
    executeKey(line, kbEnter, kbEsc);
    box.close(_NOCURSOR);
    std::snprintf(log_operator, sizeof log_operator, "%s", line.data);

    box.open(_NORMALCURSOR);
    gotoxy(2, 2);
    cputs("Enter a description or ID of the disk drive(s) you are\r\n about to sanitize:");
    line.clear();
    line.draw();
    executeKey(line, kbEnter, kbEsc);
    box.close(_NOCURSOR);
    std::snprintf(log_targetname, sizeof log_targetname, "%s", line.data);
}
