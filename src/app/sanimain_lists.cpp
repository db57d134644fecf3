// Divisions: the row text; the drive list; the final warning's list; the
// method list; the option list; the report details dialog.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/sanimain.h"
#include "disk/drive_label.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "log/logging.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/inputln.h"
#include "ui/palette.h"
#include "ui/tools.h"
#include "ui/vtools.h"

// Draws the drive, method and option lists, the final warning's list and the report questions. The
// three lists below are global because the screens depend on one another: the warning's list reads
// the checks in drivesBox and the method chosen in methodsBox. Each list builds its rows through
// makeRow, and each key handler lets its base class act first, then repaints the text that belongs
// to the current item. The warning's list keeps its own item numbers and refusal texts, so
// listDrives must run again whenever the drive checks or the method have changed.
TSDrivesBox drivesBox(4, kDriveListTop, 76, kDriveListBottom, 0);
TSMethodsBox methodsBox(4, 6, 76, 9, 0);
TSOptionsBox optionsBox(4, 6, 76, 11, 0);

// ---- The row text ----

namespace {

// The row buffer the three lists share; valid until the next getString.
char rowText[100];

// "<check> <text>" padded with blanks to exactly width - 1 characters.
const char* makeRow(int width, const char* check, const char* text) {
    // One column stays free, and n is capped at 99 so that the terminator still fits in the
    // buffer.
    int n = width - 1;
    if (n < 0) n = 0;
    if (n > int(sizeof rowText) - 1) n = int(sizeof rowText) - 1;
    std::memset(rowText, ' ', sizeof rowText);
    const int len = std::snprintf(rowText, sizeof rowText, "%s %s", check, text);
    // snprintf ends the text with a NUL; turning it back into a blank joins the text to the
    // padding. Text longer than n is cut by the terminator written next.
    if (len >= 0 && len < n) rowText[len] = ' ';
    rowText[n] = 0;
    return rowText;
}

}  // namespace

// ---- The drive list ----

int16_t driveOfItem(int item) {
    // Floppies come first, then hard disks from 0x80. With two floppies, item 2 gives drive 1 and
    // item 3 gives 0x80.
    return item <= HD_floppy_no ? int16_t(item - 1) : int16_t(0x80 + item - HD_floppy_no - 1);
}

namespace {

// The drive's number and size, and whether it cannot be written.
std::string driveName(int item) {
    const int16_t drv = driveOfItem(item);
    return std::string(HD_GetShortDriveName(drv)) + (HD_GetDriveFacts(drv).readOnly ? " read-only" : "");
}

}  // namespace

// Takes the longest name among the items, so that the identities line up in all rows built from
// the same list. A longest name of 20 characters gives column 27.
int driveIdentityColumn(const std::vector<int>& items) {
    size_t longest = 0;
    for (int item : items) longest = std::max(longest, driveName(item).size());
    return int(longest) + 7;  // after "[x]  " and two blanks
}

// Appends the drive's identity at the given column; a column of 0, or a row too narrow to reach
// it, leaves the name alone. The result points into the shared row buffer, so it must be used or
// copied before another row is built.
const char* driveRow(int item, int width, const char* check, int column) {
    std::string text = driveName(item);
    const int room = width - 1 - column;
    if (column > 0 && room > 0) {
        const std::string what = driveRowIdentity(driveOfItem(item), room);
        // The 5 stands for the check mark and its blanks, which makeRow puts in front. For column
        // 27, a 14-character name gets 8 blanks and a 20-character one gets 2.
        if (!what.empty()) text += std::string(size_t(std::max(0, column - 5 - int(text.size()))), ' ') + what;
    }
    return makeRow(width, check, text.c_str());
}

void showDriveDetails(int16_t drv, int x1, int y1, int x2, int lines, uint8_t attr) {
    win(x1, y1, x2, y1 + lines - 1, attr);
    // Text starts in window column 2 and leaves the last column free: from 3 to 76 the window has
    // 74 columns and the text may take 72.
    const std::vector<std::string> details = driveDetailLines(drv, x2 - x1 - 1);
    for (int i = 0; i < lines && i < int(details.size()); ++i) {
        gotoxy(2, i + 1);
        cputs(details[size_t(i)].c_str());
    }
}

const char* TSDrivesBox::getString(int item) {
    std::vector<int> items;
    for (int i = 1; i <= range; ++i) items.push_back(i);
    return driveRow(item, width, getCheckString(item), driveIdentityColumn(items));
}

// Returns -1 without changing anything when a read-only drive is to be checked. Clearing a check
// is always passed on to the base class.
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
        win(4, kDriveNoteRow, 78, kDriveNoteRow, cBackground);
        cputs(first);
    }
    if (const std::string leftOut = std::string(HD_GetLeftOutDisks(width)).substr(0, width); !leftOut.empty()) {
        win(4, kDriveNoteRow + 1, 78, kDriveNoteRow + 1, cBackground);
        cputs(leftOut.c_str());
    }
}

void TSDrivesBox::handleKeyEvent(uint16_t& key) {
    // The base class goes first, so the count and the details show the state after the key.
    TSCheckListBox::handleKeyEvent(key);
    if (!fShowCount) return;
    win(3, kDriveCountRow, 45, kDriveCountRow, palette::kStatusLine);
    cprintf(" %d drive(s) selected to be sanitized", getcheckcount());
    if (range >= 1) showDriveDetails(driveOfItem(curItem), 3, kDriveDetailsTop, 76, kDriveDetailsLines, kDriveDetailsAttr);
}

// ---- The final warning's list ----

void TSWarningDrivesBox::listDrives() {
    items_.clear();
    for (int i = 1; i <= drivesBox.range; ++i)
        if (drivesBox.getcheck(i) > 0) items_.push_back(i);
    // With no drive checked, the warning lists all of them instead of staying empty.
    if (items_.empty())
        for (int i = 1; i <= drivesBox.range; ++i) items_.push_back(i);
    // A drive that cannot take the method is refused here, before anything
    // is written; the run refuses it again with the same reason.
    refusals_.assign(items_.size(), std::string());
    scopes_.assign(items_.size(), std::string());
    // The refusal and scope texts are asked for only while the chosen method's file is loaded. If
    // loading fails, they stay empty and no row is marked as refused.
    if (load_wipe_file(WIPEM_getmethodfile(methodsBox.getCheckedItem())) > 0) {
        for (size_t i = 0; i < items_.size(); ++i) {
            refusals_[i] = HD_method_refusal(driveOfItem(items_[i]));
            scopes_[i] = HD_method_scope(driveOfItem(items_[i]));
        }
    }
    release_wipe_file();
    TSListBox::setrange(int(items_.size()));
}

// Checks are kept only in drivesBox; this list translates its item number and passes the call on.
// A change made here therefore shows in the drive list too.
int16_t TSWarningDrivesBox::getcheck(int item) {
    return item >= 1 && item <= range ? drivesBox.getcheck(driveItem(item)) : int16_t(-1);
}

int16_t TSWarningDrivesBox::setcheck(int item, int16_t check) {
    return item >= 1 && item <= range ? drivesBox.setcheck(driveItem(item), check) : int16_t(-1);
}

int16_t TSWarningDrivesBox::getcheckcount() { return drivesBox.getcheckcount(); }

const char* TSWarningDrivesBox::getCheckString(int item) {
    return getcheck(item) > 0 ? "[x] " : "[ ] ";
}

namespace {
// A refused drive's row ends with this word, in the warning's note colour.
const char kRefusedMark[] = " refused";
// Without the terminating NUL, but with the leading blank: 8 columns.
constexpr int kRefusedMarkWidth = sizeof kRefusedMark - 1;
}  // namespace

bool TSWarningDrivesBox::refused(int item) const {
    return item >= 1 && size_t(item - 1) < refusals_.size() && !refusals_[size_t(item - 1)].empty();
}

// A refused row is built 8 columns narrower and the mark is added, so both kinds of row have width
// - 1 characters. The identity column stays the same; only the room for the identity shrinks. The
// static string keeps the joined row alive after the return, until the next refused row replaces
// it.
const char* TSWarningDrivesBox::getString(int item) {
    if (!refused(item)) return driveRow(driveItem(item), width, getCheckString(item), driveIdentityColumn(items_));
    static std::string row;
    row = driveRow(driveItem(item), width - kRefusedMarkWidth, getCheckString(item), driveIdentityColumn(items_));
    row += kRefusedMark;
    return row.c_str();
}

void TSWarningDrivesBox::draw() {
    TSCheckListBox::draw();
    // delta is the current item's row in the window, counted from 1. With curItem 7 and delta 3,
    // the top row shows item 5.
    const int first = curItem - delta + 1;
    for (int r = 1; r <= height && first + r - 1 <= range; ++r)
        if (refused(first + r - 1))
            fillattr(uint8_t(left + width - kRefusedMarkWidth), uint8_t(top + r - 1), uint8_t(left + width - 2),
                     uint8_t(top + r - 1), palette::kWarningNote);
}

void TSWarningDrivesBox::showCurrent() {
    // With curItem 0 the subtraction wraps to a huge value, so the size test also catches that
    // case.
    const bool listed = range >= 1 && size_t(curItem - 1) < refusals_.size();
    const std::string refusal = listed ? refusals_[size_t(curItem - 1)] : std::string();
    const std::string scope = listed ? scopes_[size_t(curItem - 1)] : std::string();
    if (detailsTop > 0) {
        if (!refusal.empty() || !scope.empty()) {
            // Two rows of 72 columns, broken between words; the reason is cut
            // where it no longer fits. A refusal, else what the method reaches
            // beyond the drive (the other namespaces of its controller).
            std::string text = !refusal.empty() ? "REFUSED: " + refusal : "ALSO ERASED: " + scope;
            win(3, detailsTop, 76, detailsTop + 1, palette::kWarningNote);
            for (int row = 0; row < 2 && !text.empty(); ++row) {
                size_t end = std::min<size_t>(text.size(), 72);
                if (row == 0 && end < text.size()) {
                    // The search starts at position 72 itself, so a word ending exactly at the
                    // edge stays whole. With blanks at 66 and 75 in a text of 100 characters, the
                    // first row takes 66 and the second the remaining 33.
                    const size_t blank = text.rfind(' ', end);
                    if (blank != std::string::npos && blank > 0) end = blank;
                }
                gotoxy(2, row + 1);
                cputs(text.substr(0, end).c_str());
                const size_t next = text.find_first_not_of(' ', end);
                text.erase(0, next == std::string::npos ? text.size() : next);
            }
        } else if (range >= 1) {
            showDriveDetails(driveOfItem(driveItem(curItem)), 3, detailsTop, 76, 2, palette::kWarning.body);
        } else {
            win(3, detailsTop, 76, detailsTop + 1, palette::kWarning.body);
        }
    }
    if (countRow > 0) {
        // Counts only refused drives that are still checked, since getcheckcount knows nothing of
        // refusals. Three checked drives, one of them refused, give "2 drive(s) will be destroyed,
        // 1 refused for this method". This local hides the method of the same name here.
        int refused = 0;
        for (size_t i = 0; i < refusals_.size(); ++i)
            if (!refusals_[i].empty() && getcheck(int(i + 1)) > 0) ++refused;
        win(3, countRow, 76, countRow, palette::kStatusLine);
        cprintf(" %d drive(s) will be destroyed", getcheckcount() - refused);
        if (refused > 0) cprintf(", %d refused for this method", refused);
    }
}

void TSWarningDrivesBox::handleKeyEvent(uint16_t& key) {
    TSCheckListBox::handleKeyEvent(key);
    showCurrent();
}

// ---- The method list ----

const char* TSMethodsBox::getString(int item) {
    const std::string file = WIPEM_getmethodfile(int16_t(item));
    // The file's name is the fallback, so a method without a NAME= entry can still be told apart
    // in the list.
    return makeRow(width, getCheckString(item), getIniLikeValue(file.c_str(), "NAME=", file.c_str()));
}

void TSMethodsBox::showdescription() {
    win(3, 15, 76, 21, palette::kDialog.body);
    const std::string file = WIPEM_getmethodfile(curItem);
    // Each line has its own key, DESCRIPTION1= to DESCRIPTION6=; a missing one leaves its row
    // blank.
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
    win(4, 16, 75, 21, palette::kDialog.body);
    // The range test guards the array, as an empty list may have no valid current item.
    if (curItem >= 1 && curItem <= HD_OPTIONCOUNT) cputs(stroptionsdes[curItem - 1]);
}

void TSOptionsBox::handleKeyEvent(uint16_t& key) {
    TSCheckListBox::handleKeyEvent(key);
    showdescription();
}

// ---- The report details dialog ----

void logGetInfo() {
    TSDialogBox box(7, 9, 70, 16, "Collecting information for the sanitizing report", -1, 1);
    setPalette(box.palette, palette::kFramedDialog);
    box.open(_NORMALCURSOR);
    gotoxy(2, 2);
    cputs("Enter the name of the person responsible with the current\r\n sanitizing action:");
    // Each question starts from the answer given before in this session.
    TSInputLine line(3, 5, 60, 5, 99);
    box.makeLocal(line);
    setPalette(line.palette, palette::kInputLine);
    line.setText(log_operator);
    line.draw();
    // Which key ended the input is not looked at: after Enter and Esc alike, line.data is copied
    // to the log field.
    executeKey(line, kbEnter, kbEsc);
    box.close(_NOCURSOR);
    // The copy is cut to the size of the field and always terminated; the "%s" keeps percent signs
    // in the answer from being read as formats.
    std::snprintf(log_operator, sizeof log_operator, "%s", line.data);

    // The same box and input line serve the second question; setText replaces the first answer
    // before the line is drawn.
    box.open(_NORMALCURSOR);
    gotoxy(2, 2);
    cputs("Enter a description or ID of the disk drive(s) you are\r\n about to sanitize:");
    line.setText(log_targetname);
    line.draw();
    executeKey(line, kbEnter, kbEsc);
    box.close(_NOCURSOR);
    std::snprintf(log_targetname, sizeof log_targetname, "%s", line.data);
}
