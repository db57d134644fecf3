// The manual viewer: loading sanit.txt into its slots, the screen, the keys,
// reopening where it was closed, and the screen without a block.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "pc/console/conio.h"
#include "support/slot_viewer_test.h"
#include "ui/textslots.h"
#include "ui/tools.h"
#include "viewers/viewdoc.h"

class DocViewerTest : public SlotViewerTest {
protected:
    void SetUp() override {
        SlotViewerTest::SetUp();
        docviewer = &manual;
        doclines = 0;
        lastdocline = 1;
        lastdocdelta = 1;
    }
    void TearDown() override {
        docviewer = nullptr;
        SlotViewerTest::TearDown();
    }

    void load(const std::string& bytes) { loadDoc(dir.write("sanit.txt", bytes).c_str()); }

    // The manual viewer over a painted screen (viewOver).
    std::vector<pc::TextPage> view(const std::vector<uint16_t>& keys) {
        return viewOver(screenOpenDoc, keys);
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
        expectRow(shot, y, text, current, 0x2F, 0x0F);
    }

    TextLines manual;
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
    // Every line is 79 characters, padded with blanks.
    EXPECT_EQ(std::string(docviewer->line(5)), listed("last line").substr(0, 79));
}

TEST_F(DocViewerTest, AManualOf40000LinesShowsEveryLine) {
    load(numberedLines(40000));
    EXPECT_EQ(doclines, 40000);
    const auto seen = view({kbCtrlPgDn, kbDown, kbEsc});
    ASSERT_EQ(seen.size(), 3u);
    expectLine(seen[0], 2, "Line 1", true);
    expectLine(seen[0], 24, "Line 23", false);
    expectLine(seen[1], 2, "Line 39978", false);
    expectLine(seen[1], 24, "Line 40000", true);
    EXPECT_TRUE(sameCells(seen[2], seen[1]));  // Down on the last line moves nothing
    EXPECT_EQ(lastdocline, 40000) << "reopens there";
}

// Past its bound the text ends in a row that says so, never silently.
TEST_F(DocViewerTest, LinesPastTheBoundEndInARowThatSaysTheRestIsNotShown) {
    const std::string file = dir.write("many.txt", numberedLines(1500)).string();
    TextLines lines;
    ASSERT_TRUE(lines.load(file.c_str(), 1000));
    ASSERT_EQ(lines.count(), 1001);
    EXPECT_EQ(std::string(lines.line(1000)), listed("Line 1000").substr(0, 79));
    EXPECT_EQ(std::string(lines.line(1001)),
              listed("Too many lines: the rest of the file, from line 1001 on, is not shown.").substr(0, 79));
    EXPECT_EQ(lines.line(1002), nullptr);
    // Exactly as many lines as the bound: all of them, and no such row.
    ASSERT_TRUE(lines.load(dir.write("exact.txt", numberedLines(1000)).c_str(), 1000));
    EXPECT_EQ(lines.count(), 1000);
    EXPECT_GE(TextLines::kMostLines, 1000000);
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
        expectNoMemoryScreen(seen[0], "Not enough memory to load the Quellor manual.");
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
    EXPECT_LE(lines, TextLines::kMostLines);
    loadDoc("sanit.txt");
    EXPECT_EQ(doclines, lines);
}

// The manual's list of the methods shipped names every method the build puts
// in METHODS beside the program, by the name the method list shows.
TEST_F(DocViewerTest, TheShippedManualNamesEveryShippedMethod) {
    const std::string manualText = readFile("sanit.txt");
    int methods = 0;
    for (const auto& entry : std::filesystem::directory_iterator("METHODS")) {
        std::istringstream lines(readFile(entry.path()));
        std::string name;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("NAME=", 0) == 0) {
                name = line.substr(5);
                if (!name.empty() && name.back() == '\r') name.pop_back();
                break;
            }
        ++methods;
        EXPECT_NE(manualText.find(name), std::string::npos) << entry.path() << ": " << name;
    }
    EXPECT_GT(methods, 0) << "no METHODS beside the programs";
}
