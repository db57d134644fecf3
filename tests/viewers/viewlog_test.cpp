// The report viewer and printing: loading the report into its slots, the
// screen and its keys, a report that cannot be opened, no memory, and
// printing to the LPT1 file of machine.ini, with a failure held for a key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "viewers/viewlog.h"
#include "pc/console/conio.h"
#include "pc/disk/machine.h"
#include "pc/dos/dos.h"
#include "support/machine_file.h"
#include "support/slot_viewer_test.h"
#include "ui/tools.h"

class LogViewerTest : public SlotViewerTest {
protected:
    void TearDown() override {
        viewAlloc = savedAlloc;
        pc::installMachine(nullptr);
        SlotViewerTest::TearDown();
    }

    void useMachine(const std::string& ini) {
        useMachineFile(dir, ini);
    }

    // The viewer of this report over a painted screen (viewOver).
    std::vector<pc::TextPage> view(const std::string& file, const std::vector<uint16_t>& keys) {
        return viewOver([&] { screenOpenLogFile(file.c_str()); }, keys);
    }
    // Row y shows text, in the current line's colour when current.
    static void expectLine(const pc::TextPage& shot, int y, const std::string& text, bool current) {
        expectRow(shot, y, text, current, 0x17, 0x07);
    }

    static void expectBars(const pc::TextPage& shot, const std::string& file) {
        EXPECT_EQ(pageRowText(shot, 1), listed(" Log File Saved As " + file));
        EXPECT_EQ(pageRowText(shot, 25),
                  " Esc - Close  \xB3 Left, Right - scroll sideways  \xB3 Alt+P - print the log on LPT1" +
                      std::string(2, ' '));
        for (int x = 1; x <= 80; ++x) {
            EXPECT_EQ(shot.at(x, 1).attr, 0x70) << x;
            EXPECT_EQ(shot.at(x, 25).attr, 0x70) << x;
        }
    }

    void* (*savedAlloc)(std::size_t) = viewAlloc;
};

// A long run's report (a Gutmann run with errors gives some 3,500 lines)
// shows to its last line.
TEST_F(LogViewerTest, AReportOf3500LinesShowsEveryLineFromTheFirst) {
    const std::string file = dir.write("1.LOG", numberedLines(3499) + "SANITIZE COMPLETED\r\n").string();
    const auto seen = view(file, {kbCtrlPgDn, kbDown, kbEsc});
    ASSERT_EQ(seen.size(), 3u);
    expectBars(seen[0], file);
    expectLine(seen[0], 2, "Line 1", true);
    for (int y = 3; y <= 24; ++y) expectLine(seen[0], y, "Line " + std::to_string(y - 1), false);
    expectLine(seen[1], 2, "Line 3478", false);
    expectLine(seen[1], 23, "Line 3499", false);
    expectLine(seen[1], 24, "SANITIZE COMPLETED", true);
    EXPECT_TRUE(sameCells(seen[2], seen[1]));

    // Opened again, it starts from the first line once more, with the file read afresh.
    dir.write("1.LOG", std::string(79, '=') + "\r\n" + std::string(100, 'x') + "\nlast");
    const auto again = view(file, {kbEsc});
    ASSERT_EQ(again.size(), 1u);
    expectLine(again[0], 2, std::string(79, '='), true);
    expectLine(again[0], 3, std::string(78, 'x') + "\x10", false);  // it goes on
    expectLine(again[0], 4, "last", false);
    expectLine(again[0], 5, "", false);
}

// Left and Right scroll the report sideways ten columns at a time, as far
// as its longest line needs; a mark at either edge says the line goes on
// that way. Up and Down keep the column.
TEST_F(LogViewerTest, LeftAndRightScrollSidewaysAndMarksSayALineGoesOn) {
    std::string wide;
    for (int i = 0; i < 120; ++i) wide += char('A' + i % 26);
    const std::string file = dir.write("1.LOG", "Error Message: short\r\n" + wide + "\r\n" + std::string(79, '=')).string();
    const auto seen = view(file, {kbRight, kbRight, kbRight, kbRight, kbRight, kbRight, kbDown, kbLeft, kbLeft,
                                  kbLeft, kbLeft, kbLeft, kbLeft, kbEsc});
    ASSERT_EQ(seen.size(), 14u);
    expectBars(seen[0], file);
    expectLine(seen[0], 2, "Error Message: short", true);
    expectLine(seen[0], 3, wide.substr(0, 78) + "\x10", false);
    expectLine(seen[0], 4, std::string(79, '='), false);
    struct Step {
        size_t key;  // the page after this many keys
        int column;
        int current;  // its row
    } steps[] = {{1, 10, 2}, {4, 40, 2}, {5, 41, 2}, {6, 41, 2}, {7, 41, 3}, {8, 31, 3}, {12, 0, 3}, {13, 0, 3}};
    // A line as shown from `column` on: what lies there, the marks at its edges.
    const auto shown = [](const std::string& line, int column) {
        std::string row = line.size() > size_t(column) ? line.substr(size_t(column), 79) : "";
        row.resize(79, ' ');
        if (column > 0) row[0] = '\x11';
        if (line.size() > size_t(column) + 79) row[78] = '\x10';
        return row;
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        const pc::TextPage& shot = seen[s.key];
        expectLine(shot, 2, shown("Error Message: short", s.column), s.current == 2);
        expectLine(shot, 3, shown(wide, s.column), s.current == 3);
        expectLine(shot, 4, shown(std::string(79, '='), s.column), false);
    }
}

// The viewer's bound is a million lines: a longer report shows them, and its
// last row says the rest is not shown.
TEST_F(LogViewerTest, AReportOverAMillionLinesSaysWhereItIsCut) {
    const std::string file = dir.write("1.LOG", numberedLines(1000003)).string();
    const auto seen = view(file, {kbCtrlPgDn, kbEsc});
    ASSERT_EQ(seen.size(), 2u);
    expectLine(seen[1], 23, "Line 1000000", false);
    expectLine(seen[1], 24, "Too many lines: the rest of the file, from line 1000001 on, is not shown.", true);
}

// The title row is one row of its own: a path too long for it is cut at
// column 79, never wrapped onto the report's first line.
TEST_F(LogViewerTest, AReportPathTooLongForTheTitleRowIsCut) {
    const std::string file =
        dir.write(std::string(70, 'd') + "/1.LOG", numberedLines(3)).string();
    ASSERT_GT(std::string(" Log File Saved As " + file).size(), 80u);
    const auto seen = view(file, {kbEsc});
    ASSERT_EQ(seen.size(), 1u);
    expectBars(seen[0], file);
    expectLine(seen[0], 2, "Line 1", true);
    expectLine(seen[0], 3, "Line 2", false);
}

TEST_F(LogViewerTest, AnEmptyReportShowsBlueBlankRowsThatNoKeyMoves) {
    const std::string file = dir.write("1.LOG", "").string();
    const auto seen = view(file, {kbDown, kbUp, kbPgDn, kbPgUp, kbCtrlPgDn, kbCtrlPgUp, kbEsc});
    ASSERT_EQ(seen.size(), 7u);
    expectBars(seen[0], file);
    for (int y = 2; y <= 24; ++y) {
        EXPECT_EQ(pageRowText(seen[0], y), std::string(80, ' '));
        for (int x = 1; x <= 80; ++x) EXPECT_EQ(seen[0].at(x, y).attr, 0x17) << x << "," << y;
    }
    for (const pc::TextPage& shot : seen) EXPECT_TRUE(sameCells(shot, seen[0]));
}

TEST_F(LogViewerTest, AReportThatCannotBeOpenedLeavesTheScreenUntouched) {
    const auto seen = view((dir.path() / "LOGS" / "1.LOG").string(), {});
    EXPECT_TRUE(seen.empty());  // no key was waited for
}

TEST_F(LogViewerTest, WithoutMemoryForTheReportAnErrorScreenWaitsForAKey) {
    const std::string file = dir.write("1.LOG", numberedLines(3)).string();
    viewAlloc = [](std::size_t) -> void* { return nullptr; };
    const auto seen = view(file, {kbAltP});
    ASSERT_EQ(seen.size(), 1u);
    expectNoMemoryScreen(seen[0], "Not enough memory to load the Quellor log file.");
}

// --- Printing -------------------------------------------------------------------

// The print screen: blank light grey on black with the underline cursor,
// the command's messages from row 1, then "Press any key".
static void expectPrintScreen(const pc::TextPage& shot, const std::vector<std::string>& rows) {
    for (int y = 1; y <= 25; ++y) {
        const std::string expected = size_t(y) <= rows.size() ? rows[size_t(y - 1)] : "";
        EXPECT_EQ(pageRowText(shot, y), expected + std::string(80 - expected.size(), ' ')) << "row " << y;
        for (int x = 1; x <= 80; ++x) EXPECT_EQ(shot.at(x, y).attr, 0x07) << x << "," << y;
    }
    EXPECT_EQ(shot.cursorShape(), pc::CursorShape::underline);
}

TEST_F(LogViewerTest, PrintingAppendsTheReportToTheLpt1FileOnTheBlankScreenAndKeepsTheViewerOnItsLine) {
    useMachine("LPT1=printer.out\n");
    dir.write("printer.out", "earlier job\r\n");
    // A directory with a blank in its name: the file name stays one word.
    const std::string report = numberedLines(900);
    const std::string file = dir.write("my logs/1.LOG", report).string();
    std::vector<uint16_t> keys(499, kbDown);  // line 500, on the last row
    keys.push_back(kbAltP);
    keys.push_back(kbDown);  // the key that ends the print screen: the viewer never sees it
    keys.push_back(kbEsc);
    testing::internal::CaptureStdout();
    const auto seen = view(file, keys);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(seen.size(), 502u);
    EXPECT_EQ(readFile(dir.path() / "printer.out"), "earlier job\r\n" + report);
    EXPECT_EQ(out, "") << "nothing is written to the terminal behind the page";
    expectPrintScreen(seen[500], {"        1 file(s) copied", "Press any key to continue . . ."});
    const pc::TextPage& beforePrint = seen[499];
    expectLine(beforePrint, 24, "Line 500", true);
    EXPECT_TRUE(sameCells(seen[501], beforePrint));
    EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::hidden);
}

// On the boot stick the report is named where it is on the stick, and
// Alt+P, with no printer there, appends it to QUELLOR/PRINT/n.txt (the
// folder made when missing) and says so; one that cannot be written says why.
TEST_F(LogViewerTest, OnTheBootStickTheReportIsNamedOnTheStickAndPrintedIntoItsPrintFolder) {
    dir.write("run/boot-disk", "sdb\n");
    const std::filesystem::path stick = dir.path() / "QUELLOR";
    const std::string report = numberedLines(3);
    const std::string file = dir.write("QUELLOR/LOGS/12.LOG", report).string();
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(stick);
    pc::setBootStickMarker((dir.path() / "run/boot-disk").string());
    const auto seen = view(file, {kbAltP, kbEnter, kbAltP, kbEnter, kbEsc});
    // A folder PRINT that cannot be made: a file holds its name.
    dir.write("QUELLOR/LOGS/13.LOG", report);
    std::filesystem::rename(stick / "PRINT", stick / "PRINT.OLD");
    dir.write("QUELLOR/PRINT", "");
    const auto failed = view((stick / "LOGS/13.LOG").string(), {kbAltP, kbEnter, kbEsc});
    pc::setBootStickMarker("");
    std::filesystem::current_path(before);

    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(pageRowText(seen[0], 1), listed(" Log File Saved As QUELLOR/LOGS/12.LOG on the stick"));
    EXPECT_EQ(pageRowText(seen[0], 25),
              " Esc - Close \xB3 Left, Right - scroll sideways \xB3 Alt+P - save to QUELLOR/PRINT" +
                  std::string(4, ' '));
    expectPrintScreen(seen[1], {"The report was appended to QUELLOR/PRINT/12.txt on the stick.",
                                "Press any key to continue . . ."});
    EXPECT_EQ(readFile(stick / "PRINT.OLD/12.txt"), report + report) << "each Alt+P appends it";
    ASSERT_EQ(failed.size(), 3u);
    expectPrintScreen(failed[1], {"The report could not be written to QUELLOR/PRINT/13.txt on the stick:",
                                  "Not a directory.", "Press any key to continue . . ."});
}

TEST_F(LogViewerTest, AFailedPrintIsToldOnTheBlankScreen) {
    // A printer file that cannot be written (its directory does not exist),
    // and a spooler that refuses the job.
    dir.write("bin/lp", "#!/bin/sh\necho 'lp: Error - no default destination' >&2\nexit 1\n");
    std::filesystem::permissions(dir.path() / "bin/lp", std::filesystem::perms::owner_all);
    const struct {
        const char* ini;
        std::vector<std::string> rows;
    } cases[] = {
        {"LPT1=/no/such/dir/printer.out\n",
         {"Write fault error writing device LPT1",
          "The file was not printed (/no/such/dir/printer.out: No such file or directory).",
          "        0 file(s) copied", "Press any key to continue . . ."}},
        {"",
         {"lp: Error - no default destination", "Write fault error writing device LPT1",
          "The file was not printed: the print spooler (lp) refused it.", "        0 file(s) copied",
          "Press any key to continue . . ."}},
    };
    // The spooler is looked for only in bin/, for this test's length.
    struct PathGuard {
        std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
        ~PathGuard() { setenv("PATH", saved.c_str(), 1); }
    } pathGuard;
    setenv("PATH", (dir.path() / "bin").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        useMachine(c.ini);
        const std::string file = dir.write("1.LOG", numberedLines(30)).string();
        testing::internal::CaptureStdout();
        const auto seen = view(file, {kbAltP, kbDown, kbEsc});
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(out, "");
        expectPrintScreen(seen[1], c.rows);
        EXPECT_TRUE(sameCells(seen[2], seen[0]));  // the viewer back on line 1
        EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::hidden);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST_F(LogViewerTest, AReportPathWithADoubleQuoteIsNotPrintedAndSaysSo) {
    useMachine("LPT1=printer.out\n");
    const std::string file = dir.write("odd\" name.LOG", numberedLines(3)).string();
    const auto seen = view(file, {kbAltP, kbDown, kbEsc});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(pageRowText(seen[1], 1, 1, 60),
              "The report cannot be printed: its path holds a double quote.");
    EXPECT_EQ(pageRowText(seen[1], 2, 1, 31), "Press any key to continue . . .");
    EXPECT_TRUE(sameCells(seen[2], seen[0]));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "printer.out"));
}
