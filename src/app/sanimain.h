// The sanitizer's wizard: start-up, the main sequence of screens and the
// orderly end; the drive, method and option lists with their screens; the
// final warning, the run, its progress and completion screens.
//
// Screens talk to each other only through globals: the three lists keep the
// checked drives, the checked method and the option marks; the option flags
// (methods/wtools.h); the report details (log/logging.h); fCancelPressed
// (app/sanimain_frame.h), set when the operator leaves with Alt+X.
//
// Where the files are: METHODS and LOGS beside the program, sanit.ini and
// sanit.txt in the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/oostui.h"

// ---- The lists ----

// One line per drive of the drive table, floppy drives first (item i <= F is
// floppy drive A + i - 1, BIOS drive i - 1), then the hard drives (item F + n
// is BIOS drive 80h + n - 1).
class TSDrivesBox : public TSCheckListBox {
public:
    TSDrivesBox(int aLeft, int aTop, int aRight, int aBottom, int aRange) noexcept
        : TSCheckListBox(aLeft, aTop, aRight, aBottom, aRange) {}
    // The check list's keys; then, with fShowCount, the drive screen's count
    // line and the current drive's details are redrawn, whatever the key was.
    void handleKeyEvent(uint16_t& key) override;
    // "<check> Floppy Drive A" or "<check> Hard Drive 1 (Size: 528 MB)", then
    // what the drive is where it fits (driveRow), aligned over the list.
    const char* getString(int item) override;
    // A read-only drive cannot be sanitized: checking it is refused (-1).
    int16_t setcheck(int item, int16_t check) override;

    int16_t fShowCount = 0;
};

// The final warning's list: the drives that are checked when it opens (every
// drive when none is), in drive list order. The marks are drivesBox's: Space
// changes them there, and a drive unchecked here stays listed, unchecked.
class TSWarningDrivesBox : public TSCheckListBox {
public:
    TSWarningDrivesBox(int aLeft, int aTop, int aRight, int aBottom) noexcept
        : TSCheckListBox(aLeft, aTop, aRight, aBottom, 0) {}
    // Takes the drives to list from drivesBox's marks, and why each cannot
    // take the method checked in methodsBox ("" when it can).
    void listDrives();
    // The drive list item of listed item `item` (from 1).
    int driveItem(int item) const { return items_.at(size_t(item - 1)); }
    // The check list's keys, then the current drive's details and the count.
    void handleKeyEvent(uint16_t& key) override;
    // As the drive list's rows, one column narrower; a drive the method
    // refuses ends its row with "refused", which draw colours as a note.
    const char* getString(int item) override;
    void draw() override;
    int16_t getcheck(int item) override;
    int16_t setcheck(int item, int16_t check) override;
    int16_t getcheckcount() override;
    const char* getCheckString(int item) override;
    // The rows below the list that follow the current line and the marks:
    // the details area (detailsTop, two rows; for a refused drive the
    // reason) and the count row (how many will be destroyed, how many are
    // refused).
    void showCurrent();

    int16_t detailsTop = 0, countRow = 0;

private:
    bool refused(int item) const;

    std::vector<int> items_;
    std::vector<std::string> refusals_;  // by listed item, from 0
    std::vector<std::string> scopes_;    // what the method reaches beyond each drive, by listed item
};

// One line per method of the catalog, in catalog order; exactly one checked.
class TSMethodsBox : public TSRadioListBox {
public:
    using TSRadioListBox::TSRadioListBox;
    // The radio list's keys, then the description of the current line.
    void handleKeyEvent(uint16_t& key) override;
    // "<check> <NAME= of the method file>", the file's path when it has no
    // NAME= line; exactly width - 1 characters.
    const char* getString(int item) override;
    // The six DESCRIPTIONn= lines of the current line's file, rows 15-20.
    void showdescription();
};

// One line per sanitizing option, in the order of the option flags.
class TSOptionsBox : public TSCheckListBox {
public:
    using TSCheckListBox::TSCheckListBox;
    // The check list's keys, then the help text of the current line.
    void handleKeyEvent(uint16_t& key) override;
    // "<check> <option name>", exactly width - 1 characters.
    const char* getString(int item) override;
    // The help text of the current line, rows 16-21.
    void showdescription();
};

// The drive screen's rows: in its box the list, the current drive's
// details (what it is, where it is) and the count line with the Alt+V hint;
// under the box, on the background, two rows on which disks the list offers
// and which it left out; then the help box.
constexpr int kDriveListTop = 5, kDriveListBottom = 9;
constexpr int kDriveDetailsTop = 10, kDriveDetailsLines = 2;
constexpr uint8_t kDriveDetailsAttr = 0x1F;
constexpr int kDriveCountRow = 12;
constexpr int kDriveNoteRow = 14;  // and the row below it
constexpr int kDriveHelpTop = 16;

// The row of drive list item `item` in a list `width` columns wide: the
// check string, the drive's name and size, and from `column` (0: never) what
// the drive is, where that fits; exactly width - 1 characters. In the row
// buffer the three lists share.
const char* driveRow(int item, int width, const char* check, int column);
// The column of driveRow's identity for a list of these items: two blanks
// after the longest name.
int driveIdentityColumn(const std::vector<int>& items);
// The details area of drive drv: rows y1 to y1 + lines - 1, columns x1 to
// x2, cleared in attr and written from column x1 + 1.
void showDriveDetails(int16_t drv, int x1, int y1, int x2, int lines, uint8_t attr);

extern TSDrivesBox drivesBox;    // columns 4-76, rows kDriveListTop-kDriveListBottom
extern TSMethodsBox methodsBox;  // columns 4-76, rows 6-9
extern TSOptionsBox optionsBox;  // columns 4-76, rows 6-11

// The BIOS drive number of drive list item `item` (from 1).
int16_t driveOfItem(int item);
// Below the drive list's box (rows kDriveNoteRow and the next, columns 4
// to 77, on the background): that these are the computer's own disks, why
// the list is empty, and the disks left out with the reason. Nothing for the
// drives of a machine.ini.
void drawDrivesOrigin();

// ---- The run's state ----

extern int16_t drivesAlreadySanitized;  // drives the current run has finished
extern int16_t HD_WipeMethodIndex;      // the chosen method, from 1

// ---- The screens (each draws on the frame the main sequence drew) ----

// Drive selection: a new run's visit (`fresh`) starts with no drive checked;
// one come back to with Shift+Tab keeps the marks and the current drive.
// Leaves the marks in drivesBox; Alt+X sets fCancelPressed.
void screenSelectDrives(bool fresh = true);
// Method selection: the first visit starts with method 1 checked; every
// later one opens on the method checked before, which stays chosen for the
// program's life. Alt+X sets fCancelPressed, Shift+Tab fBackPressed.
void screenSelectMethods();
// Options: the marks start from the flags and go back into them however the
// screen is left; the report details are asked when both report options are
// on and the operator went on with Tab. Shift+Tab sets fBackPressed.
void screenSelectOptions();
// The report details dialog: fills log_operator and log_targetname (Enter
// and Esc both keep what was typed), each question starting from its
// answer before, still editable.
void logGetInfo();
// The drives about to be destroyed (the checked ones, TSWarningDrivesBox),
// what the current one is, how many will be destroyed and with which
// method; returns on Alt+S, on Alt+A (all at the same time: only with more
// than one drive checked) with fAllAtOnce set, on Alt+X with fCancelPressed
// set, or on Shift+Tab with fBackPressed set. Tells the operator when no
// report can be kept, and where reports go when depot.ini names a depot;
// where only the depot keeps them (LOGS=memory), a start waits until the
// depot answers, or Alt+N starts without a report.
void screenFinalWarning();
// How the final warning was left: by Alt+A.
extern bool fAllAtOnce;
// The run at hand was started without a report (Alt+N at a PC whose reports
// only a depot keeps, the depot not answering): the report option comes
// back after it.
extern bool startedWithoutReport;
// One run over the checked drives with the checked method, its report
// opened when the run begins (also when the method file cannot be used, to
// keep the attempt; never when no drive is checked or the method refuses
// every one): 0 the operator leaves the program, -1 the method file cannot be
// used or every drive refuses it, -2 no drive is checked, -3 the last drive
// is done and another run is wanted.
int16_t sanitizeProcess();
// On the last completion screen of a run whose reports go to a depot: row
// `row` tells whether this run's report reached it (nothing when no depot,
// no report, or a certificate failure is told instead). True once it has,
// or when there is nothing to wait for.
bool showDepotReached(int row);
// The empty progress box of a drive, with the pause and abort buttons when
// interrupting is allowed.
void screenProgress();
// After drive curdrv: 0 leave the program (Alt+X), 1 go on with the next
// drive, 2 the last drive is done and another run is wanted (Tab).
int16_t screenSanitizeCompleted(int16_t curdrv);
// How a drive ended with fAbortSanitizing `state`, as its completion says it:
// "Sanitize Completed.", "Sanitizing this drive was given up." ...
const char* driveEndedText(int16_t state);
// The lines that end the current drive's section of the report after what
// the engine wrote (the trailer, the separator) and what the certificate is
// told of its end; nothing without a report.
void logDriveEnded();

// ---- All the checked drives at the same time (sanimain_allatonce.cpp) ----

// A checked drive that ended before the others started (the method refused
// it), as the completion list tells it.
struct DriveEnd {
    int16_t drv = 0;
    int16_t state = 0;          // fAbortSanitizing as it ended
    uint64_t notSanitized = 0;  // its count of sectors NOT sanitized
    std::string sentence;       // the same in words (HD_not_sanitized_sentence)
};

// The run of sanitizeProcess with every checked drive at once, after its
// report's header and the sections of the drives in `ended`: every other
// checked drive is sanitized in a process of its own, forked here, with its
// section of the report written aside and joined in drive order; the run
// screen shows a row per drive and asks the drives' decisions one at a time;
// a drive that stops answering can be given up (allAtOnceWaits); the
// completion screen lists how every checked drive ended. 0 the operator
// leaves the program (Alt+X), -3 another run is wanted (Tab).
int16_t sanitizeAllAtOnce(const std::vector<DriveEnd>& ended = {});

// How long the run of all drives at once waits on a drive's process that
// tells nothing, in seconds (a setting for tests).
struct AllAtOnceWaits {
    // Then its row says it is not answering, and Alt+X on it gives it up.
    double notAnswering = 30;
    // Unattended, it is then given up without asking: a drive stuck in the
    // kernel does not hold the run for ever.
    double unattended = 600;
    // For a process that has closed its pipes without telling its end to be
    // done; then it is given up.
    double toEnd = 5;
};
extern AllAtOnceWaits allAtOnceWaits;

// Reads keys for a list screen until goOn, or Alt+X, which sets
// fCancelPressed, or with `back` Shift+Tab, which sets fBackPressed. F1 shows
// the manual; with f1ToList it then goes to the list as every other key
// does. `extra`, when given, sees each key first and may consume it (sets it
// to 0) or make it goOn.
void listKeys(TSListBox& list, uint16_t goOn, bool f1ToList, void (*extra)(uint16_t& key) = nullptr,
              bool back = false);

// ---- The site's policy (sanimain_policy.cpp) ----

namespace cert {
struct SitePolicy;
}
// The policy taken at start-up, when sitePolicyTaken.
extern cert::SitePolicy sitePolicy;
extern bool sitePolicyTaken;
// The final warning's countdown has run or been stopped: it runs once in the
// program's life.
extern bool sitePolicyCountdownDone;
// Asks the depot in use for the site's policy when depot.ini holds its key
// (waiting at most `seconds`), and takes it when it verifies and its method
// is in the catalog. What the operator is told of it, "" when depot.ini
// names no policy key.
std::string takeSitePolicy(int seconds = 5);
// Puts a policy taken on the method list and the option flags; when it is
// unattended, checks every hard drive too and says so (true): the wizard
// goes straight to the final warning, which counts down.
bool applySitePolicy();

// ---- Start-up, main sequence, shutdown ----

// How domain brings up the display just before the first screen, after the
// start-up checks (whose messages go to the plain terminal): non-zero means
// it could not, and domain ends with 1. Null: the display is already there
// (the headless display of the tests). main() points it at the terminal.
extern int (*sanimain_startDisplay)();

// Start-up, the wizard, the orderly end. 0, also after a start-up failure
// told on standard output; 1 only when the display cannot be started.
int16_t domain();
// The program's arguments, as main received them.
extern int sanimain_argc;
extern char** sanimain_argv;
// Looks at the program's arguments and changes nothing: any command line
// behaves as none.
void testcommandline();
// The break key's handler: always lets the program go on (1).
int16_t c_break();
