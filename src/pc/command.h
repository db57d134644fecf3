// The command interpreter's seam: another program runs on the plain
// terminal while the text UI is suspended, and the page comes back after.
#pragma once

#include <string>
#include <vector>

namespace pc {

// Runs args[0] (searched in PATH when it has no '/') with args as its
// argument vector; no shell comes in between, so no argument is ever
// interpreted. The program shares the standard descriptors and gets the
// default actions for SIGINT and SIGQUIT. The display is suspended while it
// runs (a headless display is not touched) and resumed after. Returns its
// exit status (0-255), 128 + N when signal N ended it, or -1 with errno set
// when it could not be started (no arguments, no process, program missing
// or not executable).
int runCommand(const std::vector<std::string>& args);

}  // namespace pc
