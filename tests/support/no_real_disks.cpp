// Linked into every test program: without this, a test that calls the BIOS
// before installing its own machine would be served the computer's real disks.
#include "pc/disk/machine.h"

namespace {
const bool guarded = (pc::forbidRealDisks(), true);
}  // namespace
