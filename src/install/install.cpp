// Divisions: the plain terminal; the screens and dialogs; the checks of what
// the operator typed; preparing the destination; copying; the end.
#include "install/install.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/dos/command.h"
#include "pc/console/conio.h"
#include "pc/dos/dos.h"
#include "ui/buttons.h"
#include "ui/inputln.h"
#include "ui/oostui.h"
#include "ui/palette.h"
#include "ui/vtools.h"

int16_t fOnFloppy = 1;
char installPath[80] = "";
int16_t setupCommands = 0;
int16_t failedCommands = 0;

namespace {

// ---- The plain terminal

// Clears the page in 07h with the normal cursor and gives the terminal to
// plain output for the rest of the run.
void plainScreen() {
    _setcursortype(_NORMALCURSOR);
    textattr(palette::kPlain);
    window(1, 1, 80, 25);
    clrscr();
    pc::keepPlainTerminal();
}

void show(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// ---- Dialogs

// Why an input was refused: red on the dialog's cyan.
constexpr uint8_t kProblem = 0xB4;

// Writes why the input was refused on `row` of the dialog's interior, then
// puts the cursor back into the input line (which draws in a window of its
// own).
void tellProblem(const TSDialogBox& box, int row, const char* text, TSInputLine& line) {
    char padded[68];
    std::snprintf(padded, sizeof padded, " %-66.66s", text);
    window(box.left + 1, box.top + 1, box.right - 1, box.bottom);
    textattr(kProblem);
    gotoxy(1, row);
    cputs(padded);
    textattr(palette::kDialog.body);
    line.drawFlag = 1;
    line.draw();
}

// ---- Checks of what was typed

// Why the drive letter cannot be used, or null. The hint names the floppy
// drives this machine has.
const char* floppyProblem(const char* typed) {
    std::string letters;
    for (const char l : {'A', 'B'}) {
        if (pc::dosDrive(l) != pc::DosDrive::floppy) continue;
        if (!letters.empty()) letters += " or ";
        letters += l;
    }
    if (letters.empty()) return "This PC has no floppy drive. Press Alt+Q to quit Setup.";
    static char text[64];
    if (typed[0] == '\0' || typed[0] == ' ') {
        std::snprintf(text, sizeof text, "Please type the letter of a floppy drive (%s).", letters.c_str());
        return text;
    }
    if (pc::dosDrive(typed[0]) != pc::DosDrive::floppy) {
        std::snprintf(text, sizeof text, "%c: is not a floppy drive of this PC. Please type %s.", typed[0],
                      letters.c_str());
        return text;
    }
    return nullptr;
}

// Why the directory cannot be used, or null. `dir` is the text without its
// trailing separators.
const char* directoryProblem(const std::string& dir) {
    if (dir.find_first_not_of(' ') == std::string::npos) return "Please type the directory.";
    if (dir.find('"') != std::string::npos) return "A directory name cannot hold double quotes.";
    if (dir.size() + 1 >= sizeof installPath) return "The directory is too long: at most 78 characters.";
    // Without a letter a path would be the host's own, outside every drive.
    if (dir.size() < 2 || dir[1] != ':' || !std::isalpha(static_cast<unsigned char>(dir[0])))
        return "Please type the directory with its drive letter, as C:\\QUELLOR.";
    if (pc::dosDrive(dir[0]) == pc::DosDrive::none) {
        static char text[64];
        std::snprintf(text, sizeof text, "%c: is not a drive of this PC.", dir[0]);
        return text;
    }
    return nullptr;
}

// ---- Running commands

// Runs one command line, counting it, and counting it failed when it fails.
void run(const std::string& command) {
    ++setupCommands;
    if (pc::dosCommand(command) != 0) ++failedCommands;
}

// Counts a command that could not be run.
void countFailed() {
    ++setupCommands;
    ++failedCommands;
}

// One line of INSTALL.DAT: the line end is LF, CR LF or a CR (CRs before an
// LF belong to its line end). One character more than kLineLimit is kept at
// most, so that no line takes more memory; `length` counts them all. False
// at the end of the file with no line read.
constexpr size_t kLineLimit = 79;
bool readLine(FILE* in, std::string& line, size_t& length) {
    line.clear();
    length = 0;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n' && c != '\r') {
        if (++length <= kLineLimit + 1) line += char(c);
    }
    if (c == '\r') {
        while ((c = std::fgetc(in)) == '\r') {}
        if (c != '\n' && c != EOF) std::ungetc(c, in);
        return true;
    }
    return c == '\n' || length > 0;
}

}  // namespace

void drawBackScreen() {
    textmode(C80);
    directvideo = 0;
    biosSetBlink(0);
    _setcursortype(_NOCURSOR);
    window(1, 1, 80, 25);
    textattr(palette::kBackdropText);
    clrscr();
    textattr(palette::kBackdropTitle);
    gotoxy(2, 2);
    cputs("Norvik Quellor Setup");
    textattr(palette::kBackdropText);
    gotoxy(54, 25);
    cputs("Press Alt+Q to quit Setup");
}

void doAbort() {
    plainScreen();
    show("\r\n\r\nYou have decided to quit the Setup program before completing the installation\r\n"
          "of Norvik Quellor. You will not be able to use the product until you\r\n"
          "complete the installation.\r\n");
    std::exit(1);
}

void chooseTypeScreen() {
    TSDialogBox box(5, 6, 75, 22, "Installing Norvik Quellor", -1, 1);
    openDialog(box, palette::kDialog, _NOCURSOR);
    gotoxy(1, 2);
    cputs(" This setup program will help you install Norvik Quellor.\r\n\r\n");
    // What this PC can make: its format copies no system files, so a floppy
    // made here does not start a computer; the boot stick does.
    cputs(" It copies the product into a directory on a hard disk, or onto a\r\n"
          " floppy disk that it formats first. A floppy made here does not\r\n"
          " start a computer: this PC cannot copy the system files that make a\r\n"
          " disk bootable. To sanitize every hard drive of a computer, the one\r\n"
          " it starts from too, start the computer from the Norvik Quellor boot\r\n"
          " stick instead.\r\n\r\n");
    cputs(" Where do you want to install Norvik Quellor?");

    TSButtonList bar(6, 19, 70, 21);
    setPalette(bar.palette, palette::kDialogBar);
    TSButtonData hard = {33, 1, 67, 1, "On a location on the hard disk", nullptr, nullptr, 0, 0};
    TSButtonData floppy = {1, 1, 30, 1, "On a floppy disk", nullptr, nullptr, 0, 0};
    bar.add(&hard);
    bar.add(&floppy);
    bar.draw();
    const int16_t accepted = executeKey(bar, kbEnter, kbAltQ);
    box.close(_NOCURSOR);
    if (!accepted) doAbort();
    fOnFloppy = bar.getFocused() == &floppy ? 1 : 0;
}

void installOnFloppy() {
    TSDialogBox box(5, 9, 75, 18, "Installing on a floppy disk", -1, 1);
    openDialog(box, palette::kDialog, _NORMALCURSOR);
    gotoxy(1, 2);
    cputs(" You have selected to install Norvik Quellor on a floppy disk.\r\n"
          " The setup program will format the floppy disk and copy the\r\n"
          " Norvik Quellor product to it. The floppy will not boot: this PC\r\n"
          " cannot copy the system files.\r\n\r\n");
    cputs(" Please enter a blank floppy disk into drive       and\r\n press Enter to continue.");

    TSInputLine letter(47, 7, 49, 7, 1);
    box.makeLocal(letter);
    setPalette(letter.palette, palette::kInputLine);
    if (letter.maxLen >= 1) std::strcpy(letter.data, "A");
    letter.cursorIns = 1;
    letter.draw();
    // Never format a drive nobody named: ask until the letter is a floppy's.
    for (;;) {
        if (!executeKey(letter, kbEnter, kbAltQ)) doAbort();
        const char* problem = floppyProblem(letter.data);
        if (!problem) break;
        tellProblem(box, 9, problem, letter);
        // The refused letter stays in view, and the next letter typed
        // replaces it (the line is in overwrite mode).
        letter.curPos = letter.firstPos = 0;
        letter.drawFlag = 1;
        letter.draw();
    }
    box.close(_NOCURSOR);
    plainScreen();

    std::snprintf(installPath, sizeof installPath, "%c:\\", letter.data[0]);
    char formatCommand[20] = "format x: /s";
    formatCommand[7] = letter.data[0];
    run(formatCommand);
}

void installOnHard() {
    TSDialogBox box(5, 10, 75, 16, "Installing on a location on the hard disk", -1, 1);
    openDialog(box, palette::kDialog, _NORMALCURSOR);
    gotoxy(1, 2);
    cputs(" Please enter the directory where you want to install the product:");

    TSInputLine directory(3, 4, 65, 4, 80);
    box.makeLocal(directory);
    setPalette(directory.palette, palette::kInputLine);
    if (directory.maxLen >= 80) std::strcpy(directory.data, "C:\\QUELLOR");
    directory.draw();
    // Never cut a path short: ask until it fits installPath with its backslash.
    std::string dir;
    for (;;) {
        if (!executeKey(directory, kbEnter, kbAltQ)) doAbort();
        dir = directory.data;
        while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
        const char* problem = directoryProblem(dir);
        if (!problem) break;
        tellProblem(box, 6, problem, directory);
    }
    box.close(_NOCURSOR);
    plainScreen();

    std::snprintf(installPath, sizeof installPath, "%s\\", dir.c_str());
    // A drive root needs no directory; an existing one is accepted.
    if (!(dir.size() == 2 && dir[1] == ':')) run("MD \"" + dir + "\"");
}

void copyFiles() {
    plainScreen();
    show("The Setup program is now copying the product files...\r\n\r\n");
    FILE* in = pc::dosOpenOrdinaryText("INSTALL.DAT");
    if (!in) {
        const int e = errno;
        std::printf("INSTALL.DAT cannot be read: %s.\r\n",
                    e == EINVAL ? "it is not an ordinary file" : std::strerror(e));
        countFailed();
        return;
    }
    std::string line;
    size_t length = 0;
    for (int number = 1; readLine(in, line, length); ++number) {
        // The commands were made for buffers of 80 characters: a longer one
        // is not run cut short, it is not run at all.
        if (length > kLineLimit) {
            std::printf("Line %d of INSTALL.DAT not run: the line is over 79 characters.\r\n", number);
            countFailed();
            continue;
        }
        // A NUL would end every name it stands in, silently.
        if (line.find('\0') != std::string::npos) {
            std::printf("Line %d of INSTALL.DAT not run: it holds a NUL character.\r\n", number);
            countFailed();
            continue;
        }
        const size_t at = line.find("%s");
        const std::string command =
            at == std::string::npos ? line : line.substr(0, at) + installPath + line.substr(at + 2);
        if (command.size() > kLineLimit) {
            std::printf("Line %d of INSTALL.DAT not run: the command it gives is over 79 characters.\r\n",
                        number);
            countFailed();
            continue;
        }
        if (pc::splitCommandLine(command).empty()) continue;  // an empty command does nothing
        run(command);
    }
    if (std::ferror(in)) {
        std::printf("INSTALL.DAT cannot be read to its end: %s.\r\n", std::strerror(errno));
        countFailed();
    }
    std::fclose(in);
}

void doneSetup() {
    plainScreen();
    if (failedCommands > 0) {
        // What failed is on the screen above, in the commands' own messages.
        std::printf("\r\nSetup failed: %d of %d command%s did not complete.\r\n\r\n", failedCommands,
                    setupCommands, setupCommands == 1 ? "" : "s");
        std::fflush(stdout);
        return;
    }
    show("\r\nSetup completed.\r\n\r\n");
    if (fOnFloppy == 1) {
        std::printf("Norvik Quellor is installed on the floppy disk in drive %c:.\r\n"
                    "To run it, mount the disk, or copy its files into a directory and make dorvel\r\n"
                    "executable again (FAT keeps no permissions), and start dorvel there.",
                    std::toupper(static_cast<unsigned char>(installPath[0])));
    } else {
        std::printf("Norvik Quellor is installed in %s", installPath);
    }
    show("\r\n\r\n");
}

int runSetup() {
    drawBackScreen();
    chooseTypeScreen();
    drawBackScreen();
    if (fOnFloppy == 1) installOnFloppy();
    else installOnHard();
    copyFiles();
    doneSetup();
    return failedCommands > 0 ? 2 : 0;
}
