// The report survives what may end a run: every entry is in the file when
// it is made (read back by another descriptor), and a write that fails (a
// full file system) is told at that entry, not only when the report closes.
// SIGHUP and SIGTERM in the middle of a run: tests/e2e.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "log/logging.h"
#include "pc/dos/dos.h"
#include "support/file_size_limit.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a program directory of its own, so its report lands in a fresh LOGS.
class ReportDurabilityTest : public ::testing::Test {
protected:
    void SetUp() override { useProgramDirectory(dir.path()); }
    // Runs after a failed ASSERT too, so the report is closed while dir still exists and the next
    // test starts without a program path.
    void TearDown() override {
        log_donelogging();
        pc::setProgramPath("");
    }
    // Only the directory part of the path counts: no file named dorvel is created. A test may call
    // this again to move its report elsewhere before logging starts.
    void useProgramDirectory(const fs::path& d) {
        pc::setProgramPath((d / "dorvel").string());
        fs::create_directories(d / "LOGS");
    }
    static std::string onDisk() { return readFile(log_getlogfilename()); }

    TempDir dir;
};

}  // namespace

TEST_F(ReportDurabilityTest, EveryEntryIsInTheFileWhenItIsMade) {
    // 512 zero bytes end at offset 0x1FF, so the dump text looked for below, at 000001F0 (496),
    // belongs to the last 16 bytes: the whole dump must have arrived, not just its start.
    const uint8_t sector[512] = {};
    // All entries go into one report and the search covers the whole file, so each text must be
    // one that no earlier entry has written.
    struct {
        const char* name;
        std::function<void()> write;
        const char* text;
    } entries[] = {
        {"header", [] { log_newreport("Zeroes", 1); }, "Zeroes"},
        {"drive", [] { log_newdrive("Hard Drive 1 (Size: 1 MB)", 1, 2, 64, 128, 0.07); },
         "Hard Drive 1 (Size: 1 MB)\r\n"},
        {"pass", [] { log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1); },
         "PERFORMING SANITIZE PASS 1 OUT OF 1\r\n"},
        {"error", [] { log_sanitizeerror("sanitizing", 5, 128, 6, 0, 0, "Write fault occurred", 2); },
         "Decision: IGNORE\r\n\r\n"},
        {"dump", [&] { log_logsector("WARNING: not sanitized\n", sector, 5, 128, 6, 0, 0, 0); },
         "000001F0:  00 00"},
        {"flush failure", [] { log_flusherror("Write fault occurred"); }, "Error flushing"},
        {"separator", [] { log_separator('*', 79, "%s\n"); }, "*******\r\n"},
    };
    ASSERT_EQ(log_initlogging(), 1);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        e.write();
        // Read while the report is still open and before the next entry, so neither closing nor
        // later output can have pushed this text out.
        const std::string now = onDisk();
        EXPECT_NE(now.find(e.text), std::string::npos) << now;
    }
    EXPECT_EQ(log_getstatus(), LOG_OK);
}

TEST_F(ReportDurabilityTest, AFailedWriteIsToldAtTheEntryThatFailed) {
    ASSERT_EQ(log_initlogging(), 1);
    int16_t atTheEntry;
    {
        FileSizeLimit full(100);
        log_newreport("Zeroes", 1);
        // Copied while the limit is still in force; the report itself is closed only in TearDown.
        atTheEntry = log_getstatus();
    }
    EXPECT_EQ(atTheEntry, LOG_WRITEFAILED) << "known before the report is closed";
}

TEST_F(ReportDurabilityTest, AFullFileSystemIsToldAtTheEntryThatDidNotFit) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const fs::path small = dir.path() / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts on every way out of the test, a failed ASSERT included. In that case the report is
    // still open on the mount, which MNT_DETACH tolerates.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{small};
    useProgramDirectory(small);
    EXPECT_TRUE(log_canwrite());
    ASSERT_EQ(log_initlogging(), 1);
    int entries = 0;
    // A pass line is about 41 bytes, so 16k is full after some 400 entries; the bound of 10000
    // only stops the loop if the failure is never reported.
    while (log_getstatus() == LOG_OK && entries < 10000) {
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", ++entries, 10000);
    }
    EXPECT_EQ(log_getstatus(), LOG_WRITEFAILED);
    EXPECT_LT(entries, 10000) << "the full file system was noticed";
    log_donelogging();
    // Closing the report must not reset the failure to LOG_OK.
    EXPECT_EQ(log_getstatus(), LOG_WRITEFAILED);
    EXPECT_FALSE(log_canwrite()) << "a full file system is not offered for the next report";
}
