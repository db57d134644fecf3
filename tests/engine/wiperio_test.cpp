// Writing and verifying runs of sectors: the split of a failed run, four
// tries, the operator's decisions carried out and reported, the read-back
// comparison, and the random generator.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/wiper.h"
#include "engine/wiperio.h"
#include "log/logging.h"
#include "log/pass_content.h"
#include "methods/wtools.h"
#include "pc/disk/drive_posix.h"
#include "support/posix_faults.h"

namespace {

// One track written or verified by hand on drive A, as the pass does it.
class SectorIoTest : public EngineTest {
protected:
    void drive(const std::string& faults, int details = 1, int unattended = 0) {
        floppy(4, faults);
        options({.verify = 1, .report = 1, .details = details, .unattended = unattended});
        HD_prepare_drive(0);
        HD_RealWipePassCount = 1;
        HD_MaxSectors = 2 * 2880;
        HD_CurSector = 0;
        rec->ops.clear();
        openReport();
    }
    void writeTrack(uint8_t fill) {
        std::memset(HD_sector_data, fill, 18 * 512);
        HD_write_sector(0, 0, 0, 1, 0, 0, 18, HD_sector_data);
    }
    void verifyTrack(uint8_t expected) {
        std::memset(HD_sector_data, expected, 18 * 512);
        HD_verify_sector(0, 0, 0, 1, 0, 0, 18, HD_sector_data);
    }
    // The single writes or reads of each block, in order, after the first transfer.
    std::vector<uint64_t> blocks(char kind) const {
        std::vector<uint64_t> out;
        for (const DriveOp& op : rec->ops)
            if (op.kind == kind && op.count == 1) out.push_back(op.block);
        return out;
    }
    int resets() const { return int(ops('F').size()); }
};

// ---- Write faults: an 18-sector track whose sector 3 (block 2) is bad ----

TEST_F(SectorIoTest, RetryThenFailureAgainTriesOnceMoreBeforeTheDialog) {
    drive("W:2:CC");
    script.decisions = {kRetry, kIgnore};
    writeTrack(0xAA);
    EXPECT_EQ(countOps('W', 2), 1 + 5);  // the track, four tries, one more after Retry
    ASSERT_EQ(script.calls.size(), 2u);
    const std::string r = report();
    EXPECT_LT(r.find("Decision: RETRY\n"), r.find("Decision: IGNORE\n"));
    EXPECT_EQ(countOf(r, "Error sanitizing sector 2 of 2879"), 2u);
    EXPECT_EQ(HD_CurSector, 18u);
}

// ---- Write and verify faults alike ----

// Writing, and verifying, an 18-sector track whose sector 3 (block 2)
// fails: the operator's Abort and Retry on it.
struct BadSectorCase {
    const char* name;
    char kind;        // 'W' the track is written, 'R' it is verified
    uint8_t fill;     // the data written, or expected (the memory drive holds zeroes)
    const char* message;
};
constexpr BadSectorCase kBadSectorCases[] = {
    {"writing", 'W', 0xAA, "Error Message: Write fault occurred\n"},
    {"verifying", 'R', 0x00, "Error Message: Bad CRC/ECC on disk read\n"},
};

// Narrowed, tried four times, decided, reported: after writing, the entry
// of the write fault; after verifying, the read error's entry, then the
// unread sector found not sanitized and dumped as '?'.
TEST_F(SectorIoTest, AFailedTrackIsDoneSectorBySectorAndTheBadOneTriedFourTimes) {
    const std::string readReport =
        "Error verifying sector 2 of 2879 (Cyl: 0 Side: 0 Sector: 3)\n"
        "Error Message: Bad CRC/ECC on disk read\nDecision: IGNORE\n\n"
        "Error verifying sector 2 of 2879 (Cyl: 0 Side: 0 Sector: 3)\n"
        "Error Message: The sector has not been sanitized beyond recovery\n"
        "Decision: IGNORE\n\n" + std::string(79, '=') +
        "\nWARNING: The following sector has not been sanitized beyond recovery and may\n"
        "still contain the original data:\n"
        "Sector 2 of 2879 (Cyl: 0 Side: 0 Sector: 3)\n\n"
        "DISK READ ERROR! - Unable to correctly read sector\n";
    const struct {
        const BadSectorCase& c;
        const char* faults;
        int16_t kind, errcode;
        size_t calls;
        std::string reportStart;
    } cases[] = {
        {kBadSectorCases[0], "W:2:CC", 1, 0xCC, 1,
         "Error sanitizing sector 2 of 2879 (Cyl: 0 Side: 0 Sector: 3)\n"
         "Error Message: Write fault occurred\n"
         "Decision: IGNORE\n\n"},
        {kBadSectorCases[1], "R:2:10", 0, 0x10, 2, readReport},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.c.name);
        script = OperatorScript{};
        drive(t.faults);
        script.decisions = {kIgnore, kIgnore};
        t.c.kind == 'W' ? writeTrack(t.c.fill) : verifyTrack(t.c.fill);
        const auto transfers = ops(t.c.kind);
        ASSERT_EQ(transfers.size(), 1u + 18 + 3);
        EXPECT_EQ(transfers[0].count, 18u);
        const std::vector<uint64_t> expected = {0, 1, 2, 2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
        EXPECT_EQ(blocks(t.c.kind), expected);
        EXPECT_EQ(resets(), 3) << "a reset before each repeat";
        ASSERT_EQ(script.calls.size(), t.calls);
        const DecisionCall& first = script.calls[0];
        EXPECT_EQ(first.kind, t.kind);
        EXPECT_EQ(first.errcode, t.errcode);
        EXPECT_FALSE(first.errmsgNull);
        EXPECT_EQ(first.cursector, 2u);
        EXPECT_EQ(first.maxsectors, 2880u);
        EXPECT_EQ(first.sector, 3u);
        EXPECT_EQ(HD_CurSector, 18u);
        EXPECT_EQ(fAbortSanitizing, 0);
        EXPECT_EQ(disk()[17 * 512], t.c.fill);
        const std::string r = report();
        EXPECT_EQ(r.rfind(t.reportStart, 0), 0u) << r;
        if (t.c.kind == 'W') {
            EXPECT_EQ(r, t.reportStart);
        } else {
            // The unread sector is not sanitized: a decision of its own.
            EXPECT_EQ(script.calls[1].kind, 2);
            EXPECT_EQ(script.calls[1].errcode, 0);
            EXPECT_TRUE(script.calls[1].errmsgNull);
            EXPECT_EQ(script.calls[1].cursector, 2u);
            EXPECT_EQ(countOf(r, "3F 3F 3F 3F 3F 3F 3F 3F - 3F 3F 3F 3F 3F 3F 3F 3F ????????????????\n"), 32u);
        }
    }
}

TEST_F(SectorIoTest, AbortOnTheBadSectorEndsWithoutProgressAndDoesNothingMore) {
    for (const BadSectorCase& c : kBadSectorCases) {
        SCOPED_TRACE(c.name);
        script = OperatorScript{};
        fAbortSanitizing = 0;
        drive(c.kind == 'W' ? "W:2:CC" : "R:2:10");
        script.decisions = {kAbort};
        c.kind == 'W' ? writeTrack(c.fill) : verifyTrack(c.fill);
        EXPECT_EQ(fAbortSanitizing, 1);
        EXPECT_EQ(HD_CurSector, 2u);
        const std::vector<uint64_t> expected = {0, 1, 2, 2, 2, 2};
        EXPECT_EQ(blocks(c.kind), expected);
        EXPECT_EQ(disk()[3 * 512], 0x00);
        EXPECT_EQ(countOf(report(), std::string(c.message) + "Decision: ABORT\n"), 1u);
    }
}

TEST_F(SectorIoTest, RetryThatSucceedsDoesTheSector) {
    for (const BadSectorCase& c : kBadSectorCases) {
        SCOPED_TRACE(c.name);
        script = OperatorScript{};
        drive(c.kind == 'W' ? "W:2:CCx5" : "R:2:10x5");  // the track and four tries
        script.decisions = {kRetry};
        c.kind == 'W' ? writeTrack(c.fill) : verifyTrack(c.fill);
        EXPECT_EQ(script.calls.size(), 1u);
        EXPECT_EQ(disk()[2 * 512], c.fill);
        EXPECT_EQ(HD_CurSector, 18u);
        const std::string r = report();
        EXPECT_EQ(countOf(r, std::string(c.message) + "Decision: RETRY\n"), 1u);
        EXPECT_EQ(countOf(r, "not been sanitized"), 0u);
    }
}

TEST_F(SectorIoTest, UnattendedWriteErrorsAreIgnoredAndEachIsReported) {
    drive("W:2-3:03", 1, 1);
    writeTrack(0xAA);
    EXPECT_EQ(script.calls.size(), 2u);
    EXPECT_EQ(HD_CurSector, 18u);
    const std::string r = report();
    EXPECT_EQ(countOf(r, "Error Message: Attempt to write to write-protected disk\nDecision: IGNORE\n"), 2u);
    EXPECT_NE(r.find("sector 3 of 2879 (Cyl: 0 Side: 0 Sector: 4)"), std::string::npos);
}

// ---- Verify faults ----

TEST_F(SectorIoTest, UnreadableSectorIsNotVerifiedEvenWhenQuestionMarksWereExpected) {
    drive("R:2:10");
    std::memset(disk().data(), '?', 18 * 512);
    script.decisions = {kIgnore, kIgnore};
    verifyTrack('?');
    ASSERT_EQ(script.calls.size(), 2u);
    EXPECT_EQ(script.calls[1].kind, 2);
    EXPECT_EQ(countOf(report(), "The sector has not been sanitized beyond recovery"), 1u);
}

// A write that was lost on the track's first sector (block 0) once.
TEST_F(SectorIoTest, LostWriteIsFoundAndRetryRewritesTheSectorAndComparesAgain) {
    drive("L:0x1");
    script.decisions = {kRetry};
    writeTrack(0xAA);
    EXPECT_EQ(disk()[0], 0x00);
    const size_t writesBefore = ops('W').size();
    verifyTrack(0xAA);
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(script.calls[0].kind, 2);
    EXPECT_EQ(script.calls[0].cursector, 0u);
    EXPECT_EQ(script.calls[0].sector, 1u);
    const auto writes = ops('W');
    ASSERT_EQ(writes.size(), writesBefore + 1);
    EXPECT_EQ(writes.back().block, 0u);
    EXPECT_EQ(writes.back().count, 1u);
    EXPECT_EQ(disk()[0], 0xAA);
    EXPECT_EQ(countOps('R', 0), 3) << "the track, the sector alone, the sector after the rewrite";
    EXPECT_EQ(HD_CurSector, 18u + 18u) << "the rewrite makes no step of its own";
    const std::string r = report();
    EXPECT_EQ(countOf(r, "Error verifying sector 0 of 2879 (Cyl: 0 Side: 0 Sector: 1)\n"
                         "Error Message: The sector has not been sanitized beyond recovery\n"
                         "Decision: RETRY\n"),
              1u);
    EXPECT_EQ(countOf(r, "WARNING"), 0u);
}

// Sector 5 of the track (block 4) keeps its old data: the report names
// sector 5 and dumps what it holds, and Retry rewrites sector 5.
TEST_F(SectorIoTest, DifferenceIsJudgedOnTheSectorThatDiffers) {
    drive("L:4");
    std::memset(disk().data() + 4 * 512, 'S', 512);
    script.decisions = {kRetry, kIgnore};
    writeTrack(0x00);
    verifyTrack(0x00);
    ASSERT_EQ(script.calls.size(), 2u);
    for (const DecisionCall& c : script.calls) {
        EXPECT_EQ(c.kind, 2);
        EXPECT_EQ(c.sector, 5u);
        EXPECT_EQ(c.cursector, 4u);
    }
    EXPECT_EQ(countOps('W', 4), 2) << "the track, then the rewrite of sector 5 alone";
    EXPECT_EQ(HD_CurSector, 36u);
    const std::string r = report();
    EXPECT_EQ(countOf(r, "Error verifying sector 4 of 2879 (Cyl: 0 Side: 0 Sector: 5)\n"), 2u);
    EXPECT_NE(r.find("Sector 4 of 2879 (Cyl: 0 Side: 0 Sector: 5)\n\n00000000:  53 53"), std::string::npos);
    EXPECT_EQ(countOf(r, "DISK READ ERROR"), 0u);
}

// Sector 1 of the track keeps its old data; the drive is given up on it,
// at once or when the rewrite that Retry asked for fails and is aborted.
TEST_F(SectorIoTest, AbortOnADifferenceStillMakesItsProgressStepAndDump) {
    struct Case { const char* name; const char* faults; std::deque<int16_t> decisions; } cases[] = {
        {"abort on the difference", "L:0", {kAbort}},
        {"abort on the rewrite's write error", "W:0:CC", {kIgnore, kRetry, kAbort}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = OperatorScript{};
        fAbortSanitizing = 0;
        drive(c.faults);
        std::memset(disk().data(), 'S', 512);
        script.decisions = c.decisions;
        writeTrack(0x00);
        verifyTrack(0x00);
        EXPECT_EQ(fAbortSanitizing, 1);
        EXPECT_EQ(HD_CurSector, 18u + 1u) << "the sector judged makes its step";
        const std::string r = report();
        EXPECT_EQ(countOf(r, "Decision: ABORT\n"), 1u);
        EXPECT_EQ(countOf(r, "Sector 0 of 2879 (Cyl: 0 Side: 0 Sector: 1)\n\n"), 1u);
        EXPECT_EQ(countOf(r, "53 53 53 53 53 53 53 53 - 53 53 53 53 53 53 53 53 SSSSSSSSSSSSSSSS\n"), 32u);
    }
}

TEST_F(SectorIoTest, WithoutReportDetailsNoSectorIsDumped) {
    drive("L:0", 0);
    std::memset(disk().data(), 'S', 512);
    script.decisions = {kIgnore};
    writeTrack(0x00);
    verifyTrack(0x00);
    const std::string r = report();
    EXPECT_EQ(countOf(r, "Decision: IGNORE\n"), 1u);
    EXPECT_EQ(countOf(r, "WARNING"), 0u);
}

TEST_F(SectorIoTest, UnattendedEveryDifferenceIsReportedAndTheSweepGoesOn) {
    drive("L:1 L:7", 1, 1);
    std::memset(disk().data(), 'S', 18 * 512);
    writeTrack(0x00);
    verifyTrack(0x00);
    EXPECT_EQ(fAbortSanitizing, 0);
    EXPECT_EQ(HD_CurSector, 36u);
    const std::string r = report();
    EXPECT_EQ(countOf(r, "WARNING"), 2u);
    EXPECT_NE(r.find("Error verifying sector 1 of 2879"), std::string::npos);
    EXPECT_NE(r.find("Error verifying sector 7 of 2879"), std::string::npos);
}

// The sector viewer, opened from a dialog, reads into the same buffer as
// the verification; what it left there must not count as read-back data.
TEST_F(SectorIoTest, DataLeftInTheReadBufferIsNeverTakenForTheSector) {
    drive("R:2:10");
    script.decisions = {kRetry, kIgnore, kIgnore};
    // Meanwhile the viewer shows a sound neighbour full of the expected zeroes.
    script.onDecision = [] { std::memset(HD_verify_data, 0, HD_SECTOR_BUFFER_SIZE); };
    verifyTrack(0x00);
    ASSERT_EQ(script.calls.size(), 3u);
    EXPECT_EQ(script.calls[2].kind, 2) << "the unread sector is not sanitized";
}

// What the drive is goes into its header, what the system said into the
// error entry, beside the status's text.
TEST_F(EngineTest, TheReportNamesTheImageAndTheFailedSystemCall) {
    pc::allowIoUring(false);  // the table holds the synchronous calls
    imageDrive("HARD0", 128);  // one cylinder of 2 heads of 64 sectors
    pc::allowIoUring(true);
    PosixFaults faults({{PosixCall::pwrite, 0, 5, ENODATA}});
    options({.report = 1, .unattended = 1});
    method("HEXA= 00\n");
    openReport();
    main_HD_wipe(0x80);
    EXPECT_EQ(fAbortSanitizing, 0);
    const std::string r = report();
    // The drive's header names the image that stood in for the disk.
    EXPECT_NE(r.find("SANITIZING MEDIA:\nHard Drive 1 (Size: 0 MB)\nImage file " +
                     (dir.path() / "disk.img").string() + "\nSides: 2  Tracks: 1"),
              std::string::npos) << r;
    EXPECT_EQ(countOf(r, "Error sanitizing sector 5 of 127 (Cyl: 0 Side: 0 Sector: 6)\n"
                                "Error Message: Write fault occurred\n"
                                "System Error: pwrite at block 5: No data available (ENODATA)\n"
                                "Decision: IGNORE\n\n"),
              1u);
}

// ---- The random generator ----

TEST(Generator, SixteenBytesFromStateZero) {
    knuthrandomseed = 0;
    uint8_t bytes[512];
    HD_fill_random(bytes, 1);
    const uint8_t expected[16] = {0x01, 0x00, 0x00, 0x00, 0x36, 0x4E, 0x5A, 0x01,
                                  0x2F, 0xA5, 0x82, 0x80, 0xBC, 0x84, 0xE6, 0xAA};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
}

// The generator one step after the other, as the bytes it stands for.
std::vector<uint8_t> stepByStep(uint32_t state, uint64_t sectors) {
    std::vector<uint8_t> out;
    for (uint64_t i = 0; i < sectors * 128; ++i) {
        state = state * 22695477u + 1u;
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(state >> (8 * b)));
    }
    return out;
}

// The engine makes, run after run, what the certificate's checker expects
// of each sector from the pass's seed and the sector's place in the sweep.
TEST(Generator, EverySectorMadeIsWhatItsPlaceInTheSweepGives) {
    const uint32_t seed = 0x5EED;
    const uint64_t sectors = 70;
    std::vector<uint8_t> made(sectors * 512);
    knuthrandomseed = seed;
    HD_fill_random(made.data(), 33);
    HD_fill_random(made.data() + 33 * 512, sectors - 33);
    for (uint64_t k = 0; k < sectors; ++k) {
        uint8_t expected[512];
        pass::randomSector(seed, k, expected);
        ASSERT_EQ(std::memcmp(made.data() + k * 512, expected, 512), 0) << "sector " << k;
    }
    EXPECT_EQ(knuthrandomseed, pass::after(seed, sectors * 128));
}

TEST(Generator, MakesAndComparesTheSameBytesAsOneStepAfterTheOther) {
    for (uint64_t sectors : {1, 2, 63}) {
        const uint32_t seed = 0xFFFF - uint32_t(sectors);
        const std::vector<uint8_t> want = stepByStep(seed, sectors);
        const uint32_t end = uint32_t(want[want.size() - 4] | want[want.size() - 3] << 8 |
                                      want[want.size() - 2] << 16 | uint32_t(want.back()) << 24);
        std::vector<uint8_t> made(want.size());
        knuthrandomseed = seed;
        HD_fill_random(made.data(), sectors);
        EXPECT_TRUE(made == want) << sectors << " sectors";
        EXPECT_EQ(knuthrandomseed, end);
        knuthrandomseed = seed;
        EXPECT_TRUE(HD_matches_random(want.data(), sectors));
        EXPECT_EQ(knuthrandomseed, end);
        // One bit off anywhere is a difference, and the generator steps the same.
        for (size_t at : {size_t(0), size_t(31), size_t(32), size_t(127), size_t(128),
                          want.size() / 2 + 5, want.size() - 1}) {
            std::vector<uint8_t> off = want;
            off[at] ^= 0x10;
            knuthrandomseed = seed;
            EXPECT_FALSE(HD_matches_random(off.data(), sectors)) << sectors << " sectors, byte " << at;
            EXPECT_EQ(knuthrandomseed, end);
        }
    }
}

TEST_F(SectorIoTest, RandomRunOfEighteenSectorsTakes2304Steps) {
    drive("");
    knuthrandomseed = 1234;
    uint32_t state = 1234;
    for (int i = 0; i < 2304; ++i) state = state * 22695477u + 1u;
    HD_write_sector(0, 0, 255, 1, 0, 0, 18, HD_sector_data);
    EXPECT_EQ(knuthrandomseed, state);
    // The last state is the run's last four bytes, lowest first.
    const uint8_t* last = disk().data() + 18 * 512 - 4;
    EXPECT_EQ(uint32_t(last[0] | last[1] << 8 | last[2] << 16 | uint32_t(last[3]) << 24), state);
    // Verifying from the same seed regenerates the same bytes.
    knuthrandomseed = 1234;
    HD_verify_sector(0, 0, 255, 1, 0, 0, 18, HD_sector_data);
    EXPECT_EQ(knuthrandomseed, state);
    EXPECT_TRUE(script.calls.empty());
}

using RandomPassTest = EngineTest;

TEST_F(RandomPassTest, TwoPassesSeededInTheSameSecondWriteTheSameBytes) {
    // Both passes start within one second unless the clock turns between
    // them; try again in that case.
    for (int attempt = 0; attempt < 3; ++attempt) {
        floppy(4);
        options({});
        method("RAND= 00 FF\n");
        const time_t start = std::time(nullptr);
        main_HD_wipe(0);
        const std::vector<uint8_t> first = disk();
        main_HD_wipe(0);
        if (std::time(nullptr) != start) continue;
        EXPECT_EQ(disk(), first);
        // Every track has data of its own.
        EXPECT_NE(std::memcmp(first.data(), first.data() + 18 * 512, 18 * 512), 0);
        return;
    }
    FAIL() << "the clock kept turning";
}

TEST_F(RandomPassTest, RandomPassVerifiesCleanOnASoundDrive) {
    floppy(4);
    options({.verify = 1, .backToFront = 1, .report = 1, .details = 1});
    method("RAND= 00 FF\nRAND= 10 20\n");
    openReport();
    main_HD_wipe(0);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(HD_CurSector, HD_MaxSectors);
    EXPECT_EQ(countOf(report(), "Error"), 0u);
}

// Equal values make no random data; the pass lays that byte instead of
// what the pass before left in the buffer.
TEST_F(RandomPassTest, EqualBoundsLayThatByte) {
    floppy(4);
    options({.verify = 1});
    method("HEXA= 77\nRAND= 7F 7F\n");
    main_HD_wipe(0);
    EXPECT_EQ(ops('W').size(), 320u);
    for (size_t at : {size_t(0), size_t(1234567), size_t(2880 * 512 - 1)}) EXPECT_EQ(disk()[at], 0x7F) << at;
    EXPECT_TRUE(script.calls.empty());
}

}  // namespace
