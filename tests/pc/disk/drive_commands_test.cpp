// The drive's own commands byte for byte: the ATA taskfile inside the ATA
// PASS-THROUGH(16) CDB, the SCSI CDBs, the NVMe admin command dwords, each
// against the published layouts; and the answers parsed from data built
// from the field tables (ATA IDENTIFY DEVICE words, NVMe Identify bytes,
// SCSI INQUIRY, VPD and READ CAPACITY(16)), through the fake device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/disk/ata_commands.h"
#include "pc/disk/nvme_commands.h"
#include "pc/disk/scsi_commands.h"
#include "support/fake_device.h"

using namespace pc;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns the fixed-size CDB arrays into a vector, so that CDBs of 6, 10, 12 and 16 bytes compare
// with one type. Vector equality also checks the length.
template <size_t N>
Bytes bytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}


}  // namespace

// ---- ATA PASS-THROUGH(16) ----------------------------------------------------

TEST(AtaPassThrough, EachCommandsTaskfileSitsWhereTheCdbLayoutPutsIt) {
    // A command as the caller describes it and the 16 CDB bytes it must become. Byte 1 holds the
    // protocol and the EXTEND bit, byte 2 the transfer flags, and the taskfile follows from byte
    // 3.
    struct Case {
        const char* what;
        AtaCommand command;
        Bytes cdb;
    };
    AtaCommand identify;
    // The five values are features, count, LBA, device and command; the expected CDBs below show
    // where each one goes.
    identify.taskfile = {0, 1, 0, 0, 0xEC};
    identify.protocol = AtaProtocol::pioIn;
    identify.blocks = 1;
    AtaCommand nativeMax;
    nativeMax.taskfile = {0, 0, 0, 0x40, 0x27};
    nativeMax.extend = true;
    // Asking for the registers sets CK_COND, the 20h in CDB byte 2. Without it a successful
    // command need not return sense data, and the native maximum would have nowhere to come from.
    nativeMax.wantRegisters = true;
    AtaCommand setMax48;
    // Every byte of this LBA differs, so a swapped pair shows. The 48-bit layout puts the high
    // byte before the low one of each pair: 34 9A, 12 78, 00 56.
    setMax48.taskfile = {0, 0, 0x123456789A, 0x40, 0x37};
    setMax48.extend = true;
    AtaCommand setMax28;
    // A 28-bit address has no high bytes: EF, CD and AB go into the low places, and the top digit
    // 9 joins the device value, 40h | 9 = 49h.
    setMax28.taskfile = {0, 0, 0x9ABCDEF, 0x40, 0xF9};
    AtaCommand blockErase;
    // The features value lands in CDB byte 4, its low byte; byte 3 would take the high one.
    blockErase.taskfile = {0x0012, 0, 0x426B4578, 0x40, 0xB4};
    blockErase.extend = true;
    AtaCommand eraseUnit;
    eraseUnit.taskfile = {0, 1, 0, 0x40, 0xF4};
    // The transfer goes to the drive, so T_DIR is clear: byte 2 is 06h, where IDENTIFY DEVICE has
    // 0Eh.
    eraseUnit.protocol = AtaProtocol::pioOut;
    eraseUnit.blocks = 1;
    const Case cases[] = {
        // protocol 4 (PIO in) << 1; T_DIR in, blocks, length in COUNT
        {"IDENTIFY DEVICE", identify, {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}},
        // non-data, EXTEND, CK_COND
        {"READ NATIVE MAX ADDRESS EXT", nativeMax, {0x85, 0x07, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x27, 0}},
        // LBA (31:24) (7:0) (39:32) (15:8) (47:40) (23:16)
        {"SET MAX ADDRESS EXT", setMax48,
         {0x85, 0x07, 0x00, 0, 0, 0, 0, 0x34, 0x9A, 0x12, 0x78, 0x00, 0x56, 0x40, 0x37, 0}},
        // 28-bit: LBA 27:24 in DEVICE 3:0, VV clear
        {"SET MAX ADDRESS", setMax28, {0x85, 0x06, 0x00, 0, 0, 0, 0, 0, 0xEF, 0, 0xCD, 0, 0xAB, 0x49, 0xF9, 0}},
        {"BLOCK ERASE EXT", blockErase,
         {0x85, 0x07, 0x00, 0, 0x12, 0, 0, 0x42, 0x78, 0, 0x45, 0, 0x6B, 0x40, 0xB4, 0}},
        // protocol 5 (PIO out): T_DIR out
        {"SECURITY ERASE UNIT", eraseUnit, {0x85, 0x0A, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0xF4, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytes(ataPassThroughCdb(c.command)), c.cdb) << c.what;
}

// The same registers arrive in two layouts. Descriptor sense has room for a full 48-bit LBA, fixed
// sense only for 28 bits, and ordinary fixed sense must not be mistaken for either.
TEST(AtaPassThrough, TheDrivesRegistersComeBackFromEitherSenseFormat) {
    // Descriptor format, ATA Status Return descriptor, a 48-bit LBA.
    uint8_t descriptor[22] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14,
                              0x09, 0x0C, 0x01, 0x00, 0x80, 0x01, 0x34, 0x9A, 0x12, 0x78, 0x00, 0x56, 0x40, 0x50};
    AtaRegisters r;
    ASSERT_TRUE(ataRegistersFromSense(descriptor, sizeof descriptor, r));
    // The LBA bytes come in the same high-low pairs as in the CDB: 34 9A 12 78 00 56 gives 00 12
    // 34 56 78 9A.
    EXPECT_EQ(r.lba, 0x123456789Au);
    EXPECT_EQ(r.count, 0x8001);
    EXPECT_EQ(r.status, 0x50);
    // Fixed format: 28-bit values, LBA 27:24 from DEVICE.
    uint8_t fixed[18] = {0xF0, 0, 0x0B, 0x04, 0x51, 0x4A, 0x07, 10, 0, 0x11, 0x22, 0x33, 0, 0};
    ASSERT_TRUE(ataRegistersFromSense(fixed, sizeof fixed, r));
    // Bytes 9 to 11 are the LBA from the lowest up, 11 22 33, and the low digit of the device byte
    // 4Ah goes on top: A332211h.
    EXPECT_EQ(r.lba, 0xA332211u);
    EXPECT_EQ(r.error, 0x04);
    EXPECT_EQ(r.count, 0x07);
    // A medium error's fixed sense is no register dump, though its
    // INFORMATION field is valid.
    uint8_t medium[18] = {0xF0, 0, 0x03, 0, 0, 0x10, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
    // Taking this one for registers would turn a read error into a made-up LBA and status.
    EXPECT_FALSE(ataRegistersFromSense(medium, sizeof medium, r));
}

// A whole IDENTIFY block is built from its words and parsed back, one expectation for each field.
TEST(AtaIdentifyParse, FieldsComeFromTheirWords) {
    AtaIdentifyData d = typicalAtaSsd(976773168);
    const auto raw = d.bytes();
    AtaIdentify a;
    std::string error;
    ASSERT_TRUE(parseAtaIdentify(raw.data(), a, error)) << error;
    // ATA text keeps two characters in each word in swapped order and is padded with spaces; the
    // parser has to undo both.
    EXPECT_EQ(a.model, "Samsung SSD 860 EVO 500GB");
    EXPECT_EQ(a.serial, "S3Z9NB0K123456A");
    EXPECT_EQ(a.firmware, "RVT02B6Q");
    // The name is spread over words 108 to 111, highest digits first.
    EXPECT_EQ(a.wwn, "0x5002538e40102a3b");
    EXPECT_TRUE(a.lba48);
    EXPECT_EQ(a.sectors, 976773168u);
    EXPECT_EQ(a.logicalSize, 512u);
    EXPECT_EQ(a.physicalSize, 4096u);
    // A rate of 1 is the code for a drive that does not rotate, not a speed.
    EXPECT_EQ(a.rotationRate, 1);
    EXPECT_TRUE(a.hpaSupported && a.dcoSupported);
    EXPECT_TRUE(a.securitySupported && a.enhancedEraseSupported);
    EXPECT_FALSE(a.securityEnabled || a.securityLocked || a.securityFrozen);
    // The words count in steps of two minutes, so the result is twice the stored number.
    EXPECT_EQ(a.eraseMinutes, 2u);
    EXPECT_EQ(a.enhancedEraseMinutes, 4u);
    EXPECT_TRUE(a.sanitizeBlock && a.sanitizeCrypto && a.sanitizeOverwrite);
    EXPECT_TRUE(a.trimSupported && a.trimDeterministic && a.trimReadsZeroes);
}

// Each case changes a few words of a typical drive, and only the fields that depend on them are
// checked.
TEST(AtaIdentifyParse, VariantsOfTheDrive) {
    struct Case {
        const char* what;
        // Plain function pointers are enough because the lambdas capture nothing.
        void (*change)(AtaIdentifyData&);
        void (*check)(const AtaIdentify&);
    } cases[] = {
        {"a 28-bit drive counts its sectors in words 60-61",
         [](AtaIdentifyData& d) {
             // Bit 10 of word 83 says that 48-bit addressing is supported, of word 86 that it is
             // enabled. With both clear the parser must fall back to words 60 and 61.
             d.words[83] &= ~0x0400;
             d.words[86] &= ~0x0400;
             // The low word comes first: 0234h << 16 | 5678h = 02345678h.
             d.set(60, 0x5678);
             d.set(61, 0x0234);
         },
         [](const AtaIdentify& a) {
             EXPECT_FALSE(a.lba48);
             EXPECT_EQ(a.sectors, 0x02345678u);
         }},
        {"4096-byte logical sectors (words 117-118 in words)",
         [](AtaIdentifyData& d) {
             // Bit 14 marks the word as valid and bit 12 says that words 117 and 118 give the
             // logical size. They count 16-bit words, so 2048 means 4096 bytes. Bit 13 is clear,
             // so a physical sector holds one logical sector.
             d.set(106, 0x4000 | 0x1000);
             d.set(117, 2048);
             d.set(118, 0);
         },
         [](const AtaIdentify& a) {
             EXPECT_EQ(a.logicalSize, 4096u);
             EXPECT_EQ(a.physicalSize, 4096u);
         }},
        {"word 106 without its validity bits says nothing",
         [](AtaIdentifyData& d) { d.set(106, 0x2003); },
         [](const AtaIdentify& a) { EXPECT_EQ(a.physicalSize, 512u); }},
        {"a frozen, locked drive with a password",
         [](AtaIdentifyData& d) { d.setBits(128, 0x0002 | 0x0004 | 0x0008); },
         [](const AtaIdentify& a) { EXPECT_TRUE(a.securityEnabled && a.securityLocked && a.securityFrozen); }},
        {"erase times in the extended format (bit 15)",
         [](AtaIdentifyData& d) { d.set(89, 0x8000 | 300); },
         [](const AtaIdentify& a) { EXPECT_EQ(a.eraseMinutes, 600u); }},
        {"sanitize bits count only with the feature set",
         [](AtaIdentifyData& d) { d.words[59] &= ~0x1000; },
         [](const AtaIdentify& a) { EXPECT_FALSE(a.sanitizeBlock || a.sanitizeCrypto || a.sanitizeOverwrite); }},
        {"a 7200 rpm disk without a WWN",
         [](AtaIdentifyData& d) {
             d.set(217, 7200);
             // Word 108 holds the first four digits of the name; with it zero the drive has no
             // name to report.
             d.set(108, 0);
         },
         [](const AtaIdentify& a) {
             EXPECT_EQ(a.rotationRate, 7200);
             EXPECT_EQ(a.wwn, "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new drive for every case, so that no change leaks into the next one.
        AtaIdentifyData d = typicalAtaSsd(1000);
        c.change(d);
        // The bytes are made only after the change, so the checksum fits the changed words and the
        // parser accepts them.
        const auto raw = d.bytes();
        AtaIdentify a;
        std::string error;
        ASSERT_TRUE(parseAtaIdentify(raw.data(), a, error)) << error;
        c.check(a);
    }
}

TEST(AtaIdentifyParse, DataWhoseChecksumFailsIsRefused) {
    auto raw = typicalAtaSsd(1000).bytes();
    // All 512 bytes must add up to 0 modulo 256. Flipping one bit shifts the sum by 20h, so the
    // checksum no longer fits.
    raw[54] ^= 0x20;  // one character of the model
    AtaIdentify a;
    std::string error;
    EXPECT_FALSE(parseAtaIdentify(raw.data(), a, error));
    // The caller has to learn why the data was refused, not just that it was.
    EXPECT_NE(error.find("checksum"), std::string::npos);
}

// The drive's answers return inside the sense data, so the whole sequence runs once for each
// format and must come out the same.
TEST(AtaCommands, ThroughTheFakeDeviceWithBothSenseFormats) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed sense" : "descriptor sense");
        FakeDevice dev(FakeDevice::Kind::ata);
        dev.ata.fixedSense = fixed;
        dev.ata.identify = typicalAtaSsd(1000);
        // This is the highest address, not a count. The drive starts out limited to 999, so
        // raising it to this value makes hidden sectors visible.
        dev.ata.nativeMax = 0x0123456;
        dev.ata.currentMax = 999;
        std::string error;
        uint64_t max = 0;
        ASSERT_TRUE(ataReadNativeMax(FakeDevice::kFd, true, max, error)) << error;
        EXPECT_EQ(max, 0x0123456u);
        // Must directly follow READ NATIVE MAX. A command put between the two would make the drive
        // refuse this one.
        EXPECT_TRUE(ataSetMaxVolatile(FakeDevice::kFd, true, max, error)) << error;
        EXPECT_EQ(dev.ata.currentMax, 0x0123456u);
        // SET MAX not right after READ NATIVE MAX: the drive aborts it.
        EXPECT_FALSE(ataSetMaxVolatile(FakeDevice::kFd, true, 10, error));
        // The abort is known only from the registers in the sense data, so the exact text also
        // proves that they were read properly in this format.
        EXPECT_EQ(error, "SET MAX ADDRESS EXT: the drive aborted the command");
        uint8_t data[512];
        ASSERT_TRUE(ataIdentify(FakeDevice::kFd, data, error)) << error;
        AtaIdentify a;
        ASSERT_TRUE(parseAtaIdentify(data, a, error));
        // IDENTIFY now reports the raised limit: highest address 123456h plus one, as addresses
        // start at 0.
        EXPECT_EQ(a.sectors, 0x0123457u);
    }
}

// Runs the erase sequence against the fake drive and then looks at the data blocks it was sent.
TEST(AtaCommands, SecurityBlocksCarryThePasswordAndTheEnhancedBit) {
    FakeDevice dev(FakeDevice::Kind::ata);
    dev.ata.identify = typicalAtaSsd(1000);
    // Starts zero-filled, so the places after the nine copied characters stay zero.
    AtaPassword pw{};
    std::memcpy(pw.data(), "TEMPORARY", 9);
    std::string error;
    // The order is part of the protocol: the erase needs a password to be set, and SECURITY ERASE
    // PREPARE must come immediately before SECURITY ERASE UNIT.
    ASSERT_TRUE(ataSecuritySetPassword(FakeDevice::kFd, pw, error)) << error;
    ASSERT_TRUE(ataSecurityErasePrepare(FakeDevice::kFd, error)) << error;
    ASSERT_TRUE(ataSecurityEraseUnit(FakeDevice::kFd, pw, true, 123'000, error)) << error;
    ASSERT_EQ(dev.scsiSent.size(), 3u);
    const Bytes& setBlock = dev.scsiSent[0].data;
    ASSERT_EQ(setBlock.size(), 512u);
    EXPECT_EQ(setBlock[0], 0x00);  // the user password
    // The first two bytes are the control word; the password starts at byte 2, so its nine
    // characters end before byte 11.
    EXPECT_EQ(std::string(setBlock.begin() + 2, setBlock.begin() + 11), "TEMPORARY");
    // Entry 1 is the prepare command, which carries no data, so the erase block is entry 2.
    const Bytes& eraseBlock = dev.scsiSent[2].data;
    EXPECT_EQ(eraseBlock[0], 0x02);  // enhanced, the user password
    EXPECT_EQ(std::string(eraseBlock.begin() + 2, eraseBlock.begin() + 11), "TEMPORARY");
    // An erase can take very long; the caller's timeout must reach the device call unchanged.
    EXPECT_EQ(dev.scsiSent[2].timeoutMs, 123'000u);
    EXPECT_TRUE(dev.ata.erased && dev.ata.enhancedErase);
}

// ---- SCSI ------------------------------------------------------------------

TEST(ScsiCdbs, EachCommandAsTheLayoutHasIt) {
    EXPECT_EQ(bytes(inquiryCdb(false, 0, 96)), (Bytes{0x12, 0, 0, 0, 96, 0}));
    // The second byte asks for a vital product data page, here 83h. The length is big-endian in
    // bytes 3 and 4, so 256 becomes 1, 0.
    EXPECT_EQ(bytes(inquiryCdb(true, 0x83, 256)), (Bytes{0x12, 1, 0x83, 1, 0, 0}));
    // The opcode is shared by several commands, and service action 10h picks this one. The length
    // takes the four bytes 10 to 13.
    EXPECT_EQ(bytes(readCapacity16Cdb(32)), (Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}));
    EXPECT_EQ(bytes(requestSenseCdb(32)), (Bytes{0x03, 0, 0, 0, 32, 0}));
    // Asks whether one command is supported: opcode 48h with service action 02h. The 03h before
    // them selects a question about that pair rather than a list.
    EXPECT_EQ(bytes(reportOperationCdb(0x48, 0x02, 16)), (Bytes{0xA3, 0x0C, 0x03, 0x48, 0, 0x02, 0, 0, 0, 16, 0, 0}));
    // IMMED, the service action; the parameter list length
    EXPECT_EQ(bytes(sanitizeCdb(ScsiSanitize::blockErase, 0)), (Bytes{0x48, 0x82, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The top bit returns control at once while the erase goes on, so 80h | 01h = 81h. An
    // overwrite also sends a parameter list, whose length stands in bytes 7 and 8.
    EXPECT_EQ(bytes(sanitizeCdb(ScsiSanitize::overwrite, 8)), (Bytes{0x48, 0x81, 0, 0, 0, 0, 0, 0, 8, 0}));
}

TEST(ScsiParse, InquiryPagesAndCapacity) {
    // The text fields have a fixed width and are padded with spaces, which the parser must trim.
    Bytes inq(36, ' ');
    inq[0] = 0x00;
    putText(inq, 8, 8, "SEAGATE");
    putText(inq, 16, 16, "ST4000NM0023");
    putText(inq, 32, 4, "0004");
    ScsiInquiry i;
    ASSERT_TRUE(parseInquiry(inq.data(), inq.size(), i));
    EXPECT_EQ(i.vendor, "SEAGATE");
    EXPECT_EQ(i.product, "ST4000NM0023");
    EXPECT_EQ(i.revision, "0004");

    const Bytes serial = {0x00, 0x80, 0x00, 0x0A, ' ', ' ', 'Z', '1', 'Z', '2', 'A', 'B', 'C', 'D'};
    // The page announces 10 characters, two of them leading spaces, so 8 are left.
    EXPECT_EQ(parseSerialPage(serial.data(), serial.size()), "Z1Z2ABCD");

    // A target port designator first (association 1), then the logical
    // unit's NAA (association 0, type 3).
    const Bytes ids = {0x00, 0x83, 0x00, 0x18,
                       0x61, 0x93, 0x00, 0x08, 0x50, 0, 0, 0, 0, 0, 0, 0x01,
                       0x01, 0x03, 0x00, 0x08, 0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};
    // Both designators are of type 3, so the type alone is not enough: taking the first would name
    // the port instead of the drive.
    EXPECT_EQ(parseNaaDesignator(ids.data(), ids.size()), "0x5000c50012345678");

    const Bytes characteristics = {0x00, 0xB1, 0x00, 0x3C, 0x1C, 0x20};
    // The speed is 1C20h = 7200 from bytes 4 and 5. The header announces more bytes than are
    // passed in, so the length given to the parser is what counts.
    EXPECT_EQ(parseRotationRate(characteristics.data(), characteristics.size()), 7200);

    Bytes cap(32);
    // READ CAPACITY returns the address of the last block, hence the plus one in the expected
    // count. The value needs more than 32 bits.
    const uint64_t last = 7814037167;
    // SCSI numbers are big-endian: byte 0 takes the top eight bits, byte 7 the lowest.
    for (int b = 0; b < 8; ++b) cap[b] = uint8_t(last >> (56 - 8 * b));
    cap[10] = 0x02;  // 512
    cap[13] = 0x03;  // 8 logical blocks per physical
    cap[14] = 0xC0;  // LBPME, LBPRZ
    ScsiCapacity c;
    ASSERT_TRUE(parseCapacity16(cap.data(), cap.size(), c));
    EXPECT_EQ(c.blocks, last + 1);
    EXPECT_EQ(c.blockLength, 512u);
    // The drive stores an exponent: 2 to the power 3 is 8 blocks of 512 bytes.
    EXPECT_EQ(c.physicalBlock, 4096u);
    EXPECT_TRUE(c.provisioning && c.readsZeroes);
}

TEST(ScsiParse, SenseInBothFormatsWithItsProgress) {
    // Fixed format keeps the key in byte 2 and the two codes in bytes 12 and 13. The top bit of
    // byte 15 marks the progress in bytes 16 and 17 as valid.
    const uint8_t fixed[18] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x1B, 0, 0x80, 0x40, 0x00};
    Sense s = parseSense(fixed, sizeof fixed);
    EXPECT_EQ(s.key, 0x02);
    EXPECT_EQ(s.asc, 0x04);
    EXPECT_EQ(s.ascq, 0x1B);
    EXPECT_TRUE(s.progressValid);
    // Progress is counted in 65536ths, so 4000h is a quarter done.
    EXPECT_EQ(s.progress, 0x4000);
    // Descriptor format moves the key and codes to bytes 1 to 3 and the progress into a descriptor
    // of type 2 starting at byte 8. Here 8000h means half done.
    const uint8_t descriptor[16] = {0x72, 0x02, 0x04, 0x1B, 0, 0, 0, 8, 0x02, 0x06, 0, 0, 0x80, 0x80, 0x00, 0};
    s = parseSense(descriptor, sizeof descriptor);
    EXPECT_EQ(s.key, 0x02);
    EXPECT_TRUE(s.progressValid);
    EXPECT_EQ(s.progress, 0x8000);
}

// ---- NVMe --------------------------------------------------------------------

TEST(NvmeCommands, AdminDwordsAsTheLayoutHasThem) {
    FakeDevice dev(FakeDevice::Kind::nvme);
    putText(dev.nvme.controller, 24, 40, "QEMU NVMe Ctrl");
    std::string error;
    NvmeController k;
    ASSERT_TRUE(nvmeIdentifyController(FakeDevice::kFd, k, error)) << error;
    NvmeNamespace ns;
    putLe(dev.nvme.ns, 0, 2048, 8);
    // The low digit selects the format in use; nvmeFormat() must send it back, or formatting would
    // change the block size.
    dev.nvme.ns[26] = 0x01 | 0x10;  // LBA format 1, metadata at the end
    dev.nvme.ns[29] = 0x08 | 0x01;  // protection type 1, first bytes
    // Format descriptors take 4 bytes each from byte 128, so format 1 is at 132. Bits 16 to 23
    // hold the block size as a power of two: 2 to the power 12 is 4096.
    putLe(dev.nvme.ns, 128 + 4, uint64_t(12) << 16, 4);  // format 1: 4096-byte blocks
    ASSERT_TRUE(nvmeIdentifyNamespace(FakeDevice::kFd, 1, ns, error)) << error;
    // The format settings come from ns as read above, so the namespace has to be identified first.
    // Only the secure erase setting differs between these two calls: 1 << 9 and 2 << 9.
    nvmeFormat(FakeDevice::kFd, 1, ns, NvmeSecureErase::userData, 5000);
    nvmeFormat(FakeDevice::kFd, 1, ns, NvmeSecureErase::crypto, 5000);
    nvmeSanitize(FakeDevice::kFd, NvmeSanitize::blockErase);
    nvmeSanitize(FakeDevice::kFd, NvmeSanitize::cryptoErase);
    nvmeSanitize(FakeDevice::kFd, NvmeSanitize::overwrite);
    NvmeSanitizeLog log;
    ASSERT_TRUE(nvmeSanitizeLog(FakeDevice::kFd, log, error)) << error;

    // In the last row the length is counted in dwords from zero: 20 bytes are 5 dwords, sent as 4
    // in the upper half of the dword.
    struct Expect {
        uint8_t opcode;
        uint32_t nsid, cdw10, dataLen;
    } expected[] = {
        {0x06, 0, 0x01, 4096},               // Identify, CNS 01h
        {0x06, 1, 0x00, 4096},               // Identify, CNS 00h
        {0x80, 1, 0x001 | 0x10 | 0x20 | 0x100 | (1 << 9), 0},  // LBAF 1, MSET, PI 1, PIL, SES 1
        {0x80, 1, 0x001 | 0x10 | 0x20 | 0x100 | (2 << 9), 0},  // SES 2
        {0x84, 0, 0x02, 0},                  // SANACT block erase
        {0x84, 0, 0x04, 0},                  // crypto erase
        {0x84, 0, 0x03 | 0x10, 0},           // overwrite, one pass
        {0x02, 0xFFFFFFFF, 0x81 | (4 << 16), 20},  // log 81h, 5 dwords
    };
    // Must stop the test on a mismatch, as the loop indexes both lists with the same number.
    ASSERT_EQ(dev.nvmeSent.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dev.nvmeSent[i].opcode, expected[i].opcode);
        EXPECT_EQ(dev.nvmeSent[i].nsid, expected[i].nsid);
        EXPECT_EQ(dev.nvmeSent[i].cdw10, expected[i].cdw10);
        EXPECT_EQ(dev.nvmeSent[i].data_len, expected[i].dataLen);
        EXPECT_EQ(dev.nvmeSent[i].cdw11, 0u);
    }
    // Entries 0 and 1 are the two Identify commands, so entry 2 is the first format.
    EXPECT_EQ(dev.nvmeSent[2].timeout_ms, 5000u);
}

TEST(NvmeParse, ControllerAndNamespaceFieldsFromTheirBytes) {
    // All other bytes stay zero, so a feature that is not set below must come out as unsupported.
    std::vector<uint8_t> c(4096);
    putText(c, 4, 20, "S4EWNX0N812345");
    putText(c, 24, 40, "Samsung SSD 970 EVO Plus 1TB");
    putText(c, 64, 8, "2B2QEXM7");
    putLe(c, 256, 0x0002 | 0x0008, 2);   // OACS: format, namespace management
    putLe(c, 280, 1000204886016, 8);     // TNVMCAP
    putLe(c, 296, 200000000000, 8);      // UNVMCAP
    putLe(c, 328, 0x1 | 0x2, 4);         // SANICAP: crypto, block
    c[524] = 0x04;                       // FNA: crypto erase
    NvmeController k;
    ASSERT_TRUE(parseNvmeController(c.data(), k));
    EXPECT_EQ(k.serial, "S4EWNX0N812345");
    EXPECT_EQ(k.model, "Samsung SSD 970 EVO Plus 1TB");
    EXPECT_EQ(k.firmware, "2B2QEXM7");
    EXPECT_TRUE(k.formatSupported && k.namespaceManagement && k.cryptoEraseSupported);
    // Only bit 2 of byte 524 was set. Bits 0 and 1, which would extend a format or an erase to all
    // namespaces, are clear.
    EXPECT_FALSE(k.formatAllNamespaces || k.secureEraseAllNamespaces);
    EXPECT_TRUE(k.sanitizeCrypto && k.sanitizeBlock);
    EXPECT_FALSE(k.sanitizeOverwrite);
    EXPECT_EQ(k.unallocatedCapacity, 200000000000u);

    std::vector<uint8_t> n(4096);
    putLe(n, 0, 1953525168, 8);
    // Without this bit the preferred write size below would have to be ignored.
    n[24] = 0x10;                        // NSFEAT: NPWG valid
    n[26] = 0x00;
    n[33] = 0x01;                        // deallocated blocks read zeroes
    // The field counts from zero, so 7 means 8 blocks, and 8 * 512 gives the 4096 expected.
    putLe(n, 64, 7, 2);                  // NPWG: 8 blocks
    // The identifier is printed byte by byte as it lies in memory. Written lowest byte first,
    // 0025385881b0a1b2 therefore reads b2a1b08158382500.
    putLe(n, 120, 0x0025385881b0a1b2, 8);
    putLe(n, 128, uint64_t(9) << 16, 4);
    NvmeNamespace ns;
    ASSERT_TRUE(parseNvmeNamespace(n.data(), ns));
    EXPECT_EQ(ns.blocks, 1953525168u);
    EXPECT_EQ(ns.blockSize, 512u);
    EXPECT_EQ(ns.preferredWrite, 4096u);
    EXPECT_TRUE(ns.deallocatedReadsZeroes);
    EXPECT_EQ(ns.wwn, "eui.b2a1b08158382500");
}

// A failure has two sources, a status returned by the drive or an error of the system call, and
// each must be described in its own words.
TEST(NvmeCommands, FailuresSayTheStatusAndTheCall) {
    FakeDevice dev(FakeDevice::Kind::nvme);
    dev.nvme.sanitizeStatus = kNvmeSanitizeInProgress;
    const NvmeOutcome o = nvmeSanitize(FakeDevice::kFd, NvmeSanitize::blockErase);
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(describeNvmeFailure("Sanitize", o), "Sanitize: Sanitize In Progress (status 001Dh)");
    NvmeOutcome gone;
    // Only the system error is set, so the text comes from it and mentions no drive status.
    gone.err = ENODEV;
    EXPECT_EQ(describeNvmeFailure("Format NVM", gone), "Format NVM: No such device");
}
