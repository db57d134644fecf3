// Linked into every test program: without this, a test that calls the BIOS
// before installing its own machine would be served the computer's real disks.
#include "pc/disk/machine.h"
#include "pc/disk/sleep_wake.h"

namespace {
// Nor may it put the computer to sleep.
const bool guarded = (pc::forbidRealDisks(), pc::setSleepTables({"/nonexistent/power/state", "/nonexistent/wakealarm"}), true);
}  // namespace
