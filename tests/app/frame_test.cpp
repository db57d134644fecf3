// The application frame, the orderly end's screen and the fatal stop.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/sanimain_frame.h"
#include "pc/console/conio.h"
#include "support/headless.h"
#include "support/key_snapshots.h"
#include "support/tempdir.h"
#include "ui/oostui.h"
#include "ui/textslots.h"
#include "viewers/viewdoc.h"

// Fixture for the frame's tests. Rows and columns count from 1. The product name is set to a known
// text of 21 characters, so the tests can spell out exact rows, centring included.
class FrameTest : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        std::snprintf(SanitizerName, sizeof SanitizerName, "%s", "Norvik Quellor Ostrel");
    }

    // Both columns are included, so `text` needs x2 - x1 + 1 characters: 18 for columns 3 to 20.
    // The attributes are compared cell by cell, so a failure names the column and row.
    static void expectRow(int y, int x1, int x2, const std::string& text, uint8_t attr) {
        EXPECT_EQ(rowText(y, x1, x2), text) << "row " << y;
        for (int x = x1; x <= x2; ++x) EXPECT_EQ(attrAt(x, y), attr) << x << "," << y;
    }
    static void expectBackground(int y, int x1 = 1, int x2 = 80) {
        expectRow(y, x1, x2, std::string(x2 - x1 + 1, ' '), 0x8F);
    }
};

TEST_F(FrameTest, TitleAndStatusLinesOverTheGreyBackground) {
    // The mode is set again before each pass, so the second is not judged on the page the first
    // one drew.
    for (int16_t showExit : {0, 1}) {
        SCOPED_TRACE(showExit);
        textmode(C80);
        drawScreen(showExit);
        // The name's 21 characters centred: (80 - 21) / 2 + 1 = 30.
        expectRow(1, 1, 80,
                  std::string(29, ' ') + "Norvik Quellor Ostrel" + std::string(30, ' '), 0x9F);
        // The pieces fill the row exactly: 13 + 56 + 9 + 2 = 80. The blank after \xB3 also ends
        // the hex escape, which would otherwise take in any hex digits that followed.
        expectRow(2, 1, 80,
                  " Version 1.0 " + std::string(56, ' ') + "\xB3 F1 Help" + std::string(2, ' '),
                  0xF0);
        // Stops at row 21 because the rows below depend on showExit; the next two tests check
        // them.
        for (int y = 3; y <= 21; ++y) expectBackground(y);
        // With blinking on, the top bit of 0x8F would mean blinking white on black instead of
        // white on dark grey.
        EXPECT_FALSE(pc::page().blink());
        EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::hidden);
        EXPECT_EQ(directvideo, 0);
    }
}

TEST_F(FrameTest, WithoutTheExitButtonTheBottomRowsAreBackground) {
    drawScreen(0);
    for (int y = 22; y <= 25; ++y) expectBackground(y);
}

TEST_F(FrameTest, TheExitButtonStandsAtColumns3To21OfRow24) {
    drawScreen(1);
    expectBackground(22);
    expectBackground(23);
    // The focused face over 3-20, its label centred in 3-21, the shadow's half blocks
    // in column 21 and on row 25 from 4 to 21.
    expectRow(24, 3, 20, "   Alt+X to exit  ", 0xF1);
    EXPECT_EQ(charAt(21, 24), 0xDC);
    EXPECT_EQ(attrAt(21, 24), 0x80);
    expectRow(25, 4, 21, std::string(18, '\xDF'), 0x80);
    expectBackground(24, 1, 2);
    expectBackground(24, 22, 80);
    expectBackground(25, 1, 3);
    expectBackground(25, 22, 80);
}

TEST_F(FrameTest, RestoreBlackScreenLeavesAPlainPageWithTheCursorShown) {
    drawScreen(1);
    restoreBlackScreen();
    for (int y = 1; y <= 25; ++y) expectRow(y, 1, 80, std::string(80, ' '), 0x07);
    EXPECT_NE(pc::page().cursorShape(), pc::CursorShape::hidden);
}

// --- The intro screen ------------------------------------------------------------

class IntroTest : public FrameTest {
protected:
    // fCancelPressed is a global that an Alt+X in another test may have left set. The recorder
    // becomes the display before the frame is drawn and before any key is read.
    void SetUp() override {
        FrameTest::SetUp();
        pc::setDisplay(&recorder);
        fCancelPressed = 0;
        docviewer = &manual;
        loadDoc(dir.write("sanit.txt", "The manual's first line\r\n").c_str());
        drawScreen(1);
    }
    // docviewer points at a member of this fixture, so it is cleared before that member is
    // destroyed.
    void TearDown() override {
        docviewer = nullptr;
        FrameTest::TearDown();
    }

    // Keeps a copy of the page for each key read, taken before the key takes effect: seen[0] is
    // the screen as the first key found it.
    KeySnapshotDisplay recorder;
    TempDir dir;
    TextLines manual;
};

TEST_F(IntroTest, ShowsTheGreetingInItsGreenBoxAndTheTabButton) {
    recorder.pushKey(kbTab);
    introScreen();
    ASSERT_EQ(recorder.seen.size(), 1u);
    const pc::TextPage& shot = recorder.seen[0];
    auto expectArea = [&](int y, int x1, int x2, const std::string& text, uint8_t attr) {
        EXPECT_EQ(pageRowText(shot, y, x1, x2), text) << "row " << y;
        for (int x = x1; x <= x2; ++x) EXPECT_EQ(shot.at(x, y).attr, attr) << x << "," << y;
    };
    const std::string title = " Norvik Quellor Ostrel Version 1.0";
    expectArea(5, 3, 76, title + std::string(74 - title.size(), ' '), 0xF0);
    const char* statement[] = {
        "SECURITY LEVEL: Provides protection against ALL recovery methods.",
        "Defeats even the most sophisticated data recovery equipments.",
        "Sanitize methods match and exceed U.S. Dep. of Defense standards.",
    };
    // Rows 6 to 9 are blank and rows 10 to 12 take statement[0] to statement[2]. One leading blank
    // and 73 padded characters fill the 74 columns.
    for (int y = 6; y <= 12; ++y) {
        std::string text = y >= 10 ? statement[y - 10] : "";
        expectArea(y, 3, 76, " " + text + std::string(73 - text.size(), ' '), 0x2F);
    }
    expectArea(13, 3, 76, std::string(74, '\xC4'), 0x20);
    expectArea(14, 3, 76, std::string(74, ' '), 0x20);
    for (int y = 15; y <= 21; ++y) expectArea(y, 3, 76, std::string(74, ' '), 0x2F);
    // The box's shadow to its right and below it.
    for (int y = 6; y <= 22; ++y) EXPECT_EQ(shot.at(77, y).attr, 0x07) << y;
    // The box starts at column 3, but its lower shadow starts two columns further in: column 5 is
    // shadow while column 4 is still background.
    EXPECT_EQ(shot.at(5, 22).attr, 0x07);
    EXPECT_EQ(shot.at(4, 22).attr, 0x8F);
    // The button over columns 41-78 of row 24, its label centred.
    expectArea(24, 41, 77, std::string(7, ' ') + "Press Tab to continue >>" + std::string(6, ' '),
               0xF1);
    EXPECT_EQ(shot.at(78, 24).ch, 0xDC);
    expectArea(25, 42, 78, std::string(37, '\xDF'), 0x80);
    // The frame's own exit button is still there, left of it.
    EXPECT_EQ(pageRowText(shot, 24, 6, 18), "Alt+X to exit");
    EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::hidden);
}

TEST_F(IntroTest, TabLeavesAltXLeavesCancellingOtherKeysAndTheManualChangeNothing) {
    // Keys the intro screen reads, with F1's round trip through the manual
    // (Down and Esc are the manual's).
    recorder.pushKeys({0x1E61, kbEnter, kbEsc, kbLeft, kbRight, kbUp, kbAltP, kbF1, kbDown,
                       kbEsc, kbSpace, kbTab});
    introScreen();
    EXPECT_EQ(recorder.keysLeft(), 0u);
    EXPECT_EQ(fCancelPressed, 0);
    const auto& seen = recorder.seen;
    ASSERT_EQ(seen.size(), 12u);
    // Snapshots 8 and 9 are left out because the manual is open there: F1 is key 7, and Down and
    // Esc are read by the manual. Snapshot 10 shows the intro screen back in place.
    for (size_t i : {1, 2, 3, 4, 5, 6, 7, 10, 11})
        EXPECT_TRUE(sameCells(seen[i], seen[0])) << "key " << i;
    EXPECT_EQ(pageRowText(seen[8], 2, 1, 23), "The manual's first line");
    EXPECT_TRUE(sameCells(pc::page(), seen[0]));  // the box stays when the screen is left

    recorder.seen.clear();
    recorder.pushKeys({kbF1, kbEsc, kbAltX, kbTab});
    introScreen();
    EXPECT_EQ(fCancelPressed, 1);
    EXPECT_EQ(recorder.keysLeft(), 1u);  // Alt+X ended it: Tab was never read
}

// --- The fatal stop, in a child process ----------------------------------------

namespace {

// A global because an atexit handler takes no arguments. It is set only in the child.
int pageFd = -1;

// At the child's exit: the page as it was left, one character and one
// attribute byte per cell, then the cursor shape.
void writePageAtExit() {
    unsigned char cells[80 * 25 * 2 + 1];
    unsigned char* p = cells;
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            *p++ = pc::page().at(x, y).ch;
            *p++ = pc::page().at(x, y).attr;
        }
    *p++ = uint8_t(pc::page().cursorShape());
    // A short write ends the child with 97, which the tests then see as a wrong exit code.
    if (write(pageFd, cells, sizeof cells) != ssize_t(sizeof cells)) _exit(97);
}

// Reads until end of file, which comes only when every write end of the pipe is closed.
std::string readAll(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    return s;
}

struct ChildEnd {
    int status = -1;
    std::string out;   // its standard output
    std::string page;  // the page and cursor shape at its exit
};

// Runs stop() in a child on a headless page showing the frame.
ChildEnd runFatalStop(void (*stop)()) {
    int outPipe[2], pagePipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(pagePipe), 0);
    // Text still buffered at the fork would be copied into the child and could turn up in its
    // captured output.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(outPipe[0]);
        close(pagePipe[0]);
        dup2(outPipe[1], STDOUT_FILENO);
        pageFd = pagePipe[1];
        // Runs on exit() but not on _exit(), so a stop that wrongly returned would give code 98
        // and an empty page.
        atexit(writePageAtExit);
        // exit() does not destroy local objects, so this display still exists when the handler
        // reads the page.
        pc::HeadlessDisplay child;
        pc::setDisplay(&child);
        std::snprintf(SanitizerName, sizeof SanitizerName, "%s", "Norvik Quellor Ostrel");
        drawScreen(1);
        stop();
        _exit(98);  // never reached: the stop does not return
    }
    // Without closing the parent's own write ends, readAll would never see end of file.
    close(outPipe[1]);
    close(pagePipe[1]);
    ChildEnd end;
    // The child may write its page while the parent is still reading here. That does not block it,
    // as the 4,001 bytes fit in a Linux pipe's buffer. waitpid comes last, so a child with much
    // output is never waited for while its pipe is full.
    end.out = readAll(outPipe[0]);
    end.page = readAll(pagePipe[0]);
    close(outPipe[0]);
    close(pagePipe[0]);
    waitpid(pid, &end.status, 0);
    return end;
}

}  // namespace

TEST(FatalStop, OutOfMemoryEndsWithTheMessageOnAPlainScreenAndExitCode3) {
    const ChildEnd end = runFatalStop([] { new_sviewhalt(); });
    ASSERT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(WEXITSTATUS(end.status), 3);
    EXPECT_EQ(end.out, "Out of memory\n");
    // Must hold before the loop indexes the page: 2 bytes for each of 2,000 cells, plus the cursor
    // shape.
    ASSERT_EQ(end.page.size(), 80u * 25u * 2u + 1u);
    for (size_t i = 0; i < 80 * 25; ++i) {
        EXPECT_EQ(end.page[2 * i], ' ') << "cell " << i;
        EXPECT_EQ(uint8_t(end.page[2 * i + 1]), 0x07) << "cell " << i;
    }
    EXPECT_EQ(uint8_t(end.page.back()), uint8_t(pc::CursorShape::underline));
}

TEST(FatalStop, ShutdownEndsWithTheGivenMessageAndCode) {
    const ChildEnd end = runFatalStop([] { shutdown("No sanitize methods found.", 5); });
    ASSERT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(WEXITSTATUS(end.status), 5);
    EXPECT_EQ(end.out, "No sanitize methods found.\n");
}

TEST(FatalStop, ADialogWithoutMemoryForItsTitleStopsTheProgramThroughTheHook) {
    // Both hooks change only in the child's copy of the program, so nothing needs restoring. If
    // the constructor came back in spite of the failed allocation, the exit code would be 98, not
    // 3.
    const ChildEnd end = runFatalStop([] {
        sviewhalt = [] { new_sviewhalt(); };
        viewAlloc = [](std::size_t) -> void* { return nullptr; };
        TSDialogBox box(10, 5, 30, 10, "Title", -1, 1);
    });
    ASSERT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(WEXITSTATUS(end.status), 3);
    EXPECT_EQ(end.out, "Out of memory\n");
}
