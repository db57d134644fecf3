// The installer: the terminal, then the installation from start to end.
// The command line is not used.
#include "install/install.h"
#include "pc/console/terminal.h"
#include "ui/vtools.h"

int main() {
    if (pc::startTerminal() != 0) return 1;
    setTerminalLostHandler(pc::endForLostTerminal);
    return runSetup();
}
