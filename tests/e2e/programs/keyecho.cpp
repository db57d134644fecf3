// Test program for the terminal display: draws cells with bright
// backgrounds and code page 437 glyphs through the console functions, then
// echoes every key code it reads onto the page and into the file named by
// its argument, until Alt+X. The key 'e' ends it with std::exit(7) from
// inside the loop, 'k' with a segmentation fault signal; 'c' runs a shell
// command on the plain terminal that saves its terminal settings beside the
// key file and ends with status 4, which is written as "R004"; 'p', with the
// display suspended around it, runs a program and then a DOS command that
// fails and holds the plain terminal for a key, and writes its result as
// "D001".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/console/bios_video.h"
#include "pc/dos/command.h"
#include "pc/console/conio.h"
#include "pc/console/display.h"
#include "pc/registers.h"
#include "pc/console/terminal.h"

namespace {

uint16_t waitKey() {
    pc::Registers r;
    r.setAh(0x00);
    pc::int16(r);
    return r.ax;
}

void drawScreen() {
    pc::Registers r;
    r.setAh(0x10);
    r.setAl(0x03);
    r.setBl(0);  // attribute bit 7: bright background
    pc::int10(r);

    textattr(0x8F);  // white on dark grey
    clrscr();
    window(1, 1, 80, 1);
    textattr(0x9F);  // white on light blue
    clrscr();
    cputs("Key echo");
    window(1, 1, 80, 25);

    textattr(0x1E);  // yellow on blue: a double frame
    gotoxy(5, 3);
    cputs("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    gotoxy(5, 4);
    cputs("\xBA Box \xBA");
    gotoxy(5, 5);
    cputs("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC");

    textattr(0xE4);  // red on yellow: half and full blocks, shades
    gotoxy(5, 7);
    cputs("\xDF\xDC\xDB\xB0\xB1\xB2");

    textattr(0xF0);  // black on white
    gotoxy(1, 25);
    cputs(" Alt+X ends ");
    _setcursortype(_NOCURSOR);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* out = fopen(argv[1], "w");
    if (!out) return 2;
    if (pc::startTerminal() != 0) return 1;
    textmode(C80);
    drawScreen();
    for (int count = 0;; ++count) {
        const uint16_t key = waitKey();
        if (key == pc::kKeyTerminalLost) pc::endForLostTerminal();
        fprintf(out, "%04X\n", key);
        fflush(out);
        textattr(0x70);
        gotoxy(1 + (count % 8) * 10, 10 + (count / 8) % 10);
        cprintf("[%04X]", key);
        if (key == 0x2D00) break;
        if (key == 0x1265) std::exit(7);
        if (key == 0x256B) raise(SIGSEGV);
        if (key == 0x2E63) {
            const std::string settings = std::string(argv[1]) + ".stty";
            const int status = pc::runCommand(
                {"/bin/sh", "-c", "echo child ran; stty -a > \"$0\"; exit 4", settings});
            fprintf(out, "R%03d\n", status);
            fflush(out);
        }
        if (key == 0x1970) {
            pc::display().suspend();
            pc::runCommand({"/bin/sh", "-c", "echo nested child ran"});
            const int result = pc::dosCommand("COPY /nonexistent/report.log LPT1", true);
            pc::display().resume();
            fprintf(out, "D%03d\n", result);
            fflush(out);
        }
    }
    textmode(LASTMODE);
    fclose(out);
    return 0;
}
