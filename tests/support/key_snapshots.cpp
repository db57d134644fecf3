/*
 * Copies the page before each key is handed out, and compares two pages cell by cell up to the
 * first difference.
 */
#include "support/key_snapshots.h"

uint16_t KeySnapshotDisplay::readKey() {
    seen.push_back(pc::page());
    return HeadlessDisplay::readKey();
}

bool sameCells(const pc::TextPage& a, const pc::TextPage& b) {
    for (int y = 1; y <= pc::kRows; ++y)
        for (int x = 1; x <= pc::kColumns; ++x)
            if (!(a.at(x, y) == b.at(x, y))) return false;
    return true;
}
