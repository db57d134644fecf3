// The program's layer over the BIOS disk services (interrupt 13h) and the
// drive table with its sector I/O primitives.
//
// Divisions: the records and BIOS packets; the BIOS service wrappers with
// their 64-bit arithmetic; the drive table, the current drive and the
// transfer request; the drive primitives.
//
// Sector numbers and counts, and the request's cylinder, are 64-bit: a drive
// past 2 TiB, or one whose geometry has a cylinder per few sectors, must be
// addressed to its last sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/disk/sector_address.h"

// ---- Records and BIOS packets ---------------------------------------------

// An unsigned 64-bit number as two 32-bit halves, low half first, so that it
// stands directly in a BIOS packet.
struct int_64bit {
    uint32_t lo;
    uint32_t hi;
};

// One transfer request of this layer.
struct disk_address {
    void* transfer_buffer;
    uint64_t cylinder_no;  // from 0
    uint32_t head_no;      // from 0
    uint32_t sector_no;    // within the track, from 1
    uint8_t blocks_no;     // sectors to transfer; after a failure, the number done
};

// The geometry of one drive.
struct drive_parameters {
    uint64_t cylinders;
    uint32_t heads;
    uint32_t sectors;
    uint16_t bytes_per_sector;
    uint8_t drive_type;  // 2 hard disk, 4 removable, 6 Zip, 0Bh floppy preset; 1..9 from BIOS type
};

// The request record of _NEW_bios_disk.
struct diskinfo_t {
    uint16_t drive;     // BIOS drive number; the low 8 bits are used
    uint32_t head;
    uint64_t track;     // cylinder
    uint32_t sector;    // from 1
    uint16_t nsectors;  // the low 8 bits are used (all 16 by a queued transfer)
    void* buffer;
};

#pragma pack(push, 1)
// Disk address packet of functions 42h and 43h. The first 16 bytes are the
// classic packet; the buffer address travels as the 64-bit flat address that
// follows it (transfer_buffer = FFFF:FFFFh), since a segment:offset cannot
// name memory here.
struct bios_disk_address {
    uint8_t buffer_size;  // 18h with the flat address
    uint8_t reserved1;
    uint8_t blocks_no;
    uint8_t reserved2;
    uint32_t transfer_buffer;  // offset word, segment word; FFFFFFFFh: use flat_buffer
    int_64bit start_block_no;
    uint64_t flat_buffer;
};

// Result buffer of function 48h (26 bytes requested).
struct bios_drive_parameters {
    uint16_t buffer_size;
    uint16_t information_flags;  // 02h geometry valid, 04h removable
    uint32_t ph_cylinders;
    uint32_t ph_heads;
    uint32_t ph_sectors;
    int_64bit total_ph_sectors;
    uint16_t bytes_per_sector;
    uint32_t enhancedFDPT;
};
#pragma pack(pop)

// The long packet of the queued transfers (E2h, E3h): blocks_no FFh, the
// count in long_blocks_no.
struct bios_long_disk_address {
    bios_disk_address packet;  // buffer_size 20h
    uint32_t long_blocks_no;
    uint32_t reserved;
};

// Completion record of function E4h (queued transfers, this BIOS's own).
struct bios_queued_completion {
    uint8_t buffer_size;  // 20h: the counts also in 32 bits
    uint8_t function;     // E2h read, E3h write
    uint8_t status;       // the transfer's BIOS status
    uint8_t blocks_no;    // sectors asked for (FFh: more)
    uint8_t blocks_done;  // sectors transferred (FFh: more)
    uint8_t reserved[3];
    int_64bit start_block_no;
    uint64_t flat_buffer;
    uint32_t long_blocks_no;
    uint32_t long_blocks_done;
};

// Record of function E5h: the drive's limits of queued transfers.
struct bios_queue_limits {
    uint8_t buffer_size;  // 10h
    uint8_t reserved[3];
    uint32_t max_blocks;  // sectors in one transfer
    uint32_t max_queued;  // transfers the device keeps queued; 0 unknown
    uint32_t reserved2;
};

static_assert(sizeof(bios_disk_address) == 24);
static_assert(sizeof(bios_long_disk_address) == 32);
static_assert(sizeof(bios_queued_completion) == 32);
static_assert(sizeof(bios_queue_limits) == 16);
static_assert(sizeof(bios_drive_parameters) == 30);

// ---- BIOS service wrappers --------------------------------------------------

// Version of the extended services from the last probe (0: none), and the
// support bit map of the last successful probe (bit 0: fixed-disk access).
extern uint8_t extensions_version;
extern uint16_t interface_support;

// Status codes: 0 success, else the BIOS status. F0h: service not available
// here (only between the functions below, to choose the fallback).
constexpr uint8_t kServiceNotAvailable = 0xF0;

void add_64bit(int_64bit* dest, const int_64bit* src);
int_64bit multiply_64bit(uint32_t a, uint32_t b);

uint8_t call_fn02h_03h(uint8_t fn, uint8_t drive, disk_address* buffer);
uint8_t call_fn08h(uint8_t drive, drive_parameters* buffer);
void call_fn41h(uint8_t drive);
uint8_t call_fn42h_43h(uint8_t fn, uint8_t drive, disk_address* buffer);
uint8_t call_fn48h(uint8_t drive, bios_drive_parameters* buffer);
// Queues a read (E2h) or write (E3h) of `sectors` sectors from the request's
// address (its blocks_no is not used); F0h when the BIOS offers no queued
// transfers for the drive.
uint8_t call_fnE2h_E3h(uint8_t fn, uint8_t drive, disk_address* buffer, uint32_t sectors);
// The oldest queued transfer of the drive, after it ended (function E4h).
uint8_t call_fnE4h(uint8_t drive, bios_queued_completion* buffer);
// The drive's limits of queued transfers (function E5h); F0h when the BIOS
// offers no queued transfers for the drive.
uint8_t call_fnE5h(uint8_t drive, bios_queue_limits* buffer);
uint8_t call_fnBBh(uint8_t drive, drive_parameters* buffer);
uint8_t get_drive_parameters(uint8_t drive, drive_parameters* buffer);
uint8_t disk_access(uint8_t fn, uint8_t drive, disk_address* buffer);

// cmd 2 reads, 3 writes. Result: the BIOS status in bits 8-15, 0 = success.
uint16_t _NEW_bios_disk(uint16_t cmd, diskinfo_t* dinfo);

// Starts the transfer of the request (cmd 2 reads, 3 writes) and returns
// without waiting for it; the caller leaves the buffer alone until the
// outcome has been taken back. All 16 bits of nsectors count, up to what
// HD_queued_transfer_limits allows; the sectors run on across tracks.
// Where the BIOS offers no queued transfers for the drive, the transfer
// (then at most one track) is made now, as by _NEW_bios_disk.
void _NEW_bios_disk_queue(uint16_t cmd, diskinfo_t* dinfo);
// The outcome of the drive's oldest queued transfer not yet taken back, as
// _NEW_bios_disk gives it (status in bits 8-15), once it has ended, with
// the sectors transferred before a failure in `done` (0 where unknown);
// false when the drive has none.
bool _NEW_bios_disk_next(uint16_t drive, uint16_t& result, uint32_t* done = nullptr);

// What the drive takes of queued transfers: the most sectors in one (0 when
// it has no queued transfers) and the most the device keeps queued at once
// (0 when it does not say).
struct HD_queue_limits {
    uint32_t maxSectors = 0;
    uint32_t maxQueued = 0;
};
HD_queue_limits HD_queued_transfer_limits(int16_t drv);

// The memory the drive's queued transfers to come use (function E6h), so
// that it is prepared once rather than at every transfer; count 0: none in
// particular. Only with no queued transfer outstanding. Does nothing where
// the BIOS offers no queued transfers.
struct HD_buffer {
    void* address;
    uint64_t bytes;
};
void HD_queued_buffers(int16_t drv, const HD_buffer* buffers, uint16_t count);

// ---- Drive table, current drive, transfer request ---------------------------

// One hard drive of the table.
struct HD_hdd_inf {
    uint64_t total_sectors;  // sectors × heads × cylinders
    uint32_t sectors;
    uint32_t heads;
    uint64_t cylinders;
    uint32_t size;  // decimal megabytes, truncated
};

// The BIOS offers at most 4 floppy drives and 8 hard drives (80h to 87h).
constexpr int HD_MAX_FLOPPIES = 4;
constexpr int HD_MAX_HARD_DRIVES = 8;
// Bytes of each sector buffer: one track of at most 64 sectors.
constexpr int HD_SECTOR_BUFFER_SIZE = 32768;

extern int8_t HD_floppy_no;  // floppy drives 0 .. HD_floppy_no - 1
extern int8_t HD_hard_no;    // hard drives 80h .. 80h + HD_hard_no - 1
extern HD_hdd_inf HD_info[HD_MAX_HARD_DRIVES];

// Geometry of the current drive, set by HD_prepare_drive.
extern uint32_t HD_Sectors;
extern uint32_t HD_Heads;
extern uint64_t HD_Cylinders;
extern uint64_t HD_RealMaxSectors;  // HD_Sectors × HD_Heads × HD_Cylinders

extern diskinfo_t HD_write_data;  // the request of every sector transfer
extern uint16_t HD_IOResult;      // result of the last transfer, status in bits 8-15

// The two 32,768-byte sector buffers, allocated and freed by the program's
// startup and end: data to write (expected data when verifying), data read.
extern uint8_t* HD_sector_data;
extern uint8_t* HD_verify_data;

// ---- Drive primitives -------------------------------------------------------

// Counts the drives and measures every hard drive.
void HD_init();
// "Floppy Drive A", "Hard Drive 1 (Size: 528 MB)"; one static buffer.
const char* HD_GetShortDriveName(int16_t drv);
// BIOS drive type of a floppy drive (function 08h, BL).
int8_t HD_get_floppy(int8_t floppy_no);
// What drive drv is, "Block device /dev/sdb (Model: ..., Serial: ...)" or
// "Image file /full/path"; "" when unknown. One static buffer.
const char* HD_GetDriveIdentity(int16_t drv);
// What drive drv is, field by field, for the screens (never taken from the
// report's text); empty where unknown or there is no such drive.
struct HD_drive_facts {
    std::string device;     // the block device's path; "" for an image file
    std::string model;      // a block device's model
    std::string serial;     // a block device's own serial number (never its WWID)
    std::string file;       // the image file, or the file behind a loop device
    bool readOnly = false;  // nothing can be written to it: it cannot be sanitized
    std::string wwn;        // a block device's World Wide Name, from its identify data
};
HD_drive_facts HD_GetDriveFacts(int16_t drv);
// Whether the drives are this computer's own disks (there is no machine.ini).
bool HD_OwnDisks();
// The computer's disks that are not offered, with the reason, in one line
// of at most `width` columns: "2 disks left out: /dev/vda in use (mounted),
// /dev/sdb permission denied"; "" when none is. One static buffer.
const char* HD_GetLeftOutDisks(int width);
// Why there are no drives at all, for an empty drive list: "No disk of this
// computer can be offered." (the disks left out say why), "No disks found
// on this computer.", or "machine.ini names no drives.". Never null.
const char* HD_GetNoDrivesReason();
// Text of a BIOS disk status; never null.
const char* HD_get_error(int16_t errcode);
// The statuses the engine acts on by name (the others it only reports).
constexpr uint8_t HD_STATUS_WRITE_PROTECTED = 0x03;  // the whole drive refuses writes
constexpr uint8_t HD_STATUS_NOT_READY = 0xAA;        // the drive is gone or does not answer
// What the system said about the last failed transfer or reset of drive
// drv, "pwrite at block 2: No data available (ENODATA)"; "" when the status
// did not come from a failed system call. One static buffer.
const char* HD_get_error_detail(int16_t drv);
// Function 00h: resets the drive (and flushes what it holds); the BIOS status.
uint8_t HD_reset_drive(int16_t drv);
// Resets the drive and makes it current (geometry globals).
void HD_prepare_drive(int16_t drv);
// The address of a sector of the current drive (HD_Heads, HD_Sectors), from
// its cylinder, head and sector (from 1), or from its logical number (then
// the geometry must be known: not 0).
pc::SectorAddress HD_address(uint64_t cylinder, uint32_t head, uint32_t sector);
pc::SectorAddress HD_addressOf(uint64_t logical);
// The first sector of track `track` of the current drive, the tracks counted
// from 0 head by head and cylinder by cylinder, as the sweeps take them.
pc::SectorAddress HD_trackAddress(uint64_t track);
// A sector's address as the screens write it, "Sector N of M (Cyl: C Side: H
// Sector: S)", into out; M is `last`. Longer than `width` columns (large
// drives), it goes on from "(Cyl:" on the next line after `indent`, rather
// than wrapping mid-word at the edge of its box.
void HD_format_sector_line(char* out, size_t size, const pc::SectorAddress& a, uint64_t last, int width,
                           const char* indent);
// Reads one sector into the first 512 bytes of HD_verify_data, four tries
// with resets, then a "Disk Error" box; 0 or the status in bits 8-15.
uint16_t HD_ReadSector(int16_t drv, uint32_t sector, uint64_t cylinder, uint32_t head);
