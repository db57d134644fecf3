// A PC booted from the network in an emulator (QEMU, TCG, the BIOS's PXE):
// the tree quellor-depot pxe wrote, served by QEMU's own TFTP, and a depot
// on the host's 127.0.0.1 that the guest reaches only through QEMU's user
// network with restrict=on and a forwarding of 10.0.2.100:80 to a program
// that connects to the depot's loopback port. The depot hands out a signed
// policy of one verified pass of zeroes, all drives at once, unattended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_session.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBootMs = 300000;  // power-on to the final warning, under TCG, with room
constexpr int kRunMs = 240000;
constexpr std::uintmax_t kDiskBytes = 4u << 20;

std::string screenOf(const PtySession& s) {
    std::string all;
    for (int y = 1; y <= 25; ++y) all += s.rowText(y) + "\n";
    return all;
}

// Runs a program by its argument vector; its exit code.
int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(NetworkBoot, AnUnattendedPolicyWipesEveryDriveAtOnceAndTellsWhatTheDepotAnswered) {
    const char* image = std::getenv("QUELLOR_IMAGE");
    if (image == nullptr || !fs::exists(image)) GTEST_SKIP() << "QUELLOR_IMAGE names no image (scripts/test-image)";
    // What scripts/image left beside the image: the kernel and initramfs.
    const fs::path work = fs::path(image).parent_path() / "image";
    fs::path kernel;
    for (const auto& e : fs::directory_iterator(work / "kernel/boot"))
        if (e.path().filename().string().rfind("vmlinuz-", 0) == 0) kernel = e.path();
    ASSERT_FALSE(kernel.empty()) << "no kernel in " << work;
    const std::string depot = (fs::read_symlink("/proc/self/exe").parent_path() / "quellor-depot").string();

    TempDir dir;
    const std::string data = (dir.path() / "depot").string(), tree = (dir.path() / "tftp").string();
    ASSERT_EQ(run({depot, "policy", "set", "--data", data, "--method", "ZERO.MET", "--option", "VERIFY=1", "--option",
                   "NOINTERVENTION=1", "--all-at-once", "--unattended", "--countdown", "5"}),
              0);
    ASSERT_EQ(run({depot, "pxe", tree, "--url", "http://10.0.2.100:80", "--kernel", kernel.string(), "--initrd",
                   (work / "initrd.img").string(), "--data", data}),
              0);
    for (const char* disk : {"one.img", "two.img"}) dir.write(disk, std::string(kDiskBytes, 'Q'));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t server = ::fork();
    if (server == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(depot.c_str(), depot.c_str(), "serve", "--data", data.c_str(), "--listen", "127.0.0.1:0", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    const std::string mark = "listening on http://127.0.0.1:";
    ASSERT_NE(line.find(mark), std::string::npos) << line;
    const int port = std::stoi(line.substr(line.find(mark) + mark.size()));
    // A program per connection of the guest, joined to the depot's port.
    const auto relay = dir.write("relay", "#!/bin/bash\nexec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                                              "\ncat <&3 &\ncat >&3\nwait\n");
    ::chmod(relay.c_str(), 0755);

    const std::string d = dir.path().string();
    PtySession s;
    ASSERT_TRUE(s.start({"/usr/bin/qemu-system-x86_64", "-accel", "tcg", "-m", "1024", "-no-reboot", "-boot", "n",
                         "-display", "none", "-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0",
                         "-netdev",
                         "user,id=n0,restrict=on,tftp=" + tree + ",bootfile=boot/grub/i386-pc/core.0,"
                         "guestfwd=tcp:10.0.2.100:80-cmd:" + relay.string(),
                         "-device", "e1000,netdev=n0",
                         "-drive", "if=virtio,format=raw,file=" + d + "/one.img",
                         "-drive", "if=virtio,format=raw,file=" + d + "/two.img"}));
    ASSERT_TRUE(s.waitForText("serial console (network)", kBootMs)) << screenOf(s);
    s.send("\x1b[B");
    s.pump(500);
    s.send("\r");
    // The final warning with both drives, counting down by itself.
    ASSERT_TRUE(s.waitForText("STARTING BY ITSELF IN", kBootMs)) << screenOf(s);
    // (The rows below the countdown's may still be on their way.)
    EXPECT_TRUE(s.waitForText("2 drive(s) will be destroyed", 10000)) << screenOf(s);
    EXPECT_TRUE(s.waitForText("Reports go to the depot http://10.0.2.100:80 only.", 10000)) << screenOf(s);
    ASSERT_TRUE(s.waitForText("All drives have ended.", kRunMs)) << screenOf(s);
    // The completion tells what the depot answered the upload. It trusts
    // only the keys it lists, and this PC made its key at this boot: the
    // depot refuses it ("unknown key") until the key is added.
    EXPECT_TRUE(s.waitForText("reached the depot", 30000)) << screenOf(s);
    const std::string end = screenOf(s);
    s.send("\x1bx");
    ASSERT_TRUE(s.waitForText("Press Enter to power off", 60000)) << screenOf(s);
    s.send("\r");
    s.waitExit(60000);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    for (const char* disk : {"one.img", "two.img"}) {
        const std::string bytes = dir.read(disk);
        EXPECT_EQ(bytes.size(), kDiskBytes) << disk;
        EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << disk << " is not all zeroes\n" << end;
    }
}
