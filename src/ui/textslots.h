// What the manual viewer and the report viewer share: a text file held line
// by line, each line as a viewer row shows it, and the screen shown instead
// of a viewer whose memory could not be had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The lines of a text file, each kept whole (as read: up to 254 characters)
// and shown as a row of exactly 79 characters from a column on, padded with
// blanks, so that a current-line colour covers the row.
class TextLines {
public:
    // The most lines held; a longer file ends in one more row that says the
    // rest is not shown.
    static constexpr int kMostLines = 1000000;
    static constexpr int kLineWidth = 79;

    // Replaces what is held with the lines of the text file `filename`
    // (opened with DOS names, only an ordinary file, CR LF or LF line ends),
    // at most `most` of them. A line is read 254 characters at a time: its
    // line end is dropped, a read without one (the rest of a longer line
    // follows as a line of its own, or the file's last line) keeps all its
    // characters. When the file has more lines than `most`, or memory runs
    // out on the way, a last row says from which line on the rest is not
    // shown. False, with nothing changed, when the file cannot be opened.
    bool load(const char* filename, int most = kMostLines) noexcept;
    // Holds no line.
    void clear() noexcept;
    // The rows held, the row about a rest not shown included.
    int count() const noexcept { return int(starts_.size()); }
    // Row `item` (from 1) as the 79 characters from column `from` (from 0)
    // on, padded with blanks, in a buffer that the next call rewrites;
    // nullptr for an item outside 1 to count(). With `marked`, a row whose
    // line goes on past its right edge ends in kMoreRight instead of its
    // last character, and one shown from a column past 0 whose line has
    // characters to its left starts with kMoreLeft.
    const char* line(int item, int from = 0, bool marked = false) const noexcept;
    // The length of the longest row held.
    int widest() const noexcept { return widest_; }

    static constexpr char kMoreRight = '\x10', kMoreLeft = '\x11';  // right and left pointers

private:
    // Adds one row of text; false when memory ran out.
    bool add(const char* text, std::size_t length) noexcept;

    std::string text_;                 // the rows, one after the other
    std::vector<std::uint32_t> starts_;  // where each row starts in text_
    int widest_ = 0;
};

// Paints the whole screen white on blue (1Fh) and centres firstLine on row
// 12, "Please free some memory and retry." on row 13 and "Press any key to
// close this error screen..." on row 15, then waits for a key.
void showNoMemoryScreen(const char* firstLine);
