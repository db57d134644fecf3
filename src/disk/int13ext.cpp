/*
 * Reaches drives through the BIOS disk interrupt. The wrappers load registers, call pc::int13 and
 * turn the carry flag and AH into a status, 0 for success. disk_access tries the extended
 * transfers and falls back to the classic ones where those are not available; the queue functions
 * put a first-in, first-out list per drive on top. The HD_ functions work on shared globals:
 * HD_init fills the drive table, HD_prepare_drive then takes one drive's geometry from it, and the
 * address functions and HD_ReadSector rely on that geometry.
 */
#include "disk/int13ext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "pc/disk/bios_disk.h"
#include "pc/disk/machine.h"
#include "ui/oostui.h"

// ---- BIOS service wrappers --------------------------------------------------

uint8_t extensions_version = 0;
// Together with extensions_version this is the answer of the latest function 41h probe, whichever
// drive that was for. A wrapper that reads the two needs a probe of its own drive before it.
uint16_t interface_support = 0;

namespace {

// The high half is widened before the shift: hi 1 and lo 2 give 100000002h.
uint64_t value64(const int_64bit& v) { return uint64_t(v.hi) << 32 | v.lo; }
int_64bit from64(uint64_t v) { return int_64bit{uint32_t(v), uint32_t(v >> 32)}; }

}  // namespace

// The sum wraps at 64 bits, as a carry out of the highest word is dropped. Adding 1 to lo
// FFFFFFFFh and hi 0 gives lo 0 and hi 1.
void add_64bit(int_64bit* dest, const int_64bit* src) {
    // Four 16-bit words, lowest first, carrying from word to word.
    uint32_t carry = 0;
    uint32_t* halves[2] = {&dest->lo, &dest->hi};
    // The source is copied before the first write, so dest and src may be the same number.
    const uint32_t from[2] = {src->lo, src->hi};
    for (int i = 0; i < 2; ++i) {
        // Two 16-bit words and a carry make at most 1FFFFh, so the sum fits in 32 bits and its
        // carry can be read from the upper half.
        const uint32_t low = (*halves[i] & 0xFFFF) + (from[i] & 0xFFFF) + carry;
        const uint32_t high = (*halves[i] >> 16) + (from[i] >> 16) + (low >> 16);
        // In the first round this carries from lo into hi.
        carry = high >> 16;
        *halves[i] = (high << 16) | (low & 0xFFFF);
    }
}

// Long multiplication with 16-bit digits. For 10002h times 30004h the outer products are 8 and 3
// and the cross products 6 and 4, which add A0000h to the low half: the result is hi 3, lo A0008h.
int_64bit multiply_64bit(uint32_t a, uint32_t b) {
    const uint32_t a0 = a & 0xFFFF, a1 = a >> 16, b0 = b & 0xFFFF, b1 = b >> 16;
    int_64bit result{a0 * b0, a1 * b1};
    // (a0·b1)·2^16 and (a1·b0)·2^16 as 64-bit values.
    for (uint32_t cross : {a0 * b1, a1 * b0}) {
        // A cross product has up to 32 bits and straddles the halves: its low 16 bits belong at
        // the top of lo, its high 16 bits at the bottom of hi.
        const int_64bit shifted{cross << 16, cross >> 16};
        add_64bit(&result, &shifted);
    }
    return result;
}

uint8_t call_fn02h_03h(uint8_t fn, uint8_t drive, disk_address* buffer) {
    pc::Registers r;
    r.setAh(fn);
    r.setAl(buffer->blocks_no);
    r.setCh(uint8_t(buffer->cylinder_no));
    // The cylinder has 10 bits: the low 8 are in CH, the other two in bits 6 and 7 of CL above the
    // 6-bit sector. Cylinder 2A5h, sector 9 gives CH A5h and CL 89h. Higher cylinder bits are
    // lost, which is why get_drive_parameters holds such drives to 1024 cylinders.
    r.setCl(uint8_t(((buffer->cylinder_no >> 8) & 0x03) << 6 | (buffer->sector_no & 0x3F)));
    r.setDh(uint8_t(buffer->head_no));
    r.setDl(drive);
    r.es_bx = buffer->transfer_buffer;
    pc::int13(r);
    if (!r.carry) return 0;
    // After an error the count is replaced by what the BIOS left in AL; after success it stays as
    // the caller set it.
    buffer->blocks_no = r.al();
    return r.ah();
}

uint8_t call_fn08h(uint8_t drive, drive_parameters* buffer) {
    pc::Registers r;
    r.setAh(0x08);
    r.setDl(drive);
    pc::int13(r);
    if (r.carry) return r.ah();
    // Undoes the packing of the cylinder: CH FFh with CL FFh gives the highest cylinder 1023 and
    // 63 sectors.
    const uint32_t highest = r.ch() | uint32_t(r.cl() & 0xC0) << 2;
    buffer->sectors = r.cl() & 0x3F;
    // DH holds the highest head number, counted from 0, hence the 1 added.
    buffer->heads = uint32_t(r.dh()) + 1;
    buffer->bytes_per_sector = 512;
    if (drive & 0x80) {
        // The cylinders 0 to the highest reported, and one more: a PC BIOS
        // keeps a hard disk's last cylinder out of what it reports (for
        // diagnostics), yet it holds data, so the wipe covers it too.
        buffer->cylinders = highest + 2;
        buffer->drive_type = 2;
    } else {
        buffer->cylinders = highest + 1;
        // Types 1 to 5 become the odd numbers 1, 3, 5, 7 and 9; type 4 gives 7.
        const uint8_t t = r.bl();
        if (t == 0) buffer->drive_type = 0xFF;
        else if (t <= 5) buffer->drive_type = uint8_t(2 * t - 1);
        else if (t <= 0x7F) buffer->drive_type = 0;
        else buffer->drive_type = 0xFF;  // a type of 80h or more: unknown, as type 0
    }
    return 0;
}

void call_fn41h(uint8_t drive) {
    // Cleared first, so that a failed probe does not leave another drive's answer.
    // interface_support keeps its old value then, so readers test extensions_version before it.
    extensions_version = 0;
    pc::Registers r;
    r.setAh(0x41);
    r.bx = 0x55AA;
    r.setDl(drive);
    pc::int13(r);
    // The BIOS answers with the two signature bytes swapped. A call that comes back without an
    // error but with BX unchanged does not count as support.
    if (!r.carry && r.bx == 0xAA55) {
        extensions_version = r.ah();
        interface_support = r.cx;
    }
}

namespace {

// The disk address packet of the request, by the drive's geometry; the
// status of the geometry service when that failed (the count cleared then).
uint8_t packetFor(uint8_t drive, disk_address* buffer, bios_disk_address& packet) {
    drive_parameters geometry;
    // This also probes the drive, so the support bits are this drive's when the packet is ready.
    const uint8_t status = get_drive_parameters(drive, &geometry);
    if (status != 0) {
        buffer->blocks_no = 0;
        return status;
    }
    packet = bios_disk_address{};
    packet.buffer_size = sizeof packet;
    packet.blocks_no = buffer->blocks_no;
    // This value in the segment and offset field says that the 64-bit flat address is the one to
    // use.
    packet.transfer_buffer = 0xFFFFFFFFu;
    packet.flat_buffer = reinterpret_cast<uintptr_t>(buffer->transfer_buffer);
    // The sector number comes from the drive's own geometry just read, not from the HD_ globals of
    // the current drive.
    packet.start_block_no = from64(pc::addressOfChs(buffer->cylinder_no, buffer->head_no, buffer->sector_no,
                                                    geometry.heads, geometry.sectors)
                                       .logical);
    return 0;
}

// Cylinders that functions 02h and 03h can address (10 bits).
constexpr uint64_t kClassicCylinders = 1024;

// Support bit of the queued transfers in the probe's bit map.
constexpr uint16_t kQueuedTransfers = 0x0080;

// Calls function fn with DS:SI at a record the function fills, its first
// field the record's size.
template <class Record>
uint8_t callWithRecord(uint8_t fn, uint8_t drive, Record* buffer) {
    // The record is cleared and its size set before the call, as the BIOS reads from it how much
    // it may fill in. Fields it leaves alone read as 0.
    std::memset(buffer, 0, sizeof *buffer);
    buffer->buffer_size = sizeof *buffer;
    pc::Registers r;
    r.setAh(fn);
    r.setDl(drive);
    r.ds_si = buffer;
    pc::int13(r);
    return r.carry ? r.ah() : 0;
}

}  // namespace

uint8_t call_fn42h_43h(uint8_t fn, uint8_t drive, disk_address* buffer) {
    bios_disk_address packet;
    // The packet comes before the support test because building it probes the drive. A geometry
    // error other than kServiceNotAvailable is returned from here, and disk_access then does not
    // try the classic functions.
    if (const uint8_t status = packetFor(drive, buffer, packet); status != 0) return status;
    if (extensions_version == 0 || !(interface_support & 0x0001)) return kServiceNotAvailable;
    pc::Registers r;
    r.setAh(fn);
    r.setAl(0);  // a write without verification
    r.setDl(drive);
    r.ds_si = &packet;
    pc::int13(r);
    if (!r.carry) return 0;
    // After an error the BIOS has put the number of blocks done into the packet, and the caller
    // gets it from there.
    buffer->blocks_no = packet.blocks_no;
    return r.ah();
}

// The count comes in sectors; blocks_no of the request is not used for it, since both branches
// below overwrite the packet's count.
uint8_t call_fnE2h_E3h(uint8_t fn, uint8_t drive, disk_address* buffer, uint32_t sectors) {
    call_fn41h(drive);
    if (extensions_version == 0 || !(interface_support & 0x0001) || !(interface_support & kQueuedTransfers))
        return kServiceNotAvailable;
    bios_long_disk_address packet{};
    if (const uint8_t status = packetFor(drive, buffer, packet.packet); status != 0) return status;
    // The short packet takes counts up to 127. For 128 sectors the size becomes that of the long
    // packet, the short count is FFh as a mark, and long_blocks_no holds 128.
    if (sectors > 127) {
        packet.packet.buffer_size = sizeof packet;
        packet.packet.blocks_no = 0xFF;
        packet.long_blocks_no = sectors;
    } else {
        packet.packet.blocks_no = uint8_t(sectors);
    }
    pc::Registers r;
    r.setAh(fn);
    r.setDl(drive);
    r.ds_si = &packet;
    pc::int13(r);
    return r.carry ? r.ah() : 0;
}

uint8_t call_fnE5h(uint8_t drive, bios_queue_limits* buffer) {
    call_fn41h(drive);
    if (extensions_version == 0 || !(interface_support & kQueuedTransfers)) return kServiceNotAvailable;
    return callWithRecord(0xE5, drive, buffer);
}

// Does no probe of its own: _NEW_bios_disk_next calls it just for transfers that the BIOS accepted
// into its queue.
uint8_t call_fnE4h(uint8_t drive, bios_queued_completion* buffer) { return callWithRecord(0xE4, drive, buffer); }

uint8_t call_fn48h(uint8_t drive, bios_drive_parameters* buffer) {
    if (extensions_version == 0 || interface_support == 0) return kServiceNotAvailable;
    // The BIOS reads here how large a record the caller takes, so it must be set before the call.
    buffer->buffer_size = 0x1A;
    pc::Registers r;
    r.setAh(0x48);
    r.setDl(drive);
    r.ds_si = buffer;
    pc::int13(r);
    return r.carry ? r.ah() : 0;
}

uint8_t call_fnBBh(uint8_t drive, drive_parameters* buffer) {
    pc::Registers r;
    r.setAh(0xBB);
    r.bx = 0x1234;
    pc::int13(r);
    if (r.carry || r.bx != 0x4321) return kServiceNotAvailable;
    // The unit counts from 1 and drive from 0, so unit 1 stands for drive 0. Drives from 80h up
    // cannot match and keep their type.
    const uint8_t unit = r.cl() & 0x03;
    if (unit != 1 && unit != 2) return kServiceNotAvailable;
    if (unit - 1 == drive) buffer->drive_type = 6;
    return 0;
}

uint8_t get_drive_parameters(uint8_t drive, drive_parameters* buffer) {
    // The fields start at 0, so a geometry that could not be read comes out as zeros and not as
    // leftovers.
    std::memset(buffer, 0, sizeof *buffer);
    buffer->drive_type = drive & 0x80 ? 2 : 0x0B;
    call_fn41h(drive);
    bios_drive_parameters p{};
    uint8_t status = call_fn48h(drive, &p);
    if (status == 0) {
        if (p.information_flags & 0x04) buffer->drive_type = 4;
        // The geometry of function 48h is taken when the BIOS flags it as valid.
        if (p.information_flags & 0x02) {
            buffer->cylinders = p.ph_cylinders;
            buffer->heads = p.ph_heads;
            buffer->sectors = p.ph_sectors;
            buffer->bytes_per_sector = p.bytes_per_sector;
            // A cylinder count past the packet's 32 bits shows only in the total.
            const uint64_t track = uint64_t(p.ph_heads) * p.ph_sectors;
            // With 16 heads of 63 sectors a track product of 1008 and a total of 20160000 give
            // 20000 cylinders, which replaces a reported 16383. The test of track keeps a geometry
            // with zeros from dividing by 0.
            if (track && value64(p.total_ph_sectors) / track > buffer->cylinders)
                buffer->cylinders = value64(p.total_ph_sectors) / track;
        } else {
            // An answer without a valid geometry is treated like a missing service, so that
            // function 08h is asked next. Other errors of 48h go back to the caller.
            status = kServiceNotAvailable;
        }
    }
    if (status == kServiceNotAvailable) {
        status = call_fn08h(drive, buffer);
        // Without the extended transfers a hard disk is reached by functions
        // 02h and 03h, whose 10 bits address cylinders 0 to 1023: the one
        // more cylinder that 08h implies past 1023 would go out as cylinder 0.
        const bool classicTransfers = extensions_version == 0 || !(interface_support & 0x0001);
        // A highest cylinder of 1023 comes from 08h as 1025 cylinders and is cut to 1024 here.
        if (status == 0 && (drive & 0x80) && classicTransfers)
            buffer->cylinders = std::min<uint64_t>(buffer->cylinders, kClassicCylinders);
    }
    // Comes last because function 08h sets drive_type too and would overwrite the 6. The status is
    // ignored, as a BIOS without this service is no error.
    call_fnBBh(drive, buffer);
    return status;
}

uint8_t disk_access(uint8_t fn, uint8_t drive, disk_address* buffer) {
    call_fn41h(drive);
    // Function 2 becomes 42h and 3 becomes 43h. A real transfer error is returned as it is; the
    // classic function is tried just for kServiceNotAvailable.
    uint8_t status = call_fn42h_43h(uint8_t(fn + 0x40), drive, buffer);
    if (status == kServiceNotAvailable) status = call_fn02h_03h(fn, drive, buffer);
    return status;
}

uint16_t _NEW_bios_disk(uint16_t cmd, diskinfo_t* dinfo) {
    // The value 1 has a high byte of 0, where a caller looks for the status, so callers that test
    // the high byte must pass 2 or 3.
    if (cmd != 2 && cmd != 3) return 1;
    // The count is cut to 8 bits, so a call may ask for at most 255 sectors; 256 would go out as
    // 0.
    disk_address request{dinfo->buffer, dinfo->track, dinfo->head, dinfo->sector,
                         uint8_t(dinfo->nsectors)};
    return uint16_t(disk_access(uint8_t(cmd), uint8_t(dinfo->drive), &request) << 8);
}

namespace {

// A queued transfer in the order started: in the BIOS, or already made
// (where the BIOS could not queue it) with its result.
struct QueuedEntry {
    bool inBios;
    // In the form _NEW_bios_disk returns, the status in the high byte. For a transfer in the BIOS
    // it is a placeholder until the completion is fetched.
    uint16_t result;
    uint32_t done = 0;
};

// One queue per drive number, made empty at its first use.
std::map<uint8_t, std::deque<QueuedEntry>>& queuedTransfers() {
    static std::map<uint8_t, std::deque<QueuedEntry>> q;
    return q;
}

}  // namespace

void _NEW_bios_disk_queue(uint16_t cmd, diskinfo_t* dinfo) {
    const uint8_t drive = uint8_t(dinfo->drive);
    // Each call adds exactly one entry, whichever way the transfer goes, so results can be matched
    // to calls by their order.
    std::deque<QueuedEntry>& queue = queuedTransfers()[drive];
    if (cmd == 2 || cmd == 3) {
        disk_address request{dinfo->buffer, dinfo->track, dinfo->head, dinfo->sector, 0};
        // Command 2 becomes function E2h and 3 becomes E3h. The request's own count is 0 because
        // the full count travels as the last argument.
        const uint8_t status = call_fnE2h_E3h(uint8_t(0xE0 + cmd), drive, &request, dinfo->nsectors);
        if (status == 0) return queue.push_back({true, 0});
        // Refused as the synchronous functions would refuse it.
        if (status != kServiceNotAvailable) return queue.push_back({false, uint16_t(status << 8)});
    }
    // The transfer is made at once and its result waits in the queue, so the caller need not know
    // whether the BIOS can queue.
    queue.push_back({false, _NEW_bios_disk(cmd, dinfo)});
}

bool _NEW_bios_disk_next(uint16_t drive, uint16_t& result, uint32_t* done) {
    std::deque<QueuedEntry>& queue = queuedTransfers()[uint8_t(drive)];
    // False means that nothing is outstanding for this drive; result and done are then left as
    // they were.
    if (queue.empty()) return false;
    const QueuedEntry e = queue.front();
    queue.pop_front();
    result = e.result;
    uint32_t transferred = e.done;
    if (e.inBios) {
        bios_queued_completion c;
        const uint8_t status = call_fnE4h(uint8_t(drive), &c);
        // status is the failure of the question itself, c.status that of the transfer. The first
        // takes precedence, since the record says nothing reliable then, and the count becomes 0.
        result = uint16_t((status ? status : c.status) << 8);
        transferred = status ? 0 : c.long_blocks_done;
    }
    if (done) *done = transferred;
    return true;
}

void HD_queued_buffers(int16_t drv, const HD_buffer* buffers, uint16_t count) {
    call_fn41h(uint8_t(drv));
    if (extensions_version == 0 || !(interface_support & kQueuedTransfers)) return;
    static_assert(sizeof(HD_buffer) == 16, "the list is the BIOS's: address and length, 8 bytes each");
    // The record holds its size, the count and the list's address, low bytes first. A count of 300
    // is 12Ch and goes in as 2Ch, 01h; bytes 4 to 7 stay 0.
    uint8_t record[16] = {0x10, 0, uint8_t(count), uint8_t(count >> 8)};
    const uint64_t list = reinterpret_cast<uintptr_t>(buffers);
    for (int i = 0; i < 8; ++i) record[8 + i] = uint8_t(list >> (8 * i));
    pc::Registers r;
    r.setAh(0xE6);
    r.setDl(uint8_t(drv));
    r.ds_si = record;
    pc::int13(r);
}

HD_queue_limits HD_queued_transfer_limits(int16_t drv) {
    bios_queue_limits l;
    // A drive without queued transfers gets the empty limits, so the caller has no separate error
    // to handle.
    if (call_fnE5h(uint8_t(drv), &l) != 0) return {};
    return {l.max_blocks, l.max_queued};
}

// ---- Drive table, current drive, transfer request ---------------------------

// The machine behind the BIOS has as many slots as the table, no more.
static_assert(HD_MAX_FLOPPIES == pc::Machine::kMaxFloppies && HD_MAX_HARD_DRIVES == pc::Machine::kMaxHardDrives);

int8_t HD_floppy_no = 0;
int8_t HD_hard_no = 0;
HD_hdd_inf HD_info[HD_MAX_HARD_DRIVES];

uint32_t HD_Sectors = 0;
uint32_t HD_Heads = 0;
uint64_t HD_Cylinders = 0;
// The total for the current drive, set by HD_prepare_drive with the three values above; the last
// sector's number is one less.
uint64_t HD_RealMaxSectors = 0;

diskinfo_t HD_write_data;
uint16_t HD_IOResult = 0;

uint8_t* HD_sector_data = nullptr;
// Must point to at least 512 bytes before HD_ReadSector is called, which fills and reads into it.
uint8_t* HD_verify_data = nullptr;

namespace {

struct FloppyGeometry {
    int8_t type;
    uint32_t sectors, heads, cylinders;
};

// Type 4 has 18 * 2 * 80 = 2880 sectors, or 1474560 bytes. A type that is not listed leaves the
// geometry at 0 in HD_prepare_drive.
constexpr FloppyGeometry kFloppyGeometry[] = {
    {1, 9, 2, 40}, {2, 15, 2, 80}, {3, 9, 2, 80}, {4, 18, 2, 80}, {6, 36, 2, 80},
};

struct StatusText {
    uint8_t code;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {0x01, "Bad command"},
    {0x02, "Address mark not found"},
    {HD_STATUS_WRITE_PROTECTED, "Attempt to write to write-protected disk"},
    {0x04, "Sector not found"},
    {0x05, "Hard Disk reset failed"},
    {0x06, "Disk changed since last operation"},
    {0x07, "Drive parameter activity failed"},
    {0x08, "Direct memory access (DMA) overrun"},
    {0x09, "Attempt to perform DMA across 64K boundary"},
    {0x0A, "Bad sector detected"},
    {0x0B, "Bad track detected"},
    {0x0C, "Unsupported track"},
    {0x10, "Bad CRC/ECC on disk read"},
    {0x11, "CRC/ECC corrected data error"},
    {0x20, "Controller has failed"},
    {0x40, "Seek operation failed"},
    {0x80, "Drive not ready or failed to respond"},
    {HD_STATUS_NOT_READY, "Drive not ready"},
    {0xBB, "Undefined error occurred"},
    {0xCC, "Write fault occurred"},
    {0xE0, "Status error"},
    {0xFF, "Sense operation failed"},
};

// Function 08h for a drive: the registers as the BIOS leaves them.
pc::Registers fn08h(uint8_t drive) {
    pc::Registers r;
    r.setAh(0x08);
    r.setDl(drive);
    pc::int13(r);
    return r;
}

}  // namespace

void HD_init() {
    // The BIOS offers at most 8 hard drives; a larger count is held to the table.
    HD_hard_no = int8_t(std::min<int>(fn08h(0x80).dl(), HD_MAX_HARD_DRIVES));
    // DL is the number of drives the BIOS counts for the group asked about, floppies for 00h and
    // hard drives for 80h.
    HD_floppy_no = int8_t(std::min<int>(fn08h(0x00).dl(), HD_MAX_FLOPPIES));
    for (int i = 0; i < HD_hard_no; ++i) {
        drive_parameters p;
        // The status is not needed: a drive that gives no geometry enters the table with zeros.
        get_drive_parameters(uint8_t(0x80 + i), &p);
        HD_hdd_inf& h = HD_info[i];
        h.sectors = p.sectors;
        h.heads = p.heads;
        h.cylinders = p.cylinders;
        h.total_sectors = pc::sectorsOf(p.cylinders, p.heads, p.sectors);
        // Megabytes of 1000000 bytes, rounded down. 1953525168 sectors give 1000204. The long
        // double keeps the product from overflowing.
        h.size = uint32_t(1.0L * h.total_sectors * 512 / 1000000);
    }
}

const char* HD_GetShortDriveName(int16_t drv) {
    // The text lives in one static buffer, so the next call overwrites it; a caller that needs two
    // names at once must copy the first.
    static char name[100];
    if (drv < 0x80)
        std::snprintf(name, sizeof name, "Floppy Drive %c", char('A' + drv));
    else
        std::snprintf(name, sizeof name, "Hard Drive %d (Size: %lu MB)", drv - 127,
                      drv - 0x80 < HD_MAX_HARD_DRIVES ? (unsigned long)HD_info[drv - 0x80].size : 0ul);
    return name;
}

int8_t HD_get_floppy(int8_t floppy_no) { return int8_t(fn08h(uint8_t(floppy_no)).bl()); }

const char* HD_GetDriveIdentity(int16_t drv) {
    static char text[4200];
    std::snprintf(text, sizeof text, "%s", pc::driveIdentity(uint8_t(drv)).c_str());
    return text;
}

HD_drive_facts HD_GetDriveFacts(int16_t drv) {
    const pc::DriveFacts f = pc::driveFacts(uint8_t(drv));
    return HD_drive_facts{f.device, f.model, f.serial, f.file, pc::driveReadOnly(uint8_t(drv)),
                          pc::driveWwn(uint8_t(drv))};
}

bool HD_OwnDisks() { return pc::machine().ownDisks; }

const char* HD_GetLeftOutDisks(int width) {
    static char text[4200];
    std::snprintf(text, sizeof text, "%s", pc::leftOutLine(pc::machine().leftOut, size_t(std::max(width, 0))).c_str());
    return text;
}

const char* HD_GetNoDrivesReason() {
    const pc::Machine& m = pc::machine();
    if (!m.ownDisks) return "machine.ini names no drives.";
    // With the computer's own disks in use, an empty list means that none was found, while entries
    // in it mean that disks were found but left out.
    return m.leftOut.empty() ? "No disks found on this computer." : "No disk of this computer can be offered.";
}

const char* HD_get_error_detail(int16_t drv) {
    static char text[160];
    const pc::DriveError e = pc::driveError(uint8_t(drv));
    text[0] = 0;
    // Without a recorded system error the text stays empty. strerrorname_np gives null for a
    // number it does not know, hence the "?".
    if (e.err > 0) {
        const char* name = strerrorname_np(e.err);
        std::snprintf(text, sizeof text, "%s at block %llu: %s (%s)", e.operation,
                      (unsigned long long)e.block, std::strerror(e.err), name ? name : "?");
    }
    return text;
}

pc::SectorAddress HD_address(uint64_t cylinder, uint32_t head, uint32_t sector) {
    // Uses the geometry of the current drive, so HD_prepare_drive must have run for the drive the
    // address is meant for.
    return pc::addressOfChs(cylinder, head, sector, HD_Heads, HD_Sectors);
}

pc::SectorAddress HD_addressOf(uint64_t logical) {
    return pc::addressOfLogical(logical, HD_Heads, HD_Sectors);
}

pc::SectorAddress HD_trackAddress(uint64_t track) { return pc::addressOfTrack(track, HD_Heads, HD_Sectors); }

void HD_format_sector_line(char* out, size_t size, const pc::SectorAddress& a, uint64_t last, int width,
                           const char* indent) {
    char number[48], address[64];
    std::snprintf(number, sizeof number, "Sector %llu of %llu", (unsigned long long)a.logical,
                  (unsigned long long)last);
    std::snprintf(address, sizeof address, "(Cyl: %llu Side: %lu Sector: %lu)",
                  (unsigned long long)a.cylinder, (unsigned long)a.head, (unsigned long)a.sector);
    // The 1 is the blank between the parts. "Sector 5 of 99" with "(Cyl: 0 Side: 0 Sector: 6)"
    // takes 14 + 1 + 26 = 41 columns and stays on one line at a width of 54; otherwise the address
    // moves to a second line behind indent.
    const bool fits = std::strlen(number) + 1 + std::strlen(address) <= size_t(width);
    std::snprintf(out, size, "%s%s%s%s", number, fits ? " " : "\r\n", fits ? "" : indent, address);
}

const char* HD_get_error(int16_t errcode) {
    for (const StatusText& s : kStatusTexts)
        if (s.code == errcode) return s.text;
    return "Unknown error";
}

uint8_t HD_reset_drive(int16_t drv) {
    pc::Registers r;
    r.setAh(0x00);
    r.setDl(uint8_t(drv));
    pc::int13(r);
    return r.ah();
}

void HD_prepare_drive(int16_t drv) {
    HD_reset_drive(drv);
    // Cleared before the lookup, so an unknown floppy type or a drive beyond the table does not
    // keep the previous drive's geometry.
    HD_Sectors = HD_Heads = 0;
    HD_Cylinders = 0;
    if (drv < 0x80) {
        const int8_t type = HD_get_floppy(int8_t(drv));
        for (const FloppyGeometry& f : kFloppyGeometry)
            if (f.type == type) {
                HD_Sectors = f.sectors;
                HD_Heads = f.heads;
                HD_Cylinders = f.cylinders;
            }
    } else if (drv - 0x80 < HD_MAX_HARD_DRIVES) {
        // Read from the table, so HD_init must have filled it before.
        const HD_hdd_inf& h = HD_info[drv - 0x80];
        HD_Sectors = h.sectors;
        HD_Heads = h.heads;
        HD_Cylinders = h.cylinders;
    }
    HD_RealMaxSectors = pc::sectorsOf(HD_Cylinders, HD_Heads, HD_Sectors);
}

uint16_t HD_ReadSector(int16_t drv, uint32_t sector, uint64_t cylinder, uint32_t head) {
    for (int retries = 0;;) {
        // Filled anew before each try, so that bytes a failed read does not deliver show as "?",
        // as the message below tells the user.
        std::memset(HD_verify_data, '?', 512);
        HD_write_data.drive = uint16_t(drv);
        HD_write_data.head = head;
        HD_write_data.track = cylinder;
        HD_write_data.sector = sector;
        HD_write_data.nsectors = 1;
        HD_write_data.buffer = HD_verify_data;
        HD_IOResult = _NEW_bios_disk(2, &HD_write_data);
        if ((HD_IOResult >> 8) == 0) return 0;
        // The fourth failure ends the loop, so there are at most 4 reads with 3 resets between
        // them.
        if (++retries > 3) break;
        HD_reset_drive(drv);
    }
    char text[300], line[128];
    // The box's 55 columns, less the blank that starts each line.
    HD_format_sector_line(line, sizeof line, HD_address(cylinder, head, sector), HD_RealMaxSectors - 1, 54,
                          " ");
    std::snprintf(text, sizeof text,
                  " Unable to read data from\r\n %s"
                  "\r\n\r\n Error message: %s\r\n\r\n Note: The information that couldn't be read "
                  "from\r\n disk is replaced with '?' characters.",
                  line, HD_get_error(HD_IOResult >> 8));
    drawmessageboxOK(12, 8, 68, 19, "Disk Error", text);
    // The loop is left just with a status in the high byte, so this value is not 0 and the caller
    // can tell it from a good read.
    return uint16_t(HD_IOResult & 0xFF00);
}
