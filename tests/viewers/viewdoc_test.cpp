// The manual viewer: loading sanit.txt into its slots, the screen, the keys,
// reopening where it was closed, and the screen without a block.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "pc/conio.h"
#include "support/headless.h"
#include "support/key_snapshots.h"
#include "support/tempdir.h"
#include "ui/textslots.h"
#include "ui/tools.h"
#include "viewers/viewdoc.h"

namespace {

std::string centred(const std::string& text) {
    const size_t left = (80 - text.size()) / 2;
    return std::string(left, ' ') + text + std::string(80 - left - text.size(), ' ');
}

// A line of the list as it shows: 79 characters padded with blanks, then
// the list's last column, which is never written.
std::string listed(const std::string& text) {
    return text.substr(0, 79) + std::string(80 - std::min<size_t>(text.size(), 79), ' ');
}

std::string numberedLines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "Line " + std::to_string(i) + "\r\n";
    return s;
}

}  // namespace

class DocViewerTest : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        pc::setDisplay(&recorder);
        block = static_cast<char*>(std::malloc(kTextBlockBytes));
        docviewer = block;
        doclines = 0;
        lastdocline = 1;
        lastdocdelta = 1;
    }
    void TearDown() override {
        docviewer = nullptr;
        std::free(block);
        HeadlessTest::TearDown();
    }

    void load(const std::string& bytes) { loadDoc(dir.write("sanit.txt", bytes).c_str()); }

    // Fills the page with ch in attr: what the calling screen showed.
    static void paintScreen(unsigned char ch, uint8_t attr) {
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) pc::page().at(x, y) = pc::Cell{ch, attr};
    }

    // Opens the viewer over a painted screen, gives it keys and checks that
    // the screen is back after it; returns what the viewer showed at each key.
    std::vector<pc::TextPage> view(std::initializer_list<uint16_t> keys) {
        paintScreen('x', 0x4E);
        const pc::TextPage before = pc::page();
        recorder.seen.clear();
        recorder.pushKeys(keys);
        screenOpenDoc();
        EXPECT_EQ(recorder.keysLeft(), 0u);
        EXPECT_TRUE(sameCells(pc::page(), before)) << "the calling screen is not back";
        return recorder.seen;
    }

    static void expectBars(const pc::TextPage& shot) {
        EXPECT_EQ(pageRowText(shot, 1), centred("Norvik Quellor Documentation"));
        EXPECT_EQ(pageRowText(shot, 25), centred("Press Esc to close this screen"));
        for (int x = 1; x <= 80; ++x) {
            EXPECT_EQ(shot.at(x, 1).attr, 0xF1) << x;
            EXPECT_EQ(shot.at(x, 25).attr, 0xF1) << x;
        }
    }
    // Row y shows text; in the current line's colour over columns 1-79 when current.
    static void expectLine(const pc::TextPage& shot, int y, const std::string& text, bool current) {
        EXPECT_EQ(pageRowText(shot, y), listed(text)) << "row " << y;
        for (int x = 1; x <= 79; ++x)
            EXPECT_EQ(shot.at(x, y).attr, current ? 0x0F : 0x2F) << x << "," << y;
        EXPECT_EQ(shot.at(80, y).attr, 0x2F) << "row " << y;
    }

    KeySnapshotDisplay recorder;
    TempDir dir;
    char* block = nullptr;
};

TEST_F(DocViewerTest, EmptyOrMissingManualShowsGreenBlankRowsAndOnlyEscActs) {
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        doclines = 0;
        if (missing) loadDoc((dir.path() / "nothing.txt").c_str());
        else load("");
        EXPECT_EQ(doclines, 0);
        const auto seen = view({kbDown, kbPgDn, kbCtrlPgDn, kbUp, kbPgUp, 0x1E61, kbEsc});
        ASSERT_EQ(seen.size(), 7u);
        expectBars(seen[0]);
        for (int y = 2; y <= 24; ++y) EXPECT_EQ(pageRowText(seen[0], y), std::string(80, ' '));
        for (int y = 2; y <= 24; ++y)
            for (int x = 1; x <= 80; ++x) EXPECT_EQ(seen[0].at(x, y).attr, 0x2F);
        for (const pc::TextPage& shot : seen) EXPECT_TRUE(sameCells(shot, seen[0]));
    }
}

// A manual that is no ordinary file loads nothing, at once: a FIFO without a
// writer would otherwise hold the program at its start.
TEST_F(DocViewerTest, AManualThatIsNoOrdinaryFileLoadsNothingWithoutWaiting) {
    const std::string fifo = (dir.path() / "fifo.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.path().string()}) {
        SCOPED_TRACE(path);
        doclines = 0;
        loadDoc(path.c_str());
        EXPECT_EQ(doclines, 0);
    }
}

TEST_F(DocViewerTest, LongLinesShowTheirFirst79CharactersAndTheLastLineKeepsItsEnd) {
    std::string line300;
    for (int i = 0; i < 300; ++i) line300 += char('A' + i % 26);
    // A line of 80 characters, one of 300 (read as 254 and then the rest),
    // an empty line, and a last line without a line end.
    load(std::string(79, '-') + "#\r\n" + line300 + "\n\r\nlast line");
    EXPECT_EQ(doclines, 5);
    const auto seen = view({kbEsc});
    ASSERT_EQ(seen.size(), 1u);
    expectBars(seen[0]);
    expectLine(seen[0], 2, std::string(79, '-'), true);
    expectLine(seen[0], 3, line300, false);
    expectLine(seen[0], 4, line300.substr(254), false);
    expectLine(seen[0], 5, "", false);
    expectLine(seen[0], 6, "last line", false);
    for (int y = 7; y <= 24; ++y) expectLine(seen[0], y, "", false);
    // Every slot holds 79 characters and its terminator.
    EXPECT_EQ(std::string(textSlot(docviewer, 5)), listed("last line").substr(0, 79));
}

TEST_F(DocViewerTest, AManualOf900LinesShowsItsFirst818) {
    load(numberedLines(900));
    EXPECT_EQ(doclines, 818);
    const auto seen = view({kbCtrlPgDn, kbDown, kbEsc});
    ASSERT_EQ(seen.size(), 3u);
    expectLine(seen[0], 2, "Line 1", true);
    expectLine(seen[0], 24, "Line 23", false);
    expectLine(seen[1], 2, "Line 796", false);
    expectLine(seen[1], 24, "Line 818", true);
    EXPECT_TRUE(sameCells(seen[2], seen[1]));  // Down on the last line moves nothing
}

TEST_F(DocViewerTest, ReopensOnTheLineAndRowWhereItWasClosed) {
    load(numberedLines(900));
    std::vector<uint16_t> keys(310, kbDown);
    keys.insert(keys.end(), 11, kbUp);
    keys.push_back(kbEsc);
    paintScreen('x', 0x4E);
    for (uint16_t k : keys) recorder.pushKey(k);
    screenOpenDoc();
    EXPECT_EQ(lastdocline, 300);
    EXPECT_EQ(lastdocdelta, 12);

    // Opened again from another screen: line 300 on the window's row 12.
    const auto seen = view({kbEsc});
    ASSERT_EQ(seen.size(), 1u);
    expectLine(seen[0], 2, "Line 289", false);
    expectLine(seen[0], 13, "Line 300", true);
    expectLine(seen[0], 24, "Line 311", false);
    EXPECT_EQ(lastdocline, 300);
    EXPECT_EQ(lastdocdelta, 12);
}

TEST_F(DocViewerTest, WithoutABlockAnErrorScreenWaitsForAnyKey) {
    docviewer = nullptr;
    loadDoc(dir.write("sanit.txt", "text\n").c_str());
    EXPECT_EQ(doclines, 0);
    for (int round = 0; round < 2; ++round) {  // every F1 shows it again
        const auto seen = view({uint16_t(0x1E61)});
        ASSERT_EQ(seen.size(), 1u);
        const pc::TextPage& shot = seen[0];
        for (int y = 1; y <= 25; ++y) {
            for (int x = 1; x <= 80; ++x) EXPECT_EQ(shot.at(x, y).attr, 0x1F) << x << "," << y;
            const std::string want =
                y == 12   ? centred("Not enough memory to load the Quellor manual.")
                : y == 13 ? centred("Please free some memory and retry.")
                : y == 15 ? centred("Press any key to close this error screen...")
                          : std::string(80, ' ');
            EXPECT_EQ(pageRowText(shot, y), want) << "row " << y;
        }
    }
}

// The manual the build puts beside the program (the tests' working
// directory) fits the viewer whole: every line shown in full, none left out.
TEST_F(DocViewerTest, TheShippedManualFitsTheViewerWhole) {
    const std::string text = readFile("sanit.txt");
    ASSERT_FALSE(text.empty()) << "sanit.txt is missing beside the programs";
    EXPECT_EQ(text.back(), '\n');
    int lines = 0;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        ++lines;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(line.size(), 79u) << "line " << lines;
        for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "line " << lines;
    }
    EXPECT_LE(lines, 818);
    loadDoc("sanit.txt");
    EXPECT_EQ(doclines, lines);
}
