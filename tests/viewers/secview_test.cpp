// The sector viewer on image drives with known bytes: the dump, stepping
// around the drive's ends, the goto dialog, an unreadable sector, the
// calling screen given back, the title naming the drive, a drive without
// geometry, and a drive of more than 2^32 sectors. No test may see the
// viewer write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "disk/int13ext.h"
#include "pc/console/conio.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"
#include "support/screen_drive_test.h"
#include "ui/oostui.h"
#include "ui/tools.h"
#include "viewers/secview.h"

namespace {

class SecViewTest : public ScreenDriveTest {
protected:
    // The sector line of row 6, up to its closing colon.
    std::string sectorLine(size_t snapshot) const {
        const std::string r = row(snapshot, 6);
        return r.substr(0, r.find("):") + 2);
    }
};

}  // namespace

TEST_F(SecViewTest, ShowsTheSectorAsAHexDumpInItsFrame) {
    floppy();
    keys.pushKeys({kbCtrlPgDn, kbEsc});
    screenSectorViewer(0, 1, 0, 1);  // side 1 of cylinder 0: sector 18, bytes 12h, 13h, ...
    ASSERT_EQ(keys.seen.size(), 2u);

    // Title bar (the drive and its image), sector line, key line.
    EXPECT_EQ(row(0, 5), std::string(21, ' ') + "Sector Viewer - Floppy Drive A - a.img" + std::string(21, ' '));
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(attr(0, x, 5), 0xF1) << x;
    EXPECT_EQ(row(0, 6), " Sector 18 of 2879 (Cyl: 0 Side: 1 Sector: 1):" + std::string(34, ' '));
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(attr(0, x, 6), 0xB0) << x;
    EXPECT_EQ(row(0, 25), " Alt+N Next sector  Alt+P Previous sector  Alt+G Goto sector   Esc Close viewer ");
    const struct {
        int x;
        uint8_t attr;
    } keyLine[] = {{1, 0xF0}, {2, 0xF4}, {6, 0xF4}, {7, 0xF0}, {21, 0xF4}, {26, 0xF0},
                   {44, 0xF4}, {49, 0xF0}, {64, 0xF4}, {66, 0xF4}, {67, 0xF0}, {80, 0xF0}};
    for (const auto& k : keyLine) EXPECT_EQ(attr(0, k.x, 25), k.attr) << k.x;

    // The first line, current, in white on black; bytes up to 20h as full stops.
    EXPECT_EQ(row(0, 7, 2, 80),
              "00000000:  12 13 14 15 16 17 18 19 - 1A 1B 1C 1D 1E 1F 20 21 ...............!  ");
    for (int x = 2; x <= 79; ++x) ASSERT_EQ(attr(0, x, 7), 0x0F) << x;
    EXPECT_EQ(row(0, 8, 2, 12), "00000010:  ");
    EXPECT_EQ(attr(0, 2, 8), 0x9F);
    EXPECT_EQ(row(0, 24, 2, 12), "00000110:  ");  // 18 rows of the 32 lines
    EXPECT_EQ(row(0, 7, 1, 1), " ");
    EXPECT_EQ(attr(0, 1, 7), 0x9F);
    EXPECT_EQ(keys.at(0).cursorShape(), pc::CursorShape::hidden);

    // Scrolled to the end: the last line, offset 1F0h, on the last row.
    EXPECT_EQ(row(1, 24, 2, 80),
              "000001F0:  02 03 04 05 06 07 08 09 - 0A 0B 0C 0D 0E 0F 10 11 ................  ");
    EXPECT_EQ(attr(1, 2, 24), 0x0F);
    EXPECT_EQ(reads, 1);
}

TEST_F(SecViewTest, StepsWrapAroundTheDrivesEndsAndShowEachSectorFromItsFirstLine) {
    floppy();
    const struct {
        uint16_t key;  // pressed after the sector line was seen
        std::string line;
        std::string firstBytes;
    } steps[] = {
        {kbPgDn, " Sector 2879 of 2879 (Cyl: 79 Side: 1 Sector: 18):", "3F 40 41"},
        {kbAltN, " Sector 2879 of 2879 (Cyl: 79 Side: 1 Sector: 18):", ""},  // scrolled
        {kbAltP, " Sector 0 of 2879 (Cyl: 0 Side: 0 Sector: 1):", "00 01 02"},
        {kbAltP, " Sector 2879 of 2879 (Cyl: 79 Side: 1 Sector: 18):", "3F 40 41"},
        {kbEsc, " Sector 2878 of 2879 (Cyl: 79 Side: 1 Sector: 17):", "3E 3F 40"},
    };
    for (const auto& s : steps) keys.pushKey(s.key);
    screenSectorViewer(0, 18, 79, 1);
    ASSERT_EQ(keys.seen.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(sectorLine(i), steps[i].line) << i;
        if (steps[i].firstBytes.empty()) continue;
        EXPECT_EQ(row(i, 7, 2, 20), "00000000:  " + steps[i].firstBytes) << i;
        EXPECT_EQ(attr(i, 2, 7), 0x0F) << i;
    }
    EXPECT_NE(row(1, 7, 2, 12), "00000000:  ") << "PgDn scrolls the dump";
}

TEST_F(SecViewTest, GotoDialogLooksAsDesigned) {
    floppy();
    keys.pushKeys({kbAltG, kbEsc, kbEsc});
    screenSectorViewer(0, 1, 0, 0);
    const size_t d = 1;  // waiting in the goto dialog
    EXPECT_EQ(row(d, 10, 12, 69), std::string(23, ' ') + "Go to sector" + std::string(23, ' '));
    EXPECT_EQ(attr(d, 12, 10), 0xF1);
    EXPECT_EQ(row(d, 12, 13, 58), " Enter a sector number (between 0 and 2879):  ");
    EXPECT_EQ(row(d, 14, 14, 48), "[..........]  Note: sector number =");
    EXPECT_EQ(row(d, 15, 28, 61), "cylinder*36 + side*18 + sector - 1");
    EXPECT_EQ(attr(d, 14, 14), 0xB0);
    EXPECT_EQ(attr(d, 15, 14), 0x0F);
    EXPECT_EQ(attr(d, 24, 14), 0x0F);
    EXPECT_EQ(attr(d, 25, 14), 0xB0);
    EXPECT_EQ(attr(d, 13, 16), 0xB0);
    EXPECT_EQ(attr(d, 70, 11), 0x07) << "shadow";
    EXPECT_EQ(keys.at(d).cursorShape(), pc::CursorShape::underline);
    EXPECT_EQ(keys.at(d).cursorX(), 15);
    EXPECT_EQ(keys.at(d).cursorY(), 14);
    EXPECT_EQ(keys.at(2).cursorShape(), pc::CursorShape::hidden);
}

TEST_F(SecViewTest, GotoTakesUpToTwentyDigitsAndSendsNumbersAboveTheLastSectorToZero) {
    floppy();
    const struct {
        std::string typed;
        std::vector<uint16_t> then;  // Enter unless told otherwise
        std::string line;
    } cases[] = {
        {"", {kbEnter}, " Sector 5 of 2879 (Cyl: 0 Side: 0 Sector: 6):"},
        {"123", {kbEnter}, " Sector 123 of 2879 (Cyl: 3 Side: 0 Sector: 16):"},
        {"123", {kbHome, kbEnter}, " Sector 5 of 2879 (Cyl: 0 Side: 0 Sector: 6):"},
        {"123", {kbEsc}, " Sector 5 of 2879 (Cyl: 0 Side: 0 Sector: 6):"},
        {"2879", {kbEnter}, " Sector 2879 of 2879 (Cyl: 79 Side: 1 Sector: 18):"},
        {"2880", {kbEnter}, " Sector 0 of 2879 (Cyl: 0 Side: 0 Sector: 1):"},
        {"4294967296", {kbEnter}, " Sector 0 of 2879 (Cyl: 0 Side: 0 Sector: 1):"},
        {"4294967295", {kbEnter}, " Sector 0 of 2879 (Cyl: 0 Side: 0 Sector: 1):"},
        {"00000000000000002879", {kbEnter}, " Sector 2879 of 2879 (Cyl: 79 Side: 1 Sector: 18):"},
        // A 21st digit is not taken.
        {"000000000000000000012", {kbEnter}, " Sector 1 of 2879 (Cyl: 0 Side: 0 Sector: 2):"},
        {"18446744073709551615", {kbEnter}, " Sector 0 of 2879 (Cyl: 0 Side: 0 Sector: 1):"},
        {"99999999999999999999", {kbEnter}, " Sector 0 of 2879 (Cyl: 0 Side: 0 Sector: 1):"},
    };
    for (const auto& c : cases) {
        keys.seen.clear();
        keys.pushKeys({kbPgDn, kbAltG});
        type(c.typed);
        for (uint16_t k : c.then) keys.pushKey(k);
        keys.pushKey(kbEsc);
        screenSectorViewer(0, 6, 0, 0);  // sector 5
        const size_t shown = keys.seen.size() - 1;
        EXPECT_EQ(sectorLine(shown), c.line) << c.typed;
        // Shown again from the top, also when nothing was accepted.
        EXPECT_EQ(row(shown, 7, 2, 12), "00000000:  ") << c.typed;
        EXPECT_EQ(attr(shown, 2, 7), 0x0F) << c.typed;
    }
}

TEST_F(SecViewTest, ALongNumberScrollsInTheTenColumnField) {
    floppy();
    keys.pushKey(kbAltG);
    type("12345678901234567890");
    keys.pushKeys({kbEsc, kbEsc});
    screenSectorViewer(0, 1, 0, 0);
    const size_t typed = keys.seen.size() - 2;  // all 20 digits typed, Esc next
    EXPECT_EQ(row(typed, 14, 14, 25), "[1234567890]");
    EXPECT_EQ(keys.at(typed).cursorX(), 25);
}

TEST_F(SecViewTest, AnUnreadableSectorShowsQuestionMarksAndTheViewerGoesOn) {
    floppy("FLOPPY0FAULTS=R:5:10\n");
    keys.pushKeys({kbEnter, kbAltN, kbEsc});
    screenSectorViewer(0, 6, 0, 0);
    ASSERT_EQ(keys.seen.size(), 3u);
    bool box = false;
    for (int y = 1; y <= 25; ++y) box = box || row(0, y).find("Disk Error") != std::string::npos;
    EXPECT_TRUE(box) << "the read reports the failure itself";

    EXPECT_EQ(sectorLine(1), " Sector 5 of 2879 (Cyl: 0 Side: 0 Sector: 6):");
    const std::string marks = "3F 3F 3F 3F 3F 3F 3F 3F - 3F 3F 3F 3F 3F 3F 3F 3F " + std::string(16, '?');
    EXPECT_EQ(row(1, 7, 2, 78), "00000000:  " + marks);
    for (int y = 8; y <= 24; ++y) EXPECT_EQ(row(1, y, 13, 78), marks) << y;  // the box is gone

    EXPECT_EQ(sectorLine(2), " Sector 6 of 2879 (Cyl: 0 Side: 0 Sector: 7):");
    EXPECT_EQ(row(2, 7, 2, 20), "00000000:  06 07 08");
}

// On a drive of a few GB the read's "Disk Error" box cannot hold the sector's
// address on one row: it goes on from "(Cyl:" on the next, whole.
TEST_F(SecViewTest, TheReadErrorBoxBreaksALongAddressBeforeItsCylinder) {
    const std::filesystem::path image = dir.write("disk.img", "");
    std::filesystem::resize_file(image, 4ull << 30);  // 8388608 sectors, sparse
    machine("HARD0=disk.img\nHARD0FAULTS=R:8388607:10\n");
    keys.pushKeys({kbAltP, kbEnter, kbEsc});  // back from sector 0 to the last one, unreadable
    screenSectorViewer(0x80, 1, 0, 0);
    ASSERT_EQ(keys.seen.size(), 3u);
    EXPECT_NE(row(1, 8).find("Disk Error"), std::string::npos);
    EXPECT_EQ(row(1, 10, 13, 67), " Unable to read data from" + std::string(30, ' '));
    EXPECT_EQ(row(1, 11, 13, 67), " Sector 8388607 of 8388607" + std::string(29, ' '));
    EXPECT_EQ(row(1, 12, 13, 67), " (Cyl: 1023 Side: 127 Sector: 64)" + std::string(22, ' '));
    EXPECT_EQ(row(1, 14, 13, 45), " Error message: Bad CRC/ECC on di");
}

TEST_F(SecViewTest, EscGivesBackTheCallingScreenExactly) {
    floppy();
    // A calling screen with a message box on it, and its own window and colour.
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
            pc::page().at(x, y) = pc::Cell{uint8_t('A' + (x + y) % 26), uint8_t(x * 3 + y)};
    keys.pushKey(kbEnter);
    drawmessageboxOK(19, 9, 61, 17, "Notice", " Something to keep.", 0x4F, 0xF1, 0, 0x70, 0xF1, 0x40);
    window(5, 3, 40, 12);
    textattr(0x1E);
    gotoxy(7, 4);
    const pc::TextPage before = pc::page();

    keys.seen.clear();
    keys.pushKeys({kbAltN, kbAltG});
    type("7");
    keys.pushKeys({kbEnter, kbF1, kbEsc, kbPgDn, kbEsc});
    screenSectorViewer(0, 1, 0, 0);
    EXPECT_EQ(keys.keysLeft(), 0u);

    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) ASSERT_EQ(pc::page().at(x, y), before.at(x, y)) << x << "," << y;
    const pc::Rect w = pc::page().window();
    EXPECT_EQ(w.left, 5);
    EXPECT_EQ(w.top, 3);
    EXPECT_EQ(w.right, 40);
    EXPECT_EQ(w.bottom, 12);
    EXPECT_EQ(pc::page().attr(), 0x1E);
    EXPECT_EQ(wherex(), 7);
    EXPECT_EQ(wherey(), 4);
    EXPECT_EQ(pc::page().cursorShape(), pc::CursorShape::hidden);

    // F1 opened the manual over the viewer, which came back unchanged.
    const size_t f1 = 4, afterManual = 6;
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(row(afterManual, y), row(f1, y)) << y;
    EXPECT_EQ(sectorLine(f1), " Sector 7 of 2879 (Cyl: 0 Side: 0 Sector: 8):");
}

// The title names the drive and what it is within the title bar: a long
// model is cut, the serial number stays whole.
TEST_F(SecViewTest, TheTitleSaysWhatTheDriveIsWithItsSerialWhole) {
    auto m = std::make_unique<pc::Machine>();
    m->addHard(std::make_unique<pc::MemoryDrive>(2048), "memory");
    m->find(0x80)->facts = {"/dev/sdb", std::string(60, 'M'), "WD-WCC7K1234567", ""};
    pc::installMachine(std::move(m));
    HD_init();
    keys.pushKey(kbEsc);
    screenSectorViewer(0x80, 1, 0, 0);
    ASSERT_EQ(keys.seen.size(), 1u);
    const std::string title = row(0, 5);
    const std::string start = "Sector Viewer - Hard Drive 1 (Size: 1 MB) - MMM";
    const std::string end = "M~, S/N WD-WCC7K1234567";
    ASSERT_NE(title.find(start), std::string::npos) << title;
    EXPECT_EQ(title.find(end) + end.size(), title.find_last_not_of(' ') + 1) << title;
    EXPECT_GE(title.find(start), 1u);  // clear of both edges of the bar
    EXPECT_EQ(title.back(), ' ');
}

TEST_F(SecViewTest, ADriveWithoutGeometryIsNotOpened) {
    // machine.ini refuses such a drive; a BIOS may still report one.
    auto m = std::make_unique<pc::Machine>();
    m->addFloppy(std::make_unique<pc::MemoryDrive>(5760), 5, "memory");
    pc::installMachine(std::move(m));
    HD_init();
    for (int y = 1; y <= 25; ++y) pc::page().at(1, y) = pc::Cell{'x', 0x1E};
    const pc::TextPage before = pc::page();
    keys.pushKey(kbEnter);
    screenSectorViewer(0, 1, 0, 0);
    ASSERT_EQ(keys.seen.size(), 1u);
    EXPECT_EQ(row(0, 9, 19, 61).find("Sector Viewer"), 15u);
    EXPECT_EQ(attr(0, 30, 10), 0x4F);
    EXPECT_EQ(row(0, 11, 20, 60), " Floppy Drive A" + std::string(26, ' '));
    EXPECT_EQ(row(0, 12, 20, 60), " has no known geometry: its sectors" + std::string(6, ' '));
    EXPECT_EQ(row(0, 13, 20, 60), " cannot be shown." + std::string(24, ' '));
    EXPECT_EQ(reads, 0);
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) ASSERT_EQ(pc::page().at(x, y), before.at(x, y)) << x << "," << y;
}

TEST_F(SecViewTest, ADriveOfMoreThanTwoToTheThirtyTwoSectorsIsReachedByGoto) {
    // 63 sectors, 255 heads, 267350 cylinders: 4294977750 sectors, a sparse image.
    constexpr uint64_t sectors = 63ull * 255 * 267350;
    constexpr uint64_t target = (1ull << 32) + 5;
    const std::filesystem::path image = dir.write("big.img", "");
    std::error_code ec;
    std::filesystem::resize_file(image, sectors * 512, ec);
    if (ec) GTEST_SKIP() << "this file system cannot hold a sparse image of 2 TiB: " << ec.message();
    {
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "BEYOND 2^32 SECTORS", 19, off_t(target * 512)), 19);
        ASSERT_EQ(::pwrite(fd, "THE LAST SECTOR", 15, off_t((sectors - 1) * 512)), 15);
        ::close(fd);
    }
    machine("HARD0=big.img\n");
    ASSERT_EQ(HD_info[0].total_sectors, sectors);
    ASSERT_EQ(HD_info[0].sectors, 63u);
    ASSERT_EQ(HD_info[0].heads, 255u);

    keys.pushKey(kbAltG);
    type(std::to_string(target));
    keys.pushKeys({kbEnter, kbAltN, kbAltG});
    type("0");
    keys.pushKeys({kbEnter, kbAltP, kbEsc});
    screenSectorViewer(0x80, 1, 0, 0);
    const size_t atTarget = 12, atZero = 16, last = 17;  // the keys read before each was seen
    ASSERT_EQ(keys.seen.size(), 18u);
    EXPECT_EQ(row(0, 5).find("Sector Viewer - Hard Drive 1 (Size: 2199028 MB) - big.img"), 11u);
    EXPECT_EQ(sectorLine(atTarget), " Sector 4294967301 of 4294977749 (Cyl: 267349 Side: 89 Sector: 10):");
    EXPECT_EQ(row(atTarget, 7, 2, 78),
              "00000000:  42 45 59 4F 4E 44 20 32 - 5E 33 32 20 53 45 43 54 BEYOND.2^32.SECT");
    EXPECT_EQ(sectorLine(atTarget + 1), " Sector 4294967302 of 4294977749 (Cyl: 267349 Side: 89 Sector: 11):");
    EXPECT_EQ(sectorLine(atZero), " Sector 0 of 4294977749 (Cyl: 0 Side: 0 Sector: 1):");
    EXPECT_EQ(sectorLine(last), " Sector 4294977749 of 4294977749 (Cyl: 267349 Side: 254 Sector: 63):");
    EXPECT_EQ(row(last, 7, 63, 78), "THE.LAST.SECTOR.");
}
