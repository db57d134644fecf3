// The certificate beside the report: canonical, signed over its canonical
// form, with the report's digest as written; what it says of each drive and
// pass; a cut-off run; the signing key's handling.
#include <gtest/gtest.h>

#include <sodium.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "check/quellor_check.h"
#include "log/certificate.h"
#include "log/json.h"
#include "log/logging.h"
#include "log/signkey.h"
#include "methods/wmethods.h"
#include "methods/wtools.h"
#include "pc/console/terminal_restore.h"
#include "pc/dos/dos.h"
#include "support/report_dir_test.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Memory of this size given back raises SIGTERM, once: a signal that lands
// while a structure moves to a larger place (the old one is given back
// before the structure takes the new one). 0 for none.
volatile size_t signalAtFreeOf = 0;

}  // namespace

// Not in a build with the address checker: it has its own new and delete,
// which a delete of ours would not pair with.
#if !defined(__SANITIZE_ADDRESS__)
void operator delete(void* p, std::size_t size) noexcept {
    if (size != 0 && size == signalAtFreeOf) {
        signalAtFreeOf = 0;
        ::raise(SIGTERM);
    }
    std::free(p);
}
void operator delete(void* p) noexcept { std::free(p); }
#endif

namespace {

std::string sha256Hex(const std::string& bytes) {
    uint8_t d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return cert::toHex(d, sizeof d);
}

class CertificateTest : public ReportDirTest {
protected:
    void SetUp() override {
        ReportDirTest::SetUp();
        HD_fVerify = 1; HD_fDirection = 0; HD_fLastZeroPass = 1; HD_fLogging = 1;
        HD_fDODLog = 1; HD_fAllowInterrupt = 1; HD_fNoUserIntervention = 0; HD_fAutoPause = 0;
        std::strcpy(log_operator, "Jane Roe");
        std::strcpy(log_targetname, "Disk set \x9B 7");  // a CP437 byte (cent sign)
    }
    void TearDown() override {
        ReportDirTest::TearDown();
        log_operator[0] = log_targetname[0] = 0;
    }

    void method(const std::string& lines) {
        const auto path = dir.write("M.MET", lines);
        ASSERT_GT(load_wipe_file(path.c_str()), 0);
    }
    fs::path json() const { return dir.path() / "LOGS" / log_getcertificatename(); }
    // The certificate file parsed; fails the test when it is not JSON.
    cert::Json parsed() const {
        cert::Json j;
        std::string why;
        EXPECT_TRUE(cert::parseJson(readFile(json()), j, why)) << why;
        return j;
    }
    static const cert::Json& at(const cert::Json& j, std::initializer_list<const char*> path) {
        const cert::Json* v = &j;
        for (const char* name : path) {
            v = v->member(name);
            if (!v) throw std::runtime_error(std::string("no member ") + name);
        }
        return *v;
    }

};

}  // namespace

// The file is canonical as it stands, its signature verifies over the
// canonical form of "certificate" with the key it names, and its digest is
// that of the report as written at that moment: after every entry.
TEST_F(CertificateTest, CanonicalSignedAndTheReportsDigestAfterEveryEntry) {
    method("NAME=Two\r\nHEXA= 55 AA\r\nRAND= 00 FF\r\n");
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_STREQ(log_getcertificatename(), "1.json");
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::string text = readFile(json());
        ASSERT_FALSE(text.empty());
        cert::Json j = parsed();
        EXPECT_EQ(cert::canonicalJson(j) + "\n", text);
        const std::string signedPart = cert::canonicalJson(at(j, {"certificate"}));
        std::vector<uint8_t> key, signature;
        ASSERT_TRUE(cert::fromHex(at(j, {"public_key"}).string, key));
        ASSERT_TRUE(cert::fromHex(at(j, {"signature"}).string, signature));
        ASSERT_EQ(key.size(), 32u);
        ASSERT_EQ(signature.size(), 64u);
        EXPECT_EQ(crypto_sign_verify_detached(signature.data(),
                                              reinterpret_cast<const uint8_t*>(signedPart.data()),
                                              signedPart.size(), key.data()),
                  0);
        EXPECT_EQ(at(j, {"certificate", "report", "sha256"}).string,
                  sha256Hex(readFile(log_getlogfilename())));
    };
    check("created");
    log_newreport("Two", HD_WipePassCount);
    check("header");
    log_newdrive("Hard Drive 1", 2, 2, 4, 16, 0.01, "Image file /x/c.img");
    check("drive");
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 3);
    check("pass");
    log_sanitizeerror("sanitizing", 3, 16, 4, 0, 0, "Write fault", 2);
    log_donelogging();
    check("closed");
    // Whatever a byte of the report, a certificate or a signature says
    // afterwards, the signature no longer verifies: the checker's tests.
}

TEST_F(CertificateTest, SaysWhatEachDriveAndPassWasAndHowFarItCame) {
    method("NAME=Three\r\nHEXA= 55 AA\r\nRAND= 00 FF\r\nTEXT=Gone\r\n");
    ASSERT_EQ(log_initlogging(), 1);
    log_newreport("Three", HD_WipePassCount);
    // Drive 1: every pass over its 16 sectors, two ranges not sanitized.
    log_drivefacts("/dev/sdz", "Model X", "SER1", "", "");
    log_newdrive("Hard Drive 1", 2, 2, 4, 16, 0.01, "Block device /dev/sdz (Model: Model X, Serial: SER1)");
    counter = 0;
    for (int p = 1; p <= 4; ++p) {
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", int16_t(p), 4);
        if (p == 2) log_passseed(4242);
        counter += 16;
        log_wipepass("VERIFYING SANITIZE PASS %d OUT OF %d", int16_t(p), 4);
        counter += 16;
    }
    log_driveended("completed", 3, {{2, 3}, {9, 9}});
    log_donelogging(true);
    // Drive 2, back to front, aborted 6 sectors into its first pass.
    HD_fDirection = 1;
    ASSERT_EQ(log_reopenlogging(), 1);
    log_newdrive("Hard Drive 2", 2, 2, 4, 16, 0.01, "Image file /x/d.img");
    counter = 0;
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 4);
    counter = 6;
    log_driveended("aborted by user", 0, {});
    log_donelogging();

    const cert::Json c = at(parsed(), {"certificate"});
    EXPECT_EQ(at(c, {"schema"}).integer, 1);
    EXPECT_EQ(at(c, {"state"}).string, "finished");
    EXPECT_EQ(at(c, {"start"}).string, "2024-03-04T13:02:03Z");
    EXPECT_EQ(at(c, {"end"}).string, "2024-03-04T13:02:03Z");
    EXPECT_EQ(at(c, {"program", "version"}).string, "1.0");
    EXPECT_EQ(at(c, {"operator"}).string, "Jane Roe");
    EXPECT_EQ(at(c, {"media"}).string, "Disk set \u00A2 7");
    EXPECT_EQ(at(c, {"method", "name"}).string, "Three");
    EXPECT_TRUE(at(c, {"method", "last_zero_pass"}).boolean);
    EXPECT_EQ(at(c, {"report", "file"}).string, "1.LOG");
    EXPECT_TRUE(at(c, {"report", "complete"}).boolean);

    const cert::Json& drives = at(c, {"drives"});
    ASSERT_EQ(drives.items.size(), 2u);
    const cert::Json& one = drives.items[0];
    EXPECT_EQ(at(one, {"ended"}).string, "completed");
    EXPECT_EQ(at(one, {"serial"}).string, "SER1");
    EXPECT_EQ(at(one, {"model"}).string, "Model X");
    EXPECT_EQ(at(one, {"sectors"}).integer, 16);
    EXPECT_EQ(at(one, {"geometry", "sectors_per_track"}).integer, 4);
    EXPECT_EQ(at(one, {"not_sanitized", "count"}).integer, 3);
    EXPECT_EQ(cert::canonicalJson(at(one, {"not_sanitized", "ranges"})), "[[2,3],[9,9]]");
    const cert::Json& passes = at(one, {"passes"});
    ASSERT_EQ(passes.items.size(), 4u);
    const struct {
        const char* kind;
        const char* pattern;  // canonical form
        const char* seed;
        const char* text;
    } expected[] = {{"pattern", "\"55aa\"", "null", "null"},
                    {"random", "null", "4242", "null"},
                    {"text", "\"476f6e65\"", "null", "\"Gone\""},
                    {"zero", "\"00\"", "null", "null"}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const cert::Json& p = passes.items[i];
        EXPECT_EQ(at(p, {"number"}).integer, int64_t(i + 1));
        EXPECT_EQ(at(p, {"kind"}).string, expected[i].kind);
        EXPECT_EQ(cert::canonicalJson(at(p, {"pattern"})), expected[i].pattern);
        EXPECT_EQ(cert::canonicalJson(at(p, {"seed"})), expected[i].seed);
        EXPECT_EQ(cert::canonicalJson(at(p, {"text"})), expected[i].text);
        EXPECT_EQ(at(p, {"direction"}).string, "front to back");
        EXPECT_EQ(at(p, {"sectors_completed"}).integer, 16);
        EXPECT_EQ(at(p, {"last_sector_completed"}).integer, 15);
    }
    const cert::Json& two = drives.items[1];
    EXPECT_EQ(at(two, {"ended"}).string, "aborted by user");
    EXPECT_EQ(at(two, {"file"}).kind, cert::Json::Kind::null);  // no facts given for it
    ASSERT_EQ(at(two, {"passes"}).items.size(), 1u);
    const cert::Json& cut = at(two, {"passes"}).items[0];
    EXPECT_EQ(at(cut, {"direction"}).string, "back to front");
    EXPECT_EQ(at(cut, {"sectors_completed"}).integer, 6);
    // Back to front: the last track (sectors 12-15) whole, then 8 and 9 of
    // the one before it, each track from its first sector.
    EXPECT_EQ(at(cut, {"last_sector_completed"}).integer, 9);
}

// A firmware pass: the drive's command, how it ended and what the drive
// promises its sectors hold, as the engine tells them after the report;
// and the level the drive reached.
TEST_F(CertificateTest, AFirmwarePassSaysItsCommandAndWhatTheDrivePromises) {
    method("HEXA= 00\r\nFIRMWARE=ATA-SANITIZE-CRYPTO\r\nFIRMWARE=DISCARD\r\n");
    ASSERT_EQ(log_initlogging(), 1);
    log_newreport("Crypto", HD_WipePassCount);
    log_newdrive("Hard Drive 1", 2, 2, 4, 16, 0.01, "Block device /dev/sdz");
    counter = 0;
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 3);
    counter = 16;
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 2, 3);
    counter = 24;  // half way, as the drive's progress tells
    log_firmwarepass("ATA-SANITIZE-CRYPTO", "completed without error", true, false);
    counter = 32;
    log_wipepass("VERIFYING SANITIZE PASS %d OUT OF %d", 2, 3);
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 3, 3);
    log_firmwarepass("DISCARD", "every sector discarded", true, true);
    log_levelreached("Purge");
    log_driveended("completed", 0, {});
    log_donelogging();

    const cert::Json c = at(parsed(), {"certificate"});
    EXPECT_EQ(cert::canonicalJson(at(c, {"method", "passes"})),
              "[{\"kind\":\"pattern\",\"pattern\":\"00\",\"text\":null},"
              "{\"kind\":\"firmware\",\"pattern\":null,\"text\":null},"
              "{\"kind\":\"firmware\",\"pattern\":null,\"text\":null}]");
    const cert::Json& d = at(c, {"drives"}).items.at(0);
    EXPECT_EQ(at(d, {"level"}).string, "Purge");
    const cert::Json& crypto = at(d, {"passes"}).items.at(1);
    EXPECT_EQ(at(crypto, {"kind"}).string, "firmware");
    EXPECT_EQ(at(crypto, {"command"}).string, "ATA-SANITIZE-CRYPTO");
    EXPECT_EQ(at(crypto, {"status"}).string, "completed without error");
    EXPECT_EQ(at(crypto, {"content"}).string, "none");
    EXPECT_EQ(at(crypto, {"pattern"}).kind, cert::Json::Kind::null);
    EXPECT_EQ(at(crypto, {"sectors_completed"}).integer, 16);
    const cert::Json& discard = at(d, {"passes"}).items.at(2);
    EXPECT_EQ(at(discard, {"content"}).string, "zeroes");
    EXPECT_EQ(at(discard, {"pattern"}).string, "00");
}

// Cut off by a signal in the middle of a pass, the certificate says so and
// how far the pass had come, with the digest of the report as it ends.
TEST_F(CertificateTest, ACutOffRunSaysSo) {
    method("HEXA= 11\r\n");
    ASSERT_EQ(log_initlogging(), 1);
    log_newreport("One", 1);
    log_newdrive("Hard Drive 1", 2, 2, 4, 16, 0.01, "Image file /x/c.img");
    counter = 0;
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 2);
    counter = 10;
    log_separator('x', 10, "%s\n");  // the report goes on after the last certificate
    cert::cutOff("SIGTERM", true, fixedClock() + 61);

    const cert::Json j = parsed();
    const cert::Json& c = at(j, {"certificate"});
    EXPECT_EQ(at(c, {"state"}).string, "cut off");
    EXPECT_EQ(at(c, {"cut_off_by"}).string, "SIGTERM");
    EXPECT_EQ(at(c, {"end"}).string, "2024-03-04T13:03:04Z");
    const cert::Json& d = at(c, {"drives"}).items.at(0);
    EXPECT_EQ(at(d, {"ended"}).string, "cut off");
    EXPECT_EQ(at(d, {"not_sanitized", "count"}).kind, cert::Json::Kind::null);  // never told
    EXPECT_EQ(at(at(d, {"passes"}).items.at(0), {"sectors_completed"}).integer, 10);
    EXPECT_EQ(at(c, {"report", "sha256"}).string, sha256Hex(readFile(log_getlogfilename())));
    EXPECT_EQ(cert::canonicalJson(j) + "\n", readFile(json()));
}

// A SIGTERM that lands while the certificate's buffer grows (a drive's
// count of sectors NOT sanitized with many ranges made it larger) waits
// until the change is whole: the cut-off handler then writes the
// certificate, cut off, with the drive's ranges. Read while the buffer was
// still the smaller one, the certificate did not fit, and the cut-off was
// never written.
TEST_F(CertificateTest, ACutOffWhileTheBufferGrowsWaitsForIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address checker's own delete cannot raise the signal";
#endif
    method("HEXA= 11\r\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int sig) {
            pc::runCutOffHook(sig);
            ::_exit(0);
        };
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        log_initlogging();
        log_newreport("One", 1);
        log_newdrive("Hard Drive 1", 2, 2, 4, 16, 0.01, "Image file /x/c.img");
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        for (uint64_t i = 0; i < 4000; ++i) ranges.emplace_back(1000000 + 2 * i, 1000000 + 2 * i);
        signalAtFreeOf = 65536;  // the buffer as the certificate so far needs it
        log_driveended("aborted by user", 4000, ranges);
        ::_exit(signalAtFreeOf == 0 ? 2 : 3);  // the handler never ran; the signal never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: the handler never ran, 3: the buffer never grew";
    cert::Json file;
    std::string why;
    ASSERT_TRUE(cert::parseJson(readFile(dir.path() / "LOGS" / "1.json"), file, why)) << why;
    const cert::Json& c = at(file, {"certificate"});
    EXPECT_EQ(at(c, {"state"}).string, "cut off");
    EXPECT_EQ(at(c, {"cut_off_by"}).string, "SIGTERM");
    const cert::Json& d = at(c, {"drives"}).items.at(0);
    EXPECT_EQ(at(d, {"ended"}).string, "aborted by user");
    EXPECT_EQ(at(d, {"not_sanitized", "ranges"}).items.size(), 4000u);
}

// A password a drive was left with is kept where only the program's owner
// reads it; what the report is told names the file, never the password.
TEST_F(CertificateTest, ADrivesLeftPasswordIsKeptPrivateAndNeverInTheText) {
    const std::string said = log_keeppassword("WD-01/X", "K7M2Q9ZP4R8T3V6W");
    EXPECT_EQ(said.find("K7M2Q9ZP4R8T3V6W"), std::string::npos) << said;
    const std::string prefix = "the password is kept in KEYS/ATA-PASSWORD-WD_01_X-";
    ASSERT_EQ(said.compare(0, prefix.size(), prefix), 0) << said;
    const std::string name = said.substr(std::strlen("the password is kept in "), said.find(',') - std::strlen("the password is kept in "));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(dir.path() / name), "K7M2Q9ZP4R8T3V6W\n");

    fs::remove_all(dir.path() / "KEYS");
    dir.write("KEYS", "x");
    EXPECT_EQ(log_keeppassword("WD-01/X", "K7M2Q9ZP4R8T3V6W"),
              "the password could not be kept (KEYS is not a directory)");
}

// The key: made on the first run that needs it, 0600 in a KEYS of 0700;
// the same key afterwards; refused, and the certificate unsigned and told,
// when others may read it or it cannot be made or read.
TEST_F(CertificateTest, TheKeyIsMadePrivateAndRefusedWhenOthersCanReadIt) {
    const fs::path keys = dir.path() / "KEYS", key = keys / "signing.key";
    ASSERT_EQ(log_initlogging(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(keys.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::string fingerprint = at(parsed(), {"fingerprint"}).string;
    EXPECT_EQ(std::string(log_keyline()), "Certificate key fingerprint: " + fingerprint);
    // Its public half beside it, as a line of a list of trusted keys.
    EXPECT_EQ(readFile(keys / "signing.pub"),
              at(parsed(), {"public_key"}).string + " signing key " + fingerprint + "\n");
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_EQ(at(parsed(), {"fingerprint"}).string, fingerprint);  // kept, not made again

    const struct {
        const char* what;
        std::function<void()> spoil;
        const char* why;
    } cases[] = {
        {"readable by others", [&] { fs::permissions(key, fs::perms::others_read, fs::perm_options::add); },
         "KEYS/signing.key can be read or changed by others (mode 0604, it must be 0600)"},
        {"readable by its group", [&] { fs::permissions(key, fs::perms::group_read, fs::perm_options::add); },
         "KEYS/signing.key can be read or changed by others (mode 0640, it must be 0600)"},
        {"not a key", [&] { dir.write("KEYS/signing.key", "short"); fs::permissions(key, fs::perms::owner_read); },
         "KEYS/signing.key cannot be read: it is not a key of 32 bytes"},
        {"a link", [&] { fs::remove(key); fs::create_symlink(dir.path() / "elsewhere", key); },
         "KEYS/signing.key cannot be read: Too many levels of symbolic links"},
        {"KEYS is a file", [&] { fs::remove_all(keys); dir.write("KEYS", "x"); },
         "KEYS/signing.key cannot be read: Not a directory"},
        // Anyone who may change KEYS may put their own key in place of ours.
        {"KEYS writable by all", [&] { fs::permissions(keys, fs::perms::all); },
         "KEYS can be changed by others (mode 0777, it must be writable by its owner only)"},
        {"KEYS writable by its group", [&] { fs::permissions(keys, fs::perms::group_write, fs::perm_options::add); },
         "KEYS can be changed by others (mode 0720, it must be writable by its owner only)"},
        {"KEYS a link", [&] { fs::rename(keys, dir.path() / "real"); fs::create_directory_symlink(dir.path() / "real", keys); },
         "KEYS/signing.key cannot be read: Not a directory"},
        {"KEYS of another user", [&] { ASSERT_EQ(::chown(keys.c_str(), 4321, 4321), 0); },
         "KEYS belongs to user 4321, not to the program's user (0)"},
        {"a key of another user", [&] { ASSERT_EQ(::chown(key.c_str(), 4321, 4321), 0); },
         "KEYS/signing.key belongs to user 4321, not to the program's user (0)"},
    };
    std::string saved = readFile(key);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::strstr(c.what, "another user") && ::geteuid() != 0) continue;  // chown needs root
        fs::remove_all(keys);
        fs::remove_all(dir.path() / "real");
        fs::create_directory(keys);
        fs::permissions(keys, fs::perms::owner_all);
        dir.write("KEYS/signing.key", saved);
        fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
        c.spoil();
        ASSERT_EQ(log_initlogging(), 1);
        const cert::Json j = parsed();
        EXPECT_EQ(at(j, {"signature"}).kind, cert::Json::Kind::null);
        EXPECT_EQ(at(j, {"unsigned"}).string, c.why);
        EXPECT_EQ(j.member("public_key"), nullptr);
        EXPECT_EQ(std::string(log_keyline()),
                  std::string("Certificate key fingerprint: NONE - certificates are UNSIGNED: ") + c.why);
        log_newreport("None", 0);
        log_donelogging();
        const std::string report = readFile(log_getlogfilename());
        EXPECT_NE(report.find(std::string("certificates are UNSIGNED: ") + c.why + "\r\n"), std::string::npos);
    }
}

// A certificate name already taken (a file or a link) is never opened: the
// report and its certificate take the next number free for both.
TEST_F(CertificateTest, ANameTakenByAFileOrLinkIsNeverOpened) {
    dir.write("victim", "victim");
    fs::create_symlink(dir.path() / "victim", dir.path() / "LOGS" / "1.json");
    dir.write("LOGS/2.JSON", "mine");
    ASSERT_EQ(log_initlogging(), 1);
    EXPECT_EQ(fs::path(log_getlogfilename()).filename(), "3.LOG");
    EXPECT_STREQ(log_getcertificatename(), "3.json");
    EXPECT_EQ(readFile(dir.path() / "victim"), "victim");
    EXPECT_EQ(readFile(dir.path() / "LOGS/2.JSON"), "mine");
    EXPECT_FALSE(fs::exists(dir.path() / "LOGS/1.LOG"));
}

// Each rewrite writes the new text beside the certificate and renames it
// over it once on the medium: a rewrite that fails before the rename (here
// its sync) leaves the previous certificate whole and sound, and says why;
// the normal path leaves nothing else in LOGS; a temporary file that a crash
// left is removed at the next start.
TEST_F(CertificateTest, ARewriteCutShortLeavesThePreviousCertificateWhole) {
    const auto logsHolds = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path() / "LOGS")) names.insert(e.path().filename());
        return names;
    };
    method("NAME=One\r\nHEXA= 11\r\n");
    ASSERT_EQ(log_initlogging(), 1);
    log_newreport("One", 1);
    log_newdrive("Hard Drive 1", 2, 2, 4, 16, 0.01, "Image file /x/c.img");
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    EXPECT_STREQ(log_certificatefailure(), "");
    const std::string before = readFile(json());

    static int synced;
    synced = 0;
    log_certsync = [](int) {
        ++synced;
        errno = EIO;
        return -1;
    };
    log_levelreached("Clear");  // a change of the certificate alone
    log_certsync = nullptr;
    EXPECT_EQ(synced, 1);
    EXPECT_EQ(readFile(json()), before);
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json"}));
    EXPECT_STREQ(log_certificatefailure(), ".1.json.new: Input/output error");
    cert::CheckedCertificate found;
    FILE* told = std::tmpfile();
    EXPECT_EQ(cert::checkCertificate(json().string(), "", found, told), cert::kCheckSound);
    std::fclose(told);

    // The next rewrite that goes through makes it current again.
    log_levelreached("Clear");
    EXPECT_STREQ(log_certificatefailure(), "");
    EXPECT_EQ(at(at(parsed(), {"certificate", "drives"}).items.at(0), {"level"}).string, "Clear");
    log_donelogging();

    dir.write("LOGS/.1.json.new", "{\"certificate\":");
    dir.write("LOGS/.1-2.PRT.json.new", "{");
    dir.write("LOGS/.notes.new", "kept");
    log_joinleftsections();
    EXPECT_EQ(logsHolds(), (std::set<std::string>{"1.LOG", "1.json", ".notes.new"}));
}
