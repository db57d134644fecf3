/*
 * Holds the current display in a pointer that is never null, because setDisplay replaces null with
 * the built-in headless display.
 */
#include "pc/console/display.h"

namespace pc {

namespace {
HeadlessDisplay standIn;
Display* current = &standIn;
}  // namespace

Display& display() noexcept { return *current; }

void setDisplay(Display* d) noexcept { current = d ? d : &standIn; }

uint16_t HeadlessDisplay::readKey() {
    if (keys_.empty()) throw NoMoreKeys();
    uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
}

}  // namespace pc
