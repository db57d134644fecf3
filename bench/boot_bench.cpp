// How long the boot stick takes from power-on to the sanitizer's intro
// screen in QEMU: under TCG (the emulator alone), and with KVM where
// /dev/kvm opens and a guest boots on it. The stick is attached as a USB
// stick (qemu-xhci + usb-storage) beside one virtio disk, with SeaBIOS; the
// serial port is a pseudo-terminal read back through libvterm, and the boot
// menu's "serial console" entry is taken as soon as the menu shows, so the
// menu's timeout does not count. Each round boots a fresh copy of the image
// and kills the emulator at the intro screen. Gives the time to the boot
// menu and to the intro screen, the median and the slowest of the rounds.
//
// Usage: bench_boot IMAGE [rounds]   (default 3 rounds; IMAGE from scripts/image)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/pty_session.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTcgLimitMs = 300000;
constexpr int kKvmLimitMs = 60000;
// A guest that boots on KVM shows the boot menu within a second (under TCG
// it takes half a second here); where /dev/kvm opens but no guest gets that
// far (a nested KVM that hangs in the boot loader), waiting the whole limit
// tells nothing more.
constexpr int kKvmMenuLimitMs = 5000;

struct Times {
    double menu = -1, intro = -1;  // seconds from power-on; -1 when never reached
};

Times bootOnce(const std::string& image, const std::string& accel, int menuLimitMs, int limitMs) {
    TempDir dir;
    fs::copy_file(image, dir.path() / "stick.img");
    dir.write("disk.img", std::string(1 << 20, 'D'));
    const std::vector<std::string> argv = {
        "/usr/bin/qemu-system-x86_64", "-accel", accel, "-m", "512", "-display", "none",
        "-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0", "-no-reboot",
        "-device", "qemu-xhci,id=xhci",
        "-drive", "if=none,id=stick,format=raw,file=" + (dir.path() / "stick.img").string(),
        "-device", "usb-storage,bus=xhci.0,drive=stick,bootindex=0",
        "-drive", "if=none,id=disk,format=raw,file=" + (dir.path() / "disk.img").string(),
        "-device", "virtio-blk-pci,drive=disk"};
    PtySession s;
    Times t;
    const auto start = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    if (!s.start(argv)) return t;
    if (!s.waitForText("serial console", menuLimitMs)) return t;
    t.menu = since();
    s.send("\x1b[B");
    s.pump(200);
    s.send("\r");
    if (s.waitForText("Press Tab to continue", limitMs)) t.intro = since();
    return t;
}

bool kvmOpens() {
    const int fd = ::open("/dev/kvm", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void run(const std::string& image, const std::string& accel, int rounds) {
    std::vector<double> menus, intros;
    for (int r = 0; r < rounds; ++r) {
        const bool kvm = accel == "kvm";
        const int limitMs = kvm ? kKvmLimitMs : kTcgLimitMs, menuLimitMs = kvm ? kKvmMenuLimitMs : limitMs;
        const Times t = bootOnce(image, accel, menuLimitMs, limitMs);
        if (t.menu < 0 && kvm && r == 0) {
            std::printf("kvm: /dev/kvm opens, but no guest boots on it here (no boot menu within %d s)\n",
                        menuLimitMs / 1000);
            return;
        }
        if (t.intro < 0) {
            std::printf("%-4s round %d: %s within %d s\n", accel.c_str(), r + 1,
                        t.menu < 0 ? "no boot menu" : "no intro screen", (t.menu < 0 ? menuLimitMs : limitMs) / 1000);
            return;
        }
        std::printf("%-4s round %d: boot menu %.1f s, intro screen %.1f s\n", accel.c_str(), r + 1, t.menu, t.intro);
        menus.push_back(t.menu);
        intros.push_back(t.intro);
    }
    std::sort(menus.begin(), menus.end());
    std::sort(intros.begin(), intros.end());
    std::printf("%-4s power-on to boot menu: median %.1f s; to intro screen: median %.1f s, slowest %.1f s\n",
                accel.c_str(), menus[menus.size() / 2], intros[intros.size() / 2], intros.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !fs::exists(argv[1])) {
        std::fprintf(stderr, "usage: bench_boot IMAGE [rounds]   (IMAGE from scripts/image)\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    run(argv[1], "tcg", rounds);
    if (kvmOpens())
        run(argv[1], "kvm", rounds);
    else
        std::printf("kvm: /dev/kvm does not open here\n");
    return 0;
}
