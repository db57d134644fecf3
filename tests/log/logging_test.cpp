// The report writer: file numbering, the sections line by line, time stamps,
// sector dumps, and a whole two-drive report against a golden file.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "log/logging.h"
#include "methods/wtools.h"
#include "pc/dos/dos.h"
#include "support/file_size_limit.h"
#include "support/report.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Monday, March 4 2024, 13:02:03 UTC.
time_t fixedClock() { return 1709557323; }

// Gives each test a temporary program directory with its own LOGS, a fixed clock and a fixed time
// zone, so that report numbers and time stamps come out the same on every run. The report writer
// works on global state, so SetUp saves the time zone and the option flags and TearDown puts them
// back; a test may change either freely.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the directory part matters here: LOGS, and KEYS where a test makes one, are looked
        // for beside the program's path. No file named dorvel is created.
        pc::setProgramPath((dir.path() / "dorvel").string());
        fs::create_directory(logs());
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one are different states, so the flag is kept apart from the
        // text. The value is copied because setenv below may invalidate the pointer getenv
        // returned.
        hadTz = tz != nullptr;
        if (tz) oldTz = tz;
        // POSIX gives the offset as hours to add to local time to reach UTC, so CET-1 is one hour
        // ahead of UTC. The fixed 13:02:03 UTC becomes 14:02:03, which the reports print on a
        // 12-hour clock as 02:02:03.
        setenv("TZ", "CET-1", 1);
        log_clock = fixedClock;
        // Saved in table order, since TearDown writes the values back by index.
        for (int16_t* flag : HD_optionflags) savedFlags.push_back(*flag);
    }
    void TearDown() override {
        // Closes whatever report the test left open while its directory still exists: the dir
        // member is destroyed only after TearDown.
        log_donelogging();
        log_clock = nullptr;
        pc::setProgramPath("");
        if (hadTz)
            setenv("TZ", oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        for (int i = 0; i < HD_OPTIONCOUNT; ++i) *HD_optionflags[i] = savedFlags[i];
    }

    fs::path logs() const { return dir.path() / "LOGS"; }
    // The report as written, with its CR LF line ends made plain.
    static std::string report() { return closedReportText(); }

    TempDir dir;
    bool hadTz = false;
    std::string oldTz;
    std::vector<int16_t> savedFlags;
};

// Each log_initlogging call creates its file at once, so the next call finds that number taken
// even though nothing was written. With 1 and 3 present the first call gives 2, and the one after
// it skips 3 and gives 4.
TEST_F(LoggingTest, ReportsTakeTheSmallestFreeNumber) {
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_EQ(fs::path(log_getlogfilename()), logs() / "1.LOG");
    EXPECT_TRUE(fs::exists(logs() / "1.LOG"));  // left behind even when nothing is written
    fs::remove(logs() / "1.LOG");
    // The single byte marks this file as someone else's report; the check at the end of the test
    // would see it truncated or written to.
    std::ofstream(logs() / "1.LOG").put('x');
    std::ofstream(logs() / "3.LOG").put('x');
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_EQ(fs::path(log_getlogfilename()), logs() / "2.LOG");
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_EQ(fs::path(log_getlogfilename()), logs() / "4.LOG");
    // Names are DOS names: 5.log is taken; so is a directory of that name.
    std::ofstream(logs() / "5.log").put('x');
    // Numbers 5 and 6 are now taken by a lower-case name and by a directory, so 7 is the smallest
    // one left.
    fs::create_directory(logs() / "6.LOG");
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_EQ(fs::path(log_getlogfilename()), logs() / "7.LOG");
    // A side file or certificate record a cut-off run left, its report
    // gone, keeps its number: a report of that number would be joined
    // with it at the next start.
    std::ofstream(logs() / "8-1.PRT").put('x');
    // 7.LOG exists from the call before, and 8 and 9 are held only by leftovers without a .LOG
    // file, so the answer is 10.
    std::ofstream(logs() / "9-2.PRT.json").put('x');
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_EQ(fs::path(log_getlogfilename()), logs() / "10.LOG");
    EXPECT_EQ(readFile(logs() / "1.LOG"), "x");  // existing reports are never touched
}

// The callers do not have to ask whether a report is open: after a failed start each writer called
// here must return without creating LOGS or a file. Reopening must fail too, as there was never a
// report to go on with.
TEST_F(LoggingTest, WithoutLogsThereIsNoReportAndTheWritersWriteNothing) {
    fs::remove(logs());
    EXPECT_EQ(log_initlogging(), 0);
    EXPECT_FALSE(log_isopen());
    EXPECT_FALSE(fs::exists(logs()));
    log_newreport("Zeroes", 1);
    log_newdrive("Floppy Drive A", 80, 2, 18, 2880, 1.47);
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
    log_sanitizeerror("sanitizing", 3, 2880, 4, 0, 0, "Write fault occurred", 2);
    uint8_t sector[512] = {};
    log_logsector("WARNING\n", sector, 3, 2880, 4, 0, 0, 1);
    EXPECT_EQ(log_reopenlogging(), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()) || !fs::exists(logs()));
}

// The status outlives the report it describes: closing does not clear it, and only the next
// successful log_initlogging is seen to set it back to LOG_OK. That lets a caller ask after the
// run whether the report is complete.
TEST_F(LoggingTest, AReportThatCannotBeCreatedOrWrittenIsRemembered) {
    fs::remove(logs());
    EXPECT_FALSE(log_canwrite());
    EXPECT_EQ(log_initlogging(), 0);
    EXPECT_EQ(log_getstatus(), LOG_NOTCREATED);
    log_donelogging();
    EXPECT_EQ(log_getstatus(), LOG_NOTCREATED);

    // A new report starts afresh.
    fs::create_directory(logs());
    EXPECT_TRUE(log_canwrite());
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_EQ(log_getstatus(), LOG_OK);
    log_newreport("Zeroes", 1);
    log_donelogging();
    EXPECT_EQ(log_getstatus(), LOG_OK);

    // A file system that takes no more bytes: the file size limit stands in
    // for a full disk (the write fails with EFBIG instead of ENOSPC).
    ASSERT_EQ(log_initlogging(), 1);
    {
        // The limit holds only inside this block, so the calls after it can write again. The
        // header is longer than 100 bytes, so it cannot be written whole.
        FileSizeLimit full(100);
        log_newreport("Zeroes", 1);
        log_donelogging();
    }
    EXPECT_EQ(log_getstatus(), LOG_WRITEFAILED);
    // The file name is still known after the close, and what was written before the failure stays
    // in the file.
    EXPECT_LE(fs::file_size(log_getlogfilename()), 100u);

    // A report that cannot be opened again for the next drive is incomplete.
    ASSERT_EQ(log_initlogging(), 1);
    // This report was created and closed without trouble, so losing it before the reopening counts
    // as LOG_WRITEFAILED, not as LOG_NOTCREATED.
    log_donelogging();
    fs::remove_all(logs());
    EXPECT_EQ(log_reopenlogging(), 0);
    EXPECT_EQ(log_getstatus(), LOG_WRITEFAILED);
}

// LOGS full from the start: not a byte of the report or its certificate can
// be written, and neither is left behind as an empty file; the run has no
// report, as when it could not be created.
TEST_F(LoggingTest, ALogsFullFromTheStartLeavesNoEmptyFile) {
    {
        FileSizeLimit full(0);
        ASSERT_EQ(log_initlogging(), 1);
        log_newreport("Zeroes", 1);
        log_newdrive("Hard Drive 1", 2, 2, 4, 16, 0.01);
        log_donelogging();
    }
    EXPECT_EQ(log_getstatus(), LOG_NOTCREATED);
    EXPECT_TRUE(fs::is_empty(logs()));
    EXPECT_STREQ(log_getcertificatename(), "");
}

// Between two drives of a run the report's name in LOGS may be given to
// something else; the next drive's section never goes there, and the
// report is told incomplete.
TEST_F(LoggingTest, AReportIsNotReopenedThroughWhatTookItsName) {
    // Each case puts something else under the report's name. The link would lead a plain open to
    // the victim, while the copy is an ordinary file that differs from the report only in being
    // another file, so a check for links alone would not be enough.
    const struct {
        const char* what;
        std::function<void(const fs::path& report, const fs::path& victim)> plant;
    } cases[] = {
        {"a link", [](const fs::path& r, const fs::path& v) { fs::create_symlink(v, r); }},
        {"another file", [](const fs::path& r, const fs::path& v) { fs::copy_file(v, r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path victim = dir.path() / "victim";
        std::ofstream(victim) << "victim";
        ASSERT_EQ(log_initlogging(), 1);
        const fs::path report = log_getlogfilename();
        log_newreport("Zeroes", 1);
        // Passing true closes the report between drives, with more of the run to come, as opposed
        // to the plain call that ends it.
        log_donelogging(true);
        // The report itself lives on under another name. The rename also frees its old name, which
        // both plant functions need, as they fail on an existing target.
        fs::rename(report, dir.path() / "moved");
        c.plant(report, victim);
        EXPECT_EQ(log_reopenlogging(), 0);
        EXPECT_FALSE(log_isopen());
        // With the reopening refused, this entry has nowhere to go; the two reads below show that
        // it reached neither the victim nor the file now at the report's name.
        log_newdrive("Hard Drive 2", 4, 16, 63, 4032, 2.06);
        EXPECT_EQ(log_getstatus(), LOG_WRITEFAILED);
        EXPECT_EQ(readFile(victim), "victim");
        EXPECT_EQ(readFile(report), "victim");
        // Removes the link itself and not its target, so the next case starts with the name free.
        fs::remove(report);
        fs::remove(dir.path() / "moved");
    }
    // Left in its place, the report is opened again as it was.
    ASSERT_EQ(log_initlogging(), 1);
    // The counterpart to the cases above: two identical entries, one before and one after the
    // reopening, must both be found, which shows that reopening appends and does not truncate.
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
    log_donelogging(true);
    ASSERT_EQ(log_reopenlogging(), 1);
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
    EXPECT_EQ(countOf(report(), "PERFORMING SANITIZE PASS 1 OUT OF 1"), 2u);
    EXPECT_EQ(log_getstatus(), LOG_OK);
}

// Reads the raw file, because report() strips the carriage returns this test is about.
TEST_F(LoggingTest, LinesEndInCrLf) {
    ASSERT_EQ(log_initlogging(), 1);
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 3);
    log_donelogging();
    EXPECT_EQ(readFile(log_getlogfilename()),
              "\r\nPERFORMING SANITIZE PASS 1 OUT OF 3\r\n" + std::string(79, '-') + "\r\n\r\n");
}

// Each entry is in the file, as another descriptor reads it, as soon as it
// has been made, while the report stays open.
TEST_F(LoggingTest, EveryEntryIsOnDiskWhenItIsMade) {
    HD_fDODLog = 0;
    HD_fAutoPause = 0;  // the header's last option line
    ASSERT_EQ(log_initlogging(), 1);
    uint8_t sector[512] = {};
    struct Entry {
        const char* what;
        std::function<void()> write;
        std::string ends;  // what the file ends with afterwards (plain line ends)
    };
    const Entry entries[] = {
        {"header", [] { log_newreport("Zeroes", 1); }, " - disabled\n\n"},
        {"drive", [] { log_newdrive("Hard Drive 1", 4, 16, 63, 4032, 2.06); },
         "Sanitizing started at 14:02:03 (CET)\n"},
        {"pass", [] { log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1); },
         "PERFORMING SANITIZE PASS 1 OUT OF 1\n" + std::string(79, '-') + "\n\n"},
        {"error", [] { log_sanitizeerror("sanitizing", 7, 4032, 8, 0, 0, "Write fault", 2); },
         "Error Message: Write fault\nDecision: IGNORE\n\n"},
        {"dump", [&] { log_logsector("WARNING\n", sector, 7, 4032, 8, 0, 0, 0); },
         "000001F0:  00 00 00 00 00 00 00 00 - 00 00 00 00 00 00 00 00 ................\n" +
             std::string(79, '=') + "\n\n"},
        {"trailer", [] { log_curtime("\nSANITIZE COMPLETED %s\n", 0); },
         "\nSANITIZE COMPLETED at 14:02:03 (CET)\n"},
    };
    size_t before = 0;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.what);
        e.write();
        ASSERT_TRUE(log_isopen());
        std::string onDisk = readFile(log_getlogfilename());
        EXPECT_GT(onDisk.size(), before);
        before = onDisk.size();
        onDisk.erase(std::remove(onDisk.begin(), onDisk.end(), '\r'), onDisk.end());
        ASSERT_GE(onDisk.size(), e.ends.size());
        EXPECT_EQ(onDisk.substr(onDisk.size() - e.ends.size()), e.ends);
    }
}

TEST_F(LoggingTest, TimeStampsFollowTz) {
    ASSERT_EQ(log_initlogging(), 1);
    log_curtime("[%s]\n", 1);
    log_curtime("[%s]\n", 0);
    setenv("TZ", "EST5", 1);  // taken up at the next stamp
    log_curtime("[%s]\n", 1);
    EXPECT_EQ(report(),
              "[on Monday, March 04 2024, at 14:02:03 (CET)]\n"
              "[at 14:02:03 (CET)]\n"
              "[on Monday, March 04 2024, at 08:02:03 (EST)]\n");
}

TEST_F(LoggingTest, ErrorEntryNamesTheSectorAndTheDecision) {
    ASSERT_EQ(log_initlogging(), 1);
    // The four decision codes with the words the report must show for them.
    struct Case { int16_t decision; const char* word; } cases[] = {
        {0, "RETRY"}, {1, "ABORT"}, {2, "IGNORE"}, {3, "GIVEN UP"}};
    for (const Case& c : cases)
        log_sanitizeerror("sanitizing", 2, 2880, 3, 0, 0, "Write fault occurred", c.decision);
    // Sector 8589934592 is 2^33 and cylinder 4294967296 is 2^32, so either would print as 0 if cut
    // to 32 bits on the way. The text after "of" is the last sector's number, one less than the
    // count passed in: 8589934593 gives 8589934592, as 2880 gives 2879.
    log_sanitizeerror("verifying", 8589934592ull, 8589934593ull, 64, 4294967296ull, 254,
                      "The sector has not been sanitized beyond recovery", 2);
    std::string expected;
    for (const Case& c : cases)
        expected += "Error sanitizing sector 2 of 2879 (Cyl: 0 Side: 0 Sector: 3)\n"
                    "Error Message: Write fault occurred\n"
                    "Decision: " + std::string(c.word) + "\n\n";
    expected += "Error verifying sector 8589934592 of 8589934592 (Cyl: 4294967296 Side: 254 "
                "Sector: 64)\n"
                "Error Message: The sector has not been sanitized beyond recovery\n"
                "Decision: IGNORE\n\n";
    EXPECT_EQ(report(), expected);
}

// Needs no fixture, as log_dumpline only formats into the caller's buffer.
TEST(LogDumpLine, ZeroesAndLettersAndBlanks) {
    // Exactly one line and its terminator: 11 characters of offset, 50 of hex with the dash in the
    // middle and 16 of text make 77, plus the closing zero byte. A wider format needs a larger
    // buffer here.
    char line[78];
    uint8_t zeroes[16] = {};
    log_dumpline(line, 0, zeroes);
    EXPECT_EQ(std::string(line),
              "00000000:  00 00 00 00 00 00 00 00 - 00 00 00 00 00 00 00 00 ................");
    EXPECT_EQ(std::strlen(line), 77u);
    uint8_t letters[16];
    std::memset(letters, 0x41, sizeof letters);
    // 0x1F0 is 496, the offset of the last of the 32 lines of a 512-byte sector.
    log_dumpline(line, 0x1F0, letters);
    EXPECT_EQ(std::string(line),
              "000001F0:  41 41 41 41 41 41 41 41 - 41 41 41 41 41 41 41 41 AAAAAAAAAAAAAAAA");
    // Bytes on both sides of the limit: 0x20 and below, the blank included, turn into dots, while
    // 0x21 and above, even 0x7F and 0xFF, are passed through unchanged.
    const uint8_t mixed[16] = {0x20, 0x21, 0x00, 0x0A, 0x7F, 0x80, 0xFF, 0x3F,
                               0x3F, 0x19, 0x1F, 0x61, 0xDB, 0x0D, 0x09, 0xC4};
    log_dumpline(line, 0x10, mixed);
    EXPECT_EQ(std::string(line), std::string("00000010:  20 21 00 0A 7F 80 FF 3F - 3F 19 1F 61 DB 0D 09 C4 "
                                             ".!..\x7F\x80\xFF?")
                                     + "?..a\xDB..\xC4");
}

TEST_F(LoggingTest, SectorDumpHasItsFrameHeadingAnd32Lines) {
    ASSERT_EQ(log_initlogging(), 1);
    uint8_t sector[512];
    std::memset(sector, 0x41, sizeof sector);
    log_logsector("WARNING: first\nsecond:\n", sector, 5, 2880, 6, 0, 0, 0);
    // The same sector with the last argument set to 1, which adds the read error notice between
    // the heading and the data.
    log_logsector("X\n", sector, 5, 2880, 6, 0, 0, 1);
    const std::string r = report();
    std::string one = std::string(79, '=') + "\nWARNING: first\nsecond:\n"
                      "Sector 5 of 2879 (Cyl: 0 Side: 0 Sector: 6)\n\n";
    // 32 lines of 16 bytes cover the 512-byte sector, with offsets from 00000000 to 000001F0.
    for (int k = 0; k < 32; ++k) {
        char off[16];
        std::snprintf(off, sizeof off, "%08X:  ", 16 * k);
        one += off + std::string("41 41 41 41 41 41 41 41 - 41 41 41 41 41 41 41 41 ") +
               std::string(16, 'A') + "\n";
    }
    const std::string tail = std::string(79, '=') + "\n\n";
    one += tail;
    ASSERT_EQ(r.substr(0, one.size()), one);
    // The search starts after the first dump, so the match must come from the second. Its data is
    // still 41: the writer prints the buffer as given, and putting in the '?' characters that the
    // notice speaks of is left to the caller.
    EXPECT_NE(r.find("X\nSector 5 of 2879 (Cyl: 0 Side: 0 Sector: 6)\n\n"
                     "DISK READ ERROR! - Unable to correctly read sector\n"
                     "Note: The data that couldn't be read from disk is replaced with '?' "
                     "characters\n\n00000000:  41",
                     one.size()),
              std::string::npos);
}

TEST_F(LoggingTest, HeaderWithoutReportDetailsHasNoOperatorOrMedia) {
    HD_fDODLog = 0;
    // A name is set on purpose, so that its absence from the header is due to the flag and not to
    // an empty field.
    std::strcpy(log_operator, "Jane Roe");
    ASSERT_EQ(log_initlogging(), 1);
    log_newreport("One pass", 1);
    const std::string r = report();
    EXPECT_EQ(r.find("PERSON RESPONSIBLE"), std::string::npos);
    EXPECT_EQ(r.find("DESCRIPTION OF MEDIA"), std::string::npos);
    EXPECT_NE(r.find("SANITIZE METHOD:\nOne pass (1 passes)\n\n"), std::string::npos);
    EXPECT_NE(r.find("Department of Defense style log file - disabled\n"), std::string::npos);
}

// One run over two drives, as the run screens and the engine write it: the
// whole file, byte for byte (CR LF included), against the golden file.
TEST_F(LoggingTest, TwoDriveRunMatchesTheGoldenReport) {
    // A signing key of its own, so that its fingerprint is always the same.
    fs::create_directory(dir.path() / "KEYS");
    dir.write("KEYS/signing.key", std::string(32, '\x5A'));
    fs::permissions(dir.path() / "KEYS/signing.key", fs::perms::owner_read | fs::perms::owner_write);
    // The names and options are set here and not taken from what an earlier test left, since the
    // golden file holds the header's text for just these values.
    std::strcpy(SanitizerName, "Norvik Quellor Ostrel");
    std::strcpy(log_operator, "Jane Roe");
    std::strcpy(log_targetname, "Two floppy disks, serial 1234");
    HD_fVerify = 1; HD_fDirection = 0; HD_fLastZeroPass = 1; HD_fLogging = 1;
    HD_fDODLog = 1; HD_fAllowInterrupt = 1; HD_fNoUserIntervention = 0; HD_fAutoPause = 0;

    ASSERT_EQ(log_initlogging(), 1);
    log_newreport("Single zero pass", 1);
    const char* drives[] = {"Floppy Drive A", "Floppy Drive B"};
    const char* identities[] = {"Image file /srv/images/floppy-a.img",
                                "Block device /dev/fd1 (Model: USB-FDU, Serial: 0A1B)"};
    for (int d = 0; d < 2; ++d) {
        if (d == 1) {
            // The first drive's round ended with the report closed, so the second must reopen the
            // same file; another log_initlogging would start a report with a new number.
            ASSERT_EQ(log_reopenlogging(), 1);
        }
        // The geometry agrees with the other figures: 80 x 2 x 18 is 2880 sectors, and 2880 x 512
        // bytes is 1.47456 million.
        log_newdrive(drives[d], 80, 2, 18, 2880, 1.47456, identities[d]);
        for (int pass = 1; pass <= 2; ++pass) {
            log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", int16_t(pass), 2);
            log_wipepass("VERIFYING SANITIZE PASS %d OUT OF %d", int16_t(pass), 2);
        }
        if (d == 0) {
            uint8_t sector[512];
            // Stands for a sector that could not be read: the caller fills the buffer with '?' and
            // passes 1 as the last argument of log_logsector below.
            std::memset(sector, '?', sizeof sector);
            log_sanitizeerror("verifying", 2, 2880, 3, 0, 0,
                              "The sector has not been sanitized beyond recovery", 2);
            log_logsector("WARNING: The following sector has not been sanitized beyond recovery "
                          "and may\nstill contain the original data:\n",
                          sector, 2, 2880, 3, 0, 0, 1);
            log_curtime("\nSANITIZE COMPLETED %s\n", 0);
        } else {
            // The two drives end differently so that the golden file covers both the completed and
            // the aborted trailer.
            log_curtime("\nSANITIZING ABORTED BY USER %s\n", 0);
        }
        log_separator('*', 79, "%s\n");
        log_donelogging();
    }
    const std::string written = readFile(log_getlogfilename());
    const char* source = std::getenv("DORVEL_SOURCE_DIR");
    // Must stop the test here, as building a path from a null pointer is undefined.
    ASSERT_NE(source, nullptr) << "DORVEL_SOURCE_DIR must name the source tree (ctest sets it)";
    const fs::path golden = fs::path(source) / "tests/log/golden/two_drives.log";
    // With DORVEL_UPDATE_GOLDEN set the comparison below cannot catch a changed report, as it
    // reads back what was just written; look over the golden file's differences by hand. Binary
    // mode keeps the CR LF ends, and the temporary stream is closed at the end of this statement,
    // before the file is read.
    if (std::getenv("DORVEL_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << written;
    EXPECT_EQ(written, readFile(golden));
}

}  // namespace
