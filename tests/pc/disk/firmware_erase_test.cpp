// The drive's own sanitize commands run to their end through the fake
// device: what each sends, how it follows the drive's status, and every
// failure path (aborted, frozen, locked, a password left set, a sanitize
// failed in its status, a sanitize already running), with the rule that a
// temporary password never stays on the drive unless the operator is told.
#include <gtest/gtest.h>
#include <linux/fs.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "pc/disk/firmware_erase.h"
#include "support/fake_device.h"

using namespace pc;

namespace {


// An ATA drive as identifyDrive() leaves it, and the fake behind it.
struct AtaDrive {
    FakeDevice dev{FakeDevice::Kind::ata};
    DriveIdentity id;
    AtaDrive() {
        // 1000 sectors of 512 bytes: the size behind the "512.0 kB" of the brief description and
        // the 512000 bytes a discard must cover.
        dev.ata.identify = typicalAtaSsd(1000);
        // The last address is one less than the sector count, and the current and native maximum
        // agree, so the drive hides no sectors behind a lowered limit.
        dev.ata.currentMax = dev.ata.nativeMax = 999;
    }
    // Identifies after the test set the fake's state.
    DriveIdentity& identify() {
        // The paths name nothing that exists, so what the identity holds comes from the fake's
        // answers and not from the machine running the test. The result is a snapshot that
        // replaces id whole: a field set by hand must be set after this call.
        id = identifyDrive(FakeDevice::kFd, "/nonexistent/sdq", KernelTables{"/nonexistent"});
        return id;
    }
};

bool contains(const std::vector<uint8_t>& v, uint8_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

TEST(FirmwareNames, EveryMethodNameMapsToItsCommandAndNothingElseDoes) {
    // The values are walked by number, so this relies on the commands being numbered from 0
    // without gaps up to kFirmwareCommandCount.
    for (int i = 0; i < kFirmwareCommandCount; ++i) {
        const auto c = FirmwareCommand(i);
        // The round trip also catches two commands sharing one name: the lookup could give back
        // just one of them, and the other would fail here.
        EXPECT_EQ(firmwareCommandByName(firmwareCommandName(c)), c);
    }
    EXPECT_EQ(firmwareCommandByName("NVME-FORMAT-USER-DATA"), FirmwareCommand::nvmeFormatUserData);
    EXPECT_EQ(firmwareCommandByName("DISCARD"), FirmwareCommand::discard);
    // The match is exact: an empty name, lower case, a shortened name, a trailing space and an
    // added letter must each give no command rather than the nearest one.
    for (const char* wrong : {"", "discard", "NVME-FORMAT", "ATA-SECURITY-ERASE ", "NVME-SANITIZE-BLOCKS"})
        EXPECT_FALSE(firmwareCommandByName(wrong)) << wrong;
}

// The level of each command, as IEEE 2883-2022 states it: only a sanitize
// and the enhanced security erase purge; a discard reaches no level at all.
TEST(FirmwareNames, EachCommandReachesTheLevelTheStandardGivesIt) {
    using L = SanitizeLevel;
    // One row for each command. The expected levels are written out by hand, so a change in
    // firmwareCommandLevel() cannot change the expectation along with it.
    const std::pair<FirmwareCommand, L> cases[] = {
        {FirmwareCommand::nvmeFormatUserData, L::clear},      {FirmwareCommand::nvmeFormatCrypto, L::clear},
        {FirmwareCommand::nvmeSanitizeBlock, L::purge},       {FirmwareCommand::nvmeSanitizeCrypto, L::purge},
        {FirmwareCommand::nvmeSanitizeOverwrite, L::purge},   {FirmwareCommand::ataSanitizeBlock, L::purge},
        {FirmwareCommand::ataSanitizeCrypto, L::purge},       {FirmwareCommand::ataSanitizeOverwrite, L::purge},
        {FirmwareCommand::ataSecurityErase, L::clear},        {FirmwareCommand::ataSecurityEraseEnhanced, L::purge},
        {FirmwareCommand::scsiSanitizeBlock, L::purge},       {FirmwareCommand::scsiSanitizeCrypto, L::purge},
        {FirmwareCommand::scsiSanitizeOverwrite, L::purge},   {FirmwareCommand::discard, L::none},
    };
    // Ties the table to the enum: a command added without a row here stops the build instead of
    // going unchecked.
    static_assert(std::size(cases) == kFirmwareCommandCount);
    for (const auto& [command, level] : cases)
        EXPECT_EQ(int(firmwareCommandLevel(command)), int(level)) << firmwareCommandName(command);
}

// ---- ATA SECURITY ERASE UNIT -------------------------------------------------

TEST(AtaSecurityErase, ATemporaryPasswordIsSetJustBeforeAndGoneAfter) {
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "enhanced" : "normal");
        AtaDrive d;
        d.identify();
        // Identifying sends commands of its own. They are dropped here so that indices 0, 1 and 2
        // below are the first three commands of the erase itself.
        d.dev.scsiSent.clear();
        RecordingWatch watch;
        const auto command = enhanced ? FirmwareCommand::ataSecurityEraseEnhanced : FirmwareCommand::ataSecurityErase;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, command, watch);
        EXPECT_TRUE(o.completed) << o.status;
        EXPECT_EQ(o.warning, "");
        EXPECT_EQ(o.readsZeroes, !enhanced);  // the normal erase writes zeroes
        EXPECT_TRUE(d.dev.ata.erased);
        EXPECT_EQ(d.dev.ata.enhancedErase, enhanced);
        // A completed security erase also ends the drive's password protection, so the temporary
        // password is gone without a command to remove it.
        EXPECT_FALSE(d.dev.ata.enabled);
        const std::vector<uint8_t> sent = d.dev.ataCommands();
        // An assertion that ends the test, as the ranges and indices below would run past the end
        // of a shorter list.
        ASSERT_GE(sent.size(), 3u);
        // SECURITY SET PASSWORD, SECURITY ERASE PREPARE, SECURITY ERASE UNIT. The order is the
        // drive's rule: an erase needs a password set, and the prepare must come directly before
        // the erase unit.
        EXPECT_EQ(std::vector<uint8_t>(sent.begin(), sent.begin() + 3), (std::vector<uint8_t>{0xF1, 0xF3, 0xF4}));
        // The password erased with is the one set, random letters and digits.
        const auto& set = d.dev.scsiSent[0].data;
        const auto& erase = d.dev.scsiSent[2].data;
        // The password field is the 32 bytes after the first 16-bit word of the data block, hence
        // offsets 2 to 34. The first 16 bytes of it are the ones checked for letters and digits
        // next; comparing all 32 also covers the rest of the field, which the drive compares too.
        EXPECT_TRUE(std::equal(set.begin() + 2, set.begin() + 34, erase.begin() + 2));
        EXPECT_TRUE(std::all_of(set.begin() + 2, set.begin() + 18, [](uint8_t c) { return std::isalnum(c); }));
        // The drive's estimate of the erase time (2 or 4 minutes) bounds the
        // command, with room to spare.
        EXPECT_EQ(d.dev.scsiSent[2].timeoutMs, (enhanced ? 4u * 2 + 60 : 2u * 2 + 60) * 60'000);
        EXPECT_FALSE(contains(sent, 0xF6));  // nothing left to disable
    }
}

TEST(AtaSecurityErase, RefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        // A plain function pointer: the lambdas in the table capture nothing and change the fake
        // they are handed.
        void (*setUp)(FakeAta&);
        const char* reason;
    } cases[] = {
        {"frozen", [](FakeAta& a) { a.frozen = true; }, "frozen"},
        {"locked", [](FakeAta& a) { a.locked = true; }, "locked with a password"},
        {"a password already set", [](FakeAta& a) { a.enabled = true; }, "already has a user password"},
        {"no security feature set", [](FakeAta& a) { a.identify.words[82] &= ~0x0002; }, "no ATA security"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtaDrive d;
        // The state is set before identifying, since the refusal is worked out from the identity
        // and not by asking the drive again.
        c.setUp(d.dev.ata);
        d.identify();
        EXPECT_NE(firmwareRefusal(d.id, FirmwareCommand::ataSecurityErase).find(c.reason), std::string::npos)
            << firmwareRefusal(d.id, FirmwareCommand::ataSecurityErase);
        // From here on the list holds what the run sends, so the check at the end of the loop is
        // not blurred by the identification.
        d.dev.scsiSent.clear();
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::ataSecurityErase, watch);
        EXPECT_FALSE(o.completed);
        // rfind() from position 0 can match only at the start, so this tests for the prefix: the
        // status must tell a refusal apart from a command the drive failed.
        EXPECT_EQ(o.status.rfind("refused: ", 0), 0u) << o.status;
        const auto sent = d.dev.ataCommands();
        // None of set password, prepare and erase may go out. A password set before the refusal
        // was noticed would stay on the drive.
        EXPECT_FALSE(contains(sent, 0xF1) || contains(sent, 0xF3) || contains(sent, 0xF4));
    }
}

TEST(AtaSecurityErase, FrozenSaysHowToThawTheDrive) {
    AtaDrive d;
    d.dev.ata.frozen = true;
    // The refusal must tell the operator what to do, not just name the state: a frozen drive takes
    // no security command until it has been reset or powered again.
    const std::string why = firmwareRefusal(d.identify(), FirmwareCommand::ataSecurityErase);
    EXPECT_NE(why.find("suspend and resume"), std::string::npos) << why;
    EXPECT_NE(why.find("plug it in again"), std::string::npos) << why;
    // The drive list says so before the method is chosen.
    EXPECT_EQ(describeIdentityInBrief(d.id), "SAS/SCSI SSD 512.0 kB, security frozen");
}

// After a failed SECURITY ERASE UNIT the run identifies the drive again (0xEC) to see its security
// state, unlocks it if it is locked (0xF2), disables the password (0xF6) and identifies it once
// more. That last look is what decides whether the operator must be told of a password left
// behind.
TEST(AtaSecurityErase, EveryFailureClearsThePasswordOrTellsIt) {
    struct Case {
        const char* what;
        void (*setUp)(FakeAta&);
        // Whether the fake still has a password enabled at the end. It also selects which of the
        // two outcomes is expected: a warning with the password handed over, or both empty.
        bool passwordLeft;
        std::vector<uint8_t> tail;  // the commands after SECURITY ERASE UNIT
    } cases[] = {
        {"the erase is aborted", [](FakeAta& a) { a.eraseFails = true; }, false, {0xEC, 0xF6, 0xEC}},
        {"the erase is aborted and the drive locks",
         [](FakeAta& a) {
             a.eraseFails = true;
             // A locked drive aborts SECURITY DISABLE PASSWORD, so the unlock must come first.
             // This is why this case has one command more than the one before.
             a.lockedAfterFailedErase = true;
         },
         false, {0xEC, 0xF2, 0xF6, 0xEC}},
        {"the password cannot be disabled",
         [](FakeAta& a) {
             a.eraseFails = true;
             // The commands sent are the same as when the disable works. What differs is the
             // drive's answer, and with it the warning.
             a.disableRefused = true;
         },
         true, {0xEC, 0xF6, 0xEC}},
        {"ERASE PREPARE is aborted", [](FakeAta& a) { a.aborted = {0xF3}; }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtaDrive d;
        d.identify();
        // The faults are put in after identifying, so the run starts from the identity of a
        // healthy drive and meets them midway, when the password may already be set.
        c.setUp(d.dev.ata);
        d.dev.scsiSent.clear();
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::ataSecurityErase, watch);
        EXPECT_FALSE(o.completed);
        EXPECT_NE(o.status.find("aborted"), std::string::npos) << o.status;
        // Checked on the fake itself and not on what the outcome claims. It matters most when
        // ERASE PREPARE is aborted: the password is set by then, and no erase follows that would
        // remove it.
        EXPECT_EQ(d.dev.ata.enabled, c.passwordLeft);
        if (c.passwordLeft) {
            // The password is handed over apart (without it the drive stays
            // locked at its next start), never inside the warning's text.
            const auto& set = d.dev.scsiSent[0].data;
            // The 16 random characters at the start of the password field, read from the SET
            // PASSWORD data, which is the first command of the run.
            const std::string password(set.begin() + 2, set.begin() + 18);
            EXPECT_NE(o.warning.find("keeps the temporary user password"), std::string::npos) << o.warning;
            // The warning's text may be shown or logged where the password should not appear, so
            // the two travel in separate fields.
            EXPECT_EQ(o.warning.find(password), std::string::npos) << o.warning;
            EXPECT_EQ(o.keptPassword, password);
        } else {
            EXPECT_EQ(o.warning, "");
            // An empty keptPassword tells the caller that there is nothing to hand to the
            // operator.
            EXPECT_EQ(o.keptPassword, "");
        }
        // An empty tail leaves this check out: with the prepare aborted there is no erase unit to
        // count from.
        if (!c.tail.empty()) {
            const auto sent = d.dev.ataCommands();
            const auto erase = std::find(sent.begin(), sent.end(), uint8_t(0xF4));
            ASSERT_NE(erase, sent.end());
            // The length is cut to what was sent, so a run that stops early gives a shorter list
            // that compares unequal instead of a read past the end. Commands after the expected
            // tail are not compared.
            EXPECT_EQ(std::vector<uint8_t>(erase + 1, erase + 1 + std::min<ptrdiff_t>(c.tail.size(), sent.end() - erase - 1)),
                      c.tail);
        }
    }
}

// ---- ATA SANITIZE ------------------------------------------------------------

TEST(AtaSanitize, EachOperationIsStartedWithItsSignatureAndFollowedToItsEnd) {
    struct Case {
        FirmwareCommand command;
        uint16_t feature;
        // The value expected in the 48-bit address field. SANITIZE DEVICE carries no address there
        // but a signature fixed for each operation, without which the drive aborts the command.
        uint64_t lba;
        // The overwrite alone promises zeroes: its signature sits in the top 16 bits of the field,
        // and the low 32 bits, zero here, are the pattern the drive writes.
        bool zeroes;
    } cases[] = {
        {FirmwareCommand::ataSanitizeBlock, 0x0012, 0x426B4578, false},
        {FirmwareCommand::ataSanitizeCrypto, 0x0011, 0x43727970, false},
        {FirmwareCommand::ataSanitizeOverwrite, 0x0014, uint64_t(0x4F57) << 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(firmwareCommandName(c.command));
        AtaDrive d;
        // The fake reports the sanitize as running for three status reads, which is why exactly
        // three shows are expected below.
        d.dev.ata.sanitizePolls = 3;
        d.identify();
        d.dev.scsiSent.clear();
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, c.command, watch);
        EXPECT_TRUE(o.completed) << o.status;
        EXPECT_EQ(o.readsZeroes, c.zeroes);
        EXPECT_EQ(d.dev.ata.sanitizeFeature, c.feature);
        // The drive's progress was shown while it ran.
        EXPECT_EQ(watch.shown.size(), 3u);
        for (int p : watch.shown) EXPECT_GT(p, 0);
        // Byte 14 of the pass-through block is the ATA command and byte 4 the low byte of its
        // feature. Starting a sanitize and asking for its status share command 0xB4; a feature of
        // 0 is the status request, so it is skipped.
        const auto start = std::find_if(d.dev.scsiSent.begin(), d.dev.scsiSent.end(),
                                        [](const auto& s) { return s.cdb[14] == 0xB4 && s.cdb[4] != 0; });
        ASSERT_NE(start, d.dev.scsiSent.end());
        const auto& b = start->cdb;
        // The pass-through block interleaves the address: bytes 8, 10 and 12 hold its low three
        // bytes, and 7, 9 and 11 its high three. For the overwrite, 0x4F57 shifted by 32 arrives
        // as 0x57 in byte 9 and 0x4F in byte 11.
        const uint64_t lba = uint64_t(b[8]) | uint64_t(b[10]) << 8 | uint64_t(b[12]) << 16 | uint64_t(b[7]) << 24 |
                             uint64_t(b[9]) << 32 | uint64_t(b[11]) << 40;
        EXPECT_EQ(lba, c.lba);
    }
}

TEST(AtaSanitize, FailuresAreReportedAsTheDriveGivesThem) {
    struct Case {
        const char* what;
        void (*setUp)(FakeAta&);
        const char* status;
    } cases[] = {
        {"the sanitize fails in its status", [](FakeAta& a) { a.sanitizeWillFail = true; },
         "the drive reports sectors it could not sanitize"},
        {"sanitize frozen", [](FakeAta& a) { a.sanitizeFrozen = true; }, "the drive's sanitize is frozen"},
        {"an operation the drive lacks", [](FakeAta& a) { a.identify.words[59] &= ~0x8000; },
         "refused: the drive has no ATA SANITIZE block erase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtaDrive d;
        // Set before identifying because the missing operation is a matter of the identity: with
        // bit 15 of word 59 cleared the run is refused, as the "refused: " in its expected status
        // shows.
        c.setUp(d.dev.ata);
        d.identify();
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::ataSanitizeBlock, watch);
        EXPECT_FALSE(o.completed);
        EXPECT_NE(o.status.find(c.status), std::string::npos) << o.status;
        EXPECT_FALSE(d.dev.ata.sanitizeDone);
    }
}

// A sanitize found under way (a power cut in the middle: the drive resumes
// it by itself) is waited for to its end by a sanitize command, never started
// over, and its record says so; nothing else may be sent to the drive.
TEST(AtaSanitize, OneInterruptedByAPowerLossIsWaitedForNeverStartedOver) {
    AtaDrive d;
    // Set before identifying, so the identity is what carries the news that a sanitize is running.
    // The run is then expected to go by that and not to start one.
    d.dev.ata.sanitizeRunning = true;
    d.dev.ata.pollsLeft = 5;
    d.identify();
    ASSERT_TRUE(d.id.sanitizeInProgress);
    d.dev.scsiSent.clear();
    RecordingWatch watch;
    const FirmwareOutcome refused = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::ataSecurityErase, watch);
    EXPECT_FALSE(refused.completed);
    EXPECT_NE(refused.status.find("still sanitizing"), std::string::npos) << refused.status;
    // The refusal must come before the temporary password is set, or the drive would end its
    // sanitize with a password on it.
    EXPECT_FALSE(d.dev.ata.enabled);
    // Any sanitize would do here: the one asked for serves to follow the running one, and its own
    // operation is not sent.
    const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::ataSanitizeCrypto, watch);
    EXPECT_TRUE(o.completed) << o.status;
    EXPECT_EQ(o.status, "completed without error (resumed after a power loss)");
    EXPECT_FALSE(o.readsZeroes);  // which operation it was, the drive does not say
    EXPECT_FALSE(watch.shown.empty());
    // Status requests, with a feature of 0, are expected in this list; a nonzero feature would be
    // a new start.
    for (const auto& s : d.dev.scsiSent) EXPECT_FALSE(s.cdb[14] == 0xB4 && s.cdb[4] != 0) << "a sanitize was started";
    EXPECT_FALSE(d.id.sanitizeInProgress);  // refreshed: the drive may be written again
}

// A drive whose last sanitize failed stays in its failure state: it takes
// no write and no other command, and a new sanitize is the way out.
TEST(AtaSanitize, AFailedOneLeavesOnlyANewSanitize) {
    AtaDrive d;
    // Set before identifying, as the refusals below are read from the identity.
    d.dev.ata.sanitizeFailed = true;
    d.identify();
    ASSERT_TRUE(d.id.sanitizeFailed);
    EXPECT_NE(driveWriteRefusal(d.id).find("failure state until a new sanitize completes"), std::string::npos)
        << driveWriteRefusal(d.id);
    // The same text, compared whole: the failure state blocks an ordinary write, a security erase
    // and a discard for one reason, and the operator should read it in one wording.
    EXPECT_EQ(firmwareRefusal(d.id, FirmwareCommand::ataSecurityErase), driveWriteRefusal(d.id));
    EXPECT_EQ(firmwareRefusal(d.id, FirmwareCommand::discard), driveWriteRefusal(d.id));
    // An empty string means the command may run.
    EXPECT_EQ(firmwareRefusal(d.id, FirmwareCommand::ataSanitizeBlock), "");
    RecordingWatch watch;
    const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::ataSanitizeBlock, watch);
    EXPECT_TRUE(o.completed) << o.status;
    // Compared whole, so the note about a resumed sanitize must be absent: this one was started
    // anew.
    EXPECT_EQ(o.status, "completed without error");
    EXPECT_FALSE(d.id.sanitizeFailed);
    // The run refreshes the identity it was given, so the write refusal lifts without identifying
    // the drive again.
    EXPECT_EQ(driveWriteRefusal(d.id), "");
}

TEST(AtaSanitize, AnOperatorWhoStopsWatchingIsToldTheDriveGoesOn) {
    AtaDrive d;
    d.dev.ata.sanitizePolls = 50;
    d.identify();
    RecordingWatch watch;
    // Well short of the 50 status reads the fake needs, so the sanitize is still running when the
    // watch asks to stop. A stop ends the watching and not the sanitize, which the outcome must
    // say.
    watch.stopAfter = 2;
    const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::ataSanitizeCrypto, watch);
    EXPECT_FALSE(o.completed);
    EXPECT_NE(o.status.find("goes on sanitizing"), std::string::npos);
    EXPECT_TRUE(d.id.sanitizeInProgress);  // refreshed: nothing may be written now
}

// ---- NVMe ----------------------------------------------------------------------

namespace {

// An NVMe drive with one namespace that supports format, cryptographic erase and the three
// sanitize operations. Tests take single abilities away or add limits before calling identify().
// Offsets are those of the Identify Controller and Identify Namespace structures.
struct NvmeDrive {
    FakeDevice dev{FakeDevice::Kind::nvme};
    DriveIdentity id;
    NvmeDrive() {
        putText(dev.nvme.controller, 24, 40, "QEMU NVMe Ctrl");
        // Optional admin commands: bit 1 announces Format NVM.
        putLe(dev.nvme.controller, 256, 0x0002, 2);
        // Sanitize capabilities: bits 0 to 2 stand for cryptographic erase, block erase and
        // overwrite.
        putLe(dev.nvme.controller, 328, 0x7, 4);
        // Format attributes: bit 2 announces the cryptographic erase. Bits 0 and 1, clear here,
        // would widen a format or a secure erase to all namespaces.
        dev.nvme.controller[524] = 0x04;
        putLe(dev.nvme.ns, 0, 2048, 8);
        // Deallocated blocks read as zeroes. The expectation that a formatted drive reads zeroes
        // rests on this byte.
        dev.nvme.ns[33] = 0x01;
        // The first block format: the size is given as a power of two in bits 16 to 23, so 9 means
        // 512 bytes, and the 2048 blocks above make 1 MiB.
        putLe(dev.nvme.ns, 128, uint64_t(9) << 16, 4);
    }
    DriveIdentity& identify() {
        id = identifyDrive(FakeDevice::kFd, "/nonexistent/nvme9n1", KernelTables{"/nonexistent"});
        return id;
    }
};

}  // namespace

TEST(NvmeFirmware, FormatWithSecureEraseCompletes) {
    for (bool crypto : {false, true}) {
        NvmeDrive d;
        d.identify();
        // Drops the identify commands, so that the first entry below is the format itself.
        d.dev.nvmeSent.clear();
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(
            FakeDevice::kFd, d.id, crypto ? FirmwareCommand::nvmeFormatCrypto : FirmwareCommand::nvmeFormatUserData,
            watch);
        EXPECT_TRUE(o.completed) << o.status;
        EXPECT_TRUE(o.readsZeroes);  // deallocated blocks read zeroes
        ASSERT_FALSE(d.dev.nvmeSent.empty());
        EXPECT_EQ(d.dev.nvmeSent[0].opcode, 0x80);
        // Bits 9 to 11 are the secure erase setting: 1 erases the user data, 2 erases the key.
        // With 0 the format would erase nothing securely and still succeed.
        EXPECT_EQ((d.dev.nvmeSent[0].cdw10 >> 9) & 7, crypto ? 2u : 1u);
        EXPECT_TRUE(d.dev.nvme.formatted);
    }
}

TEST(NvmeFirmware, FormatFailuresAndRefusals) {
    {
        NvmeDrive d;
        // The drive itself rejects the format here, unlike the cases below, which are refused from
        // the identity before anything is sent. 010Ah is status type 1 with code 0Ah.
        d.dev.nvme.formatStatus = 0x010A;
        d.identify();
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::nvmeFormatUserData, watch);
        EXPECT_FALSE(o.completed);
        EXPECT_EQ(o.status, "Format NVM: Invalid Format (status 010Ah)");
    }
    struct Case {
        const char* what;
        void (*setUp)(FakeNvme&);
        FirmwareCommand command;
        const char* reason;
    } cases[] = {
        {"no format", [](FakeNvme& n) { n.controller[256] = 0; }, FirmwareCommand::nvmeFormatUserData, "no NVMe Format"},
        {"no crypto erase", [](FakeNvme& n) { n.controller[524] = 0; }, FirmwareCommand::nvmeFormatCrypto,
         "no cryptographic erase"},
        {"a secure erase of every namespace, with two",
         [](FakeNvme& n) {
             // Added to the cryptographic bit already there. It widens a secure erase to all
             // namespaces, which harms nothing else on a drive with one; with two active, the
             // other would lose its data as well.
             n.controller[524] |= 0x02;
             n.active = {1, 2};
         },
         FirmwareCommand::nvmeFormatUserData, "other namespaces"},
        {"a sanitize, with two namespaces", [](FakeNvme& n) { n.active = {1, 2}; }, FirmwareCommand::nvmeSanitizeBlock,
         "other namespaces"},
        {"no sanitize (SANICAP 0)", [](FakeNvme& n) { n.controller[328] = 0; }, FirmwareCommand::nvmeSanitizeBlock,
         "no NVMe Sanitize block erase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeDrive d;
        c.setUp(d.dev.nvme);
        d.identify();
        EXPECT_NE(firmwareRefusal(d.id, c.command).find(c.reason), std::string::npos) << firmwareRefusal(d.id, c.command);
        d.dev.nvmeSent.clear();
        RecordingWatch watch;
        EXPECT_FALSE(runFirmwareCommand(FakeDevice::kFd, d.id, c.command, watch).completed);
        // Neither a format (0x80) nor a sanitize (0x84) may go out. Other admin commands, such as
        // those that read the drive's state, are allowed.
        for (const auto& sent : d.dev.nvmeSent) EXPECT_TRUE(sent.opcode != 0x80 && sent.opcode != 0x84);
    }
}

TEST(NvmeFirmware, SanitizeFollowsItsStatusLogToTheEnd) {
    struct Case {
        const char* what;
        // 0 is no sanitize reported, 1 success, 2 in progress, 3 failed. The first 0 in a case is
        // a log that lags behind the start, which must not be taken for the end.
        std::vector<uint8_t> states;  // the log's state at each read after the start
        uint16_t startStatus;
        bool completed;
        const char* status;
        // How often progress is shown, one for each read that does not settle the matter: {0, 2,
        // 2, 1} gives three before the 1. A start the drive refuses gives none, and a log that
        // stays at 0 is given up after ten.
        size_t waits;
    } cases[] = {
        {"runs, then succeeds", {0, 2, 2, 1}, 0, true, "completed without error", 3},
        {"runs, then fails", {2, 3}, 0, false, "the Sanitize Status log reports the sanitize failed", 1},
        {"refused as one runs already", {2}, kNvmeSanitizeInProgress, false,
         "Sanitize: Sanitize In Progress (status 001Dh)", 0},
        {"never reported", {0}, 0, false, "never reported the sanitize running", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeDrive d;
        d.identify();
        // Set after identifying, with the read count put back, since identifying reads the log
        // too. A state of 2 seen there would mark a sanitize as already running, and none would be
        // started.
        d.dev.nvme.sanitizeStates = c.states;
        d.dev.nvme.logReads = 0;
        d.dev.nvme.sanitizeStatus = c.startStatus;
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::nvmeSanitizeCrypto, watch);
        EXPECT_EQ(o.completed, c.completed);
        EXPECT_NE(o.status.find(c.status), std::string::npos) << o.status;
        EXPECT_EQ(watch.shown.size(), c.waits);
    }
}

TEST(NvmeFirmware, SanitizeLeavesTheBlocksAllocatedWhereTheDriveAllowsSoThatTheReadBackReadsTheMedia) {
    struct Case {
        bool inhibited;     // SANICAP bit 29 (NDI)
        // Both values are a success: 1 is a plain completion, 4 one that left the blocks
        // allocated.
        uint8_t endState;   // SSTAT at the end
        bool ndas;          // CDW10 bit 9 sent
        bool zeroes;        // the read-back expects zeroes
    } cases[] = {
        {false, 4, true, false},  // not deallocated: the block erase promises nothing
        {true, 1, false, true},   // deallocated, and such blocks read zeroes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inhibited ? "no-deallocate inhibited" : "no-deallocate");
        NvmeDrive d;
        // The three operations stay supported in both cases; bit 29 alone decides whether the run
        // may ask for the blocks to stay allocated.
        putLe(d.dev.nvme.controller, 328, 0x7 | (c.inhibited ? 1u << 29 : 0), 4);
        d.identify();
        d.dev.nvme.sanitizeStates = {2, c.endState};
        d.dev.nvme.logReads = 0;
        d.dev.nvmeSent.clear();
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::nvmeSanitizeBlock, watch);
        EXPECT_TRUE(o.completed) << o.status;
        // With the blocks still allocated a read shows what the erase left on the media, which
        // need not be zeroes. Deallocated blocks read zeroes by the namespace's own promise, set
        // in NvmeDrive.
        EXPECT_EQ(o.readsZeroes, c.zeroes);
        const auto start = std::find_if(d.dev.nvmeSent.begin(), d.dev.nvmeSent.end(),
                                        [](const nvme_admin_cmd& x) { return x.opcode == 0x84; });
        ASSERT_NE(start, d.dev.nvmeSent.end());
        // Action 2 is the block erase. With the request to keep the blocks allocated the word is
        // 0x202, without it 0x002.
        EXPECT_EQ(start->cdw10, 0x02u | (c.ndas ? 1u << 9 : 0));
    }
}

TEST(NvmeFirmware, OneInterruptedByAPowerLossIsWaitedForNeverStartedOver) {
    NvmeDrive d;
    // Set before identifying, unlike in the tests above: the first state read is a 2, and this is
    // how the identity learns of the sanitize.
    d.dev.nvme.sanitizeStates = {2, 2, 2, 1};
    d.identify();
    ASSERT_TRUE(d.id.sanitizeInProgress);
    d.dev.nvmeSent.clear();
    RecordingWatch watch;
    EXPECT_NE(firmwareRefusal(d.id, FirmwareCommand::nvmeFormatUserData).find("still sanitizing"), std::string::npos);
    const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::nvmeSanitizeBlock, watch);
    EXPECT_TRUE(o.completed) << o.status;
    EXPECT_EQ(o.status, "completed without error (resumed after a power loss)");
    for (const auto& c : d.dev.nvmeSent) EXPECT_NE(c.opcode, 0x84) << "a sanitize was started";
}

// What an NVMe command reaches beyond its namespace, by the controller's
// Format NVM Attributes (FNA, byte 524): said on the final warning and in
// the report; a sanitize always reaches the whole controller.
TEST(NvmeFirmware, AFormatOrSanitizeThatReachesEveryNamespaceSaysSo) {
    struct Case {
        // Bit 0 widens a format to all namespaces and bit 1 a secure erase; bit 2 is support for
        // the cryptographic erase, kept set in the cases here. Either of the first two bits is
        // enough for the warning.
        uint8_t fna;
        FirmwareCommand command;
        const char* scope;
    } cases[] = {
        {0x04, FirmwareCommand::nvmeFormatUserData, ""},
        {0x04 | 0x01, FirmwareCommand::nvmeFormatUserData,
         "the controller applies the format to all its namespaces, not this one alone"},
        {0x04 | 0x02, FirmwareCommand::nvmeFormatCrypto,
         "the controller applies the format to all its namespaces, not this one alone"},
        {0x04, FirmwareCommand::nvmeSanitizeBlock, "the sanitize applies to the whole controller, all its namespaces"},
        {0x04, FirmwareCommand::ataSanitizeBlock, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(firmwareCommandName(c.command)) + " FNA " + std::to_string(c.fna));
        NvmeDrive d;
        d.dev.nvme.controller[524] = c.fna;
        d.identify();
        // An empty scope means there is nothing to add to the warning. The ATA command in the last
        // row has none even with an NVMe identity.
        EXPECT_EQ(firmwareScope(d.id, c.command), c.scope);
        // One active namespace: the format is not refused for the others.
        if (c.command == FirmwareCommand::nvmeFormatUserData) EXPECT_EQ(firmwareRefusal(d.id, c.command), "");
    }
}

// ---- Following a running command ---------------------------------------------

namespace {

// A watch that notes shows and pauses in their order: "s" a show, a number a pause.
struct OrderWatch : RecordingWatch {
    std::vector<std::string> order;
    bool show(const FirmwareProgress& p) override {
        order.push_back("s");
        // The recording's answer is handed back, as it decides whether the watching goes on.
        return RecordingWatch::show(p);
    }
    void pause(uint32_t ms) override {
        order.push_back(std::to_string(ms));
        RecordingWatch::pause(ms);
    }
};

}  // namespace

TEST(FollowingACommand, TheFirstLookComesAtOnceThenWaitsGrowToTheKindsInterval) {
    struct Case {
        FirmwareCommand command;
        // Waits stop growing here. An overwrite takes much longer than the other two, so it is
        // asked far less often.
        uint32_t longestWait;  // between two looks
    } cases[] = {
        {FirmwareCommand::ataSanitizeCrypto, 1'000},
        {FirmwareCommand::ataSanitizeBlock, 1'000},
        {FirmwareCommand::ataSanitizeOverwrite, 60'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(firmwareCommandName(c.command));
        AtaDrive d;
        // Enough status reads for the doubling waits to reach the longest interval, 60 seconds,
        // and stay there for a while.
        d.dev.ata.sanitizePolls = 20;
        d.identify();
        d.dev.scsiSent.clear();
        OrderWatch watch;
        ASSERT_TRUE(runFirmwareCommand(FakeDevice::kFd, d.id, c.command, watch).completed);
        // Started, looked at, shown: no wait before the first show.
        ASSERT_FALSE(watch.order.empty());
        EXPECT_EQ(watch.order.front(), "s");
        // Every pause at most a second: the elapsed time is shown between.
        for (uint32_t ms : watch.pauses) EXPECT_LE(ms, 1000u);
        // The waits between two looks double from 10 ms to the kind's
        // interval: one after each status that says the sanitize runs.
        uint64_t expected = 0;
        // For the one-second kinds: 10 + 20 + 40 + 80 + 160 + 320 + 640 = 1270 ms, then 13 waits
        // of 1000, 14270 ms in all. For the overwrite: 13 doubling waits up to 40960 sum to 81910,
        // then 7 of 60000, 501910 ms in all.
        for (int k = 0, wait = 10; k < d.dev.ata.sanitizePolls; ++k, wait = std::min(2 * wait, int(c.longestWait)))
            expected += uint64_t(wait);
        EXPECT_EQ(watch.clockMs, expected);
    }
}

TEST(FollowingACommand, TheDrivesEstimateIsShownAndAStandstillBeyondItTold) {
    struct Case {
        const char* what;
        FirmwareCommand command;
        std::array<uint32_t, 3> estimates;  // overwrite, block, crypto
        bool stands;                        // the drive's progress stands still
        // Chosen against the estimates with waits of about a second: 400 looks pass the 120
        // seconds of the cryptographic erase but not the 600 of the block erase, and 1900 pass
        // half an hour.
        size_t looks;                       // in progress, before it succeeds
        // In seconds. 0 stands for no estimate, which the drive reports as 0xFFFFFFFF; that value
        // must not reach the screen as a time.
        uint32_t estimateShown;
        const char* stalled;                // "" never told
    } cases[] = {
        {"crypto, stands past its estimate", FirmwareCommand::nvmeSanitizeCrypto, {3600, 600, 120}, true, 400, 120,
         "no progress at 6% for 2 min, over the drive's estimate of 2 min"},
        {"block, its own estimate", FirmwareCommand::nvmeSanitizeBlock, {3600, 600, 120}, true, 400, 600, ""},
        {"moving past its estimate", FirmwareCommand::nvmeSanitizeCrypto, {3600, 600, 5}, false, 15, 5, ""},
        {"no estimate: half an hour", FirmwareCommand::nvmeSanitizeCrypto, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, true,
         1900, 0, "no progress at 6% for 30 min (the drive gives no estimate)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeDrive d;
        d.identify();
        d.dev.nvme.estimates = c.estimates;
        d.dev.nvme.progressStands = c.stands;
        // The log says in progress for the given number of reads, then success, so a standstill
        // never ends the run by itself: it is told, and the drive is still followed to its end.
        d.dev.nvme.sanitizeStates.assign(c.looks, 2);
        d.dev.nvme.sanitizeStates.push_back(1);
        d.dev.nvme.logReads = 0;
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, c.command, watch);
        EXPECT_TRUE(o.completed) << o.status;
        EXPECT_EQ(watch.last.estimateSeconds, c.estimateShown);
        // Shown on the screen from the first show past the limit on; the
        // outcome says how long it stood in all.
        const auto first = std::find_if(watch.stalled.begin(), watch.stalled.end(),
                                        [](const std::string& t) { return !t.empty(); });
        // The first message fixes the moment of telling: "for 2 min" with an estimate of 2 minutes
        // means it came as soon as the limit was passed.
        EXPECT_EQ(first == watch.stalled.end() ? "" : *first, c.stalled);
        // Once told, the standstill is told at each later show. Where it was never told the range
        // is empty and the check holds by itself.
        EXPECT_TRUE(std::all_of(first, watch.stalled.end(), [](const std::string& t) { return !t.empty(); }));
        // The first character of an empty literal is the terminating zero, so !*c.stalled is true
        // for the cases with nothing to tell.
        EXPECT_EQ(o.stalled.empty(), !*c.stalled);
        EXPECT_EQ(o.stalled, watch.stalled.back());
    }
}

TEST(FollowingACommand, ACommandHoldingItsCallShowsTheDrivesEstimate) {
    AtaDrive d;
    // The fake holds the erase call for a while, which gives the run time to show something before
    // the call returns.
    d.dev.ata.eraseMs = 50;
    d.identify();
    RecordingWatch watch;
    ASSERT_TRUE(runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::ataSecurityErase, watch).completed);
    ASSERT_FALSE(watch.shown.empty());
    EXPECT_EQ(watch.shown.front(), -1);                 // the call gives no progress
    EXPECT_EQ(watch.last.estimateSeconds, 2u * 60);     // IDENTIFY word 89: 2 minutes
}

// ---- SCSI SANITIZE ---------------------------------------------------------------

TEST(ScsiFirmware, SanitizeWithItsParametersAndProgress) {
    FakeDevice dev(FakeDevice::Kind::scsi);
    dev.scsi.sanitizeActions = {0x01, 0x02};
    DriveIdentity id;
    // The identity is filled in by hand here, with no identifying, so just the fields the SCSI
    // path needs are set. The cryptographic erase stays unset for the refusal at the end.
    id.commands = CommandSet::scsi;
    id.scsiSanitizeOverwrite = id.scsiSanitizeBlock = true;
    RecordingWatch watch;
    FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, id, FirmwareCommand::scsiSanitizeOverwrite, watch);
    EXPECT_TRUE(o.completed) << o.status;
    EXPECT_TRUE(o.readsZeroes);
    EXPECT_EQ(dev.scsi.sanitizeAction, 0x01);
    // One pass, a 4-byte pattern of zeroes.
    EXPECT_EQ(dev.scsi.sanitizeParameters, (std::vector<uint8_t>{0x01, 0, 0, 4, 0, 0, 0, 0}));
    // The drive counts progress in parts of 65536, so 0x4000 is a quarter. Checked before the
    // second run, which uses the same watch.
    EXPECT_EQ(watch.shown, (std::vector<int>{0x4000, 0x4000}));

    dev.scsi.sanitizeWillFail = true;
    o = runFirmwareCommand(FakeDevice::kFd, id, FirmwareCommand::scsiSanitizeBlock, watch);
    EXPECT_FALSE(o.completed);
    EXPECT_EQ(o.status, "the drive reports SANITIZE COMMAND FAILED");

    EXPECT_NE(firmwareRefusal(id, FirmwareCommand::scsiSanitizeCrypto).find("no SCSI SANITIZE cryptographic"),
              std::string::npos);
}

// ---- Discard -------------------------------------------------------------------

TEST(Discard, TheWholeDeviceSecurelyWhereItCanElseDiscarded) {
    struct Case {
        // What the fake answers to the secure discard. 0 lets it succeed, and nothing further is
        // sent; EOPNOTSUPP makes the run fall back to the plain discard over the same range.
        int secureErrno;
        std::vector<unsigned long> requests;
    } cases[] = {{0, {BLKSECDISCARD}}, {EOPNOTSUPP, {BLKSECDISCARD, BLKDISCARD}}};
    for (const Case& c : cases) {
        AtaDrive d;
        d.identify();
        // Set by hand after identifying, which finds no kernel tables here to read a limit from; a
        // limit of 0 would refuse the discard.
        d.id.discardMaxBytes = 1 << 30;
        d.dev.discardErrno = c.secureErrno;
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::discard, watch);
        EXPECT_TRUE(o.completed) << o.status;
        EXPECT_TRUE(o.readsZeroes);
        // Ends the test on a wrong count, as the loop below indexes both lists together.
        ASSERT_EQ(d.dev.otherSent.size(), c.requests.size());
        for (size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_EQ(d.dev.otherSent[i].request, c.requests[i]);
            EXPECT_EQ(d.dev.otherSent[i].start, 0u);
            EXPECT_EQ(d.dev.otherSent[i].length, 1000u * 512);
        }
    }
}

// A discard runs only where the drive promises zeroes in a discarded sector:
// a read that is merely deterministic may give back the old data.
TEST(Discard, OnlyWhereTheDrivePromisesZeroesAfterIt) {
    struct Case {
        const char* what;
        // Bit 14 promises that a discarded sector reads the same each time, bit 5 that it reads
        // zeroes. Both are needed, so taking either away gives the same refusal.
        uint16_t cleared;  // bits of word 69 taken away
        const char* refusal;
    } cases[] = {
        {"deterministic zeroes", 0, ""},
        {"deterministic, not zeroes", 0x0020, "the drive does not promise that a discarded sector reads zeroes"},
        {"zeroes, not deterministic", 0x4000, "the drive does not promise that a discarded sector reads zeroes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtaDrive d;
        // The cast brings the inverted value back to 16 bits, as ~ works on an int.
        d.dev.ata.identify.words[69] &= uint16_t(~c.cleared);
        d.identify();
        d.id.discardMaxBytes = 1 << 30;
        EXPECT_EQ(firmwareRefusal(d.id, FirmwareCommand::discard), c.refusal);
        RecordingWatch watch;
        const FirmwareOutcome o = runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::discard, watch);
        EXPECT_EQ(o.completed, !*c.refusal) << o.status;
        EXPECT_EQ(o.readsZeroes, !*c.refusal);
        // A refused discard must not reach the device at all: once sent, it could not be taken
        // back.
        EXPECT_EQ(d.dev.otherSent.empty(), bool(*c.refusal));
    }
    AtaDrive d;
    d.identify();
    // The promise of zeroes is intact here, so the refusal comes from the limit alone and has its
    // own text.
    d.id.discardMaxBytes = 0;
    EXPECT_EQ(firmwareRefusal(d.id, FirmwareCommand::discard), "the drive takes no discard");
    RecordingWatch watch;
    EXPECT_FALSE(runFirmwareCommand(FakeDevice::kFd, d.id, FirmwareCommand::discard, watch).completed);
    EXPECT_TRUE(d.dev.otherSent.empty());
}
