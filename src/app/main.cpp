// The sanitizer: its display name, then the wizard on the terminal.
#include <cstdio>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "pc/console/terminal.h"
#include "ui/vtools.h"

int main(int argc, char** argv) {
    std::snprintf(SanitizerName, sizeof SanitizerName, "%s", "Norvik Quellor Ostrel");
    sanimain_argc = argc;
    sanimain_argv = argv;
    sanimain_startDisplay = pc::startTerminal;
    setTerminalLostHandler(pc::endForLostTerminal);
    return domain();
}
