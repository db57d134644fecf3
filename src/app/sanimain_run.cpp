// Divisions: the final warning; the run; the progress box; the completion
// screen.
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "disk/int13ext.h"
#include "engine/wiper.h"
#include "log/depotsend.h"
#include "log/logging.h"
#include "log/policy.h"
#include "viewers/viewlog.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/conio.h"
#include "pc/dos/command.h"
#include "ui/fancytd.h"
#include "ui/palette.h"
#include "ui/vtools.h"
#include "viewers/secview.h"
#include "viewers/viewdoc.h"

int16_t drivesAlreadySanitized = 0;
bool fAllAtOnce = false;
bool startedWithoutReport = false;
int16_t HD_WipeMethodIndex = 0;

// ---- The final warning ----

namespace {

// The warning's rows. The box holds, from the top: the list of the drives
// to be destroyed with the current one's details, the count, the method,
// a row for what vouches for the run's report, the warning itself and a note
// when no report can be kept. Below it, the ways to start and the way out.
constexpr int kWarnTop = 4, kWarnIntroRow = 5, kWarnListTop = 6, kWarnListBottom = 9;
// Two rows: what the current drive is and where; for a drive the method
// cannot be used on, the reason it is refused.
constexpr int kWarnDetailsTop = 10;
// "N drive(s) will be destroyed"; after it, how many are refused.
constexpr int kWarnCountRow = 12;
constexpr int kWarnMethodRow = 13;
constexpr int kWarnReportRow = 14;   // empty: for the fingerprint of the report's signing key
constexpr int kWarnTextRow = 15, kWarnNoteRow = 18, kWarnBottom = 18;
constexpr int kWarnButtonsTop = 20;  // one button per two rows, from here to row 25
// The rows of the key's line: a second one, when why the certificates will
// be unsigned does not fit one, takes the row above the buttons and moves
// the warning and its note down by one.
constexpr int kWarnKeyRows = 2;
int warnKeyRows = 1;

// `text` in rows of at most `width` columns, broken after blanks where a
// word would be cut.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> rows;
    size_t at = 0;
    while (text.size() - at > width) {
        size_t cut = text.rfind(' ', at + width);
        if (cut == std::string::npos || cut <= at) cut = at + width;
        rows.push_back(text.substr(at, cut - at));
        at = cut < text.size() && text[cut] == ' ' ? cut + 1 : cut;
    }
    rows.push_back(text.substr(at));
    return rows;
}

// Where the reports go besides LOGS, in the note row, when a depot is named:
// with LOGS in memory only (no stick), the depot keeps the only record.
void showDepotNote(const char* extra) {
    const cert::DepotSetting* depot = cert::depotInUse();
    if (!depot) return;
    const int noteRow = kWarnNoteRow + warnKeyRows - 1;
    win(4, noteRow, 76, noteRow, extra ? palette::kWarningNote : palette::kWarning.body);
    const std::string text = extra ? std::string(extra)
                             : depot->logsInMemory ? "Reports go to the depot " + depot->url + " only."
                                                   : "Reports also go to the depot " + depot->url + ".";
    cputsMax(text.c_str(), 72);
}

// How the warning's start keys are taken: at a PC whose reports only a
// depot keeps, a start waits until the depot answers, or the operator
// starts without a report (Alt+N).
constexpr uint16_t kStartNow = 0xFFFE;  // no key has this code
bool allAtOnceOffered = false;

void startKeys(uint16_t& key) {
    const bool start = key == kbAltS || (key == kbAltA && allAtOnceOffered);
    const bool withoutReport = key == kbAltN;
    const cert::DepotSetting* depot = cert::depotInUse();
    const bool depotOnly = depot && depot->logsInMemory && HD_fLogging;
    if (!start && !(withoutReport && depotOnly)) return;
    fAllAtOnce = key == kbAltA;
    if (withoutReport) {
        HD_fLogging = 0;
        startedWithoutReport = true;
        key = kStartNow;
        return;
    }
    std::string why;
    if (depotOnly && !cert::depotAnswers(*depot, 3, why)) {
        showDepotNote("The depot does not answer: Alt+S to try again, Alt+N without a report");
        key = 0;
        return;
    }
    key = kStartNow;
}

// The loud row above the warning while the site's policy counts down.
constexpr int kCountdownRow = 3;

// The countdown of an unattended site's policy: true when it ran out (the
// run starts), false when Alt+X stopped it. The list takes the other keys
// but those that leave the screen.
bool countDown(TSListBox& list, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int shown = -1;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        const int s = int((left.count() + 999) / 1000);
        if (s != shown) {
            shown = s;
            win(1, kCountdownRow, 80, kCountdownRow, palette::kCountdown);
            ccputs(("STARTING BY ITSELF IN " + std::to_string(s) + " s (the site's policy): Alt+X stops it").c_str(),
                   1);
        }
        if (!kbhit()) {
            ::poll(nullptr, 0, 100);
            continue;
        }
        uint16_t key = biosGetKey();
        if (key == kbAltX) {
            win(1, kCountdownRow, 80, kCountdownRow, palette::kWarningNote);
            ccputs("The countdown is stopped: start with Alt+S, or Alt+X to exit.", 1);
            return false;
        }
        if (key != kbShiftTab && key != kbF1 && key != kbAltS && key != kbAltA && key != kbAltN && key != 0)
            list.handleKeyEvent(key);
    }
}

}  // namespace

void screenFinalWarning() {
    // What will vouch for the report: the key that signs its certificate,
    // or that nothing will and why, whole.
    const std::string key = HD_fLogging ? log_keyrow() : "";
    std::vector<std::string> keyRows = wrapped(key, 72);
    if (keyRows.size() > size_t(kWarnKeyRows)) keyRows.resize(kWarnKeyRows);
    warnKeyRows = int(keyRows.size());
    const int shift = warnKeyRows - 1;
    TSDialogBox box(3, kWarnTop, 76, kWarnBottom + shift, "WARNING !!!", -1, 1);
    openDialog(box, palette::kWarning);
    win(4, kWarnIntroRow, 76, kWarnIntroRow, palette::kWarning.body);
    cputs("You are ready to sanitize the following drives:");

    // The ways to start, a button each (a second way fits below the first),
    // then the way out.
    // With more than one drive checked, all of them at the same time too.
    const bool several = drivesBox.getcheckcount() > 1;
    const char* const starts[] = {"Press Alt+S to start sanitizing",
                                  "Press Alt+A to sanitize all drives at the same time"};
    int bar = kWarnButtonsTop;
    for (const char* start : starts) {
        if (bar > kWarnButtonsTop && !several) break;
        // The all-at-once text is wider than the other buttons.
        if (bar > kWarnButtonsTop) drawWizardBar(bar, bar + 1, 12, 0, 68, start);
        else drawWizardBar(bar, bar + 1, 16, 0, 64, start);
        bar += 2;
    }
    drawWizardBar(bar, bar + 1, 16, 0, 64, "Press Alt+X to cancel and exit program");

    TSWarningDrivesBox list(4, kWarnListTop, 75, kWarnListBottom);
    setPalette(list.palette, LineColours{palette::kStatusLine, palette::kList.current});
    list.detailsTop = kWarnDetailsTop;
    list.countRow = kWarnCountRow;
    list.listDrives();
    win(3, kWarnListTop, 76, kWarnListBottom, palette::kWarning.body);
    list.drawFromTop();
    list.showCurrent();

    const std::string methodFile = WIPEM_getmethodfile(methodsBox.getCheckedItem());
    win(4, kWarnMethodRow, 76, kWarnMethodRow, palette::kWarning.body);
    cputsMax((std::string("Sanitize method: ") +
              getIniLikeValue(methodFile.c_str(), "NAME=", methodFile.c_str())).c_str(), 72);

    // The key's line, told in yellow as the note below when nothing will
    // sign.
    if (HD_fLogging) {
        win(4, kWarnReportRow, 76, kWarnReportRow + shift,
            key.compare(0, 16, "Certificate key:") == 0 ? palette::kWarning.body : palette::kWarningNote);
        for (size_t i = 0; i < keyRows.size(); ++i) {
            gotoxy(1, int(i) + 1);
            cputsMax(keyRows[i].c_str(), 72);
        }
    }

    win(4, kWarnTextRow + shift, 76, kWarnBottom + shift, palette::kWarning.body);
    cputs("SANITIZING A DRIVE MEANS DESTROYING ITS ENTIRE DATA BEYOND RECOVERY!\r\n");
    cputs("Please make sure this is what you want before starting to sanitize!\r\n");
    cputs("There is no UNDO, no UNERASE and no UNFORMAT after sanitizing!");
    // A run without its proof must not pass for one with it.
    if (HD_fLogging && !log_canwrite()) {
        gotoxy(1, kWarnNoteRow - kWarnTextRow + 1);
        textattr(palette::kWarningNote);
        cputs("NOTE: No report can be kept: LOGS beside the program cannot be written.");
    } else if (HD_fLogging) {
        showDepotNote(nullptr);
    }

    // Alt+A starts as Alt+S does, with the drives at the same time; only
    // when more than one drive is checked as the warning opens.
    fAllAtOnce = false;
    allAtOnceOffered = several;
    // An unattended site's policy starts by itself once, after its countdown;
    // while the depot a start needs does not answer, it counts down again.
    while (sitePolicyTaken && sitePolicy.unattended && !sitePolicyCountdownDone) {
        if (!countDown(list, sitePolicy.countdown)) {
            sitePolicyCountdownDone = true;
            break;
        }
        uint16_t key = sitePolicy.allAtOnce && several ? kbAltA : kbAltS;
        startKeys(key);
        if (key == kStartNow) {
            sitePolicyCountdownDone = true;
            box.close(_NOCURSOR);
            return;
        }
    }
    listKeys(list, kStartNow, true, startKeys, true);
    box.close(_NOCURSOR);
}

// ---- The run ----

namespace {

void errorBox(const char* text) {
    drawmessageboxOK(19, 9, 61, 17, "Error", text);
}

// Drive drv through the engine, its section of the report opened for it.
void runDrive(int16_t drv) {
    if (HD_fLogging && drivesAlreadySanitized > 0) log_reopenlogging();
    if (HD_fLogging) {
        const HD_drive_facts facts = HD_GetDriveFacts(drv);
        log_drivefacts(facts.device.c_str(), facts.model.c_str(), facts.serial.c_str(),
                       facts.wwn.c_str(), facts.file.c_str());
    }
    fAbortSanitizing = 0;
    main_HD_wipe(drv);
    ++drivesAlreadySanitized;
}

}  // namespace

int16_t sanitizeProcess() {
    drawScreen(0);
    HD_WipeMethodIndex = methodsBox.getCheckedItem();
    const std::string methodFile = WIPEM_getmethodfile(HD_WipeMethodIndex);
    if (load_wipe_file(methodFile.c_str()) <= 0) {
        // The attempt keeps its report, as a run that found its method
        // unusable.
        if (HD_fLogging) log_initlogging();
        const char* why = WIPEM_getloaderror();
        const std::string text =
            " The sanitize method you selected cannot\r\n be used because its definition file is\r\n"
            " invalid. Please select another method." +
            (*why ? "\r\n\r\n " + std::string(why) : std::string());
        // The reason names the file and its line, and gets the room it needs.
        if (*why)
            drawmessageboxOK(3, 8, 78, 18, "Error", text.c_str());
        else
            errorBox(text.c_str());
        if (HD_fLogging) log_donelogging();
        return -1;
    }
    // A start that does not begin leaves no report.
    if (drivesBox.getcheckcount() == 0) {
        errorBox(" You must select at least one drive to\r\n sanitize.");
        release_wipe_file();
        return -2;
    }
    // The drives the method refused on the final warning have their sections
    // first, without a screen of their own: nothing is written to them, and
    // the last drive sanitized knows that it is the last. So in a run of all
    // drives at once too: its report has the layout of this one.
    std::vector<int16_t> refused, sanitized;
    for (int i = 1; i <= drivesBox.range; ++i)
        if (drivesBox.getcheck(i) > 0)
            (HD_method_refusal(driveOfItem(i)).empty() ? sanitized : refused).push_back(driveOfItem(i));
    if (sanitized.empty()) {
        drawmessageboxOK(15, 8, 65, 15, "Error",
                         " No drive was sanitized: none of the\r\n drives you checked can take the method\r\n"
                         " you selected (the final warning told\r\n why). Please select another method.");
        release_wipe_file();
        return -1;
    }
    drivesAlreadySanitized = 0;
    if (HD_fLogging) {
        log_initlogging();
        log_newreport(getIniLikeValue(methodFile.c_str(), "NAME=", methodFile.c_str()),
                      HD_WipePassCount);
    }

    // The certificate follows how far each pass has written.
    log_watchsectors(&HD_PassReach);
    log_watchcount(HD_not_sanitized_sentence_now);
    std::vector<DriveEnd> refusedEnds;
    for (const int16_t drv : refused) {
        runDrive(drv);
        logDriveEnded();
        if (HD_fLogging) log_donelogging(drivesBox.getcheckcount() > drivesAlreadySanitized);
        refusedEnds.push_back({drv, fAbortSanitizing, HD_not_sanitized_count(), HD_not_sanitized_sentence()});
    }
    if (fAllAtOnce && drivesBox.getcheckcount() > 1) {
        const int16_t next = sanitizeAllAtOnce(refusedEnds);
        release_wipe_file();
        return next;
    }
    for (const int16_t drv : sanitized) {
        screenProgress();
        win(4, 7, 76, 7, palette::kDialog.body);
        cputs(HD_GetShortDriveName(drv));
        runDrive(drv);
        const int16_t next = screenSanitizeCompleted(drv);
        if (next == 0 || next == 2) {
            release_wipe_file();
            return next == 0 ? 0 : -3;
        }
    }
    release_wipe_file();
    return 0;
}

// ---- The progress box ----

void screenProgress() {
    drawScreen(0);
    TSDialogBox box(3, 5, 76, 19, "", -1, 1);
    openDialog(box, palette::kDialog);
    win(3, 5, 76, 5, palette::kDialog.titleBar);
    cputs(" Sanitizing...");
    win(1, 21, 80, 25, cBackground);
    if (HD_fAllowInterrupt) {
        drawWizardBar(21, 22, 20, 1, 60, "Press Alt+P to Pause Sanitizing");
        drawWizardBar(23, 24, 20, 1, 60, "Press Alt+X to Abort Sanitizing");
    }
}

// ---- The completion screen ----

namespace {

const char* const kNotConfirmed = "The drive did not confirm that the data reached the medium.";

// Row 17, above the buttons, tells when the report of this run is missing
// or incomplete; row 16, under the box, when its certificate could not be
// written.
void showReportFailure() {
    if (const std::string why = log_certificatefailure(); !why.empty()) {
        win(1, 16, 80, 16, palette::kWarning.body);
        ccputs(("The certificate could not be written: " + why).substr(0, 78).c_str(), 1);
    }
    const int16_t status = log_getstatus();
    if (status == LOG_OK) return;
    win(1, 17, 80, 17, palette::kWarning.body);
    ccputs(status == LOG_NOTCREATED
               ? "NO REPORT was kept: the report file in LOGS could not be created."
               : "The report is INCOMPLETE: writing it failed (is the disk full?).",
           1);
}

// The title row: how the drive ended, then how many of its sectors may still
// hold their old data (nothing when none), so that what was left undone is
// never missed, with the report off as well.
void showCompletionTitle(const char* ended) {
    constexpr size_t kTitleWidth = 74;  // columns 3 to 76
    std::string title = ended;
    if (const uint64_t n = HD_not_sanitized_count(); n > 0 || HD_account_sectors() == 0) {
        title = std::string(ended) + " " + HD_not_sanitized_sentence();
        if (title.size() > kTitleWidth)
            title = std::string(ended) + " " + HD_group_digits(n) + " NOT sanitized.";
    }
    ccputs(title.c_str(), 1);
}

}  // namespace

bool showDepotReached(int row) {
    if (!cert::depotInUse() || !HD_fLogging || log_getstatus() == LOG_NOTCREATED) return true;
    if (!std::string(log_certificatefailure()).empty()) return true;
    std::string name = log_getlogfilename();
    name = name.substr(name.find_last_of("/\\") + 1);
    std::string text = "The report " + name + " is not at the depot yet: sending...";
    bool reached = false;
    for (const cert::ReportSent& r : cert::depotReportsSent())
        if (r.report == name) {
            reached = r.reached;
            text = r.reached ? "The report " + name + " reached the depot " + cert::depotInUse()->url + "."
                             : "The report " + name + " has NOT reached the depot (trying again): " + r.why;
        }
    win(1, row, 80, row, reached ? cBackground : palette::kWarning.body);
    ccputs(text.substr(0, 78).c_str(), 1);
    return reached;
}

const char* driveEndedText(int16_t state) {
    if (state == HD_ABORTED_BY_USER) return "Sanitizing this drive was aborted by user.";
    if (state == HD_NOT_CONFIRMED) return "Sanitizing this drive is NOT confirmed.";
    if (state == HD_REFUSED) return "This drive was refused: nothing was written to it.";
    if (state) return "Sanitizing this drive was given up.";
    return "Sanitize Completed.";
}

void logDriveEnded() {
    if (!HD_fLogging) return;
    const char* logged = "\nSANITIZE COMPLETED %s\n";
    const char* certified = "completed";  // how the certificate says it ended
    if (fAbortSanitizing == HD_ABORTED_BY_USER) {
        logged = "\nSANITIZING ABORTED BY USER %s\n";
        certified = "aborted by user";
    } else if (fAbortSanitizing == HD_NOT_CONFIRMED) {
        logged = "\nSANITIZING NOT CONFIRMED BY THE DRIVE %s\n";
        certified = "not confirmed by the drive";
    } else if (fAbortSanitizing == HD_REFUSED) {
        logged = "\nSANITIZING REFUSED %s\n";
        certified = "refused";
    } else if (fAbortSanitizing) {
        logged = "\nSANITIZING GIVEN UP %s\n";
        certified = "given up";
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const HD_SectorRange& r : HD_not_sanitized_ranges())
        ranges.emplace_back(r.first, r.first + r.count - 1);
    // A drive that ended otherwise before its last flush failed says both.
    const std::string how = HD_FlushFailed && fAbortSanitizing != HD_NOT_CONFIRMED
                                ? std::string(certified) + ", not confirmed by the drive"
                                : certified;
    // The certificate and the section end the drive together: a SIGTERM or
    // SIGHUP finds both before or both after. The certificate first (over
    // the section as it stands, with the drive's count and level the
    // engine has written): a power cut between the two leaves a section
    // that the next start closes as the certificate says the drive ended.
    // The trailer stays the section's last.
    const pc::CutOffHeld cutOffWaits;
    log_driveended(how.c_str(), HD_not_sanitized_count(), ranges);
    log_curtime(logged, 0);
    log_separator('*', 79, "%s\n");
}

int16_t screenSanitizeCompleted(int16_t curdrv) {
    win(3, 5, 76, 5, palette::kDialog.titleBar);
    logDriveEnded();
    // The drive's section and its certificate reach the medium before the
    // title tells how the drive ended: a power cut meanwhile must not lose
    // what the operator has seen done.
    const bool another = drivesBox.getcheckcount() > drivesAlreadySanitized;
    if (HD_fLogging) log_donelogging(another);
    showCompletionTitle(driveEndedText(fAbortSanitizing));
    win(1, 16, 80, 25, cBackground);
    win(5, 16, 78, 16, palette::kBlank);
    // Why, inside the box above its line, with the report off as well; also
    // on a drive that ended otherwise before its last flush failed.
    if (HD_FlushFailed) {
        win(4, 14, 76, 14, palette::kDialogNote);
        cputs(kNotConfirmed);
    }
    // Alt+L only when there is a report to look at.
    const bool report = HD_fLogging && log_getstatus() != LOG_NOTCREATED;
    if (HD_fLogging) {
        if (report) drawWizardBar(17, 18, 12, 1, 68, "Press Alt+L to view and/or print the log file");
        showReportFailure();
    }
    drawWizardBar(19, 20, 12, 1, 68, "Press Alt+V to view the result of sanitizing");

    if (another) {
        if (HD_fNoUserIntervention) return 1;
        drawWizardBar(21, 22, 12, 1, 68, "Press Tab to continue with the next drive");
        drawWizardBar(23, 24, 12, 1, 68, "Press Alt+X to abort sanitizing and exit program");
    } else {
        drawWizardBar(21, 22, 12, 1, 68, "Press Tab to run the Sanitizer on another drive(s)");
        drawWizardBar(23, 24, 12, 1, 68, "Press Alt+X to exit program");
    }
    // Whether the report reached the depot is told as the sender learns it.
    bool depotTold = another || showDepotReached(16);
    for (;;) {
        while (!depotTold && !kbhit()) {
            ::usleep(200000);
            depotTold = showDepotReached(16);
        }
        const uint16_t key = biosGetKey();
        if (key == kbTab) return another ? 1 : 2;
        if (key == kbAltX) return 0;
        if (key == kbAltL && report) screenOpenLogFile(log_getlogfilename());
        else if (key == kbAltV) screenSectorViewer(curdrv, 1, 0, 0);
        else if (key == kbF1) screenOpenDoc();
    }
}
