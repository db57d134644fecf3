// The BIOS disk layer: register packing against a scripted BIOS, and round
// trips through the machine's own BIOS over image files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "disk/int13ext.h"
#include "pc/disk/bios_disk.h"
#include "pc/disk/drive_memory.h"
#include "pc/disk/machine.h"
#include "support/tempdir.h"

namespace {

// A BIOS that records every call and answers from a script.
class ScriptedBios : public ::testing::Test {
protected:
    // The handler captures the fixture by pointer, so it is valid only between SetUp and TearDown.
    // Each call is recorded before it is answered: `calls` therefore holds the registers as the
    // code under test sent them, with the function number still in AH.
    void SetUp() override {
        pc::setInt13Handler([this](pc::Registers& r) {
            calls.push_back(r);
            answer(r);
        });
    }
    // The empty handler drops the lambda before the fixture it points to is destroyed.
    void TearDown() override { pc::setInt13Handler({}); }

    // Every answer starts out as a failure, carry set and status 01h, and a branch that serves the
    // call clears the carry. The function number must be read first, since setAh overwrites it.
    // The order of the branches matters: the failing transfers are caught before the successful
    // ones.
    void answer(pc::Registers& r) {
        const uint8_t fn = r.ah();
        r.carry = true;
        r.setAh(0x01);
        if (fn == 0x41 && extensions && r.bx == 0x55AA) {
            r.bx = 0xAA55;
            // CX bit 0 announces the extended transfers; bit 7, for queued ones, stays clear. The
            // 21h put in AH is what call_fn41h keeps as extensions_version.
            r.cx = 0x0001;
            r.setAh(0x21);
            r.carry = false;
        } else if (fn == 0x48 && extensions) {
            auto* p = static_cast<bios_drive_parameters*>(r.ds_si);
            p->information_flags = geometryValid ? 0x02 : 0x00;
            p->ph_cylinders = 1000;
            p->ph_heads = 16;
            p->ph_sectors = 63;
            p->bytes_per_sector = 512;
            r.carry = false;
            r.setAh(0);
        } else if (fn == 0x08) {
            r.ax = 0;
            r.setCh(uint8_t(highestCylinder));
            // Bits 8 and 9 of the cylinder go to the top of CL, above the six bits of the sector:
            // 1023 gives 3 << 6 | 63 = FFh, with FFh in CH as well.
            r.setCl(uint8_t((highestCylinder >> 8) << 6 | 63));  // 63 sectors
            // Like the cylinder, this is the highest number and not a count, so 254 stands for 255
            // heads.
            r.setDh(254);
            r.setDl(1);
            r.setBl(floppyType);
            r.carry = false;
        } else if ((fn == 0x02 || fn == 0x03 || fn == 0x42 || fn == 0x43) && failWith) {
            r.setAh(failWith);
            if (fn >= 0x42) static_cast<bios_disk_address*>(r.ds_si)->blocks_no = 2;
            else r.setAl(2);
        } else if (fn == 0x02 || fn == 0x03 || fn == 0x42 || fn == 0x43) {
            // The packet is copied during the call, because it belongs to the caller. Failed
            // transfers leave through the branch above and are never recorded here.
            if (fn >= 0x42) packets.push_back(*static_cast<bios_disk_address*>(r.ds_si));
            r.setAh(0);
            r.carry = false;
        } else if (fn == 0xBB && zipUnit) {
            r.bx = 0x4321;
            r.setCl(zipUnit);
            r.carry = false;
        }
    }

    // Gives the recorded requests for one function, in the order they were made.
    std::vector<pc::Registers> callsOf(uint8_t fn) const {
        std::vector<pc::Registers> v;
        for (const auto& r : calls)
            if (r.ah() == fn) v.push_back(r);
        return v;
    }

    bool extensions = false;
    bool geometryValid = true;      // 48h: the geometry fields are valid
    uint16_t highestCylinder = 1023;  // 08h
    // A status for transfers alone: probing and geometry calls still succeed while it is set. Zero
    // lets transfers succeed.
    uint8_t failWith = 0;
    uint8_t floppyType = 4;
    uint8_t zipUnit = 0;
    std::vector<pc::Registers> calls;
    std::vector<bios_disk_address> packets;
    // Only its address matters to the scripted BIOS, which moves no data.
    uint8_t buffer[512 * 4] = {};
};

}  // namespace

TEST(Arithmetic64, AddCarriesAndMultiplyIsFull) {
    int_64bit a{0xFFFFFFFFu, 0};
    const int_64bit one{1, 0};
    add_64bit(&a, &one);
    EXPECT_EQ(a.lo, 0u);
    EXPECT_EQ(a.hi, 1u);
    int_64bit b{0xFFFFFFFFu, 0xFFFFFFFFu};
    add_64bit(&b, &one);
    EXPECT_EQ(b.lo, 0u);
    EXPECT_EQ(b.hi, 0u) << "modulo 2^64";
    const struct {
        uint32_t a, b;
    } cases[] = {{0, 5}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x12345678u, 0x9ABCDEF0u}, {65536, 65536}, {16 * 1000, 63}};
    for (const auto& c : cases) {
        const int_64bit p = multiply_64bit(c.a, c.b);
        EXPECT_EQ(uint64_t(p.hi) << 32 | p.lo, uint64_t(c.a) * c.b) << c.a << " x " << c.b;
    }
}

TEST_F(ScriptedBios, ClassicPackingOfCylinderHeadAndSector) {
    const struct {
        uint64_t cylinder;
        uint32_t head, sector;
        uint8_t ch, cl, dh;
    } cases[] = {
        {1023, 254, 63, 0xFF, 0xFF, 0xFE},
        {1024, 0, 1, 0x00, 0x01, 0x00},  // only 10 bits fit: cylinder 0
        {256, 1, 5, 0x00, 0x45, 0x01},
        {79, 1, 18, 79, 18, 1},
    };
    for (const auto& c : cases) {
        calls.clear();
        disk_address req{buffer, c.cylinder, c.head, c.sector, 3};
        EXPECT_EQ(call_fn02h_03h(0x03, 0x00, &req), 0);
        ASSERT_EQ(calls.size(), 1u);
        const pc::Registers& r = calls[0];
        EXPECT_EQ(r.ah(), 0x03);
        EXPECT_EQ(r.al(), 3);
        EXPECT_EQ(r.ch(), c.ch);
        EXPECT_EQ(r.cl(), c.cl);
        EXPECT_EQ(r.dh(), c.dh);
        EXPECT_EQ(r.dl(), 0x00);
        EXPECT_EQ(r.es_bx, buffer);
        EXPECT_EQ(req.blocks_no, 3) << "unchanged after success";
    }
}

TEST_F(ScriptedBios, FloppyWithoutExtensionsTakesFunctions02hAnd03h) {
    // The fields run drive, head, cylinder, sector, count, buffer. disk_address puts the buffer
    // first and the cylinder before the head, so the two initializers are not interchangeable.
    diskinfo_t d{0x00, 1, 79, 18, 1, buffer};
    EXPECT_EQ(_NEW_bios_disk(3, &d), 0);
    EXPECT_EQ(_NEW_bios_disk(2, &d), 0);
    EXPECT_EQ(callsOf(0x03).size(), 1u);
    EXPECT_EQ(callsOf(0x02).size(), 1u);
    EXPECT_TRUE(callsOf(0x42).empty());
    EXPECT_TRUE(callsOf(0x43).empty());
    EXPECT_EQ(extensions_version, 0);
    EXPECT_EQ(_NEW_bios_disk(4, &d), 1) << "no such command";
}

TEST_F(ScriptedBios, FailureGivesTheStatusInTheHighByteAndTheSectorsDone) {
    failWith = 0x04;
    diskinfo_t d{0x00, 0, 0, 1, 4, buffer};
    // _NEW_bios_disk shifts the status into the high byte, while call_fn02h_03h and disk_access
    // return it as it is. Code that compares results must know which layer it called.
    EXPECT_EQ(_NEW_bios_disk(2, &d), 0x0400);
    disk_address req{buffer, 0, 0, 1, 4};
    EXPECT_EQ(call_fn02h_03h(0x02, 0, &req), 0x04);
    EXPECT_EQ(req.blocks_no, 2);
    extensions = true;
    // The failed call above left 2 in the request, so the count is set again; otherwise the check
    // below would pass without disk_access having written anything.
    req.blocks_no = 4;
    EXPECT_EQ(disk_access(0x03, 0x80, &req), 0x04);
    EXPECT_EQ(req.blocks_no, 2);
}

TEST_F(ScriptedBios, ExtendedTransferByBlockNumber) {
    extensions = true;
    // Head 3, cylinder 2, sector 4 on 16 heads of 63 sectors is block (2 * 16 + 3) * 63 + 4 - 1 =
    // 2208. Sectors count from 1 and blocks from 0.
    diskinfo_t d{0x80, 3, 2, 4, 5, buffer};
    EXPECT_EQ(_NEW_bios_disk(3, &d), 0);
    ASSERT_EQ(packets.size(), 1u);
    const bios_disk_address& p = packets[0];
    EXPECT_EQ(p.start_block_no.lo, 2208u);
    EXPECT_EQ(p.start_block_no.hi, 0u);
    EXPECT_EQ(p.blocks_no, 5);
    EXPECT_EQ(p.flat_buffer, reinterpret_cast<uintptr_t>(buffer));
    // All ones in the 32-bit pointer tells the BIOS to take the address from flat_buffer.
    EXPECT_EQ(p.transfer_buffer, 0xFFFFFFFFu);
    EXPECT_EQ(callsOf(0x43).back().al(), 0) << "write without verification";
    EXPECT_TRUE(callsOf(0x03).empty());

    // A cylinder past 2^32 / (16 heads) must not wrap onto the first cylinders.
    packets.clear();
    // The block number is 302400000000, which needs hi = 70. Cylinder times heads alone is
    // 4800000000, already past 32 bits, so every step of the product must be made in 64 bits.
    diskinfo_t far{0x80, 0, 300'000'000ull, 1, 1, buffer};
    EXPECT_EQ(_NEW_bios_disk(2, &far), 0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(uint64_t(packets[0].start_block_no.hi) << 32 | packets[0].start_block_no.lo,
              300'000'000ull * 16 * 63);
}

TEST_F(ScriptedBios, QueuedWhereTheBiosCannotQueueIsMadeAtOnceAndTakenBackInOrder) {
    // This BIOS has the extended functions but no queued ones (CX bit 7 clear).
    extensions = true;
    diskinfo_t d{0x80, 1, 2, 1, 4, buffer};
    _NEW_bios_disk_queue(3, &d);
    EXPECT_EQ(callsOf(0x43).size(), 1u) << "made at once";
    EXPECT_TRUE(callsOf(0xE3).empty());
    failWith = 0xCC;
    _NEW_bios_disk_queue(2, &d);
    EXPECT_EQ(callsOf(0x42).size(), 1u);
    // Clearing the failure before the results are fetched shows that each was kept when its
    // request was made: the read still reports CCh afterwards.
    failWith = 0;
    uint16_t result = 0xFFFF;
    ASSERT_TRUE(_NEW_bios_disk_next(0x80, result));
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(_NEW_bios_disk_next(0x80, result));
    EXPECT_EQ(result, 0xCC00);
    // With both results taken back, false means that nothing is left and `result` carries no
    // answer.
    EXPECT_FALSE(_NEW_bios_disk_next(0x80, result));
    EXPECT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_block_no.lo, (2u * 16 + 1) * 63);
}

TEST_F(ScriptedBios, ClassicGeometryCountsOneMoreCylinderForHardDisks) {
    drive_parameters p{};
    EXPECT_EQ(call_fn08h(0x80, &p), 0);
    // The highest cylinder is 1023. A hard disk counts two more than that, 1025, and a floppy one
    // more, 1024.
    EXPECT_EQ(p.cylinders, 1025u);
    EXPECT_EQ(p.heads, 255u);
    EXPECT_EQ(p.sectors, 63u);
    EXPECT_EQ(p.drive_type, 2);
    EXPECT_EQ(call_fn08h(0x00, &p), 0);
    EXPECT_EQ(p.cylinders, 1024u);
    const struct {
        uint8_t bios, type;
    } types[] = {{0, 0xFF}, {1, 1}, {3, 5}, {5, 9}, {6, 0}, {0x7F, 0}, {0x80, 0xFF}};
    for (const auto& t : types) {
        floppyType = t.bios;
        EXPECT_EQ(call_fn08h(0x01, &p), 0);
        EXPECT_EQ(p.drive_type, t.type) << int(t.bios);
    }
}

TEST_F(ScriptedBios, MeasuringPrefersTheExtendedGeometry) {
    drive_parameters p{};
    extensions = true;
    EXPECT_EQ(get_drive_parameters(0x80, &p), 0);
    EXPECT_EQ(p.cylinders, 1000u);
    EXPECT_EQ(p.heads, 16u);
    EXPECT_EQ(p.sectors, 63u);
    EXPECT_TRUE(callsOf(0x08).empty());
    extensions = false;
    EXPECT_EQ(get_drive_parameters(0x80, &p), 0);
    // call_fn08h alone would count 1025 here; get_drive_parameters brings it down to what the
    // classic transfers can address.
    EXPECT_EQ(p.cylinders, 1024u) << "function 08h when there are no extensions";
    zipUnit = 2;
    EXPECT_EQ(get_drive_parameters(0x01, &p), 0);
    EXPECT_EQ(p.drive_type, 6) << "the Zip driver serves unit 1";
    EXPECT_EQ(callsOf(0xBB).back().bx, 0x1234);
}

// Functions 02h and 03h address cylinders 0 to 1023 only: cylinder 1024
// would go out as cylinder 0, and a pass would write (and "verify") cylinder
// 0 in its place. Without the extended transfers the drive is held to the
// cylinders they can address; with them, its last cylinder is reached by
// block number.
TEST_F(ScriptedBios, ClassicTransfersHoldTheDriveToTheCylindersTheyAddress) {
    const struct {
        const char* name;
        bool extensions;
        uint16_t highest;
        uint64_t cylinders;
    } cases[] = {
        {"m = 1023 without extensions: clamped", false, 1023, 1024},
        {"m = 1022 without extensions: the cylinder beyond is addressable", false, 1022, 1024},
        {"m = 500 without extensions", false, 500, 502},
        {"m = 1023, extended transfers by block number", true, 1023, 1025},
    };
    geometryValid = false;  // 48h answers, but without a geometry: 08h gives it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        extensions = c.extensions;
        highestCylinder = c.highest;
        drive_parameters p{};
        EXPECT_EQ(get_drive_parameters(0x80, &p), 0);
        EXPECT_EQ(p.cylinders, c.cylinders);
        HD_init();
        // HD_info counts hard drives from 0, so entry 0 is BIOS drive 80h. The limit must reach
        // total_sectors too: 1024 * 255 * 63 = 16450560.
        EXPECT_EQ(HD_info[0].cylinders, c.cylinders);
        EXPECT_EQ(HD_info[0].total_sectors, c.cylinders * 255 * 63);
    }
    // Floppies are not touched: their count is the highest plus one.
    extensions = false;
    highestCylinder = 79;
    drive_parameters p{};
    EXPECT_EQ(get_drive_parameters(0x00, &p), 0);
    EXPECT_EQ(p.cylinders, 80u);
}

TEST_F(ScriptedBios, ProbeFailureKeepsTheSupportMapButClearsTheVersion) {
    extensions = true;
    call_fn41h(0x80);
    EXPECT_EQ(extensions_version, 0x21);
    EXPECT_EQ(interface_support, 1);
    extensions = false;
    call_fn41h(0x80);
    EXPECT_EQ(extensions_version, 0);
    // The map is left over from the earlier probe, so interface_support says nothing by itself;
    // extensions_version must be nonzero before it is relied on.
    EXPECT_EQ(interface_support, 1);
    bios_drive_parameters b{};
    EXPECT_EQ(call_fn48h(0x80, &b), kServiceNotAvailable);
}

// ---- Round trips on image files ----------------------------------------------

namespace {

class ImageMachine : public ::testing::Test {
protected:
    // Runs before `dir` is destroyed, so the machine is gone before the directory that holds its
    // images.
    void TearDown() override { pc::installMachine(nullptr); }

    // Called by each test once its images are written, unlike the framework's own SetUp. HD_init
    // must come after installMachine, as it fills the drive table from the machine then installed.
    // A failed assertion leaves only this helper, not the test that called it.
    void setUp(const std::string& ini) {
        std::string error;
        auto m = pc::loadMachineFile(dir.write("machine.ini", ini).string(), error);
        ASSERT_TRUE(m) << error;
        pc::installMachine(std::move(m));
        HD_init();
    }

    // Writes every track of the current drive with its own pattern through
    // _NEW_bios_disk, then checks each byte of the image and reads it back.
    void roundTrip(int16_t drv, const std::string& image) {
        // Sets the HD_ geometry globals that everything below reads, so it has to come first.
        HD_prepare_drive(drv);
        ASSERT_GT(HD_RealMaxSectors, 0u);
        ASSERT_LE(HD_Sectors, 64u);
        ASSERT_EQ(HD_RealMaxSectors * 512, dir.read(image).size()) << "the geometry covers every sector";
        std::vector<uint8_t> track(HD_Sectors * 512);
        uint64_t tracks = 0;
        for (uint64_t c = 0; c < HD_Cylinders; ++c)
            for (uint32_t h = 0; h < HD_Heads; ++h, ++tracks) {
                // The track, the sector and the offset all enter the value, modulo 256, so data
                // written to a wrong place shows. Byte 519 of track 2 lies in sector 1 and holds
                // 62 + 1 + 519 = 582, that is 70.
                for (size_t i = 0; i < track.size(); ++i) track[i] = uint8_t(tracks * 31 + i / 512 + i);
                diskinfo_t d{uint16_t(drv), h, c, 1, uint16_t(HD_Sectors), track.data()};
                ASSERT_EQ(_NEW_bios_disk(3, &d), 0) << c << "/" << h;
            }
        pc::Registers r;
        r.setAh(0x00);
        r.setDl(uint8_t(drv));
        pc::int13(r);
        const std::string bytes = dir.read(image);
        for (uint64_t block = 0; block < HD_RealMaxSectors; ++block) {
            const uint64_t t = block / HD_Sectors, s = block % HD_Sectors;
            // Looks at offset 7 of each sector, where i in the pattern above is s * 512 + 7. Going
            // through the file and not the BIOS catches a wrong address that reading and writing
            // would share.
            ASSERT_EQ(uint8_t(bytes[block * 512 + 7]), uint8_t(t * 31 + s + s * 512 + 7)) << "block " << block;
        }
        std::vector<uint8_t> back(track.size());
        const uint64_t c = HD_Cylinders - 1;
        const uint32_t h = HD_Heads - 1;
        diskinfo_t d{uint16_t(drv), h, c, 1, uint16_t(HD_Sectors), back.data()};
        ASSERT_EQ(_NEW_bios_disk(2, &d), 0);
        // The loops left `tracks` at the number of tracks written, so the last one, read back
        // here, has index tracks - 1.
        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_EQ(back[i], uint8_t((tracks - 1) * 31 + i / 512 + i));
    }

    TempDir dir;
};

}  // namespace

TEST_F(ImageMachine, FloppyOfEachType) {
    // The ini line is the same for every case, so the type can only come from the size of the
    // image: 9 * 2 * 40 sectors of 512 bytes are 368640.
    const struct {
        uint64_t bytes;
        int8_t type;
        uint32_t sectors, heads, cylinders;
    } cases[] = {{368640, 1, 9, 2, 40}, {1228800, 2, 15, 2, 80}, {737280, 3, 9, 2, 80},
                 {1474560, 4, 18, 2, 80}, {2949120, 6, 36, 2, 80}};
    for (const auto& c : cases) {
        dir.write("a.img", std::string(c.bytes, '\0'));
        setUp("FLOPPY0=a.img\n");
        EXPECT_EQ(HD_floppy_no, 1);
        EXPECT_EQ(HD_get_floppy(0), c.type);
        HD_prepare_drive(0);
        EXPECT_EQ(HD_Sectors, c.sectors);
        EXPECT_EQ(HD_Heads, c.heads);
        EXPECT_EQ(HD_Cylinders, c.cylinders);
        roundTrip(0, "a.img");
        // Removes the machine before the next case writes a new a.img in place of the one it uses.
        pc::installMachine(nullptr);
    }
}

TEST_F(ImageMachine, HardDrivesOfAwkwardSizes) {
    // A power of two, a prime, a product with an odd factor.
    const uint64_t sizes[] = {1u << 14, 10007, 3 * 5 * 7 * 64};
    std::string ini;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        dir.write("h" + std::to_string(i) + ".img", std::string(sizes[i] * 512, '\0'));
        ini += "HARD" + std::to_string(i) + "=h" + std::to_string(i) + ".img\n";
    }
    setUp(ini);
    ASSERT_EQ(HD_hard_no, 3);
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(HD_info[i].total_sectors, sizes[i]);
        roundTrip(int16_t(0x80 + i), "h" + std::to_string(i) + ".img");
    }
}

TEST_F(ImageMachine, DriveTableAndNames) {
    std::filesystem::resize_file(dir.write("h.img", ""), 1024 * 16 * 63 * 512ull);  // sparse
    dir.write("a.img", std::string(1474560, '\0'));
    dir.write("b.img", std::string(2949120, '\0'));
    setUp("FLOPPY0=a.img\nFLOPPY1=b.img\nFLOPPY1TYPE=6\nHARD0=h.img\n");
    EXPECT_EQ(HD_floppy_no, 2);
    EXPECT_EQ(HD_hard_no, 1);
    EXPECT_EQ(HD_info[0].total_sectors, 1032192u);
    // Megabytes here are millions of bytes, rounded down: 1032192 * 512 = 528482304 gives 528.
    EXPECT_EQ(HD_info[0].size, 528u);
    EXPECT_STREQ(HD_GetShortDriveName(0), "Floppy Drive A");
    EXPECT_STREQ(HD_GetShortDriveName(1), "Floppy Drive B");
    EXPECT_STREQ(HD_GetShortDriveName(0x80), "Hard Drive 1 (Size: 528 MB)");
    HD_prepare_drive(0);
    EXPECT_EQ(HD_RealMaxSectors, 2880u);
}

TEST_F(ImageMachine, FloppyTypeWithoutGeometryHasNoSectors) {
    // machine.ini refuses such a drive; a BIOS may still report one.
    auto m = std::make_unique<pc::Machine>();
    // The drive is not empty, 5760 being 80 * 2 * 36; the zero sectors expected below come from
    // type 5 alone.
    m->addFloppy(std::make_unique<pc::MemoryDrive>(5760), 5, "memory");
    pc::installMachine(std::move(m));
    HD_init();
    HD_prepare_drive(0);
    EXPECT_EQ(HD_RealMaxSectors, 0u);
}

TEST(DiskStatusTexts, ExactlyAsShown) {
    EXPECT_STREQ(HD_get_error(0x00), "Unknown error");
    EXPECT_STREQ(HD_get_error(0x13), "Unknown error");
    EXPECT_STREQ(HD_get_error(0xAA), "Drive not ready");
    EXPECT_STREQ(HD_get_error(0x04), "Sector not found");
    EXPECT_STREQ(HD_get_error(0x10), "Bad CRC/ECC on disk read");
    EXPECT_STREQ(HD_get_error(0xCC), "Write fault occurred");
    EXPECT_STREQ(HD_get_error(0x03), "Attempt to write to write-protected disk");
    EXPECT_STREQ(HD_get_error(0xFF), "Sense operation failed");
    // Cut to a byte, -1 would be FFh and find "Sense operation failed"; the code must be checked
    // at its full width.
    EXPECT_STREQ(HD_get_error(-1), "Unknown error");
}
