// A headless display that keeps a copy of the text page each time a key is
// read: what the operator saw when pressing it. For screens that wait for
// keys inside one call, whose intermediate states a test cannot otherwise see.
#pragma once

#include <vector>

#include "pc/console/display.h"
#include "pc/console/textpage.h"

// True when every cell of the two pages holds the same character and attribute.
bool sameCells(const pc::TextPage& a, const pc::TextPage& b);

class KeySnapshotDisplay : public pc::HeadlessDisplay {
public:
    uint16_t readKey() override;

    // The page as it was when key i (from 0) was read.
    const pc::TextPage& at(size_t i) const { return seen.at(i); }

    std::vector<pc::TextPage> seen;
};
