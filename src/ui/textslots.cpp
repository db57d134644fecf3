/*
 * Holds a text file as one string plus a table of row starts, and cuts rows out of it as
 * blank-padded screen lines. load fills both through add; a row ends where the next one starts, so
 * the string and the table must change together. A load that stops early adds a row saying so.
 */
#include "ui/textslots.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "pc/dos/dos.h"
#include "ui/fancytd.h"
#include "ui/palette.h"
#include "ui/vtools.h"

bool TextLines::add(const char* text, std::size_t length) noexcept {
    // The start goes in first and is taken back when the text does not fit, so a failed call
    // leaves the rows as they were.
    try {
        starts_.push_back(std::uint32_t(text_.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    try {
        text_.append(text, length);
    } catch (const std::bad_alloc&) {
        starts_.pop_back();
        return false;
    }
    widest_ = std::max(widest_, int(length));
    return true;
}

bool TextLines::load(const char* filename, int most) noexcept {
    if (!filename) return false;
    FILE* f = pc::dosOpenOrdinaryText(filename);
    if (!f) return false;
    clear();
    char buffer[255];
    int lines = 0;
    bool more = false, full = false;
    while (std::fgets(buffer, sizeof buffer, f)) {
        // Tested after a read has succeeded, so a file of exactly `most` lines gets no note.
        if (lines >= most) {
            more = true;
            break;
        }
        std::size_t len = std::strlen(buffer);
        // Only a line end is dropped: a last line without one keeps its
        // last character.
        if (len > 0 && buffer[len - 1] == '\n') --len;
        if (!add(buffer, len)) {
            full = true;
            break;
        }
        ++lines;
    }
    std::fclose(f);
    if (more || full) {
        // The row that tells must fit: give up the last line for it if need be.
        char note[kLineWidth + 1];
        std::snprintf(note, sizeof note, "%s: the rest of the file, from line %d on, is not shown.",
                      full ? "Not enough memory" : "Too many lines", lines + 1);
        if (!add(note, std::strlen(note)) && !starts_.empty()) {
            // Cutting text_ at the last start removes that row's characters. The note then counts
            // from the dropped line: after 10 lines read it says 10, not 11.
            text_.resize(starts_.back());
            starts_.pop_back();
            std::snprintf(note, sizeof note, "%s: the rest of the file, from line %d on, is not shown.",
                          full ? "Not enough memory" : "Too many lines", lines);
            add(note, std::strlen(note));
        }
    }
    return true;
}

void TextLines::clear() noexcept {
    text_.clear();
    text_.shrink_to_fit();
    starts_.clear();
    starts_.shrink_to_fit();
    widest_ = 0;
}

const char* TextLines::line(int item, int from, bool marked) const noexcept {
    if (item < 1 || item > count()) return nullptr;
    static char row[kLineWidth + 1];
    const std::size_t start = starts_[std::size_t(item - 1)];
    const std::size_t end = std::size_t(item) < starts_.size() ? starts_[std::size_t(item)] : text_.size();
    const std::size_t length = end - start, skip = std::size_t(std::max(from, 0));
    std::memset(row, ' ', kLineWidth);
    // Both values are unsigned: without the test, length - skip would wrap for a row that ends
    // left of `from`.
    if (length > skip) std::memcpy(row, text_.data() + start + skip, std::min<std::size_t>(length - skip, kLineWidth));
    // A 100-character row shown from column 0 gets the right pointer; from column 21 its end just
    // fits, and only the left pointer appears.
    if (marked && length > skip + kLineWidth) row[kLineWidth - 1] = kMoreRight;
    if (marked && skip > 0 && length > 0) row[0] = kMoreLeft;
    row[kLineWidth] = '\0';
    return row;
}

void showNoMemoryScreen(const char* firstLine) {
    win(1, 1, 80, 25, palette::kNoMemory);
    ccputs(firstLine, 12);
    ccputs("Please free some memory and retry.", 13);
    ccputs("Press any key to close this error screen...", 15);
    biosGetKey();
}
