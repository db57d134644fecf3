// The operator's decisions on the headless display: the error dialog of each
// kind, its buttons and their outcomes, View Sector and back, the abort
// confirmation allowed or not, unattended mode, and the pause screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/wiper.h"
#include "methods/wtools.h"
#include "support/screen_drive_test.h"
#include "ui/oostui.h"
#include "ui/tools.h"

namespace {

// Runs the dialogs against scripted keys. A test queues its keys first and then calls the dialog,
// which returns once they have answered it. Afterwards row() and attr() look at the page as it
// stood when key i was read, so index 0 is the first screen and index 1 is what the first key led
// to. The two operator settings are globals, so the fixture gives each test the same start and
// puts the old values back.
class DecisionTest : public ScreenDriveTest {
protected:
    void SetUp() override {
        ScreenDriveTest::SetUp();
        floppy();
        // A person is present and may abort. Tests of the other cases change these settings
        // themselves and rely on TearDown() to undo it.
        HD_fAllowInterrupt = 1;
        HD_fNoUserIntervention = 0;
    }
    void TearDown() override {
        HD_fAllowInterrupt = savedAllow;
        HD_fNoUserIntervention = savedUnattended;
        ScreenDriveTest::TearDown();
    }

    // The error dialog on the last sector of the floppy: 2879, cylinder 79, side 1, sector 18.
    int16_t errorDialog(int16_t kind) {
        // Kind 2 goes in with a null message and code 0, since its dialog shows a fixed text in
        // place of an "Error message:" row.
        const char* msg = kind == 2 ? nullptr : kind == 0 ? "Read error" : "Write error";
        return handleIOerror(kind, kind == 2 ? 0 : 0x10, msg, 0, "Floppy Drive A", 2879, 2880, 18, 79, 1);
    }
    // The button faces of the error dialog on row 20, at the page seen at key i.
    std::string focused(size_t i) const {
        // Each x is the first column of a face 13 columns wide, and faces start 15 columns apart.
        // F1h marks the focused one. The names found are joined, so no focus gives an empty string
        // and a double focus gives something like "RetryIgnore", which matches no single name.
        const struct {
            int x;
            const char* name;
        } faces[] = {{11, "View Sector"}, {26, "Retry"}, {41, "Ignore"}, {56, "Abort"}};
        std::string f;
        for (const auto& b : faces)
            if (attr(i, b.x, 20) == 0xF1) f += b.name;
        return f;
    }
    // Searches row by row, so a text broken over two rows is not found.
    bool shows(size_t i, const std::string& text) const {
        for (int y = 1; y <= 25; ++y)
            if (row(i, y).find(text) != std::string::npos) return true;
        return false;
    }

    // Read while the fixture is constructed, which gtest does anew for each test, before SetUp()
    // overwrites the globals.
    int16_t savedAllow = HD_fAllowInterrupt, savedUnattended = HD_fNoUserIntervention;
};

}  // namespace

TEST_F(DecisionTest, EachKindHasItsTitleFirstLineAndTexts) {
    const struct {
        int16_t kind;
        std::string title, first, message, retry;
    } kinds[] = {
        {0, "Disk Error on Floppy Drive A", "An error occured while verifying and reading",
         "Error message: Read error", "to retry the operation"},
        {1, "Disk Error on Floppy Drive A", "An error occured while sanitizing",
         "Error message: Write error", "to retry the operation"},
        {2, "Sector Not Sanitized on Floppy Drive A",
         "The following sector has not been sanitized beyond recovery:",
         "The sector may still contain the original data.", "to try to sanitize the sector again"},
    };
    for (const auto& k : kinds) {
        // Pages count from the last clear, so each kind's dialog is page 0 again.
        keys.seen.clear();
        keys.pushKey(kbEsc);
        EXPECT_EQ(errorDialog(k.kind), 2) << "Esc ignores the error";
        const size_t d = 0;
        // The title is centred in the 65 columns 8 to 72, rounding down: 28 characters get 18
        // blanks before them, and the 38 of kind 2 get 13.
        const std::string pad = std::string((65 - k.title.size()) / 2, ' ');
        EXPECT_EQ(row(d, 7, 8, 72).substr(0, pad.size() + k.title.size()), pad + k.title) << k.kind;
        for (int x = 8; x <= 72; ++x) ASSERT_EQ(attr(d, x, 7), 0xF1) << x;
        // Compared over all 62 text columns, so remains of a longer text would fail here.
        EXPECT_EQ(row(d, 9, 10, 71), k.first + std::string(62 - k.first.size(), ' ')) << k.kind;
        EXPECT_EQ(row(d, 10, 10, 57), "Sector 2879 of 2879 (Cyl: 79 Side: 1 Sector: 18)");
        // Both columns are inclusive: the 25 characters of "Error message: Read error" fill
        // columns 10 to 34.
        EXPECT_EQ(row(d, 12, 10, 9 + int(k.message.size())), k.message);
        EXPECT_EQ(row(d, 14, 10, 70), "Select View Sector to view the data contained in this sector.");
        const std::string retry = " Select Retry " + k.retry + ".";
        EXPECT_EQ(row(d, 15, 9, 8 + int(retry.size())), retry);
        EXPECT_EQ(row(d, 16, 9, 67), " Select Ignore to ignore the error and continue sanitizing.");
        EXPECT_EQ(row(d, 17, 9, 60), " Select Abort to abort sanitizing the current drive.");
        EXPECT_EQ(attr(d, 10, 9), 0x4F);
        EXPECT_EQ(attr(d, 8, 21), 0x4F);
        EXPECT_EQ(attr(d, 74, 12), 0x07) << "shadow";
        EXPECT_EQ(attr(d, 1, 21), 0x8F);  // rows 21 to 25 cleared before the dialog
        EXPECT_EQ(attr(d, 1, 22), 0x8F);
        EXPECT_EQ(attr(d, 1, 25), 0x8F);

        // The buttons: "View Sector" focused, then Retry, Ignore, Abort.
        EXPECT_EQ(row(d, 20, 11, 69),
                  " View Sector \xDC     Retry    \xDC     Ignore   \xDC     Abort    \xDC");
        EXPECT_EQ(focused(d), "View Sector");
        // Retry stands for the faces without focus, which are 70h. The row below the faces carries
        // their shadow, 40h on the red body.
        EXPECT_EQ(attr(d, 26, 20), 0x70);
        EXPECT_EQ(attr(d, 12, 21), 0x40);
    }
}

// The focus starts on "View Sector". Right moves it one button on, and Left from there wraps round
// to Abort. The abort box opens with the focus on "No", so it takes another Left before Enter to
// confirm. The decisions are 0 for retry, 1 for abort and 2 for ignore.
TEST_F(DecisionTest, ButtonsDecideRetryIgnoreAndAbort) {
    const struct {
        const char* what;
        int16_t allowInterrupt;
        std::vector<uint16_t> keys;
        int16_t decision;
        const char* box;  // a box title shown on the way, if any
    } cases[] = {
        {"Esc", 1, {kbEsc}, 2, nullptr},
        {"Retry", 1, {kbRight, kbEnter}, 0, nullptr},
        {"Ignore", 1, {kbRight, kbRight, kbEnter}, 2, nullptr},
        {"Abort confirmed", 1, {kbLeft, kbEnter, kbLeft, kbEnter}, 1, "Do you really want to abort?"},
        {"Abort declined", 1, {kbLeft, kbEnter, kbEnter}, 2, "Do you really want to abort?"},
        {"Abort, confirmation cancelled", 1, {kbLeft, kbEnter, kbLeft, kbEsc}, 2, "Do you really want to abort?"},
        {"Abort not allowed", 0, {kbLeft, kbEnter, kbEnter}, 2, "Error"},
    };
    for (const auto& c : cases) {
        HD_fAllowInterrupt = c.allowInterrupt;
        keys.seen.clear();
        for (uint16_t k : c.keys) keys.pushKey(k);
        EXPECT_EQ(errorDialog(1), c.decision) << c.what;
        // With no key left over and the decision already returned, an abort that was declined,
        // cancelled or refused has counted as Ignore at once.
        EXPECT_EQ(keys.keysLeft(), 0u) << c.what << ": the dialog is not shown again";
        if (c.box) {
            // Left and Enter are keys 0 and 1 of these cases, so the box they open is first seen
            // at key 2.
            EXPECT_TRUE(shows(2, c.box)) << c.what;
        }
    }
}

TEST_F(DecisionTest, AbortBoxesHaveTheirTextsAndColours) {
    // The third key is there to close the box: Enter on the focused "No". The checks look at the
    // page it was read on.
    keys.pushKeys({kbLeft, kbEnter, kbEnter});
    errorDialog(0);
    // The offset counts from column 12: 28 characters centred in 57 columns leave 14 before them.
    EXPECT_EQ(row(2, 8, 12, 68).find("Do you really want to abort?"), 14u);
    EXPECT_EQ(attr(2, 12, 8), 0xF1);
    EXPECT_EQ(row(2, 10, 13, 66), " Not all the information stored on drive was destroyed");
    EXPECT_EQ(row(2, 11, 13, 61), " beyond recovery. If you abort now, you may leave");
    EXPECT_EQ(row(2, 12, 13, 48), " sensitive information on the drive.");
    EXPECT_EQ(row(2, 14, 13, 66), " Are you sure you want to abort sanitizing the current");
    EXPECT_EQ(row(2, 15, 13, 20), " drive? ");
    EXPECT_EQ(attr(2, 13, 10), 0x4F);
    // "Yes" (columns 31-38) and "No" (41-48) on row 16, the focus on "No", shadows on the red body.
    EXPECT_EQ(row(2, 16, 31, 49), "   Yes  \xDC    No   \xDC");
    EXPECT_EQ(attr(2, 31, 16), 0x70);
    EXPECT_EQ(attr(2, 41, 16), 0xF1);
    EXPECT_EQ(attr(2, 49, 16), 0x40);
    EXPECT_EQ(attr(2, 42, 17), 0x40);

    // Now the refusal box, called directly instead of through the error dialog, so it is page 0
    // once the pages are cleared. The result 0 means that the abort does not go ahead.
    HD_fAllowInterrupt = 0;
    keys.seen.clear();
    keys.pushKey(kbEnter);
    EXPECT_EQ(confirmSanitizingAbort(), 0);
    EXPECT_EQ(row(0, 9, 19, 61).find("Error"), 19u);
    EXPECT_EQ(row(0, 11, 20, 56), " You are not allowed to interrupt the");
    EXPECT_EQ(row(0, 12, 20, 39), " sanitizing process.");
    EXPECT_EQ(attr(0, 20, 11), 0x4F);
    EXPECT_EQ(attr(0, 19, 9), 0xF1);
    // The focused "OK" over columns 35-43 of row 16, its shadow in 40h.
    EXPECT_EQ(row(0, 16, 35, 44), "    OK   \xDC");
    EXPECT_EQ(attr(0, 35, 16), 0xF1);
    EXPECT_EQ(attr(0, 44, 16), 0x40);
    EXPECT_EQ(attr(0, 36, 17), 0x40);
}

// The numbers belong together: 267349 x 255 x 63 + 89 x 63 + 9 = 4294967301. Cut to 32 bits, the
// sector would show as 5 and the last one as 10453.
TEST_F(DecisionTest, SectorNumbersPast32BitsAreShownWhole) {
    // Sector 2^32 + 5 of a drive of 63 sectors, 255 heads and 267350 cylinders.
    constexpr uint64_t cursector = (1ull << 32) + 5, maxsectors = 63ull * 255 * 267350;
    keys.pushKey(kbEsc);
    handleIOerror(1, 0xCC, "Write fault", 0x80, "Hard Drive 1", cursector, maxsectors, 10, 267349, 89);
    // Too long for the dialog's 62 columns: the address goes on, whole, on the free row below.
    EXPECT_EQ(row(0, 10, 10, 71), "Sector 4294967301 of 4294977749" + std::string(31, ' '));
    EXPECT_EQ(row(0, 11, 10, 71), "(Cyl: 267349 Side: 89 Sector: 10)" + std::string(29, ' '));
    EXPECT_EQ(row(0, 12, 10, 35), "Error message: Write fault");

    // The pages were not cleared, so the pause screen is page 1. The same address takes 65
    // columns, which fit on one row here.
    keys.pushKey(kbTab);
    screenPauseSanitizing(0x80, "Hard Drive 1", cursector, maxsectors, 10, 267349, 89);
    EXPECT_EQ(row(1, 21, 3, 67), "Sector 4294967301 of 4294977749 (Cyl: 267349 Side: 89 Sector: 10)");
}

// "Error message: " and the text make 68 characters for 62 columns. The break comes before
// "promised", which leaves 59 characters and 3 blanks on row 12.
TEST_F(DecisionTest, AMessageTooLongForItsRowGoesOnBelowFromAWord) {
    keys.pushKey(kbEsc);
    handleIOerror(0, 0, "2,048 sectors did not read back as the drive promised", 0x80, "Hard Drive 1", 0, 2048, 1,
                  0, 0);
    EXPECT_EQ(row(0, 12, 10, 71), "Error message: 2,048 sectors did not read back as the drive" + std::string(3, ' '));
    EXPECT_EQ(row(0, 13, 10, 71), "promised" + std::string(54, ' '));
}

TEST_F(DecisionTest, ViewSectorOpensTheViewerAndComesBackToTheSameDialog) {
    // Enter opens the viewer from the focused button and Esc leaves it. The last three keys go to
    // the dialog again: two steps right to Ignore, then Enter.
    keys.pushKeys({kbEnter, kbEsc, kbRight, kbRight, kbEnter});
    EXPECT_EQ(errorDialog(2), 2);
    // Stops the test here if a key was not read, since the checks below look at pages up to 3.
    ASSERT_EQ(keys.seen.size(), 5u);
    // Key 1 was read by the viewer, on the sector of the error.
    EXPECT_EQ(row(1, 6).substr(0, 50), " Sector 2879 of 2879 (Cyl: 79 Side: 1 Sector: 18):");
    EXPECT_EQ(row(1, 7, 2, 20), "00000000:  3F 40 41");
    // Back in the dialog, exactly as it first was, the focus on "View Sector".
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(row(2, y), row(0, y)) << y;
    // Row 20 holds the buttons, so equal colours mean that the focus is back where it began.
    for (int x = 1; x <= 80; ++x) EXPECT_EQ(attr(2, x, 20), attr(0, x, 20)) << x;
    EXPECT_EQ(focused(2), "View Sector");
    EXPECT_EQ(focused(3), "Retry");
}

// Unattended, a failure is ignored; but a drive that no longer answers (AAh)
// or is write-protected (03h) is given up, for every further sector would
// fail and be reported too.
TEST_F(DecisionTest, UnattendedModeShowsNothingAndIgnoresUnlessTheDriveIsGone) {
    HD_fNoUserIntervention = 1;
    // Marks a row with a text and colour of its own, so that drawing over it or clearing it shows
    // up in the comparison at the end.
    for (int y = 1; y <= 25; ++y) pc::page().at(5, y) = pc::Cell{'x', 0x1E};
    const pc::TextPage before = pc::page();
    for (int16_t kind = 0; kind <= 2; ++kind) EXPECT_EQ(errorDialog(kind), 2);
    const struct {
        // The error code decides, not the kind: AAh gives up the drive on a read as well as on a
        // write, while other write errors such as CCh and 04h are ignored.
        int16_t kind, errcode, decision;
    } cases[] = {{0, 0x10, 2}, {1, 0xCC, 2}, {1, 0x04, 2}, {1, 0x03, 1}, {0, 0xAA, 1}, {1, 0xAA, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(handleIOerror(c.kind, c.errcode, "Drive not ready", 0, "Floppy Drive A", 2879, 2880,
                                18, 79, 1),
                  c.decision)
            << c.kind << " " << c.errcode;
    EXPECT_TRUE(keys.seen.empty()) << "no key was waited for";
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) ASSERT_EQ(pc::page().at(x, y), before.at(x, y));
}

TEST_F(DecisionTest, PauseScreenLooksAsDesigned) {
    keys.pushKey(kbTab);
    // The result 1 means go on and 0 means abort. Tab is the only key needed, so the whole screen
    // is checked on page 0.
    EXPECT_EQ(screenPauseSanitizing(0, "Floppy Drive A", 10, 2880, 11, 0, 0), 1);
    // The 32 characters are centred in 80 columns, 24 blanks on either side.
    EXPECT_EQ(row(0, 18), std::string(24, ' ') + "Sanitizing Floppy Drive A PAUSED" + std::string(24, ' '));
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(attr(0, x, 18), 0xF1) << x;
    EXPECT_EQ(row(0, 20, 1, 50), "  The next sector to be sanitized (or verified) is");
    // Sectors of the drive count from 0, so the last of 2880 is 2879. Sectors of a track count
    // from 1, so sector 10 is the 11th of its track.
    EXPECT_EQ(row(0, 21, 1, 47), "  Sector 10 of 2879 (Cyl: 0 Side: 0 Sector: 11)");
    EXPECT_EQ(attr(0, 3, 20), 0x9F);
    EXPECT_EQ(attr(0, 1, 19), 0x9F);
    EXPECT_EQ(row(0, 23),
              "  Tab Continue sanitizing      Alt+V Sector Viewer     Alt+X Abort Sanitizing   ");
    // Samples the edges of the key names: F4h on "Tab" (3 to 5), "Alt+V" (32 to 36) and the start
    // of "Alt+X" (56), F0h on the columns beside them.
    const struct {
        int x;
        uint8_t attr;
    } keyLine[] = {{1, 0xF0}, {3, 0xF4}, {5, 0xF4}, {6, 0xF0}, {32, 0xF4}, {36, 0xF4},
                   {37, 0xF0}, {56, 0xF4}, {61, 0xF0}, {80, 0xF0}};
    for (const auto& k : keyLine) EXPECT_EQ(attr(0, k.x, 23), k.attr) << k.x;
    // The shadow under the key line starts two columns in, at column 3, and runs to the right
    // edge.
    EXPECT_EQ(attr(0, 2, 24), 0x8F);
    EXPECT_EQ(attr(0, 3, 24), 0x00);
    EXPECT_EQ(attr(0, 80, 24), 0x00);
    EXPECT_EQ(attr(0, 1, 25), 0x8F);
}

// Only Tab and Alt+X end the pause. Alt+X returns 0 without reading another key, so any
// confirmation is left to the caller.
TEST_F(DecisionTest, PauseScreenKeys) {
    const struct {
        const char* what;
        std::vector<uint16_t> keys;
        int16_t result;
    } cases[] = {
        {"Tab continues", {kbTab}, 1},
        {"Alt+X asks to abort", {kbAltX}, 0},
        {"Esc and other keys are ignored", {kbEsc, kbEnter, kbAltP, uint16_t('x'), kbTab}, 1},
        {"Alt+V opens the viewer on the sector", {kbAltV, kbEsc, kbAltX}, 0},
        {"F1 opens the manual", {kbF1, kbEsc, kbTab}, 1},
    };
    for (const auto& c : cases) {
        keys.seen.clear();
        // Keys that must be ignored, or that open another screen, come before the one that ends
        // the pause. If one of them ended it early, keys would be left over.
        for (uint16_t k : c.keys) keys.pushKey(k);
        EXPECT_EQ(screenPauseSanitizing(0, "Floppy Drive A", 2879, 2880, 18, 79, 1), c.result) << c.what;
        EXPECT_EQ(keys.keysLeft(), 0u) << c.what;
        // Whatever the keys did, the pause screen is as it first was when the last key came.
        for (int y = 1; y <= 25; ++y) EXPECT_EQ(row(c.keys.size() - 1, y), row(0, y)) << c.what << y;
    }
    // The viewer showed the paused sector.
    keys.seen.clear();
    // Alt+V is key 0, read by the pause screen, and Esc is key 1, read by the viewer, so page 1 is
    // the viewer's.
    keys.pushKeys({kbAltV, kbEsc, kbTab});
    screenPauseSanitizing(0, "Floppy Drive A", 2879, 2880, 18, 79, 1);
    EXPECT_EQ(row(1, 6).substr(0, 50), " Sector 2879 of 2879 (Cyl: 79 Side: 1 Sector: 18):");
}
