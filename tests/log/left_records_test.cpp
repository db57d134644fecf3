// The certificate records that the drives' processes of a run of all drives
// at once leave beside their sections (LOGS/n-k.PRT.json): joined into the
// run's certificate by the cut-off handler, or at the next start after a run
// killed outright, which signs the certificate again over the report as the
// join leaves it; nothing of them lost when that cannot be done.
#include <gtest/gtest.h>

#include <sodium.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "check/quellor_check.h"
#include "log/json.h"
#include "log/logging.h"
#include "log/signkey.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/dos/dos.h"
#include "support/report.h"
#include "support/report_dir_test.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// How far a drive's process comes before the run is cut off.
enum class Reached { nothing, firstPass, end };

class LeftRecordsTest : public ReportDirTest {
protected:
    void SetUp() override {
        ReportDirTest::SetUp();
        HD_fLogging = 1;
        const auto path = dir.write("M.MET", "NAME=One\r\nHEXA= 11\r\n");
        ASSERT_GT(load_wipe_file(path.c_str()), 0);
    }
    void TearDown() override {
        ReportDirTest::TearDown();
        log_certsync = nullptr;
    }

    // The run's report and its header, then drive k's process (forked as
    // the run forks it) as far as `reached[k - 1]`, ended there as a killed
    // process ends. The report stays held, between drives.
    void runAllAtOnce(const std::vector<Reached>& reached) {
        ASSERT_EQ(log_initlogging(), 1);
        log_newreport("One", 1);
        log_donelogging(true);
        for (size_t i = 0; i < reached.size(); ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int k = int(i + 1);
                log_opensidefile(k);
                if (reached[i] != Reached::nothing) {
                    log_newdrive(("Hard Drive " + std::to_string(k)).c_str(), 2, 2, 4, 16, 0.01, "Image file /x/c.img");
                    counter = 0;
                    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
                    counter = 5;
                }
                if (reached[i] == Reached::end) {
                    counter = 16;
                    log_driveline("All 16 sectors sanitized.");
                    log_curtime("\nSANITIZE COMPLETED %s\n", 0);
                    log_separator('*', 79, "%s\n");
                    log_driveended("completed", 0, {});
                    log_donelogging();
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }
    }
    // The whole run in a process of its own, killed outright as far as
    // `reached` tells: what it leaves in LOGS, and nothing in this process.
    void killedRunAllAtOnce(const std::vector<Reached>& reached) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            runAllAtOnce(reached);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    fs::path logs() const { return dir.path() / "LOGS"; }
    std::string side(int k) const { return pc::dosResolve(log_sidefilename(k)); }
    std::set<std::string> logsHolds() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(logs())) names.insert(e.path().filename());
        return names;
    }
    cert::Json certificate() const {
        cert::Json file;
        std::string why;
        EXPECT_TRUE(cert::parseJson(readFile(logs() / "1.json"), file, why)) << why;
        const cert::Json* c = file.member("certificate");
        return c ? *c : cert::Json{};
    }
    // The checker's verdict on 1.json with its report.
    int verdict() const {
        cert::CheckedCertificate found;
        FILE* out = std::tmpfile();
        const int code = cert::checkCertificate((logs() / "1.json").string(), "", found, out);
        std::fclose(out);
        return code;
    }
    static std::string endedOf(const cert::Json& c, size_t i) {
        return c.member("drives")->items.at(i).member("ended")->string;
    }
    static std::string leftLine(int k) {
        return "\r\nThe certificate's record of drive " + std::to_string(k) +
               " of this run could not be joined into 1.json: it was left in LOGS/1-" + std::to_string(k) +
               ".PRT.json, for the next start of the program to join.\r\n";
    }

};

}  // namespace

// The cut-off handler joins the sections, then the certificate says the run
// was cut off by the signal and holds every drive that began: one that had
// ended as it ended, one still at work as cut off with its count not known.
// One cut off before its header (so before it wrote to its drive) is in
// neither, its empty side file gone. The records' files are gone, and the
// checker finds the certificate sound with its report.
TEST_F(LeftRecordsTest, TheCutOffHandlerJoinsEveryDrivesRecord) {
    runAllAtOnce({Reached::end, Reached::firstPass, Reached::nothing});
    const std::vector<std::string> sides = {side(1), side(2), side(3)};  // held until the rewrite
    for (int k = 1; k <= 3; ++k) log_joinsideaftercutoff(sides[size_t(k - 1)].c_str(), SIGTERM);
    log_cutoffcertificate(SIGTERM);

    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    const cert::Json c = certificate();
    EXPECT_EQ(c.member("state")->string, "cut off");
    EXPECT_EQ(c.member("cut_off_by")->string, "SIGTERM");
    ASSERT_EQ(c.member("drives")->items.size(), 2u);
    EXPECT_EQ(endedOf(c, 0), "completed");
    EXPECT_EQ(c.member("drives")->items[0].member("not_sanitized")->member("count")->integer, 0);
    EXPECT_EQ(endedOf(c, 1), "cut off");
    EXPECT_EQ(c.member("drives")->items[1].member("not_sanitized")->member("count")->kind, cert::Json::Kind::null);
    EXPECT_EQ(verdict(), cert::kCheckSound);
    const std::string report = readFile(logs() / "1.LOG");
    EXPECT_EQ(report.find("The certificate's record"), std::string::npos);
    EXPECT_EQ(countOf(report, "SANITIZING MEDIA:"), 2u);
    EXPECT_EQ(countOf(report, "SANITIZING CUT OFF at "), 1u) << "drive 2's, joined by the handler";
}

// A record too large for the buffer the handler has stays in its file,
// named at the report's end; the certificate still says the run was cut
// off, with the records before it. The next start joins it and signs the certificate again: sound, the
// line still true.
TEST_F(LeftRecordsTest, ARecordTheHandlerCannotTakeStaysForTheNextStart) {
    runAllAtOnce({Reached::firstPass, Reached::firstPass});
    // Drive 2's record made far larger than any certificate buffer.
    cert::Json record;
    std::string why;
    const fs::path json = side(2) + ".json";
    ASSERT_TRUE(cert::parseJson(readFile(json), record, why)) << why;
    for (size_t i = 0; i < record.names.size(); ++i)
        if (record.names[i] == "identity") record.items[i].string = "Image file /x/" + std::string(1 << 20, 'y');
    dir.write("LOGS/1-2.PRT.json", cert::canonicalJson(record));

    const std::vector<std::string> sides = {side(1), side(2)};
    for (const std::string& path : sides) log_joinsideaftercutoff(path.c_str(), SIGHUP);
    log_cutoffcertificate(SIGHUP);
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json", "1-2.PRT.json"}));
    cert::Json c = certificate();
    EXPECT_EQ(c.member("state")->string, "cut off");
    EXPECT_EQ(c.member("cut_off_by")->string, "SIGHUP");
    EXPECT_EQ(c.member("drives")->items.size(), 1u) << "the record that fits";
    EXPECT_EQ(countOf(readFile(logs() / "1.LOG"), leftLine(2)), 1u);

    log_joinleftsections();
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    c = certificate();
    EXPECT_EQ(c.member("cut_off_by")->string, "SIGHUP");
    ASSERT_EQ(c.member("drives")->items.size(), 2u);
    EXPECT_EQ(endedOf(c, 0), "cut off");
    EXPECT_EQ(endedOf(c, 1), "cut off");
    EXPECT_EQ(verdict(), cert::kCheckSound);
    EXPECT_EQ(countOf(readFile(logs() / "1.LOG"), leftLine(2)), 1u);
}

// Room made beforehand while the drives work (as the screen process does
// at each turn of its run) takes in a record far larger than the buffer
// had room for, in the cut-off handler.
TEST_F(LeftRecordsTest, RoomMadeBeforehandTakesInALargeRecordAtTheCutOff) {
    runAllAtOnce({Reached::firstPass, Reached::end});
    cert::Json record;
    std::string why;
    ASSERT_TRUE(cert::parseJson(readFile(side(2) + ".json"), record, why)) << why;
    for (size_t i = 0; i < record.names.size(); ++i)
        if (record.names[i] == "identity") record.items[i].string = "Image file /x/" + std::string(1 << 20, 'y');
    dir.write("LOGS/1-2.PRT.json", cert::canonicalJson(record));
    const std::vector<std::string> sides = {side(1), side(2)};
    log_roomforrecords(sides);
    for (const std::string& path : sides) log_joinsideaftercutoff(path.c_str(), SIGTERM);
    log_cutoffcertificate(SIGTERM);

    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    const cert::Json c = certificate();
    ASSERT_EQ(c.member("drives")->items.size(), 2u);
    EXPECT_EQ(endedOf(c, 0), "cut off");
    EXPECT_EQ(endedOf(c, 1), "completed");
    EXPECT_EQ(c.member("drives")->items[1].member("identity")->string.size(), 14u + (1 << 20));
    EXPECT_EQ(verdict(), cert::kCheckSound);
}

// A run killed outright leaves its sections and records aside. The next
// start joins the sections into the report and the records into the
// certificate, the run and its drives cut off (one that had ended as it
// ended), signed again over the report as it now is. A rewrite that fails
// at that start loses nothing: the records stay, named once in the report,
// and a later start joins them.
TEST_F(LeftRecordsTest, TheNextStartJoinsWhatAKilledRunLeftAndLosesNothingWhenItCannot) {
    killedRunAllAtOnce({Reached::end, Reached::firstPass, Reached::firstPass});
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json", "1-1.PRT", "1-1.PRT.json", "1-2.PRT",
                                                  "1-2.PRT.json", "1-3.PRT", "1-3.PRT.json"}));
    const std::string before = readFile(logs() / "1.json");

    log_certsync = [](int) {
        errno = EIO;
        return -1;
    };
    log_joinleftsections();
    log_certsync = nullptr;
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json", "1-1.PRT.json", "1-2.PRT.json", "1-3.PRT.json"}));
    EXPECT_EQ(readFile(logs() / "1.json"), before);
    const std::string report = readFile(logs() / "1.LOG");
    EXPECT_EQ(countOf(report, "SANITIZING MEDIA:"), 3u);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(countOf(report, leftLine(k)), 1u) << report;

    log_joinleftsections();
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    EXPECT_EQ(readFile(logs() / "1.LOG"), report) << "the sections are in the report once";
    const cert::Json c = certificate();
    EXPECT_EQ(c.member("state")->string, "cut off");
    EXPECT_EQ(c.member("cut_off_by")->string, "not known (found at the next start)");
    ASSERT_EQ(c.member("drives")->items.size(), 3u);
    EXPECT_EQ(endedOf(c, 0), "completed");
    EXPECT_EQ(endedOf(c, 1), "cut off");
    EXPECT_EQ(endedOf(c, 2), "cut off");
    EXPECT_EQ(verdict(), cert::kCheckSound);
}

// A start while a run still goes on in LOGS (here a drive's process that
// works on after the screen process's hold is gone: it inherited the hold)
// joins nothing and removes nothing, not even a certificate's temporary
// file; once the drive's process has ended, a start joins what it left.
TEST_F(LeftRecordsTest, AStartLeavesTheFilesOfARunThatStillGoesOnAlone) {
    ASSERT_EQ(log_initlogging(), 1);
    log_newreport("One", 1);
    log_donelogging(true);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        log_opensidefile(1);
        log_newdrive("Hard Drive 1", 2, 2, 4, 16, 0.01, "Image file /x/c.img");
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
        char c = 0;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    log_donelogging();  // this process's part of the run is over
    dir.write("LOGS/.1.json.new", "{\"certificate\":");
    const std::set<std::string> before = logsHolds();
    EXPECT_EQ(before, (std::set<std::string>{"1.LOG", "1.json", "1-1.PRT", "1-1.PRT.json", ".1.json.new"}));
    const std::string report = readFile(logs() / "1.LOG"), json = readFile(logs() / "1.json");

    EXPECT_EQ(log_joinleftsections(), -1);
    EXPECT_EQ(logsHolds(), before);
    EXPECT_EQ(readFile(logs() / "1.LOG"), report);
    EXPECT_EQ(readFile(logs() / "1.json"), json);

    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(log_joinleftsections(), 1);
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    EXPECT_EQ(countOf(readFile(logs() / "1.LOG"), "The section that follows was joined at the next start"), 1u);
    ASSERT_EQ(certificate().member("drives")->items.size(), 1u);
    EXPECT_EQ(endedOf(certificate(), 0), "cut off");
    EXPECT_EQ(verdict(), cert::kCheckSound);
}

// What the next start finds beside the certificate: a record of a drive the
// certificate holds already (the join was cut off before the record's file
// went, or a hung drive's process wrote it again later, with more done) is
// not taken twice; a certificate another key signed is neither
// rewritten nor signed by this key, its records kept and named once however
// often the program starts.
TEST_F(LeftRecordsTest, TheNextStartTakesARecordOnceAndSignsOnlyWithItsOwnKey) {
    killedRunAllAtOnce({Reached::firstPass});
    const std::string record = readFile(logs() / "1-1.PRT.json");
    log_joinleftsections();
    ASSERT_EQ(certificate().member("drives")->items.size(), 1u);
    ASSERT_NE(record.find("\"sectors_completed\":0"), std::string::npos);
    for (const std::string& again : {record, record.substr(0, record.find("\"sectors_completed\":0")) +
                                                 "\"sectors_completed\":7" +
                                                 record.substr(record.find("\"sectors_completed\":0") + 21)}) {
        dir.write("LOGS/1-1.PRT.json", again);
        log_joinleftsections();
        EXPECT_EQ(certificate().member("drives")->items.size(), 1u);
    }
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    EXPECT_EQ(verdict(), cert::kCheckSound);

    dir.write("LOGS/1-1.PRT.json", record);
    fs::remove(dir.path() / "KEYS" / "signing.key");  // the next load makes another key
    const std::string json = readFile(logs() / "1.json"), report = readFile(logs() / "1.LOG");
    log_joinleftsections();
    log_joinleftsections();
    EXPECT_EQ(readFile(logs() / "1.json"), json);
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json", "1-1.PRT.json"}));
    EXPECT_EQ(readFile(logs() / "1.LOG"), report + leftLine(1));
}

// A certificate whose signature no longer matches it (changed after it was
// signed) is neither rewritten nor signed again: its record stays beside it
// and the report says so, as for a certificate another key signed.
TEST_F(LeftRecordsTest, ACertificateWhoseSignatureDoesNotMatchItIsNotSignedAgain) {
    killedRunAllAtOnce({Reached::firstPass});
    std::string json = readFile(logs() / "1.json");
    const size_t at = json.find("\"signature\":\"");
    ASSERT_NE(at, std::string::npos);
    char& digit = json[at + 13];
    digit = digit == '0' ? '1' : '0';
    dir.write("LOGS/1.json", json);
    log_joinleftsections();
    EXPECT_EQ(readFile(logs() / "1.json"), json);
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json", "1-1.PRT.json"}));
    EXPECT_EQ(countOf(readFile(logs() / "1.LOG"), leftLine(1)), 1u);
}

// Without a usable key the run's certificate is unsigned: the next start
// joins the records into it all the same, with the report's digest as the
// join leaves it, and it stays unsigned, its reason kept.
TEST_F(LeftRecordsTest, AnUnsignedCertificateStaysUnsignedWithTheNewDigest) {
    dir.write("KEYS", "not a directory");
    killedRunAllAtOnce({Reached::firstPass});
    log_joinleftsections();
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    cert::Json file;
    std::string why;
    ASSERT_TRUE(cert::parseJson(readFile(logs() / "1.json"), file, why)) << why;
    EXPECT_EQ(file.member("signature")->kind, cert::Json::Kind::null);
    EXPECT_EQ(file.member("unsigned")->string, "KEYS/signing.key cannot be read: Not a directory");
    const cert::Json& c = *file.member("certificate");
    ASSERT_EQ(c.member("drives")->items.size(), 1u);
    EXPECT_EQ(endedOf(c, 0), "cut off");
    const std::string report = readFile(logs() / "1.LOG");
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(report.data()), report.size());
    EXPECT_EQ(c.member("report")->member("sha256")->string, cert::toHex(digest, sizeof digest));
    EXPECT_NE(report.find("SANITIZING CUT OFF: the program ended before this drive was done"), std::string::npos);
}

// A run killed after the screen process joined drive 1's section and its
// record, before the side file went: the next start finds the section in
// the report already and does not append it again, nor adds a drive for
// it; a start after that changes nothing.
TEST_F(LeftRecordsTest, ASectionJoinedBeforeItsSideFileWentIsJoinedOnce) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        runAllAtOnce({Reached::end, Reached::end});
        const std::string section = readFile(side(1));
        log_joinsidefile(1);
        std::FILE* again = std::fopen(side(1).c_str(), "wb");
        std::fwrite(section.data(), 1, section.size(), again);
        std::fclose(again);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json", "1-1.PRT", "1-2.PRT", "1-2.PRT.json"}));

    log_joinleftsections();
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    const std::string report = readFile(logs() / "1.LOG"), json = readFile(logs() / "1.json");
    EXPECT_EQ(countOf(report, "SANITIZING MEDIA:\r\nHard Drive 1"), 1u) << report;
    EXPECT_EQ(countOf(report, "SANITIZING MEDIA:\r\nHard Drive 2"), 1u);
    const cert::Json c = certificate();
    ASSERT_EQ(c.member("drives")->items.size(), 2u) << json;
    EXPECT_EQ(c.member("drives")->items[0].member("name")->string, "Hard Drive 1");
    EXPECT_EQ(c.member("drives")->items[1].member("name")->string, "Hard Drive 2");
    EXPECT_EQ(endedOf(c, 0), "completed");
    EXPECT_EQ(endedOf(c, 1), "completed");
    EXPECT_EQ(verdict(), cert::kCheckSound);

    log_joinleftsections();
    EXPECT_EQ(readFile(logs() / "1.LOG"), report);
    EXPECT_EQ(readFile(logs() / "1.json"), json);
}

// A run one drive after another that ended without its own end (killed, or
// the power went) at a given point. Its report on the medium is at least
// what its certificate was made over, perhaps with more (here a drive's
// header whose certificate was never written, and the zeroes a power cut
// leaves where lines were to be). The next start closes the report as found
// and as the certificate holds its drives, and signs the certificate again
// over it: the run cut off, its drives as both now say, the checker finds
// it sound. A finished report beside it is left as it is, and a second start
// changes nothing.
TEST_F(LeftRecordsTest, TheNextStartClosesARunOneDriveAfterAnotherAsFound) {
    const std::string header2 = "\r\n\r\n" + std::string(79, '*') +
                                "\r\nSANITIZING MEDIA:\r\nHard Drive 2\r\nImage file /x/d.img\r\nSides: 2  "
                                "Tracks: 2  Sectors per track: 4\r\nTotal number of sectors: 16  Size: 0.01 MB\r\n";
    const auto drive = [&](const char* name, bool ends) {
        log_newdrive(name, 2, 2, 4, 16, 0.01, "Image file /x/c.img");
        counter = 0;
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
        counter = 16;
        if (!ends) return;
        log_driveline("All 16 sectors sanitized.");
        log_driveended("completed", 0, {});
    };
    const auto trailer = [] {
        log_curtime("\nSANITIZE COMPLETED %s\n", 0);
        log_separator('*', 79, "%s\n");
    };
    const struct {
        const char* name;
        std::function<void()> run;
        std::string more;  // on the medium after what was certified
        std::string closing;
        std::vector<std::string> ended;
    } cases[] = {
        {"in the middle of a drive", [&] { drive("Hard Drive 1", false); }, std::string(700, '\0'),
         "\r\nSANITIZING CUT OFF: the program ended before this drive was done (found at the next start).\r\n"
         "The run was not finished: sanitizing this drive is incomplete.\r\n" + std::string(79, '*') + "\r\n",
         {"cut off"}},
        {"after a drive's end was certified, before its line", [&] { drive("Hard Drive 1", true); }, "",
         "\r\nSANITIZE COMPLETED (found at the next start: the program ended before this line was written)\r\n" +
             std::string(79, '*') + "\r\n\r\nSANITIZING CUT OFF: the program ended before the run was done (found "
             "at the next start).\r\nThe run was not finished: the drives that were to follow, if any, were not "
             "sanitized.\r\n" + std::string(79, '*') + "\r\n",
         {"completed"}},
        {"at the next drive's header", [&] {
             drive("Hard Drive 1", true);
             trailer();
             log_donelogging(true);
             log_reopenlogging();
         }, header2,
         "\r\nSANITIZING CUT OFF: the program ended before this drive was done (found at the next start).\r\n"
         "The run was not finished: sanitizing this drive is incomplete.\r\n" + std::string(79, '*') + "\r\n",
         {"completed", "cut off"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const std::string report = "LOGS/" + std::to_string(n) + ".LOG", json = "LOGS/" + std::to_string(n) + ".json";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            log_initlogging();
            log_newreport("One", 1);
            c.run();
            if (!c.more.empty()) {
                std::FILE* f = std::fopen((dir.path() / report).c_str(), "ab");
                std::fwrite(c.more.data(), 1, c.more.size(), f);
                std::fclose(f);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string before = readFile(dir.path() / report);
        const std::string certified = before.substr(0, before.size() - (c.more.find('\0') == 0 ? c.more.size() : 0));
        const std::string earlier = n > 1 ? readFile(logs() / "1.LOG") : "";

        log_joinleftsections();
        const std::string after = readFile(dir.path() / report);
        EXPECT_EQ(after, certified + c.closing) << after;
        cert::Json file;
        std::string why;
        ASSERT_TRUE(cert::parseJson(readFile(dir.path() / json), file, why)) << why;
        const cert::Json& cc = *file.member("certificate");
        EXPECT_EQ(cc.member("state")->string, "cut off");
        EXPECT_EQ(cc.member("cut_off_by")->string, "not known (found at the next start)");
        ASSERT_EQ(cc.member("drives")->items.size(), c.ended.size());
        for (size_t i = 0; i < c.ended.size(); ++i) EXPECT_EQ(endedOf(cc, i), c.ended[i]) << i;
        if (c.ended.size() == 2) {
            const cert::Json& d = cc.member("drives")->items[1];
            EXPECT_EQ(d.member("name")->string, "Hard Drive 2");
            EXPECT_EQ(d.member("identity")->string, "Image file /x/d.img");
            EXPECT_EQ(d.member("sectors")->integer, 16);
            EXPECT_TRUE(d.member("passes")->items.empty()) << "nothing claimed of its sectors";
        }
        cert::CheckedCertificate found;
        FILE* out = std::tmpfile();
        EXPECT_EQ(cert::checkCertificate((dir.path() / json).string(), "", found, out), cert::kCheckSound);
        std::fclose(out);
        if (n > 1) {
            EXPECT_EQ(readFile(logs() / "1.LOG"), earlier) << "an earlier report changed";
        }

        const std::string signedOnce = readFile(dir.path() / json);
        log_joinleftsections();
        EXPECT_EQ(readFile(dir.path() / report), after);
        EXPECT_EQ(readFile(dir.path() / json), signedOnce);
    }
}

// A drive's process may be killed after it wrote its drive's end and before
// it told it to the screen: its side file then says so by itself, and only
// then (not a section cut short, nor one that never began).
TEST_F(LeftRecordsTest, ASideFileTellsWhetherItsDrivesEndIsWritten) {
    runAllAtOnce({Reached::nothing, Reached::firstPass, Reached::end});
    EXPECT_FALSE(log_sidefileended(1));
    EXPECT_FALSE(log_sidefileended(2));
    EXPECT_TRUE(log_sidefileended(3));
    EXPECT_FALSE(log_sidefileended(4));  // none
}
