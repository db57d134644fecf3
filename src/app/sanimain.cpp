// Divisions: the long-lived state; the break key and the command line;
// start-up; the main sequence; the orderly end.
#include "app/sanimain.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/sanimain_frame.h"
#include "disk/int13ext.h"
#include "log/depotsend.h"
#include "log/logging.h"
#include "methods/dostools.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "ui/oostui.h"
#include "ui/textslots.h"
#include "viewers/viewdoc.h"

int (*sanimain_startDisplay)() = nullptr;
int sanimain_argc = 0;
char** sanimain_argv = nullptr;

// ---- The break key and the command line ----

int16_t c_break() { return 1; }

namespace {

// Ctrl+C and Ctrl+Break arrive as SIGINT (Ctrl+\ as SIGQUIT) while the
// terminal is not in raw mode: before the screens and while a command runs.
// The handler only lets the program go on.
extern "C" void onBreak(int) { c_break(); }

void installBreakHandler() {
    struct sigaction sa {};
    sa.sa_handler = onBreak;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
}

// The sector buffers go to the device as they are: direct I/O wants them on
// a 4,096-byte boundary, so that no transfer needs a bounce copy.
uint8_t* allocSectorBuffer() {
    return static_cast<uint8_t*>(std::aligned_alloc(4096, HD_SECTOR_BUFFER_SIZE));
}

void freeBuffers() {
    std::free(HD_verify_data);
    std::free(HD_sector_data);
    delete docviewer;
    HD_verify_data = HD_sector_data = nullptr;
    docviewer = nullptr;
}

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// What the start's join of a cut-off run's leftovers in LOGS tells the
// operator (log_joinleftsections: -1 LOGS held by a run, else the sections
// joined).
std::string joinedNote(int joined) {
    if (joined < 0)
        return "NOTE: A run of the sanitizer is going on with the same LOGS: what a\r\n"
               "cut-off run left there is joined at a later start.";
    if (joined == 0) return {};
    return "NOTE: A run that was cut off left the sections of " + std::to_string(joined) +
           " drive(s) in LOGS:\r\nthey are now joined into its report, in drive order.";
}

}  // namespace

void testcommandline() {
    // Every argument is accepted, switches included, and none changes
    // anything.
    for (int i = 1; i < sanimain_argc; ++i) (void)sanimain_argv[i];
}

// ---- Start-up, the main sequence, the orderly end ----

int16_t domain() {
    sviewhalt = new_sviewhalt;
    installBreakHandler();
    loadglobals();
    HD_verify_data = allocSectorBuffer();
    HD_sector_data = allocSectorBuffer();
    docviewer = new (std::nothrow) TextLines;
    if (!HD_verify_data || !HD_sector_data) {
        say("Not enough memory available.\n");
        freeBuffers();
        return 0;
    }
    loadDoc("sanit.txt");
    testcommandline();
    if (WIPEM_loadmethods() == 0) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "There are no sanitize methods defined in the METHODS directory.\n"
                      "%s cannot run without sanitize methods.\n"
                      "Please reinstall the product.\n",
                      SanitizerName);
        say(text);
        freeBuffers();
        return 0;
    }
    // What a run of all drives at once left when it was cut off goes into
    // its report before anything else is written; not while a run holds
    // LOGS (another program's, or drives still at work of one that ended).
    // The sender of the reports to a depot, when depot.ini names one, from
    // before the join: a certificate the join rewrites goes there too.
    cert::startDepotSender(ExtractAppPath());
    const std::string policyNote = takeSitePolicy();
    const int joined = log_joinleftsections();
    HD_init();
    if (sanimain_startDisplay && sanimain_startDisplay() != 0) {
        WIPEM_freemethods();
        freeBuffers();
        return 1;
    }

    // An unattended site's PC shows the final warning with its drives at
    // once; the note of a policy ignored is on the first screen.
    const bool unattended = applySitePolicy();
    drawScreen(1);
    if (!unattended) {
        std::string note = joinedNote(joined);
        if (!policyNote.empty()) note += (note.empty() ? "" : "\r\n") + policyNote;
        introScreen(note);
    }
    // The wizard's screens in order; Shift+Tab goes back one, with every
    // choice kept. A new run starts on the drive list with nothing checked.
    enum { Drives, Methods, Options, Warning, Run, End } next = fCancelPressed ? End : unattended ? Warning : Drives;
    bool newRun = !unattended;
    while (next != End) {
        fBackPressed = 0;
        switch (next) {
        case Drives:
            drawScreen(1);
            screenSelectDrives(newRun);
            newRun = false;
            next = Methods;
            break;
        case Methods:
            drawScreen(1);
            screenSelectMethods();
            next = fBackPressed ? Drives : Options;
            break;
        case Options:
            drawScreen(1);
            screenSelectOptions();
            next = fBackPressed ? Methods : Warning;
            break;
        case Warning:
            drawScreen(0);
            screenFinalWarning();
            next = fBackPressed ? Options : Run;
            break;
        default: {
            const int16_t ended = sanitizeProcess();
            if (startedWithoutReport) {
                HD_fLogging = 1;
                startedWithoutReport = false;
            }
            switch (ended) {
            case -3: next = Drives, newRun = true; break;
            case -2: next = Warning; break;
            case -1: next = Methods; break;
            default: next = End; break;
            }
        }
        }
        if (fCancelPressed) next = End;
    }

    restoreBlackScreen();
    WIPEM_freemethods();
    saveglobals();
    freeBuffers();
    return 0;
}
