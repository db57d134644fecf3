#include "viewers/viewlog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pc/dos/command.h"
#include "pc/dos/dos.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/palette.h"
#include "ui/saved_screen.h"
#include "ui/textslots.h"
#include "ui/tools.h"
#include "ui/vtools.h"

TSLogViewer TheLogViewer(1, 2, 80, 24, 0);

namespace {

TextLines* logviewer = nullptr;

void releaseLines() {
    if (!logviewer) return;
    logviewer->~TextLines();
    std::free(logviewer);
    logviewer = nullptr;
}

// Writes the interpreter's messages on the page, line by line.
void showMessages(const std::string& messages) {
    for (size_t start = 0, end; start < messages.size(); start = end + 1) {
        end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        cputs((messages.substr(start, end - start) + "\r\n").c_str());
    }
}

// The whole screen is blank light grey on black when this is called. The
// command's messages are written there, on the page, never on the terminal
// behind it, and stay until a key is pressed.
void printCommand(const char* logfilename) {
    // The interpreter groups a word in double quotes and has no way to write
    // a quote inside one: such a name could only be split into other words.
    if (std::strchr(logfilename, '"')) {
        cputs("The report cannot be printed: its path holds a double quote.\r\n");
    } else {
        std::string line = "copy \"";
        line += logfilename;
        line += "\" lpt1";
        std::string messages;
        pc::dosCommandCollected(line, messages);
        showMessages(messages);
    }
    cputs("Press any key to continue . . .");
    biosGetKey();
}

// The report's name in the stick's folder QUELLOR (the current directory on
// the stick), "LOGS/1.LOG", and where printing there puts it, "PRINT/1.txt".
std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
std::string stickPrintName(const char* logfilename) {
    std::string name = baseName(logfilename);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return "PRINT/" + name + ".txt";
}

// Appends the report's bytes to `to`, which it creates (and its folder)
// when missing, and has them reach the medium: "" or what failed.
std::string appendReport(const char* logfilename, const std::string& to) {
    if (pc::dosMkdir("PRINT") != 0 && errno != EEXIST) return std::strerror(errno);
    FILE* in = pc::dosOpen(logfilename, "rb");
    if (!in) return std::strerror(errno);
    FILE* out = pc::dosOpen(to.c_str(), "ab");
    if (!out) {
        const int e = errno;
        std::fclose(in);
        return std::strerror(e);
    }
    char buffer[8192];
    int failed = 0;
    for (size_t n; !failed && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        if (std::fwrite(buffer, 1, n, out) != n) failed = errno ? errno : EIO;
    if (!failed && std::ferror(in)) failed = EIO;
    if (!failed && pc::dosSync(out) != 0) failed = errno;
    if (std::fclose(out) != 0 && !failed) failed = errno;
    std::fclose(in);
    return failed ? std::strerror(failed) : "";
}

// On the stick there is no printer: the report is appended to a file of
// the stick's QUELLOR/PRINT, named after it, and the blank screen says so.
void printOnStick(const char* logfilename) {
    const std::string to = stickPrintName(logfilename);
    const std::string why = appendReport(logfilename, to);
    if (why.empty())
        cputs(("The report was appended to QUELLOR/" + to + " on the stick.\r\n").c_str());
    else
        cputs(("The report could not be written to QUELLOR/" + to + " on the stick:\r\n" + why + ".\r\n").c_str());
    cputs("Press any key to continue . . .");
    biosGetKey();
}

}  // namespace

const char* TSLogViewer::getString(int item) { return logviewer ? logviewer->line(item, column, true) : nullptr; }

void printLog(const char* logfilename) {
    const SavedScreen caller;
    win(1, 1, 80, 25, palette::kPlain);
    _setcursortype(_NORMALCURSOR);
    if (pc::onBootStick()) printOnStick(logfilename ? logfilename : "");
    else printCommand(logfilename ? logfilename : "");
    _setcursortype(_NOCURSOR);
}

namespace {

// The open report full-screen until Esc, on the screen put back after.
void showLines(const char* filename, int lines) {
    const SavedScreen caller;
    if (!logviewer) {
        showNoMemoryScreen("Not enough memory to load the Quellor log file.");
    } else {
        // On the stick, where the report is there, not in this system's
        // own folders.
        const bool stick = pc::onBootStick();
        win(1, 1, 80, 1, palette::kReportViewerBars);
        const std::string title = stick ? " Log File Saved As QUELLOR/LOGS/" + baseName(filename) + " on the stick"
                                        : std::string(" Log File Saved As ") + filename;
        cputsMax(title.c_str(), 79);  // a long path is cut, never wrapped off the row
        win(1, 25, 80, 25, palette::kReportViewerBars);
        cputs(stick ? " Esc - Close \xB3 Left, Right - scroll sideways \xB3 Alt+P - save to QUELLOR/PRINT"
                    : " Esc - Close  \xB3 Left, Right - scroll sideways  \xB3 Alt+P - print the log on LPT1");

        setPalette(TheLogViewer.palette, palette::kReportViewer);
        TheLogViewer.setrange(lines);
        TheLogViewer.column = 0;
        TheLogViewer.drawFromTop();
        const int lastColumn = std::max(0, logviewer->widest() - TextLines::kLineWidth);
        for (uint16_t key; (key = biosGetKey()) != kbEsc;) {
            if (key == kbAltP) {
                printLog(filename);
            } else if (key == kbLeft || key == kbRight) {
                constexpr int kStep = 10;
                const int column = std::clamp(TheLogViewer.column + (key == kbLeft ? -kStep : kStep), 0, lastColumn);
                if (column == TheLogViewer.column) continue;
                TheLogViewer.column = column;
                TheLogViewer.lastDelta = 0;  // every row anew
                TheLogViewer.draw();
            } else {
                TheLogViewer.handleKeyEvent(key);
            }
        }
    }
}

}  // namespace

void screenOpenLogFile(const char* filename) {
    if (!filename) return;
    // Taken through viewAlloc, as every view's memory, so that its failure
    // is the error screen.
    if (void* memory = viewAlloc(sizeof(TextLines))) logviewer = new (memory) TextLines;
    int lines = 0;
    if (logviewer) {
        if (!logviewer->load(filename)) {
            releaseLines();
            return;
        }
        lines = logviewer->count();
    }
    showLines(filename, lines);
    releaseLines();
}
