// What a drive is, from a fake kernel tree and a fake device answering its
// identify commands: the details line of each command set, the hidden
// areas (HPA, DCO, NVMe capacity outside every namespace), and a sanitize
// left running by a power loss.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "pc/disk/drive_identity.h"
#include "pc/disk/firmware_erase.h"
#include "pc/disk/machine.h"
#include "support/fake_device.h"
#include "support/tempdir.h"

using namespace pc;
namespace fs = std::filesystem;

namespace {


// Fixture that gives each test its own temporary kernel tree. A test usually writes a disk's entry
// with disk(), fills a FakeDevice with raw answers, then calls identifyDrive() with tables() and
// checks the texts made from the result. The tree lives as long as the test, not as long as one
// round of a case loop, so loops must remove, rename or reuse their entries.
class Identity : public ::testing::Test {
protected:
    // A disk's kernel entry: /sys/block/NAME links into the device tree
    // under `bus`, as the kernel lays it out.
    void disk(const std::string& name, const std::string& bus, uint64_t sectors512, bool rotational) {
        const fs::path real = tree.path() / "devices" / bus / "block" / name;
        fs::create_directories(real / "queue");
        tree.write("devices/" + bus + "/block/" + name + "/size", std::to_string(sectors512) + "\n");
        tree.write("devices/" + bus + "/block/" + name + "/queue/rotational", rotational ? "1\n" : "0\n");
        tree.write("devices/" + bus + "/block/" + name + "/queue/logical_block_size", "512\n");
        tree.write("devices/" + bus + "/block/" + name + "/queue/physical_block_size", "512\n");
        // Every disk gets this nonzero discard limit, yet the SAS test below expects no DISCARD in
        // its list, so the limit alone does not make a drive offer it.
        tree.write("devices/" + bus + "/block/" + name + "/queue/discard_max_bytes", "2147450880\n");
        fs::create_directories(tree.path() / "block");
        // create_directory_symlink throws if the link is already there, so disk() works once per
        // name until block/ is removed.
        fs::create_directory_symlink(real, tree.path() / "block" / name);
    }
    KernelTables tables() const { return {(tree.path() / "block").string()}; }
    TempDir tree;
};

// The attachment shows in the directory names: this chain has an ata1 step, while the USB test
// uses one with usb2 and expects Transport::usb.
const char* kSataBus = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";

// Writes the Identify Controller and Identify Namespace fields at their byte offsets in the NVMe
// structures. Numbers are little-endian there. A test that needs more, such as the capacity
// fields, adds it after this call.
void nvmeDrive(FakeDevice& dev, uint64_t blocks) {
    putText(dev.nvme.controller, 4, 20, "S4EWNX0N812345");
    putText(dev.nvme.controller, 24, 40, "Samsung SSD 970 EVO Plus 1TB");
    putText(dev.nvme.controller, 64, 8, "2B2QEXM7");
    putLe(dev.nvme.controller, 256, 0x0002, 2);          // Format NVM
    putLe(dev.nvme.controller, 328, 0x1 | 0x2, 4);       // Sanitize: crypto, block
    dev.nvme.controller[524] = 0x04;                     // crypto erase in format
    putLe(dev.nvme.ns, 0, blocks, 8);
    dev.nvme.ns[33] = 0x01;
    // Stored little-endian, the bytes in memory run b2 a1 b0 81 58 38 25 00, and the identity
    // prints them in memory order as eui.b2a1b08158382500, not as the number written here.
    putLe(dev.nvme.ns, 120, 0x0025385881b0a1b2, 8);
    // The block size is a power of two held in bits 16 to 23 of the format entry: 9 gives 2^9 =
    // 512-byte sectors.
    putLe(dev.nvme.ns, 128, uint64_t(9) << 16, 4);
}

}  // namespace

TEST_F(Identity, ASataSsdIsDescribedFromItsIdentifyData) {
    disk("sdq", kSataBus, 976773168, true);  // the kernel's guess is overruled by word 217
    FakeDevice dev(FakeDevice::Kind::ata);
    dev.ata.identify = typicalAtaSsd(976773168);
    // These are last addresses, one less than the sector count. With current and native equal
    // nothing is hidden, so describeHiddenAreas() has to return an empty text.
    dev.ata.nativeMax = dev.ata.currentMax = 976773167;
    const DriveIdentity id = identifyDrive(FakeDevice::kFd, "/dev/sdq", tables());
    EXPECT_EQ(id.commands, CommandSet::ata);
    EXPECT_EQ(describeIdentity(id),
              "SATA SSD, Model: Samsung SSD 860 EVO 500GB, Serial: S3Z9NB0K123456A, Firmware: RVT02B6Q, "
              "WWN: 0x5002538e40102a3b, 512/4096-byte sectors, 500.1 GB");
    EXPECT_EQ(describeHiddenAreas(id), "");
    EXPECT_EQ(supportedFirmwareCommands(id),
              "ATA-SANITIZE-BLOCK ATA-SANITIZE-CRYPTO ATA-SANITIZE-OVERWRITE ATA-SECURITY-ERASE "
              "ATA-SECURITY-ERASE-ENHANCED DISCARD");
    EXPECT_EQ(describeIdentityInBrief(id), "SATA SSD 500.1 GB");
    // Identifying sends nothing that writes.
    for (uint8_t c : dev.ataCommands()) EXPECT_TRUE(c == 0xEC || c == 0x27 || c == 0xB1 || c == 0xB4) << int(c);
    EXPECT_FALSE(dev.ata.enabled);
}

TEST_F(Identity, HiddenAreasAreFoundAndShown) {
    // current, native and dco are last addresses, hpa and dcoHidden are counts. The HPA runs from
    // current to native, the DCO area from native to dco: in "both", 999,999 - 899,999 = 100,000
    // and 1,199,999 - 999,999 = 200,000, so no sector is counted twice. A dco of 0, as in the
    // first case, must not come out as a hidden area.
    struct Case {
        const char* what;
        uint64_t current, native, dco;
        const char* shown;
        uint64_t hpa, dcoHidden;
    } cases[] = {
        {"an HPA", 1953525167 - 1953525, 1953525167, 0, "HPA: 1,953,525 sectors hidden", 1953525, 0},
        {"a DCO", 1000000 - 1, 1000000 - 1, 1200000 - 1, "DCO: 200,000 sectors hidden", 0, 200000},
        {"both", 900000 - 1, 1000000 - 1, 1200000 - 1, "HPA: 100,000 sectors hidden, DCO: 200,000 sectors hidden",
         100000, 200000},
        {"none", 999, 999, 999 + 1 - 1, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The kernel and IDENTIFY report a count, so the last address goes in plus one.
        disk("sdq", kSataBus, c.current + 1, false);
        FakeDevice dev(FakeDevice::Kind::ata);
        dev.ata.identify = typicalAtaSsd(c.current + 1);
        dev.ata.currentMax = c.current;
        dev.ata.nativeMax = c.native;
        dev.ata.dcoMax = c.dco;
        const DriveIdentity id = identifyDrive(FakeDevice::kFd, "/dev/sdq", tables());
        // The size stays what the drive addresses now; hidden sectors are reported beside it and
        // not added.
        EXPECT_EQ(id.sectors, c.current + 1);
        EXPECT_EQ(id.hpaSectors(), c.hpa);
        EXPECT_EQ(id.dcoHiddenSectors(), c.dcoHidden);
        EXPECT_EQ(describeHiddenAreas(id), c.shown);
        // The next case uses sdq again, and disk() would throw on the link left behind.
        fs::remove_all(tree.path() / "block");
        fs::remove_all(tree.path() / "devices");
    }
}

TEST_F(Identity, AnHpaIsRemovedForThisPowerCycleAndTheDriveAddressesItsNativeMax) {
    disk("sdq", kSataBus, 1000, false);
    FakeDevice dev(FakeDevice::Kind::ata);
    dev.ata.identify = typicalAtaSsd(1000);
    dev.ata.currentMax = 999;
    // Last address 1499 means 1500 sectors in all, 500 more than the 1000 the drive admits to.
    dev.ata.nativeMax = 1499;
    DriveIdentity id = identifyDrive(FakeDevice::kFd, "/dev/sdq", tables());
    ASSERT_EQ(id.hpaSectors(), 500u);
    // Drops the commands sent by identifyDrive(), so that index 0 below is the first command of
    // the removal itself.
    dev.scsiSent.clear();
    std::string error;
    ASSERT_TRUE(removeHostProtectedArea(FakeDevice::kFd, id, error)) << error;
    // removeHostProtectedArea() updates the identity passed to it, so the caller sees the new size
    // without identifying the drive again.
    EXPECT_EQ(id.sectors, 1500u);
    EXPECT_EQ(id.hpaSectors(), 0u);
    // READ NATIVE MAX right before SET MAX, whose VV bit (COUNT bit 0) is clear.
    ASSERT_GE(dev.scsiSent.size(), 2u);
    // In a 16-byte ATA PASS-THROUGH block, byte 14 is the ATA command and byte 6 the low byte of
    // COUNT. 0x27 is READ NATIVE MAX ADDRESS EXT and 0x37 is SET MAX ADDRESS EXT.
    EXPECT_EQ(dev.scsiSent[0].cdb[14], 0x27);
    EXPECT_EQ(dev.scsiSent[1].cdb[14], 0x37);
    // With VV clear the new maximum is volatile: the drive goes back to its old one after a power
    // cycle.
    EXPECT_EQ(dev.scsiSent[1].cdb[6] & 0x01, 0);
}

TEST_F(Identity, AnHpaThatCannotBeRemovedSaysWhyAndStays) {
    // setUp is a plain function pointer, which the lambdas convert to because they capture
    // nothing.
    struct Case {
        const char* what;
        void (*setUp)(FakeAta&);
        const char* error;
    } cases[] = {
        {"the drive refuses SET MAX", [](FakeAta& a) { a.setMaxRefused = true; },
         "SET MAX ADDRESS EXT: the drive aborted the command"},
        {"a locked drive", [](FakeAta& a) { a.locked = true; }, "the drive is locked with a password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice dev(FakeDevice::Kind::ata);
        dev.ata.identify = typicalAtaSsd(1000);
        dev.ata.currentMax = 999;
        dev.ata.nativeMax = 1499;
        // The identity is built by hand, so this test needs no kernel tree. It must agree with the
        // fake: 1000 and 1500 are counts here, 999 and 1499 above are the matching last addresses.
        DriveIdentity id;
        id.commands = CommandSet::ata;
        id.sectors = 1000;
        id.nativeSectors = 1500;
        id.ata = AtaIdentify{};
        id.ata->lba48 = true;
        // Has to run before the next line, which copies the lock state it may have set into the
        // identity.
        c.setUp(dev.ata);
        id.ata->securityLocked = dev.ata.locked;
        std::string error;
        EXPECT_FALSE(removeHostProtectedArea(FakeDevice::kFd, id, error));
        EXPECT_EQ(error, c.error);
        // A failed removal leaves both sides alone: the device keeps its maximum and the identity
        // still shows 1500 - 1000 = 500 hidden sectors.
        EXPECT_EQ(dev.ata.currentMax, 999u);
        EXPECT_EQ(id.hpaSectors(), 500u);
    }
}

TEST_F(Identity, AnNvmeNamespaceWithCapacityOutsideEveryNamespace) {
    disk("nvme9n1", "pci0000:00/0000:00:04.0/nvme/nvme9", 1953525168, false);
    FakeDevice dev(FakeDevice::Kind::nvme);
    nvmeDrive(dev, 1953525168);
    // Total capacity in bytes, exactly 1953525168 * 512. Total minus namespace would therefore be
    // 0, so the 1.5 GB expected below can only come from the unallocated capacity at offset 296.
    putLe(dev.nvme.controller, 280, 1000204886016, 8);
    putLe(dev.nvme.controller, 296, 1500000000, 8);
    const DriveIdentity id = identifyDrive(FakeDevice::kFd, "/dev/nvme9n1", tables());
    EXPECT_EQ(id.commands, CommandSet::nvme);
    EXPECT_EQ(describeIdentity(id),
              "NVMe SSD, Model: Samsung SSD 970 EVO Plus 1TB, Serial: S4EWNX0N812345, Firmware: 2B2QEXM7, "
              "WWN: eui.b2a1b08158382500, 512-byte sectors, 1.0 TB");
    EXPECT_EQ(describeHiddenAreas(id), "NVMe: 1.5 GB not in any namespace");
    // NVMe sanitize shows up only as block and crypto because nvmeDrive() leaves the overwrite bit
    // of the sanitize field clear.
    EXPECT_EQ(supportedFirmwareCommands(id),
              "NVME-FORMAT-USER-DATA NVME-FORMAT-CRYPTO NVME-SANITIZE-BLOCK NVME-SANITIZE-CRYPTO DISCARD");
}

TEST_F(Identity, ASasDiskIsDescribedFromInquiryAndItsPages) {
    disk("sdq", "pci0000:00/0000:00:03.0/host2/port-2:0/end_device-2:0/target2:0:0/2:0:0:0", 7814037168, true);
    FakeDevice dev(FakeDevice::Kind::scsi);
    dev.scsi.inquiry.assign(36, ' ');
    dev.scsi.inquiry[0] = 0;
    // The 28 bytes are three space-padded fields: vendor (8), product (16) and revision (4). The
    // padding is dropped in the expected model, and the revision becomes the firmware.
    std::memcpy(&dev.scsi.inquiry[8], "SEAGATE ST4000NM0023    0004", 28);
    // A page starts with a four-byte header whose last two bytes give the length, here 8
    // characters of serial number.
    dev.scsi.vpd[0x80] = {0x00, 0x80, 0x00, 0x08, 'Z', '1', 'Z', '2', 'A', 'B', 'C', 'D'};
    // After the page header comes one descriptor: binary, type 3 (NAA), 8 bytes long. Those 8
    // bytes are the WWN expected below.
    dev.scsi.vpd[0x83] = {0x00, 0x83, 0x00, 0x0C, 0x01, 0x03, 0x00, 0x08, 0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};
    // Bytes 4 and 5 are the rotation rate, 0x1C20 = 7200 rpm, which agrees with the HDD in the
    // expected text.
    dev.scsi.vpd[0xB1] = {0x00, 0xB1, 0x00, 0x3C, 0x1C, 0x20};
    dev.scsi.capacity.assign(32, 0);
    const uint64_t last = 7814037167;
    // READ CAPACITY(16) returns the last block address, not the count, with the high byte first: b
    // = 0 takes bits 56 to 63, b = 7 the lowest eight.
    for (int b = 0; b < 8; ++b) dev.scsi.capacity[b] = uint8_t(last >> (56 - 8 * b));
    // Bytes 8 to 11 are the block length, high byte first: 0x00000200 = 512.
    dev.scsi.capacity[10] = 0x02;
    // Service action 1 is the overwrite sanitize, which is why it is the one command in the list
    // expected below.
    dev.scsi.sanitizeActions = {0x01};
    const DriveIdentity id = identifyDrive(FakeDevice::kFd, "/dev/sdq", tables());
    EXPECT_EQ(id.commands, CommandSet::scsi);
    EXPECT_EQ(describeIdentity(id),
              "SAS/SCSI HDD, Model: SEAGATE ST4000NM0023, Serial: Z1Z2ABCD, Firmware: 0004, "
              "WWN: 0x5000c50012345678, 512-byte sectors, 4.0 TB");
    EXPECT_EQ(supportedFirmwareCommands(id), "SCSI-SANITIZE-OVERWRITE");
}

// A drive behind a USB bridge: one that passes ATA commands on is an ATA
// drive like any other; one that refuses ATA PASS-THROUGH, or answers it
// GOOD with nothing, is known from INQUIRY only, says what that takes away,
// and every firmware command is refused with that reason.
TEST_F(Identity, AUsbBridgeThatDoesNotPassAtaCommandsIsSaidSoAndRefusesFirmwareCommands) {
    const char* const limit = "firmware commands and hidden-area checks are not available through this USB bridge";
    struct Case {
        const char* what;
        FakeDevice::Kind kind;
        bool empty;  // pass-through answered GOOD with no sense and no data
        bool passes;
    } cases[] = {
        {"passes ATA commands", FakeDevice::Kind::ata, false, true},
        {"refuses ATA PASS-THROUGH", FakeDevice::Kind::scsi, false, false},
        {"answers with an empty sense", FakeDevice::Kind::scsi, true, false},
    };
    // The third letter is stepped before each use, giving sdr, sds and sdt, so the disks can stay
    // in the tree side by side.
    char name[] = "sdq";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++name[2];  // a disk of its own for each case
        disk(name, std::string("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/") + name, 976773168,
             false);
        FakeDevice dev(c.kind);
        // Both the ATA and the SCSI answers are filled in for every case. What differs is whether
        // the bridge lets the ATA side be reached, so ATA details must not turn up when it does
        // not.
        dev.ata.identify = typicalAtaSsd(976773168);
        dev.ata.nativeMax = dev.ata.currentMax = 976773167;
        dev.scsi.passThroughEmpty = c.empty;
        dev.scsi.inquiry.assign(36, ' ');
        dev.scsi.inquiry[0] = 0;
        std::memcpy(&dev.scsi.inquiry[8], "JMicron Generic         0508", 28);
        dev.scsi.capacity.assign(32, 0);
        for (int b = 0; b < 8; ++b) dev.scsi.capacity[b] = uint8_t(uint64_t(976773167) >> (56 - 8 * b));
        const DriveIdentity id = identifyDrive(FakeDevice::kFd, std::string("/dev/") + name, tables());
        EXPECT_EQ(id.transport, Transport::usb);
        EXPECT_EQ(id.commands, c.passes ? CommandSet::ata : CommandSet::scsi);
        EXPECT_EQ(id.bridgeLimit, c.passes ? "" : limit);
        // Comparing two booleans checks both directions at once: the sentence is there when the
        // bridge blocks ATA commands and absent when it passes them.
        EXPECT_EQ(describeIdentityInBrief(id).find(limit) != std::string::npos, !c.passes) << describeIdentityInBrief(id);
        EXPECT_EQ(describeIdentity(id).find(limit) != std::string::npos, !c.passes) << describeIdentity(id);
        if (!c.passes) EXPECT_EQ(id.hiddenAreaError, limit);
        // The drive's identity in the report and the certificate says it too.
        DriveSlot slot;
        slot.facts.device = std::string("/dev/") + name;
        slot.media = id;
        EXPECT_EQ(slot.identity().find(limit) != std::string::npos, !c.passes) << slot.identity();
        // The second condition ends the loop at once for the bridge that passes commands. The cast
        // relies on the FirmwareCommand values running from 0 without gaps.
        for (int i = 0; i < kFirmwareCommandCount && !c.passes; ++i)
            EXPECT_EQ(firmwareRefusal(id, FirmwareCommand(i)), limit) << firmwareCommandName(FirmwareCommand(i));
        if (c.passes) EXPECT_NE(supportedFirmwareCommands(id), "");
    }
}

// A drive found still sanitizing (a power loss in the middle), or failed in
// its last sanitize, is shown so on the drive list and takes no write; only
// a sanitize command of its own is left to it.
TEST_F(Identity, ASanitizeLeftRunningOrFailedRefusesEveryWrite) {
    struct Case {
        const char* what;
        FakeDevice::Kind kind;
        bool failed;
        const char* shown;
        const char* refusal;
    } cases[] = {
        {"ATA running", FakeDevice::Kind::ata, false, ", STILL SANITIZING", "still sanitizing"},
        {"NVMe running", FakeDevice::Kind::nvme, false, ", STILL SANITIZING", "still sanitizing"},
        {"SCSI running", FakeDevice::Kind::scsi, false, ", STILL SANITIZING", "still sanitizing"},
        {"ATA failed", FakeDevice::Kind::ata, true, ", SANITIZE FAILED", "until a new sanitize completes"},
        {"NVMe failed", FakeDevice::Kind::nvme, true, ", SANITIZE FAILED", "until a new sanitize completes"},
        {"SCSI failed", FakeDevice::Kind::scsi, true, ", SANITIZE FAILED", "until a new sanitize completes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice dev(c.kind);
        dev.ata.identify = typicalAtaSsd(1000);
        dev.ata.currentMax = dev.ata.nativeMax = 999;
        dev.ata.sanitizeRunning = !c.failed;
        dev.ata.sanitizeFailed = c.failed;
        dev.ata.pollsLeft = 1000;
        nvmeDrive(dev, 1000);
        // The low bits of the NVMe sanitize status: 2 is a sanitize in progress, 3 one that
        // failed.
        dev.nvme.sanitizeStates = {uint8_t(c.failed ? 3 : 2)};
        dev.scsi.inquiry.assign(36, ' ');
        dev.scsi.sanitizeRunning = !c.failed;
        dev.scsi.sanitizeFailed = c.failed;
        dev.scsi.pollsLeft = 1000;
        const bool nvme = c.kind == FakeDevice::Kind::nvme;
        // The tree outlives each round, so an entry is made only the first time its name comes up.
        // The ATA and SCSI cases share sdq on the SATA path, so what tells them apart is the
        // device's answers.
        if (!fs::exists(tree.path() / "block" / (nvme ? "nvme9n1" : "sdq")))
            disk(nvme ? "nvme9n1" : "sdq", nvme ? "pci0000:00/nvme/nvme9" : kSataBus, 1000, false);
        const DriveIdentity id = identifyDrive(FakeDevice::kFd, nvme ? "/dev/nvme9n1" : "/dev/sdq", tables());
        EXPECT_EQ(id.sanitizeInProgress, !c.failed);
        EXPECT_EQ(id.sanitizeFailed, c.failed);
        EXPECT_NE(describeIdentityInBrief(id).find(c.shown), std::string::npos) << describeIdentityInBrief(id);
        EXPECT_NE(driveWriteRefusal(id).find(c.refusal), std::string::npos) << driveWriteRefusal(id);
        // Discard is no sanitize, so it is turned down with the very text given for ordinary
        // writes.
        EXPECT_EQ(firmwareRefusal(id, FirmwareCommand::discard), driveWriteRefusal(id));
    }
}
