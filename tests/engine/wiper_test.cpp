// The drive wipe loop: passes in order with the zero pass, both directions,
// the verification sweeps, the automatic pause, the operator's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/wiper.h"
#include "engine/wiperio.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"
#include "ui/tools.h"

namespace {

using WiperTest = EngineTest;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(WiperTest, ThreePassesZeroPassAndVerifyOnATypeFourFloppy) {
    floppy(4);
    options({.verify = 1, .zeroPass = 1, .report = 1, .details = 1});
    method("HEXA= 00\nHEXA= FF\nRAND= 00 FF\n");
    openReport();
    main_HD_wipe(0);

    EXPECT_EQ(fAbortSanitizing, 0);
    EXPECT_EQ(HD_RealWipePassCount, 4);
    EXPECT_EQ(HD_MaxSectors, 23040u);
    EXPECT_EQ(HD_CurSector, 23040u);
    EXPECT_TRUE(script.calls.empty());
    // One transfer per track, pass and sweep: 160 tracks, 4 passes.
    EXPECT_EQ(ops('W').size(), 4u * 160);
    EXPECT_EQ(ops('R').size(), 4u * 160);
    for (const DriveOp& op : rec->ops) ASSERT_TRUE(op.kind == 'F' || op.count == 18u);
    // The zero pass came last.
    EXPECT_TRUE(std::all_of(disk().begin(), disk().end(), [](uint8_t b) { return b == 0; }));

    const std::string r = report();
    for (int pass = 1; pass <= 4; ++pass) {
        EXPECT_EQ(countOf(r, "PERFORMING SANITIZE PASS " + std::to_string(pass) + " OUT OF 4\n"), 1u);
        EXPECT_EQ(countOf(r, "VERIFYING SANITIZE PASS " + std::to_string(pass) + " OUT OF 4\n"), 1u);
    }
    EXPECT_LT(r.find("PERFORMING SANITIZE PASS 4 OUT OF 4"), r.find("VERIFYING SANITIZE PASS 4 OUT OF 4"));
    EXPECT_EQ(countOf(r, "Error"), 0u);
    EXPECT_NE(r.find("SANITIZING MEDIA:\nFloppy Drive A\nSides: 2  Tracks: 80  Sectors per track: 18\n"
                     "Total number of sectors: 2880  Size: 1.47 MB\n"),
              std::string::npos);

    // The screen: the last pass's line turned into its verification line, the sweep done.
    EXPECT_EQ(trimmed(rowText(12, 4, 76)), " Verifying sanitize (wipe) pass 4 out of 4");
    EXPECT_EQ(trimmed(rowText(13, 4, 76)), " Done.");
    EXPECT_EQ(trimmed(rowText(9, 4, 76)), "Sides: 2   Tracks: 80   Sectors per track: 18");
    EXPECT_EQ(trimmed(rowText(10, 4, 76)), "Total number of sectors: 2880   Size: 1.47 MB");
    EXPECT_EQ(trimmed(rowText(17, 55, 76)), "100 percent completed");
    EXPECT_EQ(attrAt(75, 18), 0xF0);
    EXPECT_EQ(timerElapsed.running, 0);
}

TEST_F(WiperTest, EveryWritingSweepEndsWithAFlushBeforeItsVerificationReads) {
    const struct {
        int verify;
        const char* sequence;  // runs of reads, writes and flushes
    } cases[] = {
        // The reset that makes the drive current, then W... F R... per pass,
        // then the drive's last flush: no read of a verification sweep
        // before the flush after its writes.
        {1, "FWFRWFRF"},
        {0, "FWFWF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verify ? "verified" : "not verified");
        floppy(4);
        options({.verify = c.verify, .report = 1});
        method("HEXA= 00\nHEXA= FF\n");
        main_HD_wipe(0);
        EXPECT_EQ(opRuns(), c.sequence);
        EXPECT_EQ(HD_CurSector, HD_MaxSectors);
        EXPECT_EQ(fAbortSanitizing, 0);
        EXPECT_FALSE(HD_FlushFailed);
        EXPECT_EQ(HD_not_sanitized_count(), 0u);
    }
}

// A flush that fails is tried once more; when that fails too, the drive has
// not confirmed that its data reached the medium: it ends there (no
// verification that could read the cache, no further pass), in a state of
// its own, and every sector written since the last flush that succeeded
// counts as not sanitized. The BIOS answers the first failure at every
// later flush of the drive.
TEST_F(WiperTest, AFlushThatFailsTwiceEndsTheDriveUnconfirmed) {
    const struct {
        const char* name;
        size_t goodFlushes;    // flushes that succeed before the first failure
        const char* sequence;  // runs of reads, writes and flushes
        uint64_t notSanitized;
        const char* lastPass;  // the last pass heading in the report
        int flushes;           // each failing one is tried twice
    } cases[] = {
        {"from the reset that makes the drive current", 0, "FWF", 2880, "PERFORMING SANITIZE PASS 1", 5},
        {"after the first pass's writes", 1, "FWF", 2880, "PERFORMING SANITIZE PASS 1", 5},
        {"after the second pass's writes", 2, "FWFRWF", 2880, "PERFORMING SANITIZE PASS 2", 6},
        {"at the drive's end, after its last verification", 3, "FWFRWFRF", 0, "VERIFYING SANITIZE PASS 2", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        floppy(4);
        options({.verify = 1, .report = 1});
        method("HEXA= 00\nHEXA= FF\n");
        rec->flushResult = pc::DiskStatus::writeFault;
        rec->flushesBeforeResult = c.goodFlushes;
        fAbortSanitizing = 0;
        openReport();
        main_HD_wipe(0);
        EXPECT_EQ(opRuns(), c.sequence);
        EXPECT_EQ(fAbortSanitizing, HD_NOT_CONFIRMED);
        EXPECT_TRUE(HD_FlushFailed);
        EXPECT_EQ(HD_not_sanitized_count(), c.notSanitized);
        EXPECT_EQ(rec->countOps('F'), c.flushes);
        EXPECT_EQ(rec->ops.back().kind, 'F');
        const std::string r = report();
        const std::string entry =
            "Error flushing the drive's cache: the drive did not confirm that the data reached the medium\n"
            "Error Message: Write fault occurred\n";
        EXPECT_EQ(countOf(r, entry), 1u);
        EXPECT_LT(r.rfind(c.lastPass), r.find(entry));
        EXPECT_EQ(r.find("PASS", r.find(entry)), std::string::npos) << "nothing done after it";
    }
}

TEST_F(WiperTest, TracksGoInOrderFrontToBackAndBackToFront) {
    struct Case { int backToFront; uint64_t firstBlocks[3]; uint64_t firstShown; } cases[] = {
        {0, {0, 18, 36}, 0},
        // Cylinder 79 head 1, then head 0, then cylinder 78 head 1.
        {1, {2862, 2844, 2826}, 2879},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backToFront);
        floppy(4);
        options({.verify = 1, .backToFront = c.backToFront});
        method("HEXA= 5A\n");
        std::vector<uint64_t> shown;
        rec->before = [&](const DriveOp&, size_t) { shown.push_back(HD_RealCurSector); };
        main_HD_wipe(0);
        const auto writes = ops('W'), reads = ops('R');
        ASSERT_EQ(writes.size(), 160u);
        ASSERT_EQ(reads.size(), 160u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(writes[i].block, c.firstBlocks[i]);
            EXPECT_EQ(reads[i].block, c.firstBlocks[i]);  // the verification sweep starts there again
        }
        EXPECT_EQ(shown[0], c.firstShown);
        // Back to front a run is shown as its last sector.
        EXPECT_EQ(shown[160], c.firstShown);
    }
}

TEST_F(WiperTest, AutomaticPauseAfterEveryPassButTheLast) {
    struct Case { const char* name; int zeroPass, allow, backToFront; size_t pauses; } cases[] = {
        {"two passes", 0, 1, 0, 1},
        {"two passes and the zero pass", 1, 1, 0, 2},
        {"interrupts not allowed", 1, 0, 0, 0},
        {"back to front", 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = OperatorScript{};
        floppy(4);
        options({.verify = 1, .backToFront = c.backToFront, .zeroPass = c.zeroPass,
                 .allowInterrupt = c.allow, .autoPause = 1});
        method("HEXA= 11\nHEXA= 22\n");
        std::vector<size_t> readsAtPause;
        script.onPause = [&] { readsAtPause.push_back(ops('R').size()); };
        main_HD_wipe(0);
        ASSERT_EQ(script.pauses.size(), c.pauses);
        EXPECT_EQ(fAbortSanitizing, 0);
        EXPECT_EQ(HD_CurSector, HD_MaxSectors);
        for (size_t i = 0; i < readsAtPause.size(); ++i)
            EXPECT_EQ(readsAtPause[i], 160 * (i + 1)) << "after the pass's verification";
        if (c.pauses == 0) continue;
        const PauseCall& p = script.pauses[0];
        if (c.backToFront) {
            EXPECT_EQ(p.cursector, 2879u);
            EXPECT_EQ(p.sector, 18u);
            EXPECT_EQ(p.cylinder, 79u);
            EXPECT_EQ(p.head, 1u);
        } else {
            EXPECT_EQ(p.cursector, 0u);
            EXPECT_EQ(p.sector, 1u);
            EXPECT_EQ(p.cylinder, 0u);
            EXPECT_EQ(p.head, 0u);
        }
    }
}

TEST_F(WiperTest, AbortFromTheAutomaticPauseEndsTheDriveBeforeItsNextPass) {
    floppy(4);
    options({.zeroPass = 1, .report = 1, .autoPause = 1});
    method("HEXA= 11\nHEXA= 22\n");
    script.pauseAnswers = {0};
    script.confirmAnswers = {1};
    openReport();
    main_HD_wipe(0);
    EXPECT_EQ(fAbortSanitizing, 1);
    EXPECT_EQ(ops('W').size(), 160u);
    EXPECT_EQ(disk()[0], 0x11);
    const std::string r = report();
    EXPECT_EQ(countOf(r, "PERFORMING SANITIZE PASS 2"), 0u);
}

// Alt+X while pass 2 of 3 writes its 10th track, then the abort confirmed.
TEST_F(WiperTest, AbortInPassTwoLeavesPassThreeAndTheZeroPassUndone) {
    floppy(4);
    options({.zeroPass = 1, .report = 1});
    method("HEXA= 11\nHEXA= 22\nHEXA= 33\n");
    size_t writes = 0;
    rec->before = [&](const DriveOp& op, size_t) {
        if (op.kind == 'W' && ++writes == 160 + 10) screen.pushKey(kbAltX);
    };
    openReport();
    main_HD_wipe(0);
    EXPECT_EQ(fAbortSanitizing, 1);
    EXPECT_EQ(script.confirms, 1);
    EXPECT_EQ(ops('W').size(), 170u) << "the key is taken before the next track";
    EXPECT_EQ(HD_CurSector, 170u * 18);
    EXPECT_EQ(disk()[0], 0x22);
    EXPECT_EQ(disk()[10 * 18 * 512], 0x11);
    const std::string r = report();
    EXPECT_EQ(countOf(r, "PERFORMING SANITIZE PASS 2 OUT OF 4"), 1u);
    EXPECT_EQ(countOf(r, "PERFORMING SANITIZE PASS 3"), 0u);
    EXPECT_EQ(countOf(r, "PERFORMING SANITIZE PASS 4"), 0u);
    EXPECT_EQ(timerElapsed.running, 0);
}

TEST_F(WiperTest, OperatorKeysFollowThePermission) {
    struct Case { const char* name; int allow; uint16_t key; int16_t pauseAnswer, confirm; int aborted; size_t pauses; int confirms; } cases[] = {
        {"Alt+P, continue", 1, kbAltP, 1, 1, 0, 1, 0},
        {"Alt+P, then abort from the pause screen", 1, kbAltP, 0, 1, 1, 1, 1},
        {"Alt+P, abort not confirmed", 1, kbAltP, 0, 0, 0, 1, 1},
        {"Alt+X not confirmed", 1, kbAltX, 1, 0, 0, 0, 1},
        {"other keys are ignored", 1, kbEsc, 1, 1, 0, 0, 0},
        {"Alt+X while interrupts are not allowed", 0, kbAltX, 1, 1, 0, 0, 0},
        {"Alt+P while interrupts are not allowed", 0, kbAltP, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = OperatorScript{};
        fAbortSanitizing = 0;
        floppy(4);
        options({.allowInterrupt = c.allow});
        method("HEXA= 11\n");
        script.pauseAnswers = {c.pauseAnswer};
        script.confirmAnswers = {c.confirm};
        screen.pushKey(c.key);
        main_HD_wipe(0);
        EXPECT_EQ(screen.keysLeft(), 0u) << "the key is always taken";
        EXPECT_EQ(fAbortSanitizing, c.aborted);
        EXPECT_EQ(script.pauses.size(), c.pauses);
        EXPECT_EQ(script.confirms, c.confirms);
        EXPECT_EQ(ops('W').size(), c.aborted ? 0u : 160u);
        // The pause screen was told the first track's position.
        if (!script.pauses.empty()) {
            EXPECT_EQ(script.pauses[0].sector, 1u);
        }
    }
}

TEST_F(WiperTest, ScreenIsRestoredAfterThePause) {
    floppy(4);
    options({});
    method("HEXA= 11\n");
    screen.pushKey(kbAltP);
    std::string before;
    script.onPause = [&] {
        before = rowText(12);
        for (int y = 1; y <= 25; ++y) pc::page().at(1, y).ch = '#';
    };
    main_HD_wipe(0);
    EXPECT_EQ(charAt(1, 5), ' ');
    EXPECT_EQ(before.substr(3, 10), "Performing");
}

TEST_F(WiperTest, UnknownPassKindIsAnnouncedButWritesNothing) {
    floppy(4);
    options({.report = 1});
    method("HEXA= 11\n");
    // A record the method reader would refuse, put in by hand.
    TWipeMethodPass odd{'X', 0, 0, nullptr, 0, 0, nullptr, 0};
    TWipeMethodPass* saved = HD_WipePasses[0];
    HD_WipePasses[0] = &odd;
    openReport();
    main_HD_wipe(0);
    HD_WipePasses[0] = saved;
    EXPECT_TRUE(ops('W').empty());
    EXPECT_EQ(HD_CurSector, 0u);
    EXPECT_NE(report().find("PERFORMING SANITIZE PASS 1 OUT OF 1"), std::string::npos);
}

TEST_F(WiperTest, DriveWithoutSectorsIsGivenUpAndTransfersNothing) {
    floppy(5);  // type 5 has no geometry: a drive of no sectors
    options({.verify = 1, .backToFront = 1, .zeroPass = 1, .report = 1, .autoPause = 1});
    method("HEXA= 11\n");
    openReport();
    main_HD_wipe(0);
    EXPECT_EQ(fAbortSanitizing, HD_GIVEN_UP) << "given up by the program, not done";
    EXPECT_TRUE(ops('W').empty());
    EXPECT_TRUE(ops('R').empty());
    const std::string r = report();
    EXPECT_EQ(countOf(r, "Error Message: The drive has no geometry that covers its sectors\n"), 1u);
    EXPECT_EQ(countOf(r, "SANITIZE PASS"), 0u);
}

TEST_F(WiperTest, PatternRunsOnAcrossSectorsAndStartsAgainOnEveryTrack) {
    floppy(4);
    options({});
    method("HEXA= 01 02 03\n");
    main_HD_wipe(0);
    for (uint64_t track : {0u, 1u, 159u})
        for (int s = 1; s <= 18; ++s) {
            const size_t at = (track * 18 + (s - 1)) * 512;
            ASSERT_EQ(disk()[at], 1 + ((s - 1) * 512) % 3) << track << " " << s;
        }
    EXPECT_EQ(ops('W').size(), 160u);
}

// A drive of 64 x 255 x 600,000 sectors (5 TB) that keeps nothing.
class HugeDrive : public pc::Drive {
public:
    pc::DiskStatus read(uint64_t, uint32_t count, void* buffer, uint32_t& done) override {
        std::memset(buffer, 0, size_t(count) * 512);
        done = count;
        return pc::DiskStatus::ok;
    }
    pc::DiskStatus write(uint64_t, uint32_t count, const void*, uint32_t& done) override {
        done = count;
        return pc::DiskStatus::ok;
    }
    uint64_t sectorCount() const override { return 64ull * 255 * 600000; }
    pc::DiskStatus flush() override { return pc::DiskStatus::ok; }
};

TEST_F(WiperTest, CountersAndPositionsOfADriveBeyond32Bits) {
    auto r = std::make_unique<RecordingDrive>(std::make_unique<HugeDrive>());
    rec = r.get();
    auto m = std::make_unique<pc::Machine>();
    m->addHard(std::move(r));
    pc::installMachine(std::move(m));
    HD_init();
    options({.verify = 1, .backToFront = 1, .report = 1});
    method("HEXA= 00\nHEXA= FF\nRAND= 00 FF\n");
    std::vector<uint64_t> shown;
    rec->before = [&](const DriveOp& op, size_t) {
        shown.push_back(HD_RealCurSector);
        if (op.kind == 'W') screen.pushKey(kbAltX);  // taken before the next request
    };
    openReport();
    main_HD_wipe(0x80);
    const uint64_t total = 64ull * 255 * 600000;
    EXPECT_EQ(HD_RealMaxSectors, total);
    EXPECT_EQ(HD_MaxSectors, total * 3 * 2);
    EXPECT_EQ(fAbortSanitizing, 1);
    const auto writes = ops('W');
    ASSERT_EQ(writes.size(), 1u);
    // The last 32 tracks first, in one request of 1 MiB.
    EXPECT_EQ(writes[0].block, total - 2048) << "the last tracks first";
    EXPECT_EQ(writes[0].count, 2048u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], total - 1);
    EXPECT_EQ(HD_CurSector, 2048u);
    // Aborted with Alt+X: all but the tracks written may hold their old data.
    const std::vector<HD_SectorRange> left = HD_not_sanitized_ranges();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, 0u);
    EXPECT_EQ(left[0].count, total - 2048);
    EXPECT_EQ(trimmed(rowText(10, 4, 76)), "Total number of sectors: 9792000000   Size: 5013504.00 MB");
    EXPECT_NE(report().find("Sides: 255  Tracks: 600000  Sectors per track: 64\n"
                            "Total number of sectors: 9792000000  Size: 5013504.00 MB\n"),
              std::string::npos);
}

// A BIOS may report a drive whose geometry covers none of its sectors
// (machine.ini refuses them): such a drive is given up with an error entry,
// never finished as if sanitized with nothing written.
TEST_F(WiperTest, ADriveWhoseGeometryCoversNoSectorIsGivenUpWithAnEntry) {
    struct Case { const char* name; bool hard; uint8_t floppyType; uint64_t sectors; } cases[] = {
        {"floppy type without a geometry", false, 5, 5760},
        {"floppy type 0", false, 0, 2880},
        {"hard drive of no sectors", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mem = std::make_unique<pc::MemoryDrive>(c.sectors);
        std::vector<uint8_t>& bytes = mem->bytes();
        std::fill(bytes.begin(), bytes.end(), uint8_t('S'));
        auto m = std::make_unique<pc::Machine>();
        if (c.hard) m->addHard(std::move(mem), "memory");
        else m->addFloppy(std::move(mem), c.floppyType, "memory");
        pc::installMachine(std::move(m));
        HD_init();
        fAbortSanitizing = 0;
        options({.verify = 1, .zeroPass = 1, .report = 1});
        method("HEXA= 00\n");
        openReport();
        const int16_t drv = c.hard ? 0x80 : 0;
        main_HD_wipe(drv);
        EXPECT_EQ(fAbortSanitizing, HD_GIVEN_UP) << "given up by the program, not done";
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 'S'; }));
        const std::string r = report();
        EXPECT_EQ(countOf(r, "Error: The drive cannot be sanitized: nothing was written to it\n"
                             "Error Message: The drive has no geometry that covers its sectors\n"),
                  1u);
        EXPECT_EQ(countOf(r, "SANITIZE PASS"), 0u);
        EXPECT_EQ(HD_not_sanitized_sentence(), "No sector of the drive was sanitized.");
    }
}

// Unattended, a device that refuses every write is given up after a run of
// failed tracks (64 on a floppy) and the tracks tried further on, within a
// bounded number of report entries, with the reason; a disk with one bad
// zone longer than that run is still wiped everywhere else.
TEST_F(WiperTest, ADriveThatRefusesEveryWriteIsGivenUpAndABadZoneIsPassed) {
    const char* const reason =
        "Error: The drive no longer takes writes: 64 tracks in a row failed, and so did\n"
        "the tracks tried further on (1%, 10% and 50% of the drive ahead)\n"
        "Error Message: Write fault occurred\n";
    const struct {
        const char* name;
        const char* faults;
        int backToFront;
        bool givenUp;
        uint64_t entries, notSanitized;
        uint64_t zoneFirst, zoneEnd;  // the sectors that cannot be written
    } cases[] = {
        {"every write refused", "W:0-2879", 0, true, 64 * 18, 2880, 0, 2880},
        {"every write refused, back to front", "W:0-2879", 1, true, 64 * 18, 2880, 0, 2880},
        {"a bad zone of 70 tracks", "W:360-1619", 0, false, 1260, 1260, 360, 1620},
        {"a bad zone of 70 tracks, back to front", "W:360-1619", 1, false, 1260, 1260, 360, 1620},
        // What lies ahead refuses writes too: the rest of the drive is not tried.
        {"the second half refuses writes", "W:1440-2879", 0, true, 64 * 18, 1440, 1440, 2880},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        floppy(4, c.faults);
        options({.backToFront = c.backToFront, .report = 1, .unattended = 1});
        method("HEXA= 11\n");
        fAbortSanitizing = 0;
        openReport();
        main_HD_wipe(0);
        EXPECT_EQ(fAbortSanitizing, c.givenUp ? HD_GIVEN_UP : 0);
        EXPECT_EQ(HD_not_sanitized_count(), c.notSanitized);
        const std::string r = report();
        EXPECT_EQ(countOf(r, "Error sanitizing sector"), c.entries);
        EXPECT_EQ(countOf(r, reason), c.givenUp ? 1u : 0u);
        // Everything outside the zone is written, unless the drive was given up.
        uint64_t unwritten = 0;
        for (uint64_t sector = 0; sector < 2880; ++sector) {
            unwritten += disk()[sector * 512] == 0x00;
            if (!c.givenUp) {
                ASSERT_EQ(disk()[sector * 512], c.zoneFirst <= sector && sector < c.zoneEnd ? 0x00 : 0x11)
                    << sector;
            }
        }
        EXPECT_EQ(unwritten, c.notSanitized);
    }
}

// What the completion screen tells: each sector that may still hold its old
// data, once, whatever the passes and entries on it.
TEST_F(WiperTest, SectorsNotSanitizedAreCountedOnceEach) {
    constexpr uint64_t kStillZero = UINT64_MAX;  // as many as the disk shows unwritten
    struct Case {
        const char* name;
        const char* faults;
        int verify;
        std::deque<int16_t> decisions;  // empty: unattended, every error ignored
        uint64_t count;
    } cases[] = {
        {"a sound drive", "", 1, {}, 0},
        {"a sector that cannot be written, two passes verified", "W:10", 1, {}, 1},
        {"writes that fail and a write that is lost", "W:10-12 L:20 W:40:CC", 1, {}, 5},
        {"a lost write without a verification is not known", "L:20", 0, {}, 0},
        {"a failure that a retry overcomes", "W:10x4", 1, {}, 0},
        {"retried by the operator, then ignored", "W:7", 0, {0, 2, 2}, 1},
        {"the drive given up on a sector, and what it never reached", "W:5", 0, {1}, kStillZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        floppy(4, c.faults);
        options({.verify = c.verify, .unattended = c.decisions.empty() ? 1 : 0});
        script.decisions = c.decisions;
        method("HEXA= 11\nHEXA= 22\n");
        fAbortSanitizing = 0;
        HD_begin_sector_account(99999);  // what an earlier drive left
        HD_note_not_sanitized(0, 12345);
        main_HD_wipe(0);
        uint64_t expected = c.count;
        if (expected == kStillZero) {
            expected = 0;
            for (size_t at = 0; at < disk().size(); at += 512)
                expected += std::all_of(disk().begin() + at, disk().begin() + at + 512,
                                        [](uint8_t b) { return b == 0; });
            EXPECT_GT(expected, 1u);
        }
        EXPECT_EQ(HD_not_sanitized_count(), expected);
        EXPECT_TRUE(script.decisions.empty());
    }
}

// The account over a drive whose every sector was written and flushed:
// what is left are the failures noted, merged into runs.
TEST(NotSanitizedSectors, RunsThatOverlapOrTouchAreOneRun) {
    using Runs = std::vector<std::pair<uint64_t, uint64_t>>;  // first, count
    const uint64_t big = uint64_t(1) << 41;
    struct Case {
        const char* name;
        Runs noted;
        Runs left;
    } cases[] = {
        {"one sector twice", {{7, 1}, {7, 1}}, {{7, 1}}},
        {"neighbours on either side", {{7, 1}, {9, 1}, {8, 1}, {6, 1}}, {{6, 4}}},
        {"a run over runs", {{3, 1}, {10, 2}, {20, 1}, {0, 15}}, {{0, 15}, {20, 1}}},
        {"a sector inside a run", {{100, 50}, {120, 1}}, {{100, 50}}},
        {"far apart", {{0, 1}, {uint64_t(1) << 40, 1}}, {{0, 1}, {uint64_t(1) << 40, 1}}},
        {"a whole drive beyond 32 bits", {{0, big}, {5, 1}}, {{0, big}}},
        {"nothing", {{9, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HD_begin_sector_account(big);
        HD_note_written(0, big);
        HD_note_flushed();
        for (const auto& [first, count] : c.noted) HD_note_not_sanitized(first, count);
        Runs left;
        uint64_t total = 0;
        for (const HD_SectorRange& r : HD_not_sanitized_ranges()) {
            left.emplace_back(r.first, r.count);
            total += r.count;
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(HD_not_sanitized_count(), total);
    }
}

// What is not written, or written and never confirmed by a flush, is left
// with the failures; the sentence the screens and the report give.
TEST(NotSanitizedSectors, UnwrittenAndUnconfirmedSectorsAreLeft) {
    using Runs = std::vector<std::pair<uint64_t, uint64_t>>;
    struct Case {
        const char* name;
        uint64_t total;
        Runs flushed, written, failed;  // written: since the last flush
        Runs left;
        const char* sentence;
    } cases[] = {
        {"nothing written", 2880, {}, {}, {}, {{0, 2880}}, "2,880 sectors NOT sanitized."},
        {"all written and flushed", 2880, {{0, 2880}}, {}, {}, {}, "All 2,880 sectors sanitized."},
        {"written back to front, then not flushed", 2880, {{1000, 1880}}, {{500, 500}}, {},
         {{0, 1000}}, "1,000 sectors NOT sanitized."},
        {"a failure inside, the rest unreached", 100000, {{0, 5000}}, {}, {{4999, 1}},
         {{4999, 95001}}, "95,001 sectors NOT sanitized."},
        {"one sector", 10, {{0, 9}}, {}, {}, {{9, 1}}, "1 sector NOT sanitized."},
        {"confirmed, then written again", 3000000, {{0, 3000000}}, {{0, 1234567}}, {},
         {{0, 1234567}}, "1,234,567 sectors NOT sanitized."},
        {"a drive whose geometry covers no sector", 0, {}, {}, {}, {}, "No sector of the drive was sanitized."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HD_begin_sector_account(c.total);
        for (const auto& [first, count] : c.flushed) HD_note_written(first, count);
        HD_note_flushed();
        for (const auto& [first, count] : c.written) HD_note_written(first, count);
        for (const auto& [first, count] : c.failed) HD_note_not_sanitized(first, count);
        Runs left;
        for (const HD_SectorRange& r : HD_not_sanitized_ranges()) left.emplace_back(r.first, r.count);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(HD_not_sanitized_sentence(), c.sentence);
        // As a signal handler makes it, from the count kept at each change.
        char now[64];
        const size_t n = HD_not_sanitized_sentence_now(now, sizeof now);
        EXPECT_EQ(std::string(now, n), c.sentence);
        HD_end_sector_account();
        EXPECT_EQ(HD_not_sanitized_sentence_now(now, sizeof now), 0u) << "the count line is written";
    }
    // The kept count follows every change as the full count does: writes
    // over confirmed, pending, failed sectors and past the drive's end.
    uint32_t seed = 12345;
    const auto next = [&](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    HD_begin_sector_account(500);
    for (int step = 0; step < 2000; ++step) {
        const uint64_t first = next(560), count = 1 + next(40);
        const uint32_t what = next(10);
        if (what < 6) HD_note_written(first, count);
        else if (what < 8) HD_note_not_sanitized(first, count);
        else HD_note_flushed();
        char now[64];
        const size_t n = HD_not_sanitized_sentence_now(now, sizeof now);
        ASSERT_EQ(std::string(now, n), HD_not_sanitized_sentence()) << "step " << step;
    }
    EXPECT_EQ(HD_group_digits(0), "0");
    EXPECT_EQ(HD_group_digits(999), "999");
    EXPECT_EQ(HD_group_digits(1000), "1,000");
    EXPECT_EQ(HD_group_digits(18446744073709551615u), "18,446,744,073,709,551,615");
}

}  // namespace

// The sector line drawn as a sweep starts names the sweep's first sector with
// that sector's own cylinder and side, in both directions.
TEST_F(WiperTest, TheSweepStartsAtItsFirstSectorWithItsAddress) {
    struct Case { int backToFront; const char* line; } cases[] = {
        {0, "Sanitizing sector 0 (from Cyl: 0 Side: 0)"},
        {1, "Sanitizing sector 2879 (from Cyl: 79 Side: 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backToFront);
        script = OperatorScript{};
        fAbortSanitizing = 0;
        floppy(4);
        options({.backToFront = c.backToFront});
        method("HEXA= 11\n");
        std::string shown;
        script.pauseAnswers = {1};
        script.onPause = [&] { shown = trimmed(rowText(13, 4, 76)); };
        screen.pushKey(kbAltP);  // the pause at the first track
        main_HD_wipe(0);
        EXPECT_EQ(shown, c.line);
    }
}
