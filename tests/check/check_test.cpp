// The checker on its own: malformed certificates are refused with a clear
// message (exit 2), never a crash; what a sector should hold, against the
// engine's own generator, in both directions and for a pass cut off.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "check/quellor_check.h"
#include "engine/wiperio.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "pc/dos/dos.h"
#include "support/loop_device.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// A certificate as the report writer makes it, of one drive of 8 sectors
// (one track) after one pattern pass, in a program directory of its own.
class WrittenCertificate : public ::testing::Test {
protected:
    void SetUp() override {
        pc::setProgramPath((dir.path() / "dorvel").string());
        fs::create_directory(dir.path() / "LOGS");
        const auto met = dir.write("M.MET", "HEXA= 11\r\n");
        ASSERT_EQ(load_wipe_file(met.c_str()), 1);
        log_watchsectors(&counter);
        ASSERT_EQ(log_initlogging(), 1);
        log_newreport("One", 1);
        log_newdrive("Hard Drive 1", 1, 1, 8, 8, 0.0, "Image file /x.img");
        log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
        counter = 8;
        log_driveended("completed", 0, {});
        log_donelogging();
        valid = readFile(certificate());
        release_wipe_file();
        log_watchsectors(nullptr);
    }
    void TearDown() override { pc::setProgramPath(""); }
    fs::path certificate() const { return dir.path() / "LOGS" / "1.json"; }
    int check(std::string& said) {
        cert::CheckedCertificate found;
        return captured(said, [&](FILE* out) { return cert::checkCertificate(certificate().string(), "", found, out); });
    }
    // f(out)'s verdict, what it wrote on `out` in `said`.
    template <class F>
    static int captured(std::string& said, F f) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        const int verdict = f(out);
        std::fclose(out);
        said = text ? text : "";
        std::free(text);
        return verdict;
    }
    // The valid certificate with `from` replaced by `to` (which must be there).
    std::string with(const std::string& from, const std::string& to) const {
        std::string s = valid;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    }

    TempDir dir;
    uint64_t counter = 0;
    std::string valid;
};

}  // namespace

TEST_F(WrittenCertificate, EachMalformedOneIsRefusedWithAClearMessageNeverACrash) {
    std::string said;
    ASSERT_EQ(check(said), cert::kCheckSound) << said;
    const std::string signature = valid.substr(valid.find("\"signature\":\"") + 13, 128);
    const struct {
        const char* what;
        std::string text;
        const char* said;
    } cases[] = {
        {"empty", "", "not a certificate: the text ends before its value at byte 0"},
        {"truncated", valid.substr(0, valid.size() / 2), "not a certificate: "},
        {"not JSON", "SANITIZE LOG FILE\r\n", "not a certificate: not a JSON value at byte 0"},
        {"an array", "[1,2]", "not a certificate: not a JSON object"},
        {"text after it", valid + "{}", "text after the value"},
        {"no certificate", "{\"signature\":null}", "file.certificate is missing"},
        {"unknown schema", with("\"schema\":1", "\"schema\":2"), "unknown schema (this checker reads schema 1)"},
        {"schema as a string", with("\"schema\":1", "\"schema\":\"1\""), "unknown schema"},
        {"sectors of the wrong type", with("\"sectors\":8", "\"sectors\":\"8\""),
         "certificate.drives[0].sectors must be a whole number"},
        {"a huge number", with("\"sectors\":8", "\"sectors\":123456789012345678901234567890"),
         "a number too large to be kept exactly"},
        {"a fraction", with("\"sectors\":8", "\"sectors\":8.5"), "a number that is not a whole number"},
        {"a negative count", with("\"sectors_completed\":8", "\"sectors_completed\":-8"),
         "certificate.drives[0].passes[0].sectors_completed is out of range"},
        {"a reach beyond the drive", with("\"sectors_completed\":8", "\"sectors_completed\":9"),
         "sectors_completed is beyond the drive"},
        {"a geometry that does not cover the drive", with("\"cylinders\":1", "\"cylinders\":2"),
         "geometry does not cover its sectors exactly"},
        {"drives not an array", with("\"drives\":[", "\"drives\":{\"x\":[") , "not a certificate: "},
        {"an unknown kind of pass", with("\"kind\":\"pattern\",\"last", "\"kind\":\"magic\",\"last"),
         "is not a kind of pass"},
        {"a pattern that is not hex", with("\"pattern\":\"11\",\"sectors", "\"pattern\":\"1G\",\"sectors"),
         "pattern must be 1 to 512 bytes in hex"},
        {"a range out of the drive", with("\"ranges\":[]", "\"ranges\":[[5,99]]"), "is out of order or beyond the drive"},
        {"a report elsewhere", with("\"file\":\"1.LOG\"", "\"file\":\"../../etc/passwd\""),
         "certificate.report.file is not a report's name"},
        {"a signature of the wrong length", with(signature, signature.substr(0, 126)),
         "file.signature is not a signature of 64 bytes in hex"},
        {"a key of the wrong length", with("\"public_key\":\"", "\"public_key\":\"00"),
         "file.public_key is not a key of 32 bytes in hex"},
        {"unsigned", with("\"signature\":\"" + signature + "\"", "\"signature\":null,\"unsigned\":\"no key\""),
         "the certificate is UNSIGNED: no key"},
        {"unsigned for a reason of controls",
         with("\"signature\":\"" + signature + "\"", "\"signature\":null,\"unsigned\":\"\\r\\u001b[2KSignature: sound\""),
         "the certificate is UNSIGNED: \\r\\x1b[2KSignature: sound\n"},
        {"nested without end", std::string(100000, '['), "nested too deeply"},
        {"a control character in a string", with("\"One\"", "\"O\x01ne\""), "a control character inside a string"},
        {"invalid UTF-8", with("\"One\"", "\"O\xC3\x28ne\""), "text that is not UTF-8"},
        {"a name twice", with("\"schema\":1", "\"schema\":1,\"schema\":1"), "a member name stands twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(certificate(), std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(check(said), cert::kCheckCannot) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("Verdict: SOUND"), std::string::npos) << said;
    }
    // Numbers written otherwise but equal as RFC 8785 reads them leave the
    // signed bytes as they were.
    for (const char* eight : {"8.0", "0.8e1", "800E-2"}) {
        SCOPED_TRACE(eight);
        std::ofstream(certificate(), std::ios::binary | std::ios::trunc)
            << with("\"sectors\":8", std::string("\"sectors\":") + eight);
        EXPECT_EQ(check(said), cert::kCheckSound) << said;
    }
    fs::remove(certificate());
    EXPECT_EQ(check(said), cert::kCheckCannot);
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
    fs::create_directory(certificate());
    EXPECT_EQ(check(said), cert::kCheckCannot);
    EXPECT_NE(said.find("not an ordinary file"), std::string::npos) << said;
}

// The random stream from its seed, sector by sector in any order, is the
// engine's own, run track after track in the sweep's order.
TEST(ExpectedContents, RandomDataIsTheEnginesStreamInTheSweepsOrder) {
    cert::CheckedDrive d;
    d.sectors = 4 * 3;  // four tracks of three sectors
    d.cylinders = 2;
    d.heads = 2;
    d.sectorsPerTrack = 3;
    for (bool backToFront : {false, true}) {
        SCOPED_TRACE(backToFront ? "back to front" : "front to back");
        d.passes = {cert::CheckedPass{"random", "", 0xBEEF, backToFront, d.sectors}};
        std::vector<uint8_t> stream(d.sectors * 512);
        knuthrandomseed = 0xBEEF;
        for (uint64_t track = 0; track < 4; ++track) HD_fill_random(stream.data() + track * 3 * 512, 3);
        for (uint64_t s = 0; s < d.sectors; ++s) {
            const uint64_t track = s / 3, sweptAs = backToFront ? 3 - track : track;
            uint8_t expected[2][512];
            ASSERT_EQ(cert::expectedContents(d, s, expected), 1) << s;
            EXPECT_EQ(std::memcmp(expected[0], stream.data() + (sweptAs * 3 + s % 3) * 512, 512), 0) << s;
        }
    }
}

// A pass cut off: the sectors it reached hold its data; those past it the
// pass's before it, or its own where its writes were in flight; those no
// pass reached cannot be told.
TEST(ExpectedContents, APassCutOffLeavesEitherPassBeyondItsReach) {
    cert::CheckedDrive d;
    d.sectors = 8;
    d.cylinders = 1;
    d.heads = 2;
    d.sectorsPerTrack = 4;
    d.passes = {cert::CheckedPass{"pattern", std::string(1, '\x11'), 0, false, 8},
                cert::CheckedPass{"pattern", std::string(1, '\x22'), 0, true, 4}};
    uint8_t c[2][512];
    for (uint64_t s : {4u, 7u}) {  // the last track, reached first back to front
        ASSERT_EQ(cert::expectedContents(d, s, c), 1) << s;
        EXPECT_EQ(c[0][0], 0x22);
    }
    ASSERT_EQ(cert::expectedContents(d, 0, c), 2);
    EXPECT_EQ(c[0][0], 0x11);
    EXPECT_EQ(c[1][0], 0x22);
    d.passes.erase(d.passes.begin());
    EXPECT_EQ(cert::expectedContents(d, 0, c), 0);
    // A pattern runs on across the sectors of a track, and starts again on
    // every track.
    d.passes = {cert::CheckedPass{"pattern", std::string("\x01\x02\x03", 3), 0, false, 8}};
    ASSERT_EQ(cert::expectedContents(d, 1, c), 1);
    EXPECT_EQ(c[0][0], 1 + 512 % 3);
    ASSERT_EQ(cert::expectedContents(d, 4, c), 1);
    EXPECT_EQ(c[0][0], 1);
}

// After a firmware command the sectors hold zeroes where the drive promises
// them, else nothing the checker can compare: they cannot be checked by
// content.
TEST(ExpectedContents, AFirmwareCommandIsCheckedOnlyByWhatTheDrivePromises) {
    cert::CheckedDrive d;
    d.sectors = 8;
    d.cylinders = 1;
    d.heads = 2;
    d.sectorsPerTrack = 4;
    uint8_t c[2][512];
    d.passes = {cert::CheckedPass{"pattern", std::string(1, '\x11'), 0, false, 8},
                cert::CheckedPass{"firmware", "", 0, false, 8}};
    EXPECT_EQ(cert::expectedContents(d, 3, c), -1);
    d.passes[1].pattern.assign(1, '\0');  // the drive promises zeroes
    ASSERT_EQ(cert::expectedContents(d, 3, c), 1);
    EXPECT_EQ(c[0][511], 0);
}

// A block device is checked for what it is: another model or serial than
// the certificate's drive is refused before a sector is compared.
TEST_F(WrittenCertificate, ABlockDeviceOfAnotherIdentityIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    std::string said;
    cert::CheckedCertificate found;
    {
        FILE* out = std::fopen("/dev/null", "w");
        ASSERT_EQ(cert::checkCertificate(certificate().string(), "", found, out), cert::kCheckSound);
        std::fclose(out);
    }
    dir.write("disk.img", std::string(8 * 512, '\x11'));
    LoopDevice loop(dir.path() / "disk.img");
    if (loop.path().empty()) GTEST_SKIP() << loop.why();
    // The kernel's tables as a tree of our own: the device's model and serial.
    const std::string name = fs::path(loop.path()).filename();
    fs::create_directories(dir.path() / "sys" / name / "device");
    dir.write("sys/" + name + "/device/model", "Disk A\n");
    dir.write("sys/" + name + "/device/serial", "S1\n");
    const pc::KernelTables tables{(dir.path() / "sys").string()};
    found.drives.at(0).model = "Disk A";
    const struct {
        const char* serial;
        int verdict;
    } cases[] = {{"S1", cert::kCheckSound}, {"S2", cert::kCheckMismatch}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        found.drives.at(0).serial = c.serial;
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        EXPECT_EQ(cert::checkDrive(found, 1, loop.path(), true, 0, out, tables), c.verdict);
        std::fclose(out);
        said = text ? text : "";
        std::free(text);
        if (c.verdict == cert::kCheckMismatch)
            EXPECT_NE(said.find("is Disk A, serial S1; the certificate's drive Disk A, serial S2"), std::string::npos)
                << said;
        else
            EXPECT_NE(said.find("Read 8 sectors: 8 match"), std::string::npos) << said;
    }
}

namespace {

// A drive of the certificate, made in memory, checked against an image file
// of our own.
class DriveAgainstImage : public ::testing::Test {
protected:
    DriveAgainstImage() {
        cert::CheckedDrive d;
        d.name = "Hard Drive 1";
        d.sectors = 1000;
        d.cylinders = 1;
        d.heads = 1;
        d.sectorsPerTrack = 1000;
        d.notSanitizedKnown = true;
        c.drives.push_back(d);
    }
    cert::CheckedDrive& drive() { return c.drives[0]; }
    // The image: every sector of 'x' but those of [first, last], of `byte`.
    std::string image(uint64_t sectors, char byte, uint64_t first = 0, uint64_t last = UINT64_MAX,
                      size_t extraBytes = 0) {
        std::string bytes(sectors * 512 + extraBytes, 'x');
        for (uint64_t s = first; s < sectors && s <= last; ++s) std::memset(&bytes[s * 512], byte, 512);
        return dir.write("d.img", bytes).string();
    }
    int check(const std::string& target, bool full, uint64_t sample, std::string& said) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        const int verdict = cert::checkDrive(c, 1, target, full, sample, out);
        std::fclose(out);
        said = text ? text : "";
        std::free(text);
        return verdict;
    }

    TempDir dir;
    cert::CheckedCertificate c;
};

}  // namespace

// Sound needs a comparison: a drive whose last pass left no content to
// compare (a firmware command promising none), or that no pass reached, or
// whose every reached sector is listed NOT sanitized, cannot be checked,
// whatever its sectors hold; one whose sectors were compared is sound with
// their count told.
TEST_F(DriveAgainstImage, NoVerdictOfSoundWithoutAComparison) {
    const cert::CheckedPass pattern{"pattern", std::string(1, '\x11'), 0, false, 1000};
    const cert::CheckedPass noContent{"firmware", "", 0, false, 1000};
    const struct {
        const char* what;
        std::vector<cert::CheckedPass> passes;
        std::vector<std::pair<uint64_t, uint64_t>> notSanitized;
        bool full;
        int verdict;
        const char* said;
    } cases[] = {
        {"a firmware command promising no content, read whole", {pattern, noContent}, {}, true,
         cert::kCheckCannot, "Verdict: CANNOT CHECK: 0 of the 1000 sectors to compare could be compared"},
        {"a firmware command promising no content, sampled", {pattern, noContent}, {}, false, cert::kCheckCannot,
         "Verdict: CANNOT CHECK: 0 of the 12 sectors to compare could be compared"},
        {"a pass cut off before its first sector", {cert::CheckedPass{"pattern", "\x11", 0, false, 0}}, {}, true,
         cert::kCheckCannot, "Verdict: CANNOT CHECK: no pass reached a sector"},
        {"no pass at all", {}, {}, false, cert::kCheckCannot, "Verdict: CANNOT CHECK: no pass reached a sector"},
        {"every sector listed NOT sanitized", {pattern}, {{0, 999}}, false, cert::kCheckCannot,
         "Verdict: CANNOT CHECK: no pass reached a sector"},
        {"a pattern over the drive", {pattern}, {}, true, cert::kCheckSound,
         "Verdict: every sector read holds what the certificate says (1000 sectors compared)"},
        {"a pattern, sampled", {pattern}, {}, false, cert::kCheckSound,
         "Verdict: every sector read holds what the certificate says (12 sectors compared)"},
    };
    const std::string target = image(1000, '\x11');
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        drive().passes = k.passes;
        drive().notSanitized = k.notSanitized;
        std::string said;
        EXPECT_EQ(check(target, k.full, 10, said), k.verdict) << said;
        EXPECT_NE(said.find(k.said), std::string::npos) << said;
        if (k.verdict != cert::kCheckSound) EXPECT_EQ(said.find("every sector read holds"), std::string::npos) << said;
    }
}

// The sample is drawn from the sectors a pass reached and the certificate
// does not list NOT sanitized: with 900 of 1000 sectors listed, every
// sector of the sample is compared, and a sector that differs among the
// 100 others is found by a sample that covers them.
TEST_F(DriveAgainstImage, TheSampleIsDrawnFromWhatThePassesReachedAndSanitized) {
    drive().passes = {cert::CheckedPass{"pattern", std::string(1, '\x11'), 0, false, 1000}};
    drive().notSanitized = {{0, 899}};
    std::string said;
    EXPECT_EQ(check(image(1000, '\x11', 900), false, 40, said), cert::kCheckSound) << said;
    EXPECT_NE(said.find("Read 42 sectors: 42 match, 0 differ"), std::string::npos) << said;
    EXPECT_EQ(said.find("Skipped"), std::string::npos) << said;
    // A sample as large as what may be compared reads all of it.
    EXPECT_EQ(check(image(1000, '\x11', 900, 998), false, 98, said), cert::kCheckMismatch) << said;
    EXPECT_NE(said.find("Read 100 sectors: 99 match, 1 differ"), std::string::npos) << said;
    EXPECT_NE(said.find("First sectors that differ: 999\n"), std::string::npos) << said;
}

// What may be compared: the union of what each pass reached in its sweep's
// order (back to front: whole tracks from the back, then the first sectors
// of the track before them), less the ranges listed NOT sanitized.
TEST(CheckableSectors, AreWhatThePassesReachedLessWhatIsListed) {
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    cert::CheckedDrive d;
    d.sectors = 40;  // four tracks of ten
    d.cylinders = 4;
    d.heads = 1;
    d.sectorsPerTrack = 10;
    const struct {
        const char* what;
        std::vector<cert::CheckedPass> passes;
        Ranges notSanitized, checkable;
    } cases[] = {
        {"front to back, cut off", {cert::CheckedPass{"zero", "", 0, false, 13}}, {}, {{0, 12}}},
        {"back to front, cut off in a track", {cert::CheckedPass{"zero", "", 0, true, 13}}, {}, {{20, 22}, {30, 39}}},
        {"back to front, whole tracks", {cert::CheckedPass{"zero", "", 0, true, 20}}, {}, {{20, 39}}},
        {"two passes meeting", {cert::CheckedPass{"zero", "", 0, false, 20}, cert::CheckedPass{"zero", "", 0, true, 20}},
         {}, {{0, 39}}},
        {"less the listed ranges",
         {cert::CheckedPass{"zero", "", 0, false, 40}},
         {{0, 1}, {5, 5}, {30, 39}},
         {{2, 4}, {6, 29}}},
        {"a listed range past the reach", {cert::CheckedPass{"zero", "", 0, false, 10}}, {{8, 20}}, {{0, 7}}},
        {"nothing reached", {cert::CheckedPass{"zero", "", 0, false, 0}}, {}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        d.passes = k.passes;
        d.notSanitized = k.notSanitized;
        EXPECT_EQ(cert::checkableSectors(d), k.checkable);
    }
}

// A target is the certificate's drive only when it has its very size: a
// part of a sector more is another size too.
TEST_F(DriveAgainstImage, ATargetThatIsNotAWholeNumberOfSectorsIsRefused) {
    drive().passes = {cert::CheckedPass{"pattern", std::string(1, '\x11'), 0, false, 1000}};
    std::string said;
    EXPECT_EQ(check(image(1000, '\x11', 0, UINT64_MAX, 100), true, 0, said), cert::kCheckMismatch) << said;
    EXPECT_NE(said.find("is not a whole number of sectors (1000 sectors and 100 bytes)"), std::string::npos) << said;
    EXPECT_EQ(said.find("Verdict"), std::string::npos) << said;
}

// --drive names a drive by its number in the certificate, else by its
// serial or its image file (whole path or last name).
TEST(FindDrive, ByNumberSerialOrImageFile) {
    cert::CheckedCertificate c;
    c.drives.resize(4);
    c.drives[0].serial = "WD-1234";
    c.drives[1].file = "/srv/images/disk2.img";
    c.drives[2].serial = "3";  // a serial that looks like a number
    c.drives[3].serial = "77";
    const struct {
        const char* which;
        int drive;
        const char* why;
    } cases[] = {
        {"1", 1, ""},
        {"4", 4, ""},
        {"WD-1234", 1, ""},
        {"disk2.img", 2, ""},
        {"/srv/images/disk2.img", 2, ""},
        {"3", 3, ""},   // a drive number of the certificate is that drive
        {"77", 4, ""},  // not a drive number: a serial
        {"0", 0, "the certificate has no drive 0 (it has 4 drives"},
        {"disk3.img", 0, "the certificate has no drive disk3.img"},
        {"images/disk2.img", 0, "no drive images/disk2.img"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.which);
        std::string why;
        EXPECT_EQ(cert::findDrive(c, k.which, why), k.drive);
        EXPECT_NE(why.find(k.why), std::string::npos) << why;
    }
    c.drives[3].serial = "WD-1234";
    std::string why;
    EXPECT_EQ(cert::findDrive(c, "WD-1234", why), 0);
    EXPECT_NE(why.find("drives 1 and 4 of the certificate are all WD-1234"), std::string::npos) << why;
}

// Text from the certificate reaches the terminal with its control
// characters escaped: a drive's name cannot move the cursor up over the
// fingerprint line and write another there.
TEST_F(DriveAgainstImage, TextFromTheCertificateIsPrintedWithItsControlsEscaped) {
    drive().name = "Disk\r\x1b[4A\x1b[2KKey fingerprint: 1A2B";
    drive().identity = "CSI \xC2\x9B" "2J, back\\slash, \xE2\x80\xA8 kept";
    drive().ended = "completed\n";
    drive().passes = {cert::CheckedPass{"pattern", std::string(1, '\x11'), 0, false, 1000}};
    std::string said;
    EXPECT_EQ(check(image(1000, '\x11'), false, 10, said), cert::kCheckSound) << said;
    EXPECT_NE(said.find("Drive 1: Disk\\r\\x1b[4A\\x1b[2KKey fingerprint: 1A2B (CSI \\u009b2J, back\\\\slash, "
                        "\xE2\x80\xA8 kept), 1000 sectors, ended completed\\n\n"),
              std::string::npos)
        << said;
    for (const char ch : said) EXPECT_TRUE(uint8_t(ch) >= 0x20 || ch == '\n') << int(ch);
    EXPECT_EQ(said.find("\xC2\x9B"), std::string::npos);
}

// Who signed: the certificate's own fingerprint member must be its key's;
// --fingerprint (blanks and case aside) and --keys (a list of trusted keys
// with labels) refuse a certificate signed by any other key, exit 1; a
// list that is not one cannot be used, exit 2.
TEST_F(WrittenCertificate, OnlyTheKeyAskedForOrListedMatches) {
    std::string said;
    ASSERT_EQ(check(said), cert::kCheckSound) << said;
    const std::string fingerprint = valid.substr(valid.find("\"fingerprint\":\"") + 15, 49);
    const std::string key = valid.substr(valid.find("\"public_key\":\"") + 14, 64);
    const std::string other = std::string(63, '0') + "1", otherFingerprint = "0000 0000 0000 0000 0000 0000 0000 0000 0000 0000";
    std::string lower = fingerprint;
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    dir.write("trusted", other + " Stick 1\n\n" + key + " Stick 2 of the lab\r\n");
    dir.write("untrusted", other + " Stick 1\n");
    dir.write("bare", key + "\n");
    dir.write("malformed", key + " Stick 2\n" + key.substr(1) + "\n");
    const struct {
        const char* what;
        std::vector<std::string> options;
        int verdict;
        const char* said;
    } cases[] = {
        {"its own fingerprint", {"--fingerprint", fingerprint}, cert::kCheckSound, "Signature: sound"},
        {"in lower case, without blanks", {"--fingerprint", lower.substr(0, 4) + lower.substr(5)}, cert::kCheckSound,
         "Signature: sound"},
        {"another fingerprint", {"--fingerprint", otherFingerprint}, cert::kCheckMismatch,
         "DOES NOT MATCH: the certificate was signed with another key than 0000"},
        {"a list that holds its key", {"--keys", (dir.path() / "trusted").string()}, cert::kCheckSound,
         "Trusted key: Stick 2 of the lab\nSignature: sound"},
        {"its key without a label", {"--keys", (dir.path() / "bare").string()}, cert::kCheckSound,
         "Trusted key: (no label)"},
        {"a list without its key", {"--keys", (dir.path() / "untrusted").string()}, cert::kCheckMismatch,
         "DOES NOT MATCH: the certificate was signed with a key that is not trusted"},
        {"a list with a line that is no key", {"--keys", (dir.path() / "malformed").string()}, cert::kCheckCannot,
         "malformed: line 2: not a public key of 64 hex digits"},
        {"no list", {"--keys", (dir.path() / "none").string()}, cert::kCheckCannot, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"quellor-check"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(certificate().string());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        const int verdict = cert::quellorCheckMain(int(argv.size()), argv.data());
        said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(verdict, c.verdict) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    // The fingerprint the file names beside its signature must be its key's.
    std::ofstream(certificate(), std::ios::binary | std::ios::trunc)
        << with("\"fingerprint\":\"" + fingerprint, "\"fingerprint\":\"" + otherFingerprint);
    EXPECT_EQ(check(said), cert::kCheckMismatch) << said;
    EXPECT_NE(said.find("DOES NOT MATCH: the fingerprint the file names is not its key's"), std::string::npos) << said;
}

// A drive whose hidden area stayed: the writer keeps the hidden sectors in a
// member of their own (the ranges stay inside the drive), the checker reads
// them as such (named, counted NOT sanitized, never read), and a hidden area
// that does not begin where the drive ends is malformed.
TEST_F(WrittenCertificate, AHiddenAreaThatStayedIsItsOwnMemberNotARangeBeyondTheDrive) {
    const auto met = dir.write("M.MET", "HEXA= 11\r\n");
    ASSERT_EQ(load_wipe_file(met.c_str()), 1);
    log_watchsectors(&counter);
    ASSERT_EQ(log_initlogging(), 1);
    log_newreport("One", 1);
    log_newdrive("Hard Drive 1", 1, 1, 8, 8, 0.0, "Image file /x.img");
    log_hiddenarea(12, "HPA: 4 sectors hidden, not removed (the drive aborted the command)");
    counter = 0;
    log_wipepass("PERFORMING SANITIZE PASS %d OUT OF %d", 1, 1);
    counter = 8;
    // As the engine counts them: a failed sector, and the hidden ones past the drive.
    log_driveended("completed", 5, {{3, 3}, {8, 11}});
    log_donelogging();
    release_wipe_file();
    log_watchsectors(nullptr);
    const fs::path second = dir.path() / "LOGS" / "2.json";
    const std::string written = readFile(second);
    EXPECT_NE(written.find("\"hidden_area\":{\"addressable_sectors\":8,\"native_sectors\":12,\"range\":[8,11],"
                           "\"reason\":\"HPA: 4 sectors hidden, not removed (the drive aborted the command)\"},"
                           "\"hidden_areas_not_checked\":null"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("\"not_sanitized\":{\"count\":5,\"ranges\":[[3,3]]}"), std::string::npos) << written;

    std::string said;
    cert::CheckedCertificate found;
    const auto checkSecond = [&](FILE* out) { return cert::checkCertificate(second.string(), "", found, out); };
    ASSERT_EQ(captured(said, checkSecond), cert::kCheckSound) << said;
    dir.write("disk.img", std::string(8 * 512, '\x11'));
    EXPECT_EQ(captured(said, [&](FILE* out) {
                  return cert::checkDrive(found, 1, (dir.path() / "disk.img").string(), true, 0, out);
              }),
              cert::kCheckSound)
        << said;
    EXPECT_NE(said.find("Hidden area: sectors 8 to 11 (4 sectors) NOT sanitized, past the 8 the drive addressed, not "
                        "read: HPA: 4 sectors hidden"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Read 7 sectors: 7 match"), std::string::npos) << said;

    const struct {
        const char* what;
        const char* from;
        const char* to;
    } malformed[] = {
        {"a range that starts inside the drive", "\"range\":[8,11]", "\"range\":[7,11]"},
        {"a range that ends short", "\"range\":[8,11]", "\"range\":[8,10]"},
        {"another addressable size", "\"addressable_sectors\":8", "\"addressable_sectors\":9"},
        {"nothing hidden", "\"native_sectors\":12", "\"native_sectors\":8"},
        {"no reason", "\"reason\":\"HPA", "\"reasons\":\"HPA"},
    };
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.what);
        std::string text = written;
        text.replace(text.find(m.from), std::strlen(m.from), m.to);
        std::ofstream(second, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(captured(said, checkSecond), cert::kCheckCannot) << said;
        EXPECT_NE(said.find("malformed: certificate.drives[0].hidden_area"), std::string::npos) << said;
    }
}
