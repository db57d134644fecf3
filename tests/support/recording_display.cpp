/*
 * Flattens the current page into two bytes a cell, row after row, the layout that snapChar indexes
 * when snapRow picks out a row.
 */
#include "support/recording_display.h"

std::string pageSnapshot() {
    std::string s;
    s.reserve(pc::kColumns * pc::kRows * 2);
    for (int y = 1; y <= pc::kRows; ++y)
        for (int x = 1; x <= pc::kColumns; ++x) {
            s += char(pc::page().at(x, y).ch);
            s += char(pc::page().at(x, y).attr);
        }
    return s;
}

std::string snapRow(const std::string& s, int y, int x1, int x2) {
    std::string row;
    for (int x = x1; x <= x2; ++x) row += char(snapChar(s, x, y));
    return row;
}
