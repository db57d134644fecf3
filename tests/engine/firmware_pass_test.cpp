// A method's firmware pass through the whole engine: a drive over memory
// whose own commands a fake NVMe device answers. The command, its status,
// the verification of every sector, the sample of sectors read before, the
// level reached in the report, and a drive refused before anything is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine_fixture.h"
#include "engine/wiper.h"
#include "log/json.h"
#include "log/logging.h"
#include "methods/wmethods.h"
#include "pc/disk/drive_health.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"
#include "support/fake_device.h"
#include "support/report.h"

namespace {

constexpr uint64_t kSectors = 2048;

class FirmwarePassTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        HD_FirmwarePollMs = 0;
        putText(dev.nvme.controller, 4, 20, "FAKE0001");
        putText(dev.nvme.controller, 24, 40, "Fake NVMe SSD");
        putLe(dev.nvme.controller, 256, 0x0002, 2);  // Format NVM
        putLe(dev.nvme.controller, 328, 0x2, 4);      // Sanitize: block erase
        putLe(dev.nvme.ns, 0, kSectors, 8);
        dev.nvme.ns[33] = 0x01;  // deallocated blocks read zeroes
        putLe(dev.nvme.ns, 128, uint64_t(9) << 16, 4);
    }
    void TearDown() override {
        HD_FirmwarePollMs = 1000;
        EngineTest::TearDown();
    }
    // Hard drive 1: old data in every sector (no two sectors alike).
    void install() {
        auto d = std::make_unique<FakeCommandDrive>(sectors);
        memory = &d->bytes();
        for (size_t i = 0; i < memory->size(); ++i) (*memory)[i] = uint8_t(i * 7 + i / 512);
        auto m = std::make_unique<pc::Machine>();
        m->addHard(std::move(d), "nvme");
        m->find(0x80)->media = pc::identifyDrive(FakeDevice::kFd, "/nonexistent/nvme9n1", {"/nonexistent"});
        m->find(0x80)->media->discardMaxBytes = discardMaxBytes;
        m->find(0x80)->facts.device = device;
        pc::installMachine(std::move(m));
        HD_init();
    }
    std::string run(const std::string& methodLines, int16_t unattended = 1, int16_t verify = 0) {
        install();
        options({.verify = verify, .report = 1, .unattended = unattended});
        method(methodLines);
        openReport();
        main_HD_wipe(0x80);
        return report();
    }
    static bool has(const std::string& report, const std::string& line) {
        return report.find(line) != std::string::npos;
    }

    FakeDevice dev{FakeDevice::Kind::nvme};
    uint64_t sectors = kSectors;
    uint64_t discardMaxBytes = 0;  // what the kernel's tables say one discard may cover
    std::string device;  // the drive's block device, for its health; "" none
};

}  // namespace

// Each method reaches the highest level of the commands it completed and
// verified, as IEEE 2883-2022 gives them, or its verified overwrite's Clear;
// a discard reaches none: alone it leaves every sector NOT sanitized, beside
// another pass it leaves the level of that pass.
TEST_F(FirmwarePassTest, EachMethodReachesTheLevelOfWhatItCompleted) {
    const char* const crypto =
        "Clear: IEEE 2883 counts a cryptographic erase by NVMe Format NVM as Purge only where the drive's maker "
        "states it for the drive.";
    const struct Case {
        const char* method;
        int16_t verify;
        const char* level;
        uint64_t notSanitized;
        const char* line;  // another line the report must have, or none
    } cases[] = {
        {"FIRMWARE=NVME-FORMAT-USER-DATA\n", 0, "Clear", 0, nullptr},
        {"FIRMWARE=NVME-FORMAT-CRYPTO\n", 0, "Clear", 0, crypto},
        {"FIRMWARE=NVME-SANITIZE-BLOCK\n", 0, "Purge", 0, nullptr},
        {"FIRMWARE=NVME-FORMAT-USER-DATA\nFIRMWARE=NVME-SANITIZE-BLOCK\n", 0, "Purge", 0, nullptr},
        {"FIRMWARE=DISCARD\n", 0, "not sanitized (a discard is not a sanitization)", kSectors,
         "\n2,048 sectors NOT sanitized.\n"},
        {"FIRMWARE=DISCARD\nFIRMWARE=DISCARD\n", 1, "not sanitized (a discard is not a sanitization)", kSectors,
         nullptr},
        {"HEXA= 55\nFIRMWARE=DISCARD\n", 1, "Clear", 0, nullptr},
        {"HEXA= 55\nFIRMWARE=DISCARD\n", 0, "not sanitized (the overwrite was not verified)", 0, nullptr},
        {"FIRMWARE=DISCARD\nFIRMWARE=NVME-FORMAT-USER-DATA\n", 0, "Clear", 0, nullptr},
    };
    putLe(dev.nvme.controller, 524, 0x4, 1);  // Format NVM: cryptographic erase
    discardMaxBytes = 1 << 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.verify ? "verified" : ""));
        dev.onErase = [&] { std::fill(memory->begin(), memory->end(), 0); };
        dev.nvme.sanitizeStates = {0, 2, 1};  // idle when identified, then running, then done
        const std::string r = run(c.method, 1, c.verify);
        EXPECT_EQ(fAbortSanitizing, 0) << r;
        EXPECT_TRUE(has(r, "Level reached: " + std::string(c.level) + "\n")) << r;
        EXPECT_EQ(HD_not_sanitized_count(), c.notSanitized) << r;
        if (c.line) {
            EXPECT_TRUE(has(r, c.line)) << r;
        }
        EXPECT_EQ(has(r, "IEEE 2883"), c.line == crypto) << r;
    }
}

// A format erases the user data, yet it is not known to reach every block a
// sanitize does: it clears.
TEST_F(FirmwarePassTest, AFormatThatErasesIsVerifiedAndClears) {
    dev.onErase = [&] { std::fill(memory->begin(), memory->end(), 0); };
    const std::string r = run("FIRMWARE=NVME-FORMAT-USER-DATA\n");
    EXPECT_EQ(fAbortSanitizing, 0) << r;
    EXPECT_TRUE(dev.nvme.formatted);
    EXPECT_TRUE(has(r, "Firmware command: NVMe Format NVM, user-data erase (NVME-FORMAT-USER-DATA)")) << r;
    EXPECT_TRUE(has(r, "Completion status: completed without error")) << r;
    EXPECT_TRUE(has(r, "Verification: every sector must read zeroes")) << r;
    EXPECT_TRUE(has(r, "Verification result: every sector read back as the drive promised")) << r;
    EXPECT_TRUE(has(r, "Method kind: firmware command")) << r;
    EXPECT_TRUE(has(r, "Level reached: Clear\n")) << r;
    EXPECT_FALSE(has(r, "spare blocks")) << r;  // the drive's own command, not an overwrite
    EXPECT_EQ(HD_not_sanitized_count(), 0u);
    EXPECT_EQ(HD_CurSector, HD_MaxSectors);
    // The drive's own command did the erasing: the engine wrote nothing.
    EXPECT_TRUE(r.find("NOT sanitized") == std::string::npos) << r;
}

TEST_F(FirmwarePassTest, AFormatThatLeavesDataIsNotSanitized) {
    // The drive reports success and erases nothing.
    const std::string r = run("FIRMWARE=NVME-FORMAT-USER-DATA\n");
    EXPECT_TRUE(has(r, "Completion status: completed without error")) << r;
    EXPECT_EQ(HD_not_sanitized_count(), kSectors);
    EXPECT_TRUE(has(r, "Verification result: 2,048 sectors did not read back as the drive promised")) << r;
    EXPECT_TRUE(has(r, "Level reached: not sanitized")) << r;
    EXPECT_FALSE(has(r, "Level reached: Clear")) << r;
}

TEST_F(FirmwarePassTest, WithoutAZeroPromiseTheSampleFindsDataLeftBehind) {
    dev.nvme.ns[33] = 0x00;  // the drive says nothing of what erased blocks read
    struct Case {
        const char* what;
        bool erases;
        const char* level;
    } cases[] = {{"erased", true, "Level reached: Clear\n"}, {"left as it was", false, "Level reached: not sanitized"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev.onErase = [&] {
            if (c.erases)
                for (size_t i = 0; i < memory->size(); ++i) (*memory)[i] = uint8_t(i * 13 + 5);
        };
        const std::string r = run("FIRMWARE=NVME-FORMAT-USER-DATA\n");
        EXPECT_TRUE(has(r, "Verification: every sector must read; the drive promises no content")) << r;
        EXPECT_TRUE(has(r, c.level)) << r;
        EXPECT_EQ(has(r, "still holds what it held before the command"), !c.erases) << r;
        EXPECT_TRUE(has(r, c.erases ? "Sample check: 0 of 2,048 sectors" : "Sample check: 2,048 of 2,048 sectors")) << r;
    }
}

// On a drive large enough, the sample is the first and last sectors and two
// sectors of each of 1,000 equal subsections: an erase that misses either
// end, or any one subsection, is found.
TEST_F(FirmwarePassTest, TheSampleCoversBothEndsAndEveryThousandthOfTheDrive) {
    dev.nvme.ns[33] = 0x00;  // the drive says nothing of what erased blocks read
    sectors = 8192;
    putLe(dev.nvme.ns, 0, sectors, 8);
    struct Case {
        const char* what;
        uint64_t keptFrom, keptTo;  // the sectors the erase leaves as they were
        const char* check;
    } cases[] = {
        {"everything erased", 0, 0, "Sample check: 0 of 2,002 sectors"},
        {"the first sector left", 0, 1, "Sample check: 1 of 2,002 sectors"},
        {"the last sector left", 8191, 8192, "Sample check: 1 of 2,002 sectors"},
        // Subsection 500: sectors 4096 to 4103 (4104 is the first of 501).
        {"one subsection left", 4096, 4104, "Sample check: 2 of 2,002 sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev.onErase = [&] {
            for (size_t i = 0; i < memory->size(); ++i)
                if (i / 512 < c.keptFrom || i / 512 >= c.keptTo) (*memory)[i] = uint8_t(i * 13 + 5);
        };
        const std::string r = run("FIRMWARE=NVME-FORMAT-USER-DATA\n");
        EXPECT_TRUE(has(r, c.check)) << r;
        EXPECT_TRUE(has(r, c.keptTo > c.keptFrom ? "Level reached: not sanitized" : "Level reached: Clear\n")) << r;
    }
}

// A command that fails is decided as a failed sector of a pass is, with the
// same dialog and report entry: Retry sends it again, Ignore leaves every
// sector NOT sanitized and the method goes on, Abort gives the drive up by
// the operator's word; unattended nobody is asked and the drive is given up.
TEST_F(FirmwarePassTest, AFailedCommandIsDecidedAsAFailedSectorIs) {
    struct Case {
        const char* what;
        int16_t unattended;
        std::deque<int16_t> decisions;
        int16_t ended;
        size_t formats;  // Format NVM commands sent
        const char* decision;
        uint64_t notSanitized;
        const char* level;
    };
    const Case cases[] = {
        {"retry", 0, {kRetry}, 0, 2, "Decision: RETRY", 0, "Level reached: Clear\n"},
        {"ignore", 0, {kIgnore}, 0, 1, "Decision: IGNORE", kSectors,
         "Level reached: not sanitized (sectors were found NOT sanitized)"},
        {"abort", 0, {kAbort}, HD_ABORTED_BY_USER, 1, "Decision: ABORT", kSectors,
         "Level reached: not sanitized (the drive was not sanitized to the end)"},
        {"unattended", 1, {}, HD_GIVEN_UP, 1, "Decision: GIVEN UP", kSectors,
         "Level reached: not sanitized (the drive was not sanitized to the end)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev.onErase = [&] { std::fill(memory->begin(), memory->end(), 0); };
        dev.nvme.formatStatus = 0x0002;  // Invalid Field in Command
        dev.nvmeSent.clear();
        script = OperatorScript{};
        script.decisions = c.decisions;
        script.onDecision = [&] { dev.nvme.formatStatus = 0; };  // tried again, the drive takes it
        fAbortSanitizing = 0;
        const std::string r = run("FIRMWARE=NVME-FORMAT-USER-DATA\n", c.unattended);
        EXPECT_EQ(fAbortSanitizing, c.ended) << r;
        EXPECT_EQ(script.calls.size(), c.unattended ? 0u : 1u);
        EXPECT_EQ(size_t(std::count_if(dev.nvmeSent.begin(), dev.nvmeSent.end(),
                                       [](const auto& sent) { return sent.opcode == 0x80; })),
                  c.formats);
        EXPECT_TRUE(has(r, "Error Message: NVME-FORMAT-USER-DATA did not complete: ")) << r;
        EXPECT_TRUE(has(r, std::string(c.decision) + "\n")) << r;
        EXPECT_EQ(HD_not_sanitized_count(), c.notSanitized);
        EXPECT_TRUE(has(r, c.level)) << r;
    }
    fAbortSanitizing = 0;
}

// A command that completes and leaves the 256 sectors of the sample as they
// were: whether the drive promises zeroes (the verification finds them) or
// promises nothing (only the sample does), the operator is asked once for
// the drive, and every sector is still in the report. Retry sends the
// command again, Ignore leaves them NOT sanitized and the method goes on,
// Abort gives the drive up.
TEST_F(FirmwarePassTest, SectorsNotAsPromisedAreOneQuestionForTheDrive) {
    struct Case {
        const char* what;
        bool promisesZeroes;
        int16_t unattended;
        std::deque<int16_t> decisions;
        int16_t ended;
        size_t formats;
        const char* decision;
        uint64_t notSanitized;
        const char* level;
    };
    const char* const notSanitizedLevel = "Level reached: not sanitized (sectors were found NOT sanitized)";
    const char* const abortedLevel = "Level reached: not sanitized (the drive was not sanitized to the end)";
    const Case cases[] = {
        {"zeroes, ignore", true, 0, {kIgnore}, 0, 1, "IGNORE", 256, notSanitizedLevel},
        {"no promise, ignore", false, 0, {kIgnore}, 0, 1, "IGNORE", 256, notSanitizedLevel},
        {"zeroes, retry", true, 0, {kRetry}, 0, 2, "RETRY", 0, "Level reached: Clear\n"},
        {"no promise, retry", false, 0, {kRetry}, 0, 2, "RETRY", 0, "Level reached: Clear\n"},
        {"zeroes, abort", true, 0, {kAbort}, HD_ABORTED_BY_USER, 1, "ABORT", 256, abortedLevel},
        {"no promise, unattended", false, 1, {}, 0, 1, "IGNORE", 256, notSanitizedLevel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev.nvme.ns[33] = c.promisesZeroes ? 0x01 : 0x00;
        bool eraseAll = false;
        // Every sector erased but the sample's, one in eight, which keep
        // the random data written before the command.
        dev.onErase = [&] {
            for (uint64_t s = 0; s < kSectors; ++s)
                if (eraseAll || s % 8 != 0) std::fill_n(memory->begin() + s * 512, 512, 0);
        };
        dev.nvmeSent.clear();
        script = OperatorScript{};
        script.decisions = c.decisions;
        script.onDecision = [&] { eraseAll = true; };  // sent again, the drive erases everything
        fAbortSanitizing = 0;
        const std::string r = run("FIRMWARE=NVME-FORMAT-USER-DATA\n", c.unattended);
        EXPECT_EQ(fAbortSanitizing, c.ended) << r;
        ASSERT_EQ(script.calls.size(), 1u) << r;
        EXPECT_EQ(script.calls[0].errmsg, "256 sectors did not read back as the drive promised");
        EXPECT_EQ(script.calls[0].cursector, 0u);  // the first of them
        EXPECT_EQ(size_t(std::count_if(dev.nvmeSent.begin(), dev.nvmeSent.end(),
                                       [](const auto& sent) { return sent.opcode == 0x80; })),
                  c.formats);
        EXPECT_TRUE(has(r, "Error Message: 256 sectors did not read back as the drive promised\nDecision: " +
                               std::string(c.decision) + "\n"))
            << r;
        // Each sector in the report, by the verification or by the sample.
        size_t listed = 0;
        const std::string each = c.promisesZeroes ? "Decision: ASKED ONCE FOR THE WHOLE READ-BACK, BELOW\n"
                                                  : " still holds what it held before the command: NOT sanitized\n";
        for (size_t at = r.find(each); at != std::string::npos; at = r.find(each, at + 1)) ++listed;
        EXPECT_EQ(listed, 256u) << r;
        EXPECT_EQ(HD_not_sanitized_count(), c.notSanitized);
        EXPECT_TRUE(has(r, c.level)) << r;
    }
    fAbortSanitizing = 0;
}

TEST_F(FirmwarePassTest, ADriveThatCannotTakeTheCommandIsRefusedBeforeAnythingIsWritten) {
    putLe(dev.nvme.controller, 328, 0, 4);  // SANICAP 0
    // The overwrite stands first: if the engine looked at the firmware pass only on reaching it,
    // the zeroes would already be on the drive and byte 1 would be 0 instead of 7.
    const std::string r = run("HEXA= 00\nFIRMWARE=NVME-SANITIZE-BLOCK\n");
    EXPECT_EQ(fAbortSanitizing, HD_REFUSED);
    EXPECT_TRUE(has(r, "The drive is REFUSED: NVME-SANITIZE-BLOCK: the drive has no NVMe Sanitize block erase")) << r;
    EXPECT_TRUE(has(r, "Level reached: not sanitized (refused: NVME-SANITIZE-BLOCK: the drive has no NVMe Sanitize"))
        << r;
    EXPECT_EQ(HD_not_sanitized_count(), kSectors);
    EXPECT_EQ((*memory)[0], uint8_t(0));  // the first byte's old value happens to be 0
    EXPECT_EQ((*memory)[1], uint8_t(7));  // nothing written: the old data stands
    for (const auto& sent : dev.nvmeSent) EXPECT_NE(sent.opcode, 0x84);
}

// A drive found still sanitizing: an overwrite, and a method whose first
// pass is not a sanitize, are refused before anything is written; a
// sanitize method waits for the one under way to its end without writing a
// sample, reads every sector back, and its record says it was resumed.
TEST_F(FirmwarePassTest, ASanitizeLeftRunningByAPowerLossIsRefusedOrWaitedFor) {
    putLe(dev.nvme.controller, 328, 0x2 | (1u << 29), 4);  // block erase; always deallocated
    struct Case {
        const char* method;
        int16_t ended;
        const char* line;
    } cases[] = {
        {"HEXA= 00\n", HD_REFUSED, "The drive is REFUSED: the drive is still sanitizing"},
        {"FIRMWARE=NVME-FORMAT-USER-DATA\n", HD_REFUSED, "The drive is REFUSED: the drive is still sanitizing"},
        {"HEXA= 00\nFIRMWARE=NVME-SANITIZE-BLOCK\n", HD_REFUSED, "The drive is REFUSED: the drive is still sanitizing"},
        {"FIRMWARE=NVME-SANITIZE-BLOCK\n", 0, "Completion status: completed without error (resumed after a power loss)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        dev.nvme.sanitizeStates = {2, 2, 2, 1};
        dev.nvme.logReads = 0;
        dev.nvmeSent.clear();
        dev.onErase = [&] { std::fill(memory->begin(), memory->end(), 0); };
        fAbortSanitizing = 0;
        const std::string r = run(c.method);
        EXPECT_EQ(fAbortSanitizing, c.ended) << r;
        EXPECT_TRUE(has(r, c.line)) << r;
        for (const auto& sent : dev.nvmeSent) EXPECT_NE(sent.opcode, 0x84) << "a sanitize was started";
        if (c.ended != 0) {
            EXPECT_EQ((*memory)[1], uint8_t(7));  // nothing written: the old data stands
            continue;
        }
        EXPECT_TRUE(has(r, "No sample was written before the command: the drive is still sanitizing")) << r;
        EXPECT_TRUE(has(r, "Verification result: every sector read back as the drive promised")) << r;
        EXPECT_TRUE(has(r, "Level reached: Purge")) << r;
    }
    fAbortSanitizing = 0;
}

TEST_F(FirmwarePassTest, AnOverwriteThenAFirmwareCommandIsBothKinds) {
    dev.onErase = [&] { std::fill(memory->begin(), memory->end(), 0); };
    dev.nvme.sanitizeStates = {0, 2, 1};  // idle when identified, then running, then done
    const std::string r = run("HEXA= 55\nFIRMWARE=NVME-SANITIZE-BLOCK\n");
    EXPECT_EQ(fAbortSanitizing, 0) << r;
    EXPECT_TRUE(has(r, "Method kind: overwrite and firmware command")) << r;
    EXPECT_TRUE(has(r, "Level reached: Purge\n")) << r;
    EXPECT_EQ(HD_CurSector, HD_MaxSectors);
}

TEST_F(FirmwarePassTest, AnOverwriteOfAFlashDriveOnlyClears) {
    options({.verify = 1});
    install();
    options({.verify = 1, .report = 1, .unattended = 1});
    method("HEXA= 00\n");
    openReport();
    main_HD_wipe(0x80);
    const std::string r = report();
    EXPECT_TRUE(has(r, "Method kind: overwrite")) << r;
    EXPECT_TRUE(has(r, "Level reached: Clear\n")) << r;
    EXPECT_TRUE(has(r, "Clear: overwriting cannot reach a flash drive's spare blocks; use a firmware method to purge it."))
        << r;
}

// ---- Hidden areas ----

namespace {

class HiddenAreaTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        dev.ata.identify = typicalAtaSsd(1000);
        dev.ata.currentMax = 999;
        dev.ata.nativeMax = 1499;  // 500 sectors behind a Host Protected Area
        dev.ata.dcoMax = 1499;     // and none behind a Device Configuration Overlay
    }
    // A member of the drive in the run's certificate.
    static cert::Json member(const std::string& name) {
        std::string path = log_getlogfilename();
        path.replace(path.size() - 4, 4, ".json");
        cert::Json file;
        std::string why;
        EXPECT_TRUE(cert::parseJson(readFile(path), file, why)) << why;
        const cert::Json* c = file.member("certificate");
        const cert::Json* drives = c ? c->member("drives") : nullptr;
        const cert::Json* m = drives && !drives->items.empty() ? drives->items[0].member(name.c_str()) : nullptr;
        EXPECT_TRUE(m) << name;
        return m ? *m : cert::Json{};
    }
    std::string run() {
        auto d = std::make_unique<FakeCommandDrive>(1000);
        d->ata = &dev.ata;
        memory = &d->bytes();
        std::fill(memory->begin(), memory->end(), 'D');
        auto m = std::make_unique<pc::Machine>();
        m->addHard(std::move(d), "sata");
        m->find(0x80)->media = pc::identifyDrive(FakeDevice::kFd, "/nonexistent/sdq", {"/nonexistent"});
        pc::installMachine(std::move(m));
        HD_init();
        options({.verify = 1, .report = 1, .unattended = 1});
        method("HEXA= 00\n");
        openReport();
        main_HD_wipe(0x80);
        return report();
    }
    FakeDevice dev{FakeDevice::Kind::ata};
};

}  // namespace

TEST_F(HiddenAreaTest, AnHpaIsRemovedBeforeTheWipeAndTheWholeDiskIsWiped) {
    const std::string r = run();
    EXPECT_NE(r.find("Hidden area: HPA: 500 sectors hidden, removed for this power cycle: the whole disk is sanitized"),
              std::string::npos) << r;
    EXPECT_EQ(dev.ata.currentMax, 1499u);
    ASSERT_EQ(memory->size(), 1500u * 512);
    EXPECT_TRUE(std::all_of(memory->begin(), memory->end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(HD_not_sanitized_count(), 0u);
    EXPECT_NE(r.find("Level reached: Clear\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("hidden areas could not be checked"), std::string::npos) << r;
    EXPECT_EQ(member("hidden_area").kind, cert::Json::Kind::null);
}

TEST_F(HiddenAreaTest, AnHpaThatStaysIsCountedNotSanitized) {
    dev.ata.setMaxRefused = true;
    const std::string r = run();
    EXPECT_NE(r.find("Hidden area: HPA: 500 sectors hidden, not removed (SET MAX ADDRESS EXT: the drive aborted the "
                     "command): those sectors are not reached and count as NOT sanitized"),
              std::string::npos) << r;
    EXPECT_EQ(memory->size(), 1000u * 512);
    EXPECT_EQ(HD_not_sanitized_count(), 500u);
    EXPECT_NE(r.find("500 sectors NOT sanitized"), std::string::npos) << r;
    EXPECT_NE(r.find("Level reached: not sanitized (hidden area not reached)\n"), std::string::npos) << r;
    // The certificate keeps the hidden sectors apart, past those the drive addressed.
    const cert::Json hidden = member("hidden_area");
    EXPECT_EQ(cert::canonicalJson(hidden),
              "{\"addressable_sectors\":1000,\"native_sectors\":1500,\"range\":[1000,1499],\"reason\":\"HPA: 500 "
              "sectors hidden, not removed (SET MAX ADDRESS EXT: the drive aborted the command): those sectors are "
              "not reached and count as NOT sanitized\"}");
}

// A drive whose hidden areas cannot be looked at may hide anything: the
// report and the certificate say why, and the level is Clear at most.
TEST_F(HiddenAreaTest, AQueryThatFailsLeavesTheHiddenAreasNotChecked) {
    const struct Case {
        const char* what;
        uint8_t aborted;  // the command the drive aborts
        const char* why;
    } cases[] = {
        {"READ NATIVE MAX", 0x27, "READ NATIVE MAX ADDRESS EXT: the drive aborted the command"},
        {"DEVICE CONFIGURATION IDENTIFY", 0xB1, "DEVICE CONFIGURATION IDENTIFY: the drive aborted the command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev.ata.aborted = {c.aborted};
        dev.ata.dcoMax = 999;  // the overlay, when it answers, hides nothing
        const std::string r = run();
        EXPECT_NE(r.find(std::string("WARNING: hidden areas could not be checked: ") + c.why + "\n"),
                  std::string::npos) << r;
        EXPECT_NE(r.find("Level reached: Clear (hidden areas not checked)\n"), std::string::npos) << r;
        EXPECT_EQ(member("hidden_areas_not_checked").string, c.why);
        EXPECT_EQ(member("level").string, "Clear (hidden areas not checked)");
    }
}

// The drive's health, read before the run from a stand-in smartctl that
// prints recorded --json output: a short form in the report, the whole in
// the certificate's record of the drive; what smartctl could not give is
// said, and a drive that is no disk of this computer has no health line.
TEST_F(FirmwarePassTest, TheDrivesHealthIsReadBeforeTheRunIntoTheReportAndTheCertificate) {
    const std::string nvme =
        R"({"json_format_version":[1,0],"smartctl":{"version":[7,3],"exit_status":0},)"
        R"("device":{"name":"/dev/nvme0n1","type":"nvme","protocol":"NVMe"},"smart_status":{"passed":true},)"
        R"("nvme_smart_health_information_log":{"critical_warning":0,"temperature":36,"power_on_hours":1234,)"
        R"("media_errors":2},"power_on_time":{"hours":1234}})";
    const std::string ata =
        R"({"smartctl":{"exit_status":0},"smart_status":{"passed":false},"power_on_time":{"hours":43210},)"
        R"("ata_smart_attributes":{"revision":16,"table":[)"
        R"({"id":5,"name":"Reallocated_Sector_Ct","value":100,"raw":{"value":8,"string":"8"}},)"
        R"({"id":9,"name":"Power_On_Hours","value":95,"raw":{"value":43210,"string":"43210"}},)"
        R"({"id":197,"name":"Current_Pending_Sector","value":100,"raw":{"value":1,"string":"1"}}]}})";
    const std::string none =
        R"({"smartctl":{"exit_status":1,"messages":[{"string":"/dev/vda: Unable to detect device type",)"
        R"("severity":"error"}]}})";
    struct Case {
        const char* what;
        std::string device;
        std::string printed;  // "": the stand-in prints nothing
        const char* line;     // nullptr: no health line
        bool inCertificate;
    } cases[] = {
        {"NVMe", "/dev/nvme0n1", nvme,
         "Health (smartctl): SMART overall-health passed, 1,234 power-on hours, 2 media errors", true},
        {"ATA", "/dev/sda", ata,
         "Health (smartctl): SMART overall-health FAILED, 43,210 power-on hours, 8 reallocated sectors, 1 pending sectors",
         true},
        {"no SMART", "/dev/vda", none,
         "Health (smartctl): the drive reports none (/dev/vda: Unable to detect device type)", true},
        {"no output", "/dev/sdz", "", "Health (smartctl): not read: ", false},
        {"not JSON", "/dev/sdz", "smartctl: unknown option", "Health (smartctl): not read: its output is not JSON", false},
        {"an image file", "", nvme, nullptr, false},
    };
    TempDir bin;
    const std::string program = (bin.path() / "smartctl").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bin.write("printed", c.printed);
        // It notes what it was asked and prints the recorded output.
        bin.write("smartctl", "#!/bin/sh\necho \"$*\" > " + (bin.path() / "args").string() + "\ncat " +
                                  (bin.path() / "printed").string() + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        std::filesystem::remove(bin.path() / "args");
        pc::setHealthProgram(program);
        device = c.device;
        const std::string r = run("FIRMWARE=NVME-FORMAT-USER-DATA\n");
        pc::setHealthProgram("smartctl");
        const std::string report = log_getlogfilename();
        const std::string json = readFile(report.substr(0, report.size() - 3) + "json");
        if (!c.line) {
            EXPECT_FALSE(has(r, "Health (smartctl)")) << r;
            EXPECT_FALSE(std::filesystem::exists(bin.path() / "args"));
            EXPECT_NE(json.find("\"health\":null"), std::string::npos) << json;
            continue;
        }
        EXPECT_TRUE(has(r, c.line)) << r;
        EXPECT_EQ(readFile(bin.path() / "args"), "--json -a " + c.device + "\n");
        // Read before the run: the line comes before the firmware command's.
        EXPECT_LT(r.find("Health (smartctl)"), r.find("Firmware command:")) << r;
        EXPECT_EQ(json.find("\"health\":{") != std::string::npos, c.inCertificate) << json;
        EXPECT_EQ(json.find("\"health\":null") != std::string::npos, !c.inCertificate) << json;
    }
}
