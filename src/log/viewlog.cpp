#include "log/viewlog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pc/dos/command.h"
#include "pc/console/conio.h"
#include "ui/fancytd.h"
#include "ui/textslots.h"
#include "ui/tools.h"
#include "ui/vtools.h"

TSLogViewer TheLogViewer(1, 2, 80, 24, 0);

namespace {

TextLines* logviewer = nullptr;
char viewlog_scrbuffer[4096];
char printlog_scrbuffer[4096];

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

}  // namespace

const char* TSLogViewer::getString(int item) { return logviewer ? logviewer->line(item, column, true) : nullptr; }

void printLog(const char* logfilename) {
    gettext(1, 1, 80, 25, printlog_scrbuffer);
    win(1, 1, 80, 25, 0x07);
    _setcursortype(_NORMALCURSOR);
    printCommand(logfilename ? logfilename : "");
    _setcursortype(_NOCURSOR);
    puttext(1, 1, 80, 25, printlog_scrbuffer);
}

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
    gettext(1, 1, 80, 25, viewlog_scrbuffer);
    if (!logviewer) {
        showNoMemoryScreen("Not enough memory to load the Quellor log file.");
    } else {
        win(1, 1, 80, 1, 0x70);
        char title[80];
        std::snprintf(title, sizeof title, " Log File Saved As %s", filename);
        cputsMax(title, 79);  // a long path is cut, never wrapped off the row
        win(1, 25, 80, 25, 0x70);
        cputs(" Esc - Close  \xB3 Left, Right - scroll sideways  \xB3 Alt+P - print the log on LPT1");

        setPalette(TheLogViewer.palette, 0x17, 0x07);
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
    puttext(1, 1, 80, 25, viewlog_scrbuffer);
    releaseLines();
}
