// The whole text screen, saved when a SavedScreen is made and put back when
// it ends, on every way out of the scope that holds it: a full-screen view
// (a viewer, a dialog drawn over everything) leaves the screen it was opened
// on as it found it. Each guard holds its own copy, so views opened from
// one another nest.
#pragma once

#include "pc/console/conio.h"

class SavedScreen {
public:
    SavedScreen() noexcept { gettext(1, 1, kColumns, kRows, cells_); }
    ~SavedScreen() { puttext(1, 1, kColumns, kRows, cells_); }
    SavedScreen(const SavedScreen&) = delete;
    SavedScreen& operator=(const SavedScreen&) = delete;

private:
    static constexpr int kColumns = 80, kRows = 25;
    char cells_[kColumns * kRows * 2];  // character and attribute of each cell
};
