// The computer put to sleep to unfreeze its drives, on a fake kernel tree: when
// the sleep cannot be offered and why; the alarm set, then the sleep, through
// the disk layer's system calls; a drive frozen before, identified again after
// the wake (the fake ATA drive loses its frozen state in the sleep, as a drive
// that lost power does); never on drives that are not the computer's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/disk/bios_disk.h"
#include "pc/disk/drive_posix.h"
#include "pc/disk/machine.h"
#include "pc/disk/sleep_wake.h"
#include "support/fake_device.h"
#include "support/tempdir.h"

using namespace pc;

namespace {

// The kernel's files written, in order, and the fake drive that the sleep thaws.
struct Written {
    std::string path, text;
};
std::vector<Written>* written = nullptr;
FakeAta* sleeper = nullptr;
PosixCalls passOn;

int recordingOpen(const char* path, int flags) {
    const int fd = passOn.open(path, flags);
    if (fd >= 0 && written) written->push_back({path, ""});
    return fd;
}
ssize_t recordingPwrite(int fd, const void* buf, size_t len, off_t offset) {
    const std::string text(static_cast<const char*>(buf), len);
    if (written && !written->empty()) written->back().text = text;
    if (text == "mem" && sleeper) sleeper->frozen = false;  // the drive lost power in the sleep
    return passOn.pwrite(fd, buf, len, offset);
}

class SleepToUnfreeze : public ::testing::Test {
protected:
    void SetUp() override {
        tables = {dir.write("state", "freeze mem disk\n").string(), dir.write("wakealarm", "").string()};
        setSleepTables(tables);
        passOn = posixCalls();
        PosixCalls calls = passOn;
        calls.open = recordingOpen;
        calls.pwrite = recordingPwrite;
        setPosixCalls(calls);
        written = &sent;
        sleeper = &dev.ata;
    }
    void TearDown() override {
        setPosixCalls(passOn);
        written = nullptr;
        sleeper = nullptr;
        setSleepTables({"/nonexistent/power/state", "/nonexistent/wakealarm"});
        installMachine(std::make_unique<Machine>());
    }
    // Hard drive 80h: the fake ATA drive, frozen, identified.
    void install(bool ownDisks) {
        dev.ata.identify = typicalAtaSsd(1000);
        dev.ata.currentMax = dev.ata.nativeMax = 999;
        dev.ata.frozen = true;
        auto m = std::make_unique<Machine>();
        m->addHard(std::make_unique<FakeCommandDrive>(1000), "sdq");
        m->find(0x80)->media = identifyDrive(FakeDevice::kFd, "/nonexistent/sdq", KernelTables{"/nonexistent"});
        m->ownDisks = ownDisks;
        installMachine(std::move(m));
        sent.clear();
    }

    TempDir dir;
    SleepTables tables;
    FakeDevice dev{FakeDevice::Kind::ata};
    std::vector<Written> sent;
};

}  // namespace

TEST_F(SleepToUnfreeze, AFrozenDriveIsIdentifiedAgainAfterTheWakeAndNoLongerFrozen) {
    install(true);
    ASSERT_TRUE(driveFrozen(0x80));
    EXPECT_EQ(sleepToUnfreezeRefusal(), "");
    std::string error;
    ASSERT_TRUE(sleepToUnfreeze(5, error)) << error;
    // The alarm cleared, set five seconds ahead, then the sleep.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].path, tables.wakeAlarm);
    EXPECT_EQ(sent[0].text, "0");
    EXPECT_EQ(sent[1].path, tables.wakeAlarm);
    EXPECT_EQ(sent[1].text, "+5");
    EXPECT_EQ(sent[2].path, tables.powerState);
    EXPECT_EQ(sent[2].text, "mem");
    EXPECT_FALSE(driveFrozen(0x80));
}

TEST_F(SleepToUnfreeze, WhereItCannotBeOfferedItSaysWhyAndNothingIsWritten) {
    struct Case {
        const char* what;
        bool ownDisks;
        const char* state;  // nullptr: no such file
        bool alarm;
        const char* refusal;
    } cases[] = {
        {"drives of a machine.ini", false, "freeze mem\n", true, "not this computer's own disks"},
        {"no sleep states", true, nullptr, true, "sleep states cannot be read"},
        {"no suspend to RAM", true, "freeze disk\n", true, "does not offer sleep (suspend to RAM)"},
        {"no wake alarm", true, "freeze mem\n", false, "no real-time clock alarm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SleepTables t{(dir.path() / c.what).string() + ".state", (dir.path() / c.what).string() + ".alarm"};
        if (c.state) dir.write(std::string(c.what) + ".state", c.state);
        if (c.alarm) dir.write(std::string(c.what) + ".alarm", "");
        setSleepTables(t);
        install(c.ownDisks);
        EXPECT_NE(sleepToUnfreezeRefusal().find(c.refusal), std::string::npos) << sleepToUnfreezeRefusal();
        std::string error;
        EXPECT_FALSE(sleepToUnfreeze(5, error));
        EXPECT_EQ(error, sleepToUnfreezeRefusal());
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(driveFrozen(0x80));
    }
}
