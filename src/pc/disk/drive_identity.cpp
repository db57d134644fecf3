/*
 * Builds a description of a drive in layers, then turns it into text. The kernel's tables are read
 * first and give a value for most fields; the transport found there decides which command set is
 * tried, and one of three fill functions overwrites those fields with what the drive itself
 * answers. A command that fails leaves the earlier value standing. The command set that answered
 * is recorded, and a later refresh uses it to choose its queries. The text functions work on the
 * stored description alone and send nothing to the drive.
 */
#include "pc/disk/drive_identity.h"

#include <cstdio>
#include <filesystem>

#include "pc/disk/drive_text.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

// Takes the leading digits and stops at the first other character, so text that is empty or does
// not start with a digit gives 0, which callers take as "not told".
uint64_t number(const fs::path& file) {
    const std::string s = kernelValue(file);
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

// The transport from where the kernel put the device: the path of its
// entry in the device tree names the bus it hangs from.
Transport transportOf(const fs::path& entry, const std::string& name) {
    // When the entry cannot be resolved, canonical() returns an empty path: the searches for a bus
    // then find nothing and the name alone decides.
    std::error_code ec;
    const std::string where = fs::canonical(entry, ec).string();
    if (name.rfind("nvme", 0) == 0) return Transport::nvme;
    if (name.rfind("mmcblk", 0) == 0 || where.find("/mmc") != std::string::npos) return Transport::mmc;
    // The order matters from here on: USB and SATA disks are also named sd*, so their buses must
    // be looked for before the name "sd" is taken to mean SCSI.
    if (where.find("/usb") != std::string::npos) return Transport::usb;
    if (name.rfind("vd", 0) == 0 || where.find("/virtio") != std::string::npos) return Transport::virtio;
    if (where.find("/ata") != std::string::npos) return Transport::sata;
    if (name.rfind("sd", 0) == 0) return Transport::scsi;
    return Transport::unknown;
}

// Follows symbolic links, so that a link under /dev/disk/by-id yields the name the kernel lists,
// such as "sda". A path that does not resolve gives its own last part.
std::string kernelName(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return (ec ? fs::path(path) : real).filename().string();
}

std::string grouped(uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains. With 1953525 that is at i =
        // 1 (six left) and i = 4 (three left), giving 1,953,525.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// "500.1 GB" (decimal units, as drives are sold).
std::string sizeText(uint64_t bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    double v = double(bytes);
    int u = 0;
    // The bound on u keeps the index inside the table, so sizes beyond petabytes stay in PB.
    // 500107862016 is divided three times and prints as 500.1 GB.
    while (v >= 1000 && u < 5) {
        v /= 1000;
        ++u;
    }
    char text[32];
    if (u == 0) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    return text;
}

// Used for the first identification and again by refreshIdentity. Empty strings and a zero sector
// count do not replace what is already known, while the two sector sizes are always taken from the
// drive.
void fromAta(int fd, DriveIdentity& id, const AtaIdentify& a) {
    id.commands = CommandSet::ata;
    id.ata = a;
    if (!a.model.empty()) id.model = a.model;
    if (!a.serial.empty()) id.serial = a.serial;
    if (!a.firmware.empty()) id.firmware = a.firmware;
    if (!a.wwn.empty()) id.wwn = a.wwn;
    id.logicalSize = a.logicalSize;
    id.physicalSize = a.physicalSize;
    if (a.sectors != 0) id.sectors = a.sectors;
    // A rate of 1 means a medium that does not rotate, and values from 0401h to FFFEh are
    // revolutions per minute. Anything else tells nothing, so the kernel's answer stays.
    if (a.rotationRate == 1) id.medium = Medium::solidState;
    else if (a.rotationRate >= 0x0401 && a.rotationRate != 0xFFFF) id.medium = Medium::rotational;
    // The command returns the highest address, not a count, hence the + 1: a maximum of 999 means
    // 1000 sectors. A locked drive is not asked, which leaves the count at 0, not known.
    if (a.hpaSupported && !a.securityLocked) {
        uint64_t max = 0;
        std::string error;
        if (ataReadNativeMax(fd, a.lba48, max, error)) id.nativeSectors = max + 1;
        else id.hiddenAreaError = error;
    }
    // Only one error text is kept, and one from the native max query above takes precedence over
    // one from here.
    if (a.dcoSupported && !a.securityLocked) {
        uint64_t max = 0;
        std::string error;
        // A drive may list the feature and refuse the command once frozen.
        if (ataDcoMax(fd, max, error)) id.dcoSectors = max + 1;
        else if (id.hiddenAreaError.empty()) id.hiddenAreaError = error;
    }
    if (a.sanitizeSupported) {
        AtaSanitizeState s;
        std::string error;
        if (ataSanitizeStatus(fd, s, error)) {
            id.sanitizeInProgress = s.inProgress;
            id.sanitizeFailed = s.failed;
        }
    }
}

void fromScsi(int fd, DriveIdentity& id, const ScsiInquiry& inq) {
    id.commands = CommandSet::scsi;
    std::string error;
    std::string model = inq.vendor.empty() ? inq.product : inq.vendor + " " + inq.product;
    if (!model.empty()) id.model = model;
    if (!inq.revision.empty()) id.firmware = inq.revision;
    uint8_t page[256];
    if (scsiVpd(fd, 0x80, page, error)) {
        const std::string serial = parseSerialPage(page, sizeof page);
        if (!serial.empty()) id.serial = serial;
    }
    if (scsiVpd(fd, 0x83, page, error)) {
        const std::string naa = parseNaaDesignator(page, sizeof page);
        if (!naa.empty()) id.wwn = naa;
    }
    if (scsiVpd(fd, 0xB1, page, error)) {
        const uint16_t rate = parseRotationRate(page, sizeof page);
        if (rate == 1) id.medium = Medium::solidState;
        else if (rate >= 0x0401 && rate != 0xFFFF) id.medium = Medium::rotational;
    }
    ScsiCapacity cap;
    if (scsiReadCapacity(fd, cap, error)) {
        id.scsi = cap;
        // The block count and the block length are replaced together because capacityBytes()
        // multiplies them; a count from one source with a size from another would give a wrong
        // capacity.
        id.sectors = cap.blocks;
        id.logicalSize = cap.blockLength;
        id.physicalSize = cap.physicalBlock;
    }
    id.scsiSanitizeOverwrite = scsiSupports(fd, 0x48, uint16_t(ScsiSanitize::overwrite));
    id.scsiSanitizeBlock = scsiSupports(fd, 0x48, uint16_t(ScsiSanitize::blockErase));
    id.scsiSanitizeCrypto = scsiSupports(fd, 0x48, uint16_t(ScsiSanitize::cryptoErase));
    // A sanitize that has not ended answers REQUEST SENSE with NOT READY,
    // "sanitize in progress" (04h/1Bh).
    uint8_t sense[32] = {};
    const auto cdb = requestSenseCdb(sizeof sense);
    const ScsiResult r = scsiCommand(fd, cdb, DataDirection::fromDevice, sense, sizeof sense, 30'000);
    if (r.good()) {
        const Sense s = parseSense(sense, sizeof sense);
        id.sanitizeInProgress = s.key == kSenseNotReady && s.asc == 0x04 && s.ascq == 0x1B;
        // Failure is matched on the additional sense code pair alone, whatever the sense key,
        // unlike the test for a sanitize in progress.
        id.sanitizeFailed = s.asc == 0x31 && s.ascq == 0x03;
    }
}

void fromNvme(int fd, DriveIdentity& id) {
    std::string error;
    NvmeController c;
    // Returning before anything is set leaves the command set at none, so the kernel's values stay
    // and refreshIdentity later does nothing for this drive.
    if (!nvmeIdentifyController(fd, c, error)) return;
    id.commands = CommandSet::nvme;
    id.nvmeController = c;
    if (!c.model.empty()) id.model = c.model;
    if (!c.serial.empty()) id.serial = c.serial;
    if (!c.firmware.empty()) id.firmware = c.firmware;
    id.medium = Medium::solidState;
    id.nvmeNsid = nvmeNamespaceId(fd);
    NvmeNamespace ns;
    if (id.nvmeNsid != 0 && nvmeIdentifyNamespace(fd, id.nvmeNsid, ns, error)) {
        id.nvmeNamespace = ns;
        id.sectors = ns.blocks;
        id.logicalSize = ns.blockSize;
        // The preferred write size counts as the physical size when it exceeds a block: 4096 over
        // 512-byte blocks gives 4096. Otherwise the kernel's figure stays, raised to the block
        // size if it is smaller.
        if (ns.preferredWrite > ns.blockSize) id.physicalSize = ns.preferredWrite;
        else id.physicalSize = std::max(id.physicalSize, ns.blockSize);
        if (!ns.wwn.empty()) id.wwn = ns.wwn;
    }
    uint32_t active = 0;
    if (nvmeActiveNamespaces(fd, active, error)) id.nvmeActiveNamespaces = active;
    // The log is requested only from a controller that lists at least one kind of sanitize; for
    // others both flags keep their defaults.
    if (c.sanitizeBlock || c.sanitizeCrypto || c.sanitizeOverwrite) {
        NvmeSanitizeLog log;
        if (nvmeSanitizeLog(fd, log, error)) {
            id.sanitizeInProgress = log.state == kSanitizeInProgress;
            id.sanitizeFailed = log.state == kSanitizeFailed;
        }
    }
}

}  // namespace

const char* transportName(Transport t) noexcept {
    switch (t) {
    case Transport::nvme: return "NVMe";
    case Transport::sata: return "SATA";
    case Transport::scsi: return "SAS/SCSI";
    case Transport::usb: return "USB";
    case Transport::virtio: return "virtio";
    case Transport::mmc: return "MMC";
    case Transport::unknown: break;
    }
    return "unknown";
}

// The kernel's values must be filled in before the switch, since the functions called there
// overwrite only what the drive answers.
DriveIdentity identifyDrive(int fd, const std::string& path, const KernelTables& tables) {
    DriveIdentity id;
    const std::string name = kernelName(path);
    const fs::path entry = fs::path(tables.sysBlock) / name;
    id.transport = transportOf(entry, name);
    id.kernelEntry = entry.string();
    const std::string rotational = kernelValue(entry / "queue/rotational");
    if (rotational == "1") id.medium = Medium::rotational;
    else if (rotational == "0") id.medium = Medium::solidState;
    id.model = kernelValue(entry / "device/model");
    id.serial = kernelValue(entry / "device/serial");
    if (id.serial.empty()) id.serial = kernelValue(entry / "serial");
    id.firmware = kernelValue(entry / "device/rev");
    id.wwn = kernelValue(entry / "wwid");
    // A size of 0 or an unreadable entry keeps the default of 512, which also keeps the division
    // below from dividing by zero.
    if (const uint64_t l = number(entry / "queue/logical_block_size")) id.logicalSize = uint32_t(l);
    if (const uint64_t p = number(entry / "queue/physical_block_size")) id.physicalSize = uint32_t(p);
    // The kernel counts in units of 512 bytes whatever the drive's sector size. An entry of 8000
    // on a drive with 4096-byte sectors becomes 1000 logical sectors.
    id.sectors = number(entry / "size") * 512 / id.logicalSize;
    id.discardMaxBytes = number(entry / "queue/discard_max_bytes");

    switch (id.transport) {
    case Transport::nvme:
        fromNvme(fd, id);
        break;
    case Transport::sata:
    case Transport::scsi:
    case Transport::usb: {
        std::string error;
        ScsiInquiry inq;
        if (!scsiInquiry(fd, inq, error)) break;
        // An ATA drive behind the SCSI layer (libata, a SAS expander, a USB
        // bridge that passes ATA commands) answers IDENTIFY DEVICE.
        uint8_t data[512];
        AtaIdentify a;
        // Behind a SCSI transport, ATA is tried only if the vendor reads "ATA"; SATA and USB
        // drives are always asked. The buffer is parsed only after the command has filled it, and
        // failure of either step falls through to the SCSI queries.
        if ((id.transport != Transport::scsi || inq.vendor == "ATA") && ataIdentify(fd, data, error) &&
            parseAtaIdentify(data, a, error)) {
            fromAta(fd, id, a);
            break;
        }
        fromScsi(fd, id, inq);
        if (id.transport == Transport::usb) {
            id.bridgeLimit = "firmware commands and hidden-area checks are not available through this USB bridge";
            id.hiddenAreaError = id.bridgeLimit;
        }
        break;
    }
    case Transport::virtio:
    case Transport::mmc:
    case Transport::unknown:
        break;
    }
    return id;
}

// Queries only through the command set that answered at identification. Each group of fields
// changes only when its command succeeds, so a failed refresh leaves the older values in place.
void refreshIdentity(int fd, DriveIdentity& id) {
    std::string error;
    switch (id.commands) {
    case CommandSet::ata: {
        uint8_t data[512];
        AtaIdentify a;
        if (ataIdentify(fd, data, error) && parseAtaIdentify(data, a, error)) {
            // fromAta sets these only on success, so they are cleared first to keep an old count
            // or error from outliving the state it described. This waits until IDENTIFY has
            // succeeded, so that a silent drive loses nothing.
            id.nativeSectors = id.dcoSectors = 0;
            id.hiddenAreaError.clear();
            fromAta(fd, id, a);
        }
        break;
    }
    case CommandSet::nvme: {
        NvmeNamespace ns;
        if (id.nvmeNsid != 0 && nvmeIdentifyNamespace(fd, id.nvmeNsid, ns, error)) {
            id.nvmeNamespace = ns;
            id.sectors = ns.blocks;
        }
        NvmeSanitizeLog log;
        if (id.nvmeController && nvmeSanitizeLog(fd, log, error)) {
            id.sanitizeInProgress = log.state == kSanitizeInProgress;
            id.sanitizeFailed = log.state == kSanitizeFailed;
        }
        break;
    }
    case CommandSet::scsi: {
        ScsiCapacity cap;
        if (scsiReadCapacity(fd, cap, error)) {
            id.scsi = cap;
            id.sectors = cap.blocks;
        }
        break;
    }
    case CommandSet::none:
        break;
    }
}

std::string describeIdentity(const DriveIdentity& id) {
    std::string s = transportName(id.transport);
    if (id.medium == Medium::solidState) s += " SSD";
    else if (id.medium == Medium::rotational) s += " HDD";
    if (!id.model.empty()) s += ", Model: " + id.model;
    if (!id.serial.empty()) s += ", Serial: " + id.serial;
    if (!id.firmware.empty()) s += ", Firmware: " + id.firmware;
    if (!id.wwn.empty()) s += ", WWN: " + id.wwn;
    if (id.logicalSize == id.physicalSize) s += ", " + std::to_string(id.logicalSize) + "-byte sectors";
    else s += ", " + std::to_string(id.logicalSize) + "/" + std::to_string(id.physicalSize) + "-byte sectors";
    s += ", " + sizeText(id.capacityBytes());
    if (!id.bridgeLimit.empty()) s += "; " + id.bridgeLimit;
    // Names and serial numbers come from the device and may hold control characters; replacing
    // them keeps the result on one line. The cast matters where char is signed: bytes from 80h up
    // would otherwise compare as negative and be replaced too.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

std::string describeIdentityInBrief(const DriveIdentity& id) {
    std::string s = transportName(id.transport);
    if (id.medium == Medium::solidState) s += " SSD";
    else if (id.medium == Medium::rotational) s += " HDD";
    s += " " + sizeText(id.capacityBytes());
    // States that stop the drive's own commands, or any write.
    if (id.sanitizeInProgress) s += ", STILL SANITIZING";
    else if (id.sanitizeFailed) s += ", SANITIZE FAILED";
    if (id.ata && id.ata->securityLocked) s += ", locked";
    else if (id.ata && id.ata->securityFrozen) s += ", security frozen";
    if (!id.bridgeLimit.empty()) s += ", " + id.bridgeLimit;
    return s;
}

// With 900 sectors addressed, a native count of 1000 and an overlay count of 1200, this gives 100
// sectors for HPA and 200 for DCO. Counts that are not known also yield 0, so an empty result does
// not prove that nothing is hidden; hiddenAreaError tells whether a query failed.
std::string describeHiddenAreas(const DriveIdentity& id) {
    std::string s;
    const auto add = [&](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
    if (id.hpaSectors()) add("HPA: " + grouped(id.hpaSectors()) + " sectors hidden");
    if (id.dcoHiddenSectors()) add("DCO: " + grouped(id.dcoHiddenSectors()) + " sectors hidden");
    if (id.unallocatedBytes()) add("NVMe: " + sizeText(id.unallocatedBytes()) + " not in any namespace");
    return s;
}

}  // namespace pc
