// A headless display that keeps a copy of the page each time a key is
// waited for, so that a test can look at a screen while its key loop runs.
#pragma once

#include <string>
#include <vector>

#include "pc/display.h"
#include "pc/textpage.h"

// The whole page, a character and an attribute byte per cell, row by row.
std::string pageSnapshot();

// The snapshot's character or attribute at column x, row y.
inline unsigned char snapChar(const std::string& s, int x, int y) {
    return (unsigned char)s[size_t(((y - 1) * pc::kColumns + (x - 1)) * 2)];
}
inline unsigned char snapAttr(const std::string& s, int x, int y) {
    return (unsigned char)s[size_t(((y - 1) * pc::kColumns + (x - 1)) * 2 + 1)];
}
// The characters of row y from column x1 to x2.
std::string snapRow(const std::string& s, int y, int x1 = 1, int x2 = pc::kColumns);

class RecordingDisplay : public pc::HeadlessDisplay {
public:
    // Snapshots of the page, one per key waited for, in order.
    std::vector<std::string> seen;

    uint16_t readKey() override {
        seen.push_back(pageSnapshot());
        return HeadlessDisplay::readKey();
    }
};
