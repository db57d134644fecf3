// Test program for the fatal stop: shows the sanitizer's frame on the
// terminal, waits for a key, then builds a dialog box without memory for its
// title, so that the toolkit's out-of-memory hook ends the program.
#include <cstdio>
#include <cstdlib>

#include "app/sanimain_frame.h"
#include "pc/console/terminal.h"
#include "ui/oostui.h"
#include "ui/tools.h"
#include "ui/vtools.h"

int main() {
    if (pc::startTerminal() != 0) return 1;
    std::snprintf(SanitizerName, sizeof SanitizerName, "%s", "Norvik Quellor Ostrel");
    sviewhalt = new_sviewhalt;
    drawScreen(1);
    biosGetKey();
    viewAlloc = [](std::size_t) -> void* { return nullptr; };
    TSDialogBox box(10, 5, 30, 10, "Title", -1, 1);
    return 0;  // not reached: the hook does not return
}
