// A run on image drives, then the checker on its certificate and on the
// images: sound as the run left them; a byte changed in the report, the
// certificate or its signature, a sector rewritten, a part of the drive
// corrupted, a target of another size are all found; random passes check out
// from their seeds both ways; sectors not sanitized are listed and skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/sanimain.h"
#include "app/sanimain_frame.h"
#include "app/wizard_fixture.h"
#include "check/quellor_check.h"
#include "ui/oostui.h"
#include "ui/tools.h"

namespace fs = std::filesystem;

namespace {

class CheckAfterRun : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        fCancelPressed = 0;
    }
    void TearDown() override {
        resetLists();
        WizardTest::TearDown();
    }
    // One run over hard drive 1 (the image c.img of `sectors` sectors of 'C')
    // with the method `passes`, verification on, the report plain,
    // unattended, `backToFront` as the direction.
    void run(const std::string& passes, int backToFront, uint64_t sectors = 256,
             const std::string& faults = "") {
        method("M.MET", "NAME=Checked\r\n" + passes);
        dir.write("sanit.ini", "VERIFY=1\r\nDIRECTION=" + std::to_string(backToFront) +
                                   "\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
                                   "ALLOWINTERRUPT=1\r\nNOINTERVENTION=1\r\nAUTOPAUSE=0\r\n");
        image("c.img", sectors, 'C');
        machineFile("HARD0=c.img\n" + (faults.empty() ? "" : "HARD0FAULTS=" + faults + "\n"));
        keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltX});
        ASSERT_EQ(domain(), 0);
        ASSERT_TRUE(fs::exists(logs() / "1.json"));
    }
    // The checker's verdict on the certificate alone, its words in `said`.
    int checkCertificate(std::string& said) {
        return withOutput(said, [&](FILE* out) {
            return cert::checkCertificate((logs() / "1.json").string(), "", found, out);
        });
    }
    // The certificate's verdict, then drive 1's on `target`.
    int checkDrive(const std::string& target, bool full, uint64_t sample, std::string& said) {
        const int verdict = checkCertificate(said);
        if (verdict != cert::kCheckSound) return verdict;
        std::string more;
        const int drive = withOutput(more, [&](FILE* out) {
            return cert::checkDrive(found, 1, (dir.path() / target).string(), full, sample, out);
        });
        said += more;
        return drive;
    }
    template <class F>
    static int withOutput(std::string& said, F f) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        const int verdict = f(out);
        std::fclose(out);
        said = text ? text : "";
        std::free(text);
        return verdict;
    }
    // Rewrites one byte of a file.
    void poke(const fs::path& file, uint64_t at, char byte) const {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(at));
        f.put(byte);
    }

    cert::CheckedCertificate found;
};

}  // namespace

TEST_F(CheckAfterRun, SoundAsLeftAndEveryChangedByteFound) {
    run("HEXA= 5A\r\nRAND= 00 FF\r\n", 0);
    std::string said;
    ASSERT_EQ(checkDrive("c.img", true, 0, said), cert::kCheckSound) << said;
    EXPECT_NE(said.find("Verdict: SOUND"), std::string::npos) << said;
    EXPECT_NE(said.find("Read 256 sectors: 256 match, 0 differ"), std::string::npos) << said;

    const std::string certificate = readFile(logs() / "1.json");
    const std::string report = readFile(logs() / "1.LOG");
    const size_t signature = certificate.find("\"signature\":\"") + 13;
    const size_t ended = certificate.find("\"ended\":\"completed\"") + 9;
    const struct {
        const char* what;
        const char* file;
        size_t at;
        const char* said;
    } cases[] = {
        {"a byte of the report", "1.LOG", report.size() / 2, "is not the one the certificate was made with"},
        {"a byte of the certificate", "1.json", ended, "the signature does not match"},
        {"a digit of the signature", "1.json", signature, "the signature does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = logs() / c.file;
        const std::string before = readFile(file);
        poke(file, c.at, before[c.at] == '0' ? '1' : '0');  // another value, never another case of it
        EXPECT_EQ(checkCertificate(said), cert::kCheckMismatch) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        std::ofstream(file, std::ios::binary) << before;
    }
    EXPECT_EQ(checkCertificate(said), cert::kCheckSound) << said;
}

TEST_F(CheckAfterRun, ASectorRewrittenAfterTheRunIsFoundAndNamed) {
    run("HEXA= 00 FF\r\n", 1);
    poke(dir.path() / "c.img", 77 * 512 + 300, 'x');
    std::string said;
    EXPECT_EQ(checkDrive("c.img", true, 0, said), cert::kCheckMismatch) << said;
    EXPECT_NE(said.find("255 match, 1 differ"), std::string::npos) << said;
    EXPECT_NE(said.find("First sectors that differ: 77\n"), std::string::npos) << said;
}

// The content of every sector predicted from the certificate: patterns and
// texts laid track by track, the random stream from its seed in the sweep's
// order, front to back and back to front.
TEST_F(CheckAfterRun, EveryKindOfLastPassChecksOutBothWays) {
    const char* methods[] = {"RAND= 00 FF\r\n", "HEXA= 11\r\nRAND= 00 FF\r\n", "TEXT=Erased by the run \r\n",
                             "HEXA= 01 02 03\r\n"};
    for (const char* m : methods)
        for (int backToFront : {0, 1}) {
            SCOPED_TRACE(std::string(m) + (backToFront ? " back to front" : " front to back"));
            TearDown();
            fs::remove_all(logs());
            SetUp();
            run(m, backToFront, 3 * 64 * 5);  // several tracks, and heads
            std::string said;
            EXPECT_EQ(checkDrive("c.img", true, 0, said), cert::kCheckSound) << said;
        }
}

TEST_F(CheckAfterRun, ASampleFindsAFivePercentCorruption) {
    const uint64_t sectors = 64 * 16 * 40;  // 40,960
    run("HEXA= 00\r\n", 0, sectors);
    std::string said;
    ASSERT_EQ(checkDrive("c.img", false, 4096, said), cert::kCheckSound) << said;
    EXPECT_NE(said.find("Read 4098 sectors: 4098 match"), std::string::npos) << said;
    EXPECT_NE(said.find("a chance of 1.7 %"), std::string::npos) << said;
    for (uint64_t s = 10; s < sectors; s += 20) poke(dir.path() / "c.img", s * 512, 'x');
    EXPECT_EQ(checkDrive("c.img", false, 4096, said), cert::kCheckMismatch) << said;
}

TEST_F(CheckAfterRun, SectorsNotSanitizedAreListedAndSkipped) {
    run("HEXA= 00\r\n", 0, 256, "W:100-103");
    const std::string certificate = readFile(logs() / "1.json");
    EXPECT_NE(certificate.find("\"not_sanitized\":{\"count\":4,\"ranges\":[[100,103]]}"), std::string::npos)
        << certificate;
    std::string said;
    EXPECT_EQ(checkDrive("c.img", true, 0, said), cert::kCheckSound) << said;
    EXPECT_NE(said.find("Read 252 sectors: 252 match, 0 differ"), std::string::npos) << said;
    EXPECT_NE(said.find("Skipped 4 sectors the certificate lists as NOT sanitized"), std::string::npos) << said;
}

// A pass's reach is how far it wrote: ignored failures carry the sweep on
// but write nothing, so a drive whose every write fails reaches no sector
// in either direction, and one whose last sectors fail reaches the sector
// before them. The checker skips what is listed NOT sanitized and finds
// the rest as the pass left it; where that leaves no sector to compare it
// cannot check, never sound.
TEST_F(CheckAfterRun, APassReachesOnlyWhatItWrote) {
    const struct {
        const char* faults;
        int backToFront;
        const char* reach;  // the pass's reach as the certificate gives it
        const char* skipped;
        int verdict;
        const char* said;
    } cases[] = {
        {"W:0-255", 0, "\"last_sector_completed\":null,\"number\":1,\"pattern\":\"00\",\"sectors_completed\":0,",
         "Skipped 256 sectors", cert::kCheckCannot, "Verdict: CANNOT CHECK: no pass reached a sector"},
        {"W:0-255", 1, "\"last_sector_completed\":null,\"number\":1,\"pattern\":\"00\",\"sectors_completed\":0,",
         "Skipped 256 sectors", cert::kCheckCannot, "Verdict: CANNOT CHECK: no pass reached a sector"},
        {"W:200-255", 0, "\"last_sector_completed\":199,\"number\":1,\"pattern\":\"00\",\"sectors_completed\":200,",
         "Skipped 56 sectors", cert::kCheckSound,
         "Verdict: every sector read holds what the certificate says (200 sectors compared)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.faults) + (c.backToFront ? ", back to front" : ""));
        for (const auto& e : fs::directory_iterator(logs())) fs::remove(e.path());
        run("HEXA= 00\r\n", c.backToFront, 256, c.faults);
        const std::string certificate = readFile(logs() / "1.json");
        EXPECT_NE(certificate.find(c.reach), std::string::npos) << certificate;
        std::string said;
        EXPECT_EQ(checkDrive("c.img", true, 0, said), c.verdict) << said;
        EXPECT_NE(said.find(c.skipped), std::string::npos) << said;
        EXPECT_NE(said.find("0 differ"), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.verdict != cert::kCheckSound) EXPECT_EQ(said.find("every sector read holds"), std::string::npos) << said;
        resetLists();
    }
}

TEST_F(CheckAfterRun, ATargetOfAnotherSizeIsRefused) {
    run("HEXA= 00\r\n", 0);
    image("other.img", 512, '\0');
    std::string said;
    EXPECT_EQ(checkDrive("other.img", true, 0, said), cert::kCheckMismatch) << said;
    EXPECT_NE(said.find("has 512 sectors, the certificate's drive 256"), std::string::npos) << said;
    EXPECT_EQ(checkDrive("missing.img", true, 0, said), cert::kCheckCannot) << said;
}

// The final warning shows what will vouch for the report: the fingerprint
// of the key that signs its certificate, or that the certificate will be
// unsigned and why.
TEST_F(CheckAfterRun, TheFinalWarningShowsTheKeysFingerprintOrThatNoneSigns) {
    run("HEXA= 00\r\n", 0);
    const std::string certificate = readFile(logs() / "1.json");
    const size_t at = certificate.find("\"fingerprint\":\"") + 15;
    const std::string fingerprint = certificate.substr(at, 49);
    const int warning = pageWith("WARNING !!!");
    ASSERT_GE(warning, 0);
    EXPECT_EQ(pageWith("Certificate key: " + fingerprint), warning);

    fs::permissions(dir.path() / "KEYS/signing.key", fs::perms::others_read, fs::perm_options::add);
    TearDown();
    fs::remove_all(logs());
    SetUp();
    run("HEXA= 00\r\n", 0);
    // The reason whole, on a second row where one does not hold it, the
    // warning below it whole too.
    const int unsignedWarning = pageWith("Certificates will be UNSIGNED: KEYS/signing.key can be read or changed");
    EXPECT_GE(unsignedWarning, 0);
    EXPECT_EQ(pageWith("by others (mode 0604, it must be 0600)", unsignedWarning), unsignedWarning);
    EXPECT_EQ(pageWith("There is no UNDO, no UNERASE and no UNFORMAT after sanitizing!", unsignedWarning), unsignedWarning);
    EXPECT_NE(readFile(logs() / "1.json").find("\"signature\":null,\"unsigned\":"), std::string::npos);
}

// A drive aborted in its second pass: the sectors the pass reached hold its
// data, those past it the first pass's (or its own, where its writes were in
// flight); the sector it was given up on is listed and skipped.
TEST_F(CheckAfterRun, ADriveAbortedInItsSecondPassChecksOut) {
    method("M.MET", "NAME=Two\r\nHEXA= 11\r\nHEXA= 22\r\n");
    dir.write("sanit.ini",
              "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
              "ALLOWINTERRUPT=1\r\nNOINTERVENTION=0\r\nAUTOPAUSE=0\r\n");
    image("c.img", 256, 'C');
    machineFile("HARD0=c.img\nHARD0FAULTS=W:10\n");
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS});
    keys({kbRight, kbRight, kbEnter});           // pass 1: Ignore in the error dialog
    keys({kbRight, kbRight, kbRight, kbEnter});  // pass 2: Abort
    keys({kbLeft, kbEnter});                     // Yes, give the drive up
    keys({kbAltX});
    ASSERT_EQ(domain(), 0);
    ASSERT_GE(pageWith("Sanitizing this drive was aborted by user."), 0);
    const std::string certificate = readFile(logs() / "1.json");
    EXPECT_NE(certificate.find("\"ended\":\"aborted by user\""), std::string::npos) << certificate;
    EXPECT_NE(certificate.find("\"number\":2,\"pattern\":\"22\",\"sectors_completed\":10,"), std::string::npos)
        << certificate;
    std::string said;
    EXPECT_EQ(checkDrive("c.img", true, 0, said), cert::kCheckSound) << said;
    EXPECT_NE(said.find("Skipped 1 sectors the certificate lists as NOT sanitized"), std::string::npos) << said;
    // The first pass's data past the sector given up on in the track it
    // failed in: the checker took it for what it is.
    const std::string image = readFile(dir.path() / "c.img");
    EXPECT_EQ(image[11 * 512], '\x11');
    EXPECT_EQ(image[9 * 512], '\x22');
}

// A drive's image file whose name is not ASCII reaches the certificate as
// the UTF-8 its name is, in the drive's file and identity alike, even where
// a byte of it is no UTF-8 (that byte alone is read as code page 437).
TEST_F(CheckAfterRun, ANonAsciiFileNameReachesTheCertificateAsItsUtf8) {
    // A line separator, an e acute, and a byte of Latin-1 (an e acute there).
    const std::string name = "disk\xE2\x80\xA8" "\xC3\xA9\xE9.img";
    const std::string inCertificate = "disk\xE2\x80\xA8" "\xC3\xA9" "\xCE\x98.img";
    method("M.MET", "NAME=Checked\r\nHEXA= 00\r\n");
    dir.write("sanit.ini", "VERIFY=0\r\nDIRECTION=0\r\nZEROPASS=0\r\nREPORT=1\r\nDODSTYLEREPORT=0\r\n"
                           "ALLOWINTERRUPT=1\r\nNOINTERVENTION=1\r\nAUTOPAUSE=0\r\n");
    image(name, 256, 'C');
    machineFile("HARD0=" + name + "\n");
    keys({kbTab, kbSpace, kbTab, kbTab, kbTab, kbAltS, kbAltX});
    ASSERT_EQ(domain(), 0);
    std::string said;
    ASSERT_EQ(checkCertificate(said), cert::kCheckSound) << said;
    ASSERT_EQ(found.drives.size(), 1u);
    EXPECT_EQ(found.drives[0].file, (dir.path() / inCertificate).string());
    EXPECT_EQ(found.drives[0].identity, "Image file " + (dir.path() / inCertificate).string());
}
