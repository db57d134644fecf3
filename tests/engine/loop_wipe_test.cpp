// A verified pass over a real block device (a loop device, root only), with
// tracks in flight on io_uring: what the device lost below every cache is
// still found by the verification sweep, and the device stays the engine's
// alone while it works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine_fixture.h"
#include "engine/wiper.h"
#include "engine/wiperio.h"
#include "pc/disk/bios_disk.h"
#include "pc/disk/machine.h"
#include "support/loop_device.h"
#include "support/machine_file.h"

namespace fs = std::filesystem;

namespace {

using LoopWipeTest = EngineTest;

constexpr uint64_t kSectors = 64 * 40;  // 40 tracks of 64 sectors
constexpr uint64_t kLost[] = {5, 700, 701, 2559};

TEST_F(LoopWipeTest, WritesLostBelowTheCachesAreFoundAndTheDeviceStaysExclusive) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices (/dev/loop-control)";
    const fs::path image = dir.write("loop.img", std::string(kSectors * 512, 'D'));
    for (bool directIo : {false, true}) {
        SCOPED_TRACE(directIo ? "loop device with direct I/O" : "loop device over the page cache");
        LoopDevice loop(image, LoopOptions{512, directIo});
        if (loop.path().empty()) GTEST_SKIP() << "losetup failed: " << loop.why();
        ASSERT_NO_FATAL_FAILURE(useMachineFile(dir, "HARD0=" + loop.path() + "\n"));
        HD_init();
        ASSERT_EQ(HD_info[0].total_sectors, kSectors);
        options({.verify = 1, .report = 1, .unattended = 1});
        method("HEXA= 6C\n");
        openReport();

        // At the flush between the writing sweep and its verification, the
        // medium loses some of what it took: the image file gets the old
        // bytes back behind the device, and the device's own page cache
        // (filled here by a buffered read) still holds the new ones.
        int flushes = 0;
        int exclusiveErrno = 0;
        pc::setInt13Handler([&](pc::Registers& r) {
            const uint8_t fn = r.ah();
            pc::machineInt13(r);
            if (fn != 0x00 || ++flushes != 2) return;  // the first reset makes the drive current
            const int cached = ::open(loop.path().c_str(), O_RDONLY);
            std::string bytes(kSectors * 512, '\0');
            if (cached >= 0) ::pread(cached, bytes.data(), bytes.size(), 0);
            if (cached >= 0) ::close(cached);
            const int exclusive = ::open(loop.path().c_str(), O_RDWR | O_EXCL);
            exclusiveErrno = exclusive < 0 ? errno : 0;
            if (exclusive >= 0) ::close(exclusive);
            const int file = ::open(image.c_str(), O_WRONLY);
            for (uint64_t block : kLost) ::pwrite(file, std::string(512, 'D').data(), 512, off_t(block * 512));
            ::fsync(file);
            ::close(file);
        });
        main_HD_wipe(0x80);
        pc::setInt13Handler({});
        pc::installMachine(std::make_unique<pc::Machine>());

        EXPECT_EQ(exclusiveErrno, EBUSY) << "another program could open the device exclusively";
        const std::string r = report();
        for (uint64_t block : kLost)
            EXPECT_NE(r.find("Error verifying sector " + std::to_string(block) + " of " +
                             std::to_string(kSectors - 1)),
                      std::string::npos)
                << "lost block " << block << " passed the verification";
        EXPECT_EQ(countOf(r, "The sector has not been sanitized beyond recovery"), std::size(kLost));
        EXPECT_EQ(script.calls.size(), std::size(kLost));
        script = OperatorScript{};
    }
}

}  // namespace
