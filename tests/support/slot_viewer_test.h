// Test fixture for the full-screen viewers over a block of line slots (the
// manual and the report): the page as seen at every key, a temporary
// directory, and the checks of what such a viewer shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pc/console/textpage.h"
#include "support/headless.h"
#include "support/key_snapshots.h"
#include "support/tempdir.h"

class SlotViewerTest : public HeadlessTest {
protected:
    void SetUp() override;

    // "Line 1\r\n" to "Line count\r\n".
    static std::string numberedLines(int count);
    // A row as a viewer shows text: its first 79 characters padded with
    // blanks, then the list's last column, which is never written.
    static std::string listed(const std::string& text);
    // text centred on a row of 80 columns, as ccputs writes it.
    static std::string centred(const std::string& text);
    // Fills the page with ch in attr: what the calling screen showed.
    static void paintScreen(unsigned char ch, uint8_t attr);

    // Runs open() over a painted screen with these keys, expects every key
    // used and the calling screen back afterwards; returns the page as it
    // was at each key.
    std::vector<pc::TextPage> viewOver(const std::function<void()>& open,
                                       const std::vector<uint16_t>& keys);
    // Row y of shot shows text, in currentAttr over columns 1-79 when it is
    // the current line, else in lineAttr; column 80 always in lineAttr.
    static void expectRow(const pc::TextPage& shot, int y, const std::string& text, bool current,
                          uint8_t lineAttr, uint8_t currentAttr);
    // shot is the screen shown when a viewer's block could not be had,
    // firstLine on row 12.
    static void expectNoMemoryScreen(const pc::TextPage& shot, const std::string& firstLine);

    KeySnapshotDisplay recorder;
    TempDir dir;
};
