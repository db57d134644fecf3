// Machine setup: machine.ini and the detection of the real disks (on a fake tree).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "pc/disk/bios_disk.h"
#include "pc/disk/machine.h"
#include "support/loop_device.h"
#include "support/posix_faults.h"
#include "support/tempdir.h"

using namespace pc;
namespace fs = std::filesystem;

namespace {

class MachineIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("floppy.img", std::string(1474560, '\0'));
        dir.write("small.img", std::string(737280, '\0'));
        dir.write("odd.img", std::string(1000 * 512, '\0'));
        dir.write("disk0.img", std::string(2048 * 512, '\0'));
        dir.write("disk1.img", std::string(4096 * 512, '\0'));
        dir.write("small64k.img", std::string(65536, '\0'));
        dir.write("empty.img", "");
        ::mkfifo((dir.path() / "fifo.img").c_str(), 0600);
    }
    std::unique_ptr<Machine> load(const std::string& text) {
        ini = dir.write("machine.ini", text).string();
        error.clear();
        return loadMachineFile(ini, error);
    }
    TempDir dir;
    std::string ini, error;
};

}  // namespace

TEST_F(MachineIniTest, DrivesFromTheFile) {
    auto m = load("; a test machine\r\n"
                  "FLOPPY0=floppy.img       ; drive 00h\r\n"
                  "FLOPPY1=small.img\r"  // a CR alone ends a line too
                  "HARD0=disk0.img\n"
                  "HARD1=" + (dir.path() / "disk1.img").string() + "\n"
                  "HARD1FAULTS=W:10-12:CC R:20x2\n"
                  "HARD0=disk1.img\n"  // the first line of a key wins
                  "NOTES=anything else is ignored\n");
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->floppyCount(), 2);
    EXPECT_EQ(m->hardCount(), 2);
    EXPECT_EQ(m->find(0x00)->floppyType, 4);
    EXPECT_EQ(m->find(0x01)->floppyType, 3);
    EXPECT_EQ(m->find(0x80)->drive->sectorCount(), 2048u);
    EXPECT_EQ(m->find(0x80)->geometry.totalSectors(), 2048u);
    EXPECT_EQ(m->find(0x81)->drive->sectorCount(), 4096u);
    EXPECT_EQ(m->find(0x82), nullptr);
    EXPECT_EQ(m->find(0x02), nullptr);
}

TEST_F(MachineIniTest, EachDriveKnowsWhatItIs) {
    auto m = load("FLOPPY0=floppy.img\nHARD0=" + (dir.path() / "disk1.img").string() + "\nHARD1=./disk0.img\n");
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->find(0x00)->identity(), "Image file " + (dir.path() / "floppy.img").string());
    EXPECT_EQ(m->find(0x80)->identity(), "Image file " + (dir.path() / "disk1.img").string());
    EXPECT_EQ(m->find(0x81)->identity(), "Image file " + (dir.path() / "disk0.img").string());
}

TEST_F(MachineIniTest, FloppyTypeGivenInTheFile) {
    auto m = load("FLOPPY0=floppy.img\nFLOPPY0TYPE=4\n");
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->find(0)->floppyType, 4);
    EXPECT_EQ(m->find(0)->geometry.totalSectors(), 2880u);
}

TEST_F(MachineIniTest, HostDrivesAndThePrinterRelativeToTheFile) {
    auto m = load("DRIVEC=target\nDRIVEZ=/srv/z/\nLPT1=out/printer.txt\nFLOPPY0=floppy.img\n");
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->hostDrives['C' - 'C'], (dir.path() / "target").string());
    EXPECT_EQ(m->hostDrives['Z' - 'C'], "/srv/z/");
    EXPECT_EQ(m->hostDrives['D' - 'C'], "");
    EXPECT_EQ(m->printer, (dir.path() / "out/printer.txt").string());
    EXPECT_EQ(m->find(0)->path, (dir.path() / "floppy.img").string());
    m.reset();  // it holds the image
    m = load("FLOPPY0=floppy.img\n");
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->printer, "") << "no LPT1=: the print spooler";
}

TEST_F(MachineIniTest, EachBadLineStopsWithItsMessage) {
    const struct {
        std::string text;
        int line;
        const char* message;
    } cases[] = {
        {"HARD0=disk0.img\nHARD1=missing.img\n", 2, "missing.img: cannot open the image"},
        {"HARD0=\n", 1, "no image file or device given"},
        {"HARD0=disk0.img\nHARD2=disk1.img\n", 2, "HARD2 without HARD1"},
        {"HARD1=disk0.img\n", 1, "HARD1 without HARD0"},
        {"FLOPPY1=floppy.img\n", 1, "FLOPPY1 without FLOPPY0"},
        {"HARD0=disk0.img\nHARD0FAULTS=W:1 Q:2\n", 2, "fault 'Q:2'"},
        {"HARD0=disk0.img\nHARD0FAULTS=R:5000\n", 2, "past the end"},
        {"HARD0FAULTS=W:1\n", 1, "no HARD0= line"},
        {"FLOPPY0TYPE=4\n", 1, "no FLOPPY0= line"},
        {"FLOPPY0=odd.img\n", 1, "no floppy size"},
        {"FLOPPY0=floppy.img\nFLOPPY0TYPE=3\n", 2, "floppy type 3 has 1440 sectors"},
        {"FLOPPY0=floppy.img\nFLOPPY0TYPE=four\n", 2, "a number from 0 to 255"},
        // A drive the BIOS could address no sector of is never offered.
        {"FLOPPY0=small64k.img\nFLOPPY0TYPE=5\n", 2, "floppy type 5 has no geometry"},
        {"FLOPPY0=small64k.img\nFLOPPY0TYPE=0\n", 2, "floppy type 0 has no geometry"},
        {"FLOPPY0=small64k.img\nFLOPPY0TYPE=7\n", 2, "floppy type 7 has no geometry"},
        {"FLOPPY0=floppy.img\nFLOPPY0TYPE=255\n", 2, "floppy type 255 has no geometry"},
        {"HARD0=empty.img\n", 1, "empty.img: the drive has no sectors"},
        {"FLOPPY0=empty.img\nFLOPPY0TYPE=4\n", 1, "empty.img: the drive has no sectors"},
        {"HARD0=disk0.img\nHARD8=disk1.img\n", 2, "at most 8 hard drives"},
        {"FLOPPY4=floppy.img\n", 1, "at most 4 floppy drives"},
        {"HARD0TYPE=4\n", 1, "unknown key"},
        {"HARD01=disk0.img\n", 1, "bad drive number"},
        // The same image twice, by any path, is named as such (not found in use).
        {"HARD0=disk0.img\nHARD1=disk0.img\n", 2, "HARD1: the same image as HARD0 (line 1)"},
        {"HARD0=disk0.img\nFLOPPY0=floppy.img\nHARD1=./sub/../disk0.img\n", 3,
         "HARD1: the same image as HARD0 (line 1)"},
        // Lines ended by a CR alone are lines; the message holds no CR.
        {"HARD0=disk0.img\rHARD1=missing.img\r", 2, "missing.img: cannot open the image"},
        // A NUL would cut the path short.
        {std::string("HARD0=disk0.img\0.bak\n", 21), 1, "HARD0: the value holds a NUL character"},
        {std::string("HARD0=disk0.img\nLPT1=out\0put\n", 30), 2, "LPT1: the value holds a NUL character"},
        // A key of this file written otherwise is not ignored.
        {"hard0=disk0.img\n", 1, "'hard0': write the key as HARD0, in upper case at the start of the line"},
        {"HARD0=disk0.img\n  HARD1=disk1.img\n", 2, "'  HARD1': write the key as HARD1"},
        {"HARD0 = disk0.img\n", 1, "'HARD0 ': write the key as HARD0"},
        {"HARD0=disk0.img\n\tHard0Faults=W:1\n", 2, "write the key as HARD0FAULTS"},
        {"Lpt1=out.txt\n", 1, "write the key as LPT1"},
        {"drivec=target\n", 1, "write the key as DRIVEC"},
        {"HARD0=.\n", 1, "not an image file or a block device"},
        {"DRIVEA=target\n", 1, "A: and B: are the floppy drives"},
        {"DRIVE1=target\n", 1, "unknown key"},
        {"DRIVED=\n", 1, "no directory given"},
        {"LPT1=   ; nothing\n", 1, "no file or device given"},
        // Images are ordinary files or block devices.
        {"HARD0=fifo.img\n", 1, "fifo.img: not an image file or a block device"},
        {"HARD0=/dev/zero\n", 1, "/dev/zero: not an image file or a block device"},
        {"FLOPPY0=/dev/zero\n", 1, "/dev/zero: not an image file or a block device"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(load(c.text)) << c.text;
        const std::string where = ini + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(error.rfind(where, 0), 0u) << c.text << " -> " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one message";
        EXPECT_EQ(error.find('\r'), std::string::npos) << "one line";
    }
}

namespace {

// A POSIX lock on a file, held by a child process until the holder goes.
class LockingChild {
public:
    explicit LockingChild(const fs::path& file) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);  // the parent's end: its close ends the wait below
            const int fd = ::open(file.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(done[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char ok = 'n';
        locked_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~LockingChild() {
        if (pid_ <= 0) return;
        ::close(done_);
        ::waitpid(pid_, nullptr, 0);
    }
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool locked_ = false;
};

}  // namespace

// An image in use elsewhere is refused with the reason, and taken once it is
// free: behind a loop device, locked by another program (the way emulators
// lock theirs: a POSIX lock, or an open file description lock on a single
// byte), held by another instance of this program.
TEST_F(MachineIniTest, ImagesInUseElsewhereAreRefusedWithTheReason) {
    std::shared_ptr<void> keep;
    struct Case {
        const char* name;
        bool needsRoot;
        // Puts the image to use; the use ends when the result goes. The text
        // machine.ini names the drive with, and the message expected.
        // What `keep` holds stays until the image has been taken again.
        std::function<std::shared_ptr<void>(std::string& text, std::string& message)> use;
    } cases[] = {
        {"loop device over the image", true,
         [&](std::string& text, std::string& message) -> std::shared_ptr<void> {
             auto loop = std::make_shared<LoopDevice>(dir.path() / "disk0.img");
             text = "HARD0=disk0.img\n";
             message = "disk0.img: the image is in use by the loop device " + loop->path();
             return loop;
         }},
        {"POSIX lock of another process", false,
         [&](std::string& text, std::string& message) -> std::shared_ptr<void> {
             auto child = std::make_shared<LockingChild>(dir.path() / "disk0.img");
             EXPECT_TRUE(child->locked());
             text = "HARD0=disk0.img\n";
             message = "disk0.img: the image is in use by another program (process " +
                       std::to_string(child->pid()) + " has locked it)";
             return child;
         }},
        {"POSIX lock, on a kernel without open file description locks", false,
         [&](std::string& text, std::string& message) -> std::shared_ptr<void> {
             auto faults = std::make_shared<PosixFaults>(
                 std::vector<PosixFaultRule>{{PosixCall::fcntlLock, 1, -1, EINVAL}});
             auto child = std::make_shared<LockingChild>(dir.path() / "disk0.img");
             text = "HARD0=disk0.img\n";
             message = "(process " + std::to_string(child->pid()) + " has locked it)";
             return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(child, faults);
         }},
        {"open file description lock on one byte", false,
         [&](std::string& text, std::string& message) -> std::shared_ptr<void> {
             const int fd = ::open((dir.path() / "disk1.img").c_str(), O_RDWR);
             struct flock lock {};
             lock.l_type = F_RDLCK;
             lock.l_whence = SEEK_SET;
             lock.l_start = 100;
             lock.l_len = 1;
             EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
             text = "HARD0=disk0.img\nHARD1=disk1.img\n";
             message = "disk1.img: the image is in use by another program";
             return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
         }},
        {"another instance holding the image", false,
         [&](std::string& text, std::string& message) -> std::shared_ptr<void> {
             std::string e;
             std::shared_ptr<Machine> other = loadMachineFile(dir.write("other.ini", "HARD0=disk0.img\n").string(), e);
             EXPECT_TRUE(other) << e;
             text = "HARD0=disk0.img\n";
             message = "disk0.img: the image is in use by another program";
             return other;
         }},
        {"another instance holding the loop device", true,
         [&](std::string& text, std::string& message) -> std::shared_ptr<void> {
             auto loop = std::make_shared<LoopDevice>(dir.path() / "disk0.img");
             std::string e;
             std::shared_ptr<Machine> other =
                 loadMachineFile(dir.write("other.ini", "HARD0=" + loop->path() + "\n").string(), e);
             EXPECT_TRUE(other) << e;
             text = "HARD0=" + loop->path() + "\n";
             message = loop->path() + ": the device is in use";
             keep = loop;  // the device itself stays to be taken again
             return other;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && (::geteuid() != 0 || !fs::exists("/dev/loop-control"))) {
            std::printf("skipped \"%s\": needs root and loop devices\n", c.name);
            continue;
        }
        std::string text, message;
        {
            const std::shared_ptr<void> inUse = c.use(text, message);
            EXPECT_FALSE(load(text)) << "taken while in use";
            EXPECT_NE(error.find(message), std::string::npos) << error;
            EXPECT_EQ(error.find("temporarily"), std::string::npos) << error;
        }
        EXPECT_TRUE(load(text)) << "free again: " << error;
        keep.reset();
    }
}

// Two loop devices over one image are the image twice: the second is
// refused as such, and so is the image named after a loop device over it
// (named first, the image is found in use by the loop device).
TEST_F(MachineIniTest, ALoopDeviceOverAnImageAlreadyNamedIsRefusedAsTheSameImage) {
    if (::geteuid() != 0 || !fs::exists("/dev/loop-control")) GTEST_SKIP() << "needs root and loop devices";
    LoopDevice first(dir.path() / "disk0.img");
    LoopDevice second(dir.path() / "disk0.img");
    LoopDevice unrelated(dir.path() / "disk1.img");
    ASSERT_FALSE(first.path().empty()) << first.why();
    ASSERT_FALSE(second.path().empty()) << second.why();
    ASSERT_FALSE(unrelated.path().empty()) << unrelated.why();
    const struct {
        std::string text;
        std::string message;  // empty: the machine loads
    } cases[] = {
        {"HARD0=" + first.path() + "\nHARD1=" + second.path() + "\n",
         ":2: HARD1: a loop device over the same image as HARD0 (line 1)"},
        {"HARD0=" + first.path() + "\nHARD1=" + unrelated.path() + "\nHARD2=" + second.path() + "\n",
         ":3: HARD2: a loop device over the same image as HARD0 (line 1)"},
        {"HARD0=" + first.path() + "\nHARD1=disk0.img\n", ":2: HARD1: the same image as HARD0 (line 1)"},
        {"HARD0=" + first.path() + "\nHARD1=" + first.path() + "\n", ":2: HARD1: the same device as HARD0 (line 1)"},
        {"HARD0=" + first.path() + "\nHARD1=" + unrelated.path() + "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const bool loaded = bool(load(c.text));
        EXPECT_EQ(loaded, c.message.empty()) << error;
        if (!c.message.empty()) {
            EXPECT_EQ(error, ini + c.message);
        }
    }
}

// A drive nothing can be written to is offered as read-only, and a write to
// it fails as write-protected with the medium unchanged: an image this
// program may not open for writing, one on a read-only file system, a
// read-only device. The drive beside it stays writable.
TEST_F(MachineIniTest, ReadOnlyDrivesAreMarkedAndNeverWritten) {
    struct Case {
        const char* name;
        int openErr;  // the first open for writing fails so; 0: a read-only loop device instead
    } cases[] = {
        {"image not writable by this program", EACCES},
        {"image on a read-only file system", EROFS},
        {"read-only loop device", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LoopDevice> loop;
        std::unique_ptr<PosixFaults> faults;
        std::string text = "HARD0=disk0.img\nHARD1=disk1.img\n";
        if (c.openErr) {
            faults = std::make_unique<PosixFaults>(std::vector<PosixFaultRule>{{PosixCall::open, 1, -1, c.openErr}});
        } else {
            if (::geteuid() != 0 || !fs::exists("/dev/loop-control")) {
                std::printf("skipped \"%s\": needs root and loop devices\n", c.name);
                continue;
            }
            loop = std::make_unique<LoopDevice>(dir.path() / "disk0.img", LoopOptions{.readOnly = true});
            ASSERT_FALSE(loop->path().empty()) << loop->why();
            text = "HARD0=" + loop->path() + "\nHARD1=disk1.img\n";
        }
        dir.write("disk0.img", std::string(2048 * 512, 'o'));
        auto m = load(text);
        faults.reset();
        ASSERT_TRUE(m) << error;
        DriveSlot* ro = m->find(0x80);
        EXPECT_TRUE(ro->readOnly);
        EXPECT_TRUE(ro->drive->readOnly());
        EXPECT_FALSE(m->find(0x81)->readOnly);
        const std::string zeros(512, '\0');
        uint32_t done = 99;
        EXPECT_EQ(ro->drive->write(0, 1, zeros.data(), done), DiskStatus::writeProtected);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(ro->drive->flush(), DiskStatus::ok);
        std::string sector(512, '\0');
        EXPECT_EQ(ro->drive->read(0, 1, sector.data(), done), DiskStatus::ok) << "still read";
        EXPECT_EQ(sector, std::string(512, 'o'));
        EXPECT_EQ(dir.read("disk0.img").substr(0, 512), std::string(512, 'o'));
        EXPECT_EQ(m->find(0x81)->drive->write(0, 1, zeros.data(), done), DiskStatus::ok);
    }
}

TEST_F(MachineIniTest, BadFileInTheCurrentDirectoryStopsTheProgram) {
    load("HARD0=disk0.img\nHARD0FAULTS=W:x\n");
    const fs::path here = fs::current_path();
    installMachine(nullptr);
    EXPECT_EXIT(
        {
            fs::current_path(dir.path());
            Registers r;
            r.setAh(0x08);
            r.setDl(0x80);
            int13(r);
        },
        ::testing::ExitedWithCode(1), "machine.ini:2: fault 'W:x'");
    fs::current_path(here);
}

// A machine.ini that is there but cannot be read stops the program with its
// one line, as a wrong line does; it never means the computer's real disks.
TEST_F(MachineIniTest, MachineIniThereButUnreadableStopsTheProgram) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // makes machine.ini in the directory
        const char* message;
    } cases[] = {
        {"dangling symbolic link",
         [](const fs::path& d) { fs::create_symlink(d / "gone.ini", d / "machine.ini"); },
         "machine.ini: cannot be read: No such file or directory"},
        {"directory", [](const fs::path& d) { fs::create_directory(d / "machine.ini"); },
         "machine.ini: cannot be read: Is a directory"},
        {"FIFO", [](const fs::path& d) { ::mkfifo((d / "machine.ini").c_str(), 0600); },
         "machine.ini: cannot be read: not an ordinary file"},
        {"link to an endless device",
         [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "machine.ini"); },
         "machine.ini: cannot be read: not an ordinary file"},
        {"no permission",
         [](const fs::path& d) {
             std::ofstream(d / "machine.ini") << "HARD0=disk0.img\n";
             fs::permissions(d / "machine.ini", fs::perms::none);
         },
         "machine.ini: cannot be read: Permission denied"},
    };
    const fs::path here = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no permission" && ::geteuid() == 0) {
            std::printf("skipped \"%s\": root reads a file without permissions\n", c.name);
            continue;
        }
        TempDir d;
        c.make(d.path());
        installMachine(nullptr);
        EXPECT_EXIT(
            {
                fs::current_path(d.path());
                Registers r;
                r.setAh(0x08);
                r.setDl(0x80);
                int13(r);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
    fs::current_path(here);
}

TEST_F(MachineIniTest, TestProgramsNeverFallBackToTheRealDisks) {
    const fs::path here = fs::current_path();
    installMachine(nullptr);
    fs::current_path(dir.path());  // no machine.ini here
    Registers r;
    r.setAh(0x08);
    r.setDl(0x80);
    int13(r);
    fs::current_path(here);
    EXPECT_EQ(r.dl(), 0);
    EXPECT_EQ(machine().hardCount(), 0);
    installMachine(nullptr);
}

TEST_F(MachineIniTest, GoodFileInTheCurrentDirectoryIsReadAtTheFirstCall) {
    load("HARD0=disk0.img\nHARD1=disk1.img\n");
    const fs::path here = fs::current_path();
    installMachine(nullptr);
    fs::current_path(dir.path());
    Registers r;
    r.setAh(0x08);
    r.setDl(0x80);
    int13(r);
    fs::current_path(here);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.dl(), 2);
    installMachine(nullptr);
}

TEST_F(MachineIniTest, WhatMachineIniSaysIsReadWithoutSettingUpAMachineOfRealDisks) {
    const fs::path here = fs::current_path();
    installMachine(nullptr);
    fs::current_path(dir.path());  // no machine.ini yet
    EXPECT_EQ(configuredMachine().hardCount(), 0);
    EXPECT_EQ(configuredMachine().hostDrives[0], "");
    // Nothing was set up: the first machine() still reads the file.
    load("HARD0=disk0.img\nDRIVEC=target\n");
    EXPECT_EQ(machine().hardCount(), 1);
    EXPECT_EQ(&configuredMachine(), &machine());
    EXPECT_EQ(configuredMachine().hostDrives[0], (dir.path() / "target").string());
    fs::current_path(here);
    installMachine(nullptr);
}

// ---- Real disks on a fake kernel tree ----------------------------------------

namespace {

class FakeKernel : public ::testing::Test {
protected:
    void disk(const std::string& name, const std::string& dev, bool hardware = true,
              const std::string& size = "1000", const std::string& type = "0") {
        const fs::path d = root() / "sys/block" / name;
        fs::create_directories(d / "holders");
        tree.write("sys/block/" + name + "/dev", dev + "\n");
        tree.write("sys/block/" + name + "/size", size + "\n");
        if (hardware) tree.write("sys/block/" + name + "/device/type", type + "\n");
    }
    void partition(const std::string& disk, const std::string& name, const std::string& dev) {
        fs::create_directories(root() / "sys/block" / disk / name / "holders");
        tree.write("sys/block/" + disk + "/" + name + "/partition", "1\n");
        tree.write("sys/block/" + disk + "/" + name + "/dev", dev + "\n");
    }
    void holder(const std::string& path) { tree.write("sys/block/" + path + "/holders/dm-0", ""); }
    // The program's own file is in the tree, on the device of the temporary directory.
    KernelTables tables() const {
        return {(root() / "sys/block").string(), (root() / "mountinfo").string(),
                (root() / "swaps").string(), "/dev", (root() / "program").string(),
                (root() / "boot-disk").string()};
    }
    // The device number of the program's file, "MAJ:MIN".
    std::string programDevice() {
        struct stat st {};
        ::stat(tree.write("program", "").c_str(), &st);
        return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    }
    const fs::path& root() const { return tree.path(); }
    TempDir tree;
};

}  // namespace

TEST_F(FakeKernel, KeepsWholeDisksNotInUseInNameOrder) {
    disk("sdc", "8:32");
    disk("sda", "8:0");
    partition("sda", "sda1", "8:1");  // mounted by device number (the source is /dev/root)
    disk("sdb", "8:16");
    partition("sdb", "sdb1", "8:17");
    disk("nvme0n1", "259:0");
    disk("vdb", "254:16");
    partition("vdb", "vdb2", "254:18");  // swap
    disk("sdd", "8:48");
    partition("sdd", "sdd1", "8:49");  // LVM physical volume
    holder("sdd/sdd1");
    disk("sde", "8:64");
    holder("sde");  // RAID member as a whole
    disk("sdf", "8:80");  // mounted by name
    disk("loop0", "7:0", false);
    disk("loop1", "7:1");
    disk("ram0", "1:0", false);
    disk("zram0", "253:0", false);
    disk("sr0", "11:0", true, "1000", "5");
    disk("sdg", "8:96", true, "1000", "5");  // optical by its SCSI type
    disk("dm-0", "252:0", false);
    disk("md0", "9:0", false);
    disk("sdh", "8:112", true, "0");  // a card reader without a card
    disk("sdi", "8:128");
    partition("sdi", "sdi1", "8:129");  // backs a loop device
    tree.write("sys/block/loop1/loop/backing_file", "/dev/sdi1\n");
    disk("sdj", "8:144");  // backs a loop device as a whole
    tree.write("sys/block/loop0/loop/backing_file", "/dev/sdj\n");
    tree.write("mountinfo",
               "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
               "23 22 0:21 / /proc rw - proc proc rw\n"
               "24 22 8:80 / /mnt rw - ext4 /dev/sdf rw\n");
    tree.write("swaps",
               "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
               "/dev/vdb2                               partition\t1048572\t\t0\t\t-2\n");
    disk("sdk", "8:160");
    partition("sdk", "sdk1", programDevice());  // the medium the program runs from, mounted too
    tree.write("mountinfo", tree.read("mountinfo") + "25 22 " + programDevice() + " / /stick ro - vfat /dev/sdk1 ro\n");
    disk("sdl", "8:176");
    partition("sdl", "sdl1", "8:177");  // the stick booted from, its partition not mounted
    tree.write("boot-disk", "sdl\n");
    const std::vector<std::string> expected = {"/dev/nvme0n1", "/dev/sdb", "/dev/sdc"};
    std::vector<LeftOutDisk> leftOut;
    EXPECT_EQ(findWholeDisks(tables(), &leftOut), expected);
    // In use, told with the reason; loop, RAM, optical, virtual and empty devices are no disks to tell of.
    const std::vector<std::pair<std::string, std::string>> told = {
        {"/dev/sda", "in use (mounted)"},          {"/dev/sdd", "in use (held by dm-0)"},
        {"/dev/sde", "in use (held by dm-0)"},     {"/dev/sdf", "in use (mounted)"},
        {"/dev/sdi", "in use (behind /dev/loop1)"}, {"/dev/sdj", "in use (behind /dev/loop0)"},
        {"/dev/sdk", "in use (the program runs from it)"}, {"/dev/sdl", "in use (the system booted from it)"},
        {"/dev/vdb", "in use (swap)"},
    };
    std::vector<std::pair<std::string, std::string>> got;
    for (const LeftOutDisk& d : leftOut) got.emplace_back(d.path, d.reason);
    EXPECT_EQ(got, told);
}

// The drive list's line of the disks left out, cut to its width with a count of the rest.
TEST(LeftOutLine, ToldInOneLineWithinItsWidth) {
    const std::vector<LeftOutDisk> two = {{"/dev/vda", "in use (mounted)"}, {"/dev/sdb", "permission denied"}};
    const std::vector<LeftOutDisk> one = {{"/dev/sdb", "permission denied (run as root)"}};
    std::vector<LeftOutDisk> plain;
    for (const char* d : {"/dev/nvme0n1", "/dev/sda", "/dev/vda", "/dev/vdb"})
        plain.push_back({d, "permission denied (run as root)"});
    plain.push_back({"/dev/vdc", "in use (mounted)"});
    const struct {
        std::vector<LeftOutDisk> disks;
        size_t width;
        std::string line;
    } cases[] = {
        {{}, 76, ""},
        {one, 76, "1 disk left out: /dev/sdb permission denied (run as root)"},
        {two, 76, "2 disks left out: /dev/vda in use (mounted), /dev/sdb permission denied"},
        {two, 60, "2 disks left out: /dev/vda in use (mounted), and 1 more"},
        {two, 20, "2 disks left out: /dev/vda in use (mounted)"},  // one is always named
        // A plain user: the reason told once, for every disk it holds for.
        {plain, 200,
         "5 disks left out: /dev/nvme0n1, /dev/sda, /dev/vda, /dev/vdb permission denied (run as root), "
         "/dev/vdc in use (mounted)"},
        {plain, 100,
         "5 disks left out: /dev/nvme0n1 and 3 more permission denied (run as root), /dev/vdc in use (mounted)"},
        {plain, 74, "5 disks left out: /dev/nvme0n1 and 3 more permission denied (run as root)"},
        {{{"/dev/sda", "in use (swap)"}, {"/dev/sdb", "no medium"}, {"/dev/sdc", "in use (swap)"}}, 64,
         "3 disks left out: /dev/sda and 1 more in use (swap), and 1 more"},
    };
    for (const auto& c : cases) EXPECT_EQ(leftOutLine(c.disks, c.width), c.line) << c.width;
}

TEST_F(FakeKernel, NothingWithoutTheTables) {
    EXPECT_TRUE(findWholeDisks(tables()).empty());
}

// The report names what a drive is: a device with the model and serial the
// kernel lists (blanks around them dropped), or an image file's full path.
TEST_F(FakeKernel, DrivesAreDescribedByModelAndSerialOrByTheirImage) {
    disk("fakedisk7", "8:112");
    tree.write("sys/block/fakedisk7/device/model", "  SAMSUNG MZ7LN256  \n");
    tree.write("sys/block/fakedisk7/device/serial", "S3TVNX0K123456\n");
    disk("fakedisk8", "8:128");
    EXPECT_EQ(describeDrivePath("/dev/fakedisk7", true, tables()),
              "Block device /dev/fakedisk7 (Model: SAMSUNG MZ7LN256, Serial: S3TVNX0K123456)");
    EXPECT_EQ(describeDrivePath("/dev/fakedisk8", true, tables()),
              "Block device /dev/fakedisk8 (Model: unknown, Serial: unknown)");
    EXPECT_EQ(describeDrivePath("/srv/images/disk1.img", false, tables()),
              "Image file /srv/images/disk1.img");
}

// The file behind a loop device, found by the device's number, whatever
// the device is called: two loop devices over one file lead to the same file.
TEST_F(FakeKernel, ALoopDeviceLeadsToItsFileByTheDeviceNumber) {
    const fs::path image = tree.write("images/disk.img", std::string(512, '\0'));
    const fs::path other = tree.write("images/other.img", std::string(512, '\0'));
    disk("loop3", "7:3", false);
    tree.write("sys/block/loop3/loop/backing_file", image.string() + "\n");
    disk("loop12", "7:12", false);  // the same file by another path
    tree.write("sys/block/loop12/loop/backing_file", (tree.path() / "images/../images/disk.img").string() + "\n");
    disk("loop4", "7:4", false);
    tree.write("sys/block/loop4/loop/backing_file", other.string() + "\n");
    disk("loop5", "7:5", false);  // detached: no file behind it
    disk("loop6", "7:6", false);
    tree.write("sys/block/loop6/loop/backing_file", (tree.path() / "gone.img").string() + "\n");
    disk("sda", "8:0");

    struct stat file {};
    ASSERT_EQ(::stat(image.c_str(), &file), 0);
    const auto behind = [&](unsigned maj, unsigned min, struct stat& st) {
        return loopBackingFile(makedev(maj, min), st, tables());
    };
    struct stat a {}, b {}, c {}, none {};
    ASSERT_TRUE(behind(7, 3, a));
    ASSERT_TRUE(behind(7, 12, b));
    ASSERT_TRUE(behind(7, 4, c));
    EXPECT_EQ(a.st_dev, file.st_dev);
    EXPECT_EQ(a.st_ino, file.st_ino);
    EXPECT_EQ(b.st_ino, file.st_ino) << "7:12 is not 7:1 followed by anything";
    EXPECT_NE(c.st_ino, file.st_ino);
    EXPECT_FALSE(behind(7, 5, none)) << "no file behind it";
    EXPECT_FALSE(behind(7, 6, none)) << "its file is gone";
    EXPECT_FALSE(behind(8, 0, none)) << "not a loop device";
    EXPECT_FALSE(behind(7, 99, none)) << "no such device";
}

// Where the kernel lists a serial number when device/serial has none (the
// drive's own, never the WWID), a loop device's backing file, and texts kept
// to one line of the report.
TEST_F(FakeKernel, SerialNumbersWhereverListedAndLoopDevicesByTheirFile) {
    disk("fakevd1", "254:0", false);
    tree.write("sys/block/fakevd1/serial", "disk-7\n");  // virtio: on the disk itself
    disk("fakesd2", "8:16");
    tree.write("sys/block/fakesd2/device/model", "ST1000DM003\n");
    tree.write("sys/block/fakesd2/device/wwid", "naa.5000c500a1b2c3d4\n");
    disk("fakesd3", "8:32");
    tree.write("sys/block/fakesd3/device/model", "Odd\x1b[2Jname\n");
    disk("fakeloop9", "7:9", false);
    tree.write("sys/block/fakeloop9/loop/backing_file", "/srv/images/disk 1.img\n");
    // A SATA disk behind the SCSI layer: the serial of its identify data in
    // VPD page 80h (blank padded, as the translation lays it), beside a WWID.
    disk("fakesd4", "8:48");
    tree.write("sys/block/fakesd4/device/model", "WDC WD10EZEX-08W\n");
    tree.write("sys/block/fakesd4/device/wwid", "t10.ATA     WDC WD10EZEX-08W     WD-WCC6Y1234567\n");
    tree.write("sys/block/fakesd4/device/vpd_pg80", std::string("\0\x80\0\x14", 4) + "     WD-WCC6Y1234567");
    disk("fakesd5", "8:64");  // a page that is not 80h says nothing
    tree.write("sys/block/fakesd5/device/vpd_pg80", std::string("\0\x83\0\x04", 4) + "ABCD");
    const struct {
        std::string path;
        bool device;
        std::string text;
        DriveFacts facts;
    } cases[] = {
        {"/dev/fakevd1", true, "Block device /dev/fakevd1 (Model: unknown, Serial: disk-7)",
         {"/dev/fakevd1", "", "disk-7", ""}},
        {"/dev/fakesd2", true, "Block device /dev/fakesd2 (Model: ST1000DM003, Serial: unknown)",
         {"/dev/fakesd2", "ST1000DM003", "", ""}},
        {"/dev/fakesd3", true, "Block device /dev/fakesd3 (Model: Odd?[2Jname, Serial: unknown)",
         {"/dev/fakesd3", "Odd?[2Jname", "", ""}},
        {"/dev/fakesd4", true, "Block device /dev/fakesd4 (Model: WDC WD10EZEX-08W, Serial: WD-WCC6Y1234567)",
         {"/dev/fakesd4", "WDC WD10EZEX-08W", "WD-WCC6Y1234567", ""}},
        {"/dev/fakesd5", true, "Block device /dev/fakesd5 (Model: unknown, Serial: unknown)",
         {"/dev/fakesd5", "", "", ""}},
        {"/dev/fakeloop9", true, "Block device /dev/fakeloop9 (Loop device of /srv/images/disk 1.img)",
         {"/dev/fakeloop9", "", "", "/srv/images/disk 1.img"}},
        {"/srv/two\nlines.img", false, "Image file /srv/two?lines.img", {"", "", "", "/srv/two?lines.img"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeDrivePath(c.path, c.device, tables()), c.text) << c.path;
        const DriveFacts f = driveFacts(c.path, c.device, tables());
        EXPECT_EQ(f.device, c.facts.device) << c.path;
        EXPECT_EQ(f.model, c.facts.model) << c.path;
        EXPECT_EQ(f.serial, c.facts.serial) << c.path;
        EXPECT_EQ(f.file, c.facts.file) << c.path;
    }
}
