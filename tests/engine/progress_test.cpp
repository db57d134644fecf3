// The progress area of the sanitize screen and the stopwatch behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/timer.h"
#include "pc/console/conio.h"
#include "support/headless.h"
#include "ui/fancytd.h"

namespace {

class ProgressTest : public HeadlessTest {
protected:
    // The display state lives for the whole program; bring it to a known
    // value (33 percent, bar 23, second -7777) so the next refresh redraws
    // every element whose value differs.
    static void prime() { displayProgress(-7777.0, 1, 3, 0, 0, 0, 0, 0, 0); }

    static std::string row(int y, int x1, int x2) {
        std::string s = rowText(y, x1, x2);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

TEST_F(ProgressTest, EmptyAreaHasItsLineHeadingPercentageAndBar) {
    beginDisplayProgesss();
    EXPECT_EQ(rowText(15, 3, 76), std::string(74, '\xC4'));
    EXPECT_EQ(charAt(77, 15), ' ');
    EXPECT_EQ(attrAt(77, 15), 0x07);  // the wider window only keeps the line from wrapping
    EXPECT_EQ(attrAt(3, 15), 0xB0);
    EXPECT_EQ(row(16, 4, 76), "OVERALL PROGRESS");
    EXPECT_EQ(attrAt(76, 16), 0xB0);
    EXPECT_EQ(row(17, 55, 76), "  0 percent completed");
    EXPECT_EQ(attrAt(55, 17), 0xB0);
    for (int x = 4; x <= 75; ++x) EXPECT_EQ(attrAt(x, 18), 0x7F) << x;
    EXPECT_EQ(attrAt(76, 18), 0x07);
}

TEST_F(ProgressTest, ElapsedTimeIsHoursMinutesAndTruncatedSeconds) {
    struct Case { double seconds; const char* text; } cases[] = {
        {3725.9, "Elapsed time:      01:02:05"},
        {0.0, "Elapsed time:      00:00:00"},
        {59.999, "Elapsed time:      00:00:59"},
        {360000.0, "Elapsed time:      100:00:00"},
    };
    for (const Case& c : cases) {
        prime();
        displayProgress(c.seconds, 0, 1, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(row(6, 49, 80), c.text) << c.seconds;
    }
}

TEST_F(ProgressTest, AverageSpeedSwitchesToMegabytesAbove1024KB) {
    struct Case { double seconds; uint64_t sectors; const char* text; } cases[] = {
        {100.0, 204800, "Average Speed: 1024.0 KB/sec"},
        {100.0, 409600, "Average Speed:   2.0 MB/sec"},
        {1.0, 3, "Average Speed:   1.5 KB/sec"},
        // No time elapsed yet: no speed to tell.
        {0.0, 0, "Average Speed:   0.0 KB/sec"},
        {0.0, 5000, "Average Speed:   0.0 KB/sec"},
    };
    for (const Case& c : cases) {
        prime();
        displayProgress(c.seconds, c.sectors, 1000000, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(row(5, 49, 80), c.text) << c.sectors;
    }
}

TEST_F(ProgressTest, RefreshDrawsEveryElementAtItsPlace) {
    prime();
    beginDisplayProgesss();
    displayProgress(3725.9, 500, 1000, 1234, 2880, 0, 7, 12, 1);
    EXPECT_EQ(row(5, 49, 76), "Average Speed:   0.1 KB/sec");
    EXPECT_EQ(attrAt(49, 5), 0xF1);
    EXPECT_EQ(attrAt(76, 5), 0xF1);
    EXPECT_EQ(row(6, 49, 76), "Elapsed time:      01:02:05");
    EXPECT_EQ(attrAt(76, 7), 0xB0);
    EXPECT_EQ(row(13, 4, 76), "Sanitizing sector 1234 (from Cyl: 12 Side: 1)");
    EXPECT_EQ(attrAt(76, 13), 0xB0);
    EXPECT_EQ(row(17, 55, 76), " 50 percent completed");
    // 500 * 71 / 1000 = 35: columns 4 to 39.
    for (int x = 4; x <= 39; ++x) EXPECT_EQ(attrAt(x, 18), 0xF0) << x;
    EXPECT_EQ(attrAt(40, 18), 0x7F);

    displayProgress(3727.0, 500, 1000, 99, 2880, 1, 7, 3, 0);
    EXPECT_EQ(row(13, 4, 76), " Verifying sector 99 (from Cyl: 3 Side: 0)");
}

TEST_F(ProgressTest, BarAtNothingDonePaintsOneCellAndAtAllDoneTheWholeBar) {
    prime();
    beginDisplayProgesss();
    displayProgress(1.0, 0, 23040, 0, 2880, 0, 0, 0, 0);
    EXPECT_EQ(attrAt(4, 18), 0xF0);
    EXPECT_EQ(attrAt(5, 18), 0x7F);
    EXPECT_EQ(row(17, 55, 76), "  0 percent completed");

    displayProgress(2.0, 23040, 23040, 2879, 2880, 1, 1, 79, 1);
    for (int x = 4; x <= 75; ++x) EXPECT_EQ(attrAt(x, 18), 0xF0) << x;
    EXPECT_EQ(attrAt(76, 18), 0x07);
    EXPECT_EQ(row(17, 55, 76), "100 percent completed");
}

TEST_F(ProgressTest, RefreshWithinTheSameSecondChangesOnlyPercentageAndBar) {
    prime();
    beginDisplayProgesss();
    displayProgress(41.2, 100, 1000, 10, 2880, 0, 1, 0, 0);
    const std::string speed = rowText(5), timer = rowText(6), sector = rowText(13);
    displayProgress(41.9, 900, 1000, 2000, 2880, 1, 1, 55, 1);
    EXPECT_EQ(rowText(5), speed);
    EXPECT_EQ(rowText(6), timer);
    EXPECT_EQ(rowText(13), sector);
    EXPECT_EQ(row(17, 55, 76), " 90 percent completed");
    EXPECT_EQ(attrAt(4 + 63, 18), 0xF0);  // 900 * 71 / 1000 = 63
    // The next whole second brings the text lines up to date.
    displayProgress(42.0, 900, 1000, 2000, 2880, 1, 1, 55, 1);
    EXPECT_EQ(row(13, 4, 76), " Verifying sector 2000 (from Cyl: 55 Side: 1)");
}

TEST_F(ProgressTest, UnchangedValuesAreNotRedrawn) {
    prime();
    beginDisplayProgesss();
    displayProgress(5.0, 500, 1000, 1, 1, 0, 1, 0, 0);
    // Scribble over the elements; a refresh with the same values leaves them be.
    win(55, 17, 76, 17, 0x07);
    win(4, 18, 75, 18, 0x07);
    displayProgress(5.5, 500, 1000, 1, 1, 0, 1, 0, 0);
    EXPECT_EQ(row(17, 55, 76), "");
    EXPECT_EQ(attrAt(4, 18), 0x07);
}

// A drive's progress box is drawn anew: what the last drive showed is not
// on it, so the first refresh draws every element even where its values
// equal those of the last drive (the same whole second, the same percentage).
TEST_F(ProgressTest, EachDriveStartsAfresh) {
    beginDisplayProgesss();
    displayProgress(0.4, 0, 1000, 0, 2880, 0, 1, 0, 0);
    displayProgress(0.9, 1000, 1000, 2879, 2880, 0, 1, 79, 1);
    win(1, 1, 80, 25, 0x07);  // the next drive's progress screen
    beginDisplayProgesss();
    displayProgress(0.0, 0, 1000, 0, 2880, 0, 1, 0, 0);
    EXPECT_EQ(row(5, 49, 76), "Average Speed:   0.0 KB/sec");
    EXPECT_EQ(row(6, 49, 76), "Elapsed time:      00:00:00");
    EXPECT_EQ(row(13, 4, 76), "Sanitizing sector 0 (from Cyl: 0 Side: 0)");
    EXPECT_EQ(row(17, 55, 76), "  0 percent completed");
    EXPECT_EQ(attrAt(4, 18), 0xF0);
}

// Refreshes within the first second leave the speed at zero; the end of a
// sweep or a drive tells what it took.
TEST_F(ProgressTest, TheEndOfAShortRunShowsItsSpeedAndTime) {
    prime();
    beginDisplayProgesss();
    displayProgress(0.0, 0, 5760, 0, 2880, 0, 1, 0, 0);
    displayProgress(0.5, 2880, 5760, 2879, 2880, 0, 1, 79, 1);
    EXPECT_EQ(row(5, 49, 76), "Average Speed:   0.0 KB/sec");
    displayElapsed(0.5, 2880);
    EXPECT_EQ(row(5, 49, 76), "Average Speed:   2.8 MB/sec");
    EXPECT_EQ(row(6, 49, 76), "Elapsed time:      00:00:00");
    EXPECT_EQ(row(13, 4, 76), "Sanitizing sector 2879 (from Cyl: 79 Side: 1)") << "where it stopped";
    displayProgesssEndOfPass(0);
    displayElapsed(61.5, 5760);
    EXPECT_EQ(row(6, 49, 76), "Elapsed time:      00:01:01");
    EXPECT_EQ(attrAt(49, 5), 0xF1);
    EXPECT_EQ(row(13, 4, 76), "Done.") << "the end mark stays";
}

TEST_F(ProgressTest, VerificationTurnsThePassLineAndTheEndMarkHasABlank) {
    displayBeginPass(2, 3);
    EXPECT_EQ(row(12, 4, 76), "Performing sanitize (wipe) pass 2 out of 3");
    displayProgesssEndOfPass(0);
    EXPECT_EQ(row(13, 4, 76), "Done.");
    displayBeginVerify();
    EXPECT_EQ(row(12, 4, 76), " Verifying sanitize (wipe) pass 2 out of 3");
    EXPECT_EQ(attrAt(4, 12), 0xB0);
    displayProgesssEndOfPass(1);
    EXPECT_EQ(row(13, 4, 76), " Done.");
    EXPECT_EQ(attrAt(76, 13), 0xB0);
}

TEST(ProgressArithmetic, PercentageAndBarHoldForCountsBeyond32Bits) {
    // A 3-pass verified wipe of a 4 TB drive: 7.8e9 sectors * 8 sweeps.
    const uint64_t total = 7814037168ull * 8;
    EXPECT_EQ(progressPercent(total / 2, total), 50);
    EXPECT_EQ(progressBar(total / 2, total), 35);
    EXPECT_EQ(progressPercent(total, total), 100);
    EXPECT_EQ(progressBar(total, total), 71);
    EXPECT_EQ(progressPercent(UINT64_MAX - 1, UINT64_MAX), 99);
    EXPECT_EQ(progressBar(UINT64_MAX, UINT64_MAX), 71);
    // A drive without sectors has nothing to divide by.
    EXPECT_EQ(progressPercent(0, 0), 0);
    EXPECT_EQ(progressBar(0, 0), 0);
}

TEST(TimerTest, AddsUpIntervalsAndLeavesOutTheTimeStopped) {
    Timer t;
    EXPECT_EQ(t.running, 0);
    EXPECT_EQ(t.time(), 0.0);
    t.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.stop();
    const double first = t.time();
    EXPECT_GE(first, 0.020);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // not counted
    // The second interval lasts at most as long as the clock saw around it
    // (and a microsecond of its rounding), however long a loaded machine
    // makes the sleep.
    const auto before = std::chrono::steady_clock::now();
    t.start();
    t.start();  // ignored while running: the interval keeps its start
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.stop();
    const std::chrono::duration<double> around = std::chrono::steady_clock::now() - before;
    EXPECT_GE(t.time(), first + 0.010);
    EXPECT_LE(t.time(), first + around.count() + 1e-6);
    t.reset();
    EXPECT_EQ(t.time(), 0.0);
}

TEST(TimerTest, ASecondStopAddsNothing) {
    Timer t;
    t.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.stop();
    const double once = t.time();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.stop();  // the time stopped is not the drive's
    EXPECT_EQ(t.time(), once);
    EXPECT_EQ(t.running, 0);
}

TEST(TimerTest, ResetWhileRunningKeepsTheIntervalGoing) {
    Timer t;
    t.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.reset();
    EXPECT_EQ(t.running, 1);
    t.stop();
    EXPECT_GE(t.time(), 0.020);
}

TEST(TimerTest, CalibrationGivesNoCorrection) {
    EXPECT_EQ(Timer::calibrate(), 0);
}

}  // namespace

// A sweep's first refresh tells its sector at once, also within the second of
// the last refresh of the sweep before: the verification does not go on under
// the writing sweep's "Done.", nor the next pass under the verification's.
TEST_F(ProgressTest, ASweepsFirstRefreshReplacesTheEndMark) {
    beginDisplayProgesss();
    displayBeginPass(1, 2);
    displayProgress(0.1, 0, 4000, 999, 1000, 0, 1, 0, 0);
    displayProgress(0.2, 1000, 4000, 0, 1000, 0, 1, 0, 0);
    displayProgesssEndOfPass(0);
    displayBeginVerify();
    displayProgress(0.3, 1000, 4000, 999, 1000, 1, 1, 15, 1);
    EXPECT_EQ(row(13, 4, 76), " Verifying sector 999 (from Cyl: 15 Side: 1)");
    displayProgesssEndOfPass(1);
    displayBeginPass(2, 2);
    displayProgress(0.4, 2000, 4000, 999, 1000, 0, 1, 15, 1);
    EXPECT_EQ(row(13, 4, 76), "Sanitizing sector 999 (from Cyl: 15 Side: 1)");
}
