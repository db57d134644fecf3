// Block devices for real: loop devices over images in a temporary directory,
// attached and detached by the tests themselves (root only).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "pc/disk/bios_disk.h"
#include "pc/disk/drive_posix.h"
#include "pc/disk/machine.h"
#include "support/loop_device.h"
#include "support/posix_faults.h"
#include "support/tempdir.h"

using namespace pc;
namespace fs = std::filesystem;

namespace {

class LoopDeviceTest : public ::testing::Test {
protected:
    // Attaches a loop device over a fresh image of `sectors` sectors whose
    // bytes follow a pattern. False where that cannot be done: the test is
    // skipped, and the caller returns (a skip here does not end the test).
    [[nodiscard]] bool attach(uint64_t sectors, int sectorSize = 512) {
        if (::geteuid() != 0) return skip("needs root to attach a loop device");
        if (!fs::exists("/dev/loop-control")) return skip("no loop devices (/dev/loop-control)");
        std::string bytes(sectors * 512, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i / 512 * 3 + 1);
        image = dir.write("loop.img", bytes);
        loop = std::make_unique<LoopDevice>(image, LoopOptions{.sectorSize = sectorSize});
        if (loop->path().empty()) return skip("losetup failed: " + loop->why());
        return true;
    }
    // Makes an ext2 file system on the loop device (mkfs.ext2 `options`) and
    // mounts it on `mnt`, unmounted when the test ends. False, like attach(),
    // where this machine cannot.
    [[nodiscard]] bool mountExt2(const std::vector<std::string>& options) {
        int status = 0;
        std::vector<std::string> args = {"mkfs.ext2", "-q", "-F"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(loop->path());
        const std::string out = runCaptured(args, status);
        if (status != 0) return skip("mkfs.ext2 failed: " + out);
        mnt = dir.path() / "mnt";
        fs::create_directory(mnt);
        if (::mount(loop->path().c_str(), mnt.c_str(), "ext2", 0, nullptr) != 0)
            return skip(std::string("cannot mount here: ") + std::strerror(errno));
        unmount = std::make_unique<Unmount>(mnt);
        return true;
    }
    std::unique_ptr<Drive> open() {
        std::string error;
        auto d = openBlockDevice(loop->path(), error);
        EXPECT_TRUE(d) << error;
        return d;
    }
    std::string imageBytes(uint64_t block, uint32_t count) {
        std::string s(size_t(count) * 512, '\0');
        const int fd = ::open(image.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, s.data(), s.size(), off_t(block * 512)), ssize_t(s.size()));
        ::close(fd);
        return s;
    }

    TempDir dir;
    fs::path image, mnt;
    std::unique_ptr<LoopDevice> loop;

private:
    // Marks the test skipped (GTEST_SKIP returns only from a void function).
    static bool skip(const std::string& why) {
        [&] { GTEST_SKIP() << why; }();
        return false;
    }
    struct Unmount {
        explicit Unmount(fs::path p) : p(std::move(p)) {}
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
        fs::path p;
    };
    std::unique_ptr<Unmount> unmount;  // declared after loop: gone before it is detached
};

}  // namespace

TEST_F(LoopDeviceTest, ExclusiveOpenRefusedWhileOpenElsewhereOrMounted) {
    if (!attach(16384)) return;  // 8 MiB
    {
        auto first = open();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->sectorCount(), 16384u);
        std::string error;
        EXPECT_FALSE(openBlockDevice(loop->path(), error));
        EXPECT_NE(error.find("in use"), std::string::npos) << error;
    }
    if (!mountExt2({})) return;
    std::string error;
    EXPECT_FALSE(openBlockDevice(loop->path(), error)) << "a mounted file system is refused";
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    ASSERT_EQ(::umount(mnt.c_str()), 0);
    EXPECT_TRUE(open()) << "free again once unmounted";
}

// The computer's own disks, on a kernel tree whose two disks are loop
// devices this test attached: a disk that cannot be opened is left out with
// the reason, a read-only one is offered read-only.
TEST_F(LoopDeviceTest, OwnDisksThatCannotBeOpenedAreLeftOutWithTheReason) {
    if (!attach(2048)) return;
    LoopDevice readOnly(image, LoopOptions{.readOnly = true});
    ASSERT_FALSE(readOnly.path().empty()) << readOnly.why();
    TempDir tree;
    for (const auto& [name, device] : {std::pair{"sdy", loop->path()}, std::pair{"sdz", readOnly.path()}}) {
        const std::string entry = std::string("sys/block/") + name;
        fs::create_directories(tree.path() / entry / "holders");
        tree.write(entry + "/dev", "8:240\n");
        tree.write(entry + "/size", "2048\n");
        tree.write(entry + "/device/type", "0\n");
        fs::create_directories(tree.path() / "dev");
        fs::create_symlink(device, tree.path() / "dev" / name);
    }
    const KernelTables tables{(tree.path() / "sys/block").string(), (tree.path() / "mountinfo").string(),
                              (tree.path() / "swaps").string(), (tree.path() / "dev").string(), ""};
    const std::string sdy = (tree.path() / "dev/sdy").string(), sdz = (tree.path() / "dev/sdz").string();
    using Told = std::vector<std::pair<std::string, std::string>>;
    const auto told = [](const Machine& m) {
        Told t;
        for (const LeftOutDisk& d : m.leftOut) t.emplace_back(d.path, d.reason);
        return t;
    };
    {
        auto m = realMachine(tables);
        EXPECT_TRUE(m->ownDisks);
        ASSERT_EQ(m->hardCount(), 2);
        EXPECT_FALSE(m->find(0x80)->readOnly);
        EXPECT_TRUE(m->find(0x81)->readOnly) << "offered, read-only";
        EXPECT_EQ(told(*m), Told{});
    }
    {
        auto other = open();  // another program holds sdy
        auto m = realMachine(tables);
        ASSERT_EQ(m->hardCount(), 1);
        EXPECT_EQ(m->find(0x80)->path, sdz);
        EXPECT_EQ(told(*m), (Told{{sdy, "in use (held by another program)"}}));
    }
    {
        PosixFaults faults({{PosixCall::open, 0, -1, EACCES}});
        auto m = realMachine(tables);
        EXPECT_EQ(m->hardCount(), 0);
        EXPECT_EQ(told(*m), (Told{{sdy, "permission denied"}, {sdz, "permission denied"}}));
    }
}

TEST_F(LoopDeviceTest, ADriveKnowsWhatItIsAsTheKernelListsIt) {
    if (!attach(4096)) return;
    const fs::path ini = dir.write("machine.ini", "HARD0=" + loop->path() + "\n");
    std::string error;
    auto m = loadMachineFile(ini.string(), error);
    ASSERT_TRUE(m) << error;
    installMachine(std::move(m));
    EXPECT_EQ(driveIdentity(0x80), "Block device " + loop->path() + " (Loop device of " +
                                       fs::canonical(image).string() + ")");
    installMachine(nullptr);
}

TEST_F(LoopDeviceTest, DataIsOnTheMediumAfterTheWrite) {
    if (!attach(4096)) return;
    auto drive = open();
    ASSERT_TRUE(drive);
    std::vector<uint8_t> raw(64 * 512 + 1);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 11 + 5);
    uint32_t done = 0;
    ASSERT_EQ(drive->write(1000, 64, raw.data(), done), DiskStatus::ok);
    EXPECT_EQ(done, 64u);
    ASSERT_EQ(drive->write(3000, 1, raw.data() + 1, done), DiskStatus::ok) << "an unaligned buffer";
    ASSERT_EQ(drive->flush(), DiskStatus::ok);
    EXPECT_EQ(0, std::memcmp(imageBytes(1000, 64).data(), raw.data(), 64 * 512));
    EXPECT_EQ(0, std::memcmp(imageBytes(3000, 1).data(), raw.data() + 1, 512));
    EXPECT_EQ(imageBytes(999, 1)[0], char(999 * 3 + 1)) << "neighbours untouched";
    EXPECT_EQ(imageBytes(1064, 1)[0], char(1064 * 3 + 1));
}

TEST_F(LoopDeviceTest, VerifyReadComesFromTheMediumNotTheCache) {
    if (!attach(4096)) return;
    auto drive = open();
    ASSERT_TRUE(drive);
    std::vector<uint8_t> a(8 * 512, 0xAA), b(8 * 512, 0xBB), back(8 * 512);
    uint32_t done = 0;
    ASSERT_EQ(drive->write(100, 8, a.data(), done), DiskStatus::ok);
    // Fill the device's page cache with what was written...
    const int cached = ::open(loop->path().c_str(), O_RDONLY);
    ASSERT_GE(cached, 0);
    ASSERT_EQ(::pread(cached, back.data(), back.size(), 100 * 512), ssize_t(back.size()));
    ASSERT_EQ(back, a);
    // ...then change the medium behind it.
    const int file = ::open(image.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(file, b.data(), b.size(), 100 * 512), ssize_t(b.size()));
    ::fsync(file);
    ::close(file);
    ASSERT_EQ(drive->read(100, 8, back.data(), done), DiskStatus::ok);
    EXPECT_EQ(back, b) << "the read came from the cache";
    std::vector<uint8_t> stale(8 * 512);
    ::pread(cached, stale.data(), stale.size(), 100 * 512);
    ::close(cached);
    if (stale != a) std::printf("note: the page cache was dropped meanwhile; the check was weaker\n");
}

TEST_F(LoopDeviceTest, SingleSectorsOnA4096ByteSectorDisk) {
    if (!attach(4096, 4096)) return;
    auto drive = open();
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->sectorCount(), 4096u);
    std::vector<uint8_t> one(512, 0x5A), back(3 * 512);
    uint32_t done = 0;
    // Block 3 lies inside logical block 0; blocks 9 to 15 end a logical block, 16 starts one.
    ASSERT_EQ(drive->write(3, 1, one.data(), done), DiskStatus::ok);
    std::vector<uint8_t> run(8 * 512, 0x6B);
    ASSERT_EQ(drive->write(9, 8, run.data(), done), DiskStatus::ok);
    EXPECT_EQ(done, 8u);
    ASSERT_EQ(drive->flush(), DiskStatus::ok);
    EXPECT_EQ(imageBytes(3, 1), std::string(512, char(0x5A)));
    EXPECT_EQ(imageBytes(9, 8), std::string(8 * 512, char(0x6B)));
    for (uint64_t n : {2, 4, 7, 8, 17, 23})
        EXPECT_EQ(imageBytes(n, 1), std::string(512, char(n * 3 + 1))) << "block " << n << " kept";
    ASSERT_EQ(drive->read(2, 3, back.data(), done), DiskStatus::ok);
    EXPECT_EQ(back[0], uint8_t(2 * 3 + 1));
    EXPECT_EQ(back[512], 0x5A);
    EXPECT_EQ(back[1024], uint8_t(4 * 3 + 1));

    // Every start within a logical block, every length up to two logical blocks
    // and more, each in a region of its own; then the whole medium against what
    // it should hold, and each run read back into an unaligned buffer.
    std::string expected = imageBytes(0, 4096);
    std::vector<uint8_t> data(17 * 512 + 1), again(17 * 512 + 1);
    uint64_t region = 64;
    for (uint32_t first = 0; first < 8; ++first)
        for (uint32_t count = 1; count <= 17; ++count, region += 24) {
            for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + region * 13 + 0x55);
            const uint64_t block = region + first;
            ASSERT_EQ(drive->write(block, count, data.data() + 1, done), DiskStatus::ok) << block << "+" << count;
            EXPECT_EQ(done, count);
            expected.replace(block * 512, count * 512, reinterpret_cast<const char*>(data.data() + 1), count * 512);
            ASSERT_EQ(drive->read(block, count, again.data() + 1, done), DiskStatus::ok) << block << "+" << count;
            EXPECT_EQ(0, std::memcmp(again.data() + 1, data.data() + 1, count * 512)) << block << "+" << count;
        }
    ASSERT_LE(region, 4096u);
    ASSERT_EQ(drive->flush(), DiskStatus::ok);
    const std::string medium = imageBytes(0, 4096);
    for (uint64_t b = 0; b < 4096; ++b)
        ASSERT_EQ(medium.compare(b * 512, 512, expected, b * 512, 512), 0) << "block " << b;
}

// Image files on a file system over 4,096-byte sectors: direct I/O there works in
// whole 4 KiB blocks, and an image need not end on one.
TEST_F(LoopDeviceTest, ImageFilesOnA4096ByteSectorFileSystem) {
    if (!attach(16384, 4096)) return;
    if (!mountExt2({"-b", "4096"})) return;
    for (uint64_t sectors : {8u, 9u, 23u, 31u}) {
        const fs::path path = mnt / ("disk" + std::to_string(sectors) + ".img");
        std::ofstream(path).close();
        fs::resize_file(path, sectors * 512);
        std::string error;
        auto drive = openImageFile(path.string(), error);
        ASSERT_TRUE(drive) << error;
        std::vector<uint8_t> one(512), all(sectors * 512), back(sectors * 512);
        uint32_t done = 0;
        for (uint64_t b = 0; b < sectors; ++b) {
            std::fill(one.begin(), one.end(), uint8_t(b + 1));
            std::fill(all.begin() + b * 512, all.begin() + (b + 1) * 512, uint8_t(b + 1));
            ASSERT_EQ(drive->write(b, 1, one.data(), done), DiskStatus::ok) << sectors << ": block " << b;
        }
        ASSERT_EQ(drive->read(0, uint32_t(sectors), back.data(), done), DiskStatus::ok) << sectors;
        EXPECT_EQ(back, all) << sectors;
        ASSERT_EQ(drive->read(sectors - 1, 1, back.data(), done), DiskStatus::ok) << sectors;
        EXPECT_EQ(back[0], uint8_t(sectors)) << sectors;
        drive.reset();
        EXPECT_EQ(fs::file_size(path), sectors * 512) << "the image keeps its size";
    }
}

// An EIO from a block device the kernel has removed (gone from
// /sys/dev/block) is the device gone, not a medium error.
TEST_F(LoopDeviceTest, EioFromARemovedDeviceIsTheDeviceGone) {
    if (!attach(64)) return;
    auto d = open();
    ASSERT_TRUE(d);
    std::vector<uint8_t> buf(4096 + 512);
    uint8_t* p = buf.data() + (4096 - reinterpret_cast<uintptr_t>(buf.data()) % 4096) % 4096;
    uint32_t done = 0;
    {
        PosixFaults faults({{PosixCall::pread, 0, -1, EIO}});
        EXPECT_EQ(d->read(0, 1, p, done), DiskStatus::readError) << "the device is still there";
    }
    {
        PosixFaults faults({{PosixCall::pread, 0, -1, EIO}, {PosixCall::statx, 0, -1, ENOENT}});
        EXPECT_EQ(d->read(0, 1, p, done), DiskStatus::notReady);
        EXPECT_EQ(d->lastError().err, EIO);
    }
}
