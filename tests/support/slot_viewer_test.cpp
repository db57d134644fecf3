/*
 * Runs a viewer over a painted screen with its keys queued beforehand, and checks the pages
 * recorded at each key against rows built here as text. The expected rows are 80 characters wide,
 * so that they compare with whole rows of the page.
 */
#include "support/slot_viewer_test.h"

#include "pc/console/display.h"

void SlotViewerTest::SetUp() {
    HeadlessTest::SetUp();
    pc::setDisplay(&recorder);
}

std::string SlotViewerTest::numberedLines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "Line " + std::to_string(i) + "\r\n";
    return s;
}

// At most 79 characters of text are kept, so column 80 is always blank.
std::string SlotViewerTest::listed(const std::string& text) {
    const std::string cut = text.substr(0, 79);
    return cut + std::string(80 - cut.size(), ' ');
}

// An odd blank goes to the right: 35 characters get 22 before and 23 after. The text must not
// exceed 80 characters, or the unsigned subtraction wraps.
std::string SlotViewerTest::centred(const std::string& text) {
    const size_t left = (80 - text.size()) / 2;
    return std::string(left, ' ') + text + std::string(80 - left - text.size(), ' ');
}

void SlotViewerTest::paintScreen(unsigned char ch, uint8_t attr) {
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) pc::page().at(x, y) = pc::Cell{ch, attr};
}

std::vector<pc::TextPage> SlotViewerTest::viewOver(const std::function<void()>& open,
                                                   const std::vector<uint16_t>& keys) {
    // A fill and colour that stand out, so that any cell the viewer fails to restore shows up in
    // the comparison at the end.
    paintScreen('x', 0x4E);
    const pc::TextPage before = pc::page();
    recorder.seen.clear();
    // All keys are queued before the call, because the viewer reads them inside it. Each one must
    // be used up, so a viewer that closes early fails the test.
    for (uint16_t k : keys) recorder.pushKey(k);
    open();
    EXPECT_EQ(recorder.keysLeft(), 0u);
    EXPECT_TRUE(sameCells(pc::page(), before)) << "the calling screen is not back";
    return recorder.seen;
}

void SlotViewerTest::expectRow(const pc::TextPage& shot, int y, const std::string& text,
                               bool current, uint8_t lineAttr, uint8_t currentAttr) {
    EXPECT_EQ(pageRowText(shot, y), listed(text)) << "row " << y;
    for (int x = 1; x <= 79; ++x)
        EXPECT_EQ(shot.at(x, y).attr, current ? currentAttr : lineAttr) << x << "," << y;
    // Column 80 keeps the plain line colour even on the current row, whose highlight ends at
    // column 79.
    EXPECT_EQ(shot.at(80, y).attr, lineAttr) << "row " << y;
}

void SlotViewerTest::expectNoMemoryScreen(const pc::TextPage& shot, const std::string& firstLine) {
    for (int y = 1; y <= 25; ++y) {
        // Every row but these three must be blank, so remains of the screen underneath fail the
        // test too.
        const std::string want = y == 12   ? centred(firstLine)
                                 : y == 13 ? centred("Please free some memory and retry.")
                                 : y == 15 ? centred("Press any key to close this error screen...")
                                           : std::string(80, ' ');
        EXPECT_EQ(pageRowText(shot, y), want) << "row " << y;
        for (int x = 1; x <= 80; ++x) EXPECT_EQ(shot.at(x, y).attr, 0x1F) << x << "," << y;
    }
}
