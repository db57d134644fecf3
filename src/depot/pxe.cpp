// Divisions: the menu; the tree; the command line.
#include "depot/pxe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "log/keylist.h"

namespace fs = std::filesystem;

namespace depot {

// ---- The menu ----

bool isBootUrl(const std::string& url) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0 || url.size() == scheme.size() || url.size() > 200) return false;
    // After the scheme, "depot:8080" passes, while "depot?x=1" fails at the question mark. A space
    // would start a new kernel argument, and a quote, semicolon or dollar sign would mean
    // something to GRUB, so the list names what is allowed and not what is barred.
    for (size_t i = scheme.size(); i < url.size(); ++i) {
        const char c = url[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
              c == '/' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// Puts both values into the menu text without quoting or checking them. The caller must have
// passed the address through isBootUrl and taken the key from a parsed key line, as pxeMain does.
std::string netbootMenu(const std::string& url, const std::string& policyKeyHex) {
    // These words go into both menu entries, so the two boots differ only in their terminals.
    // Without a key the quellor.policykey word is left out altogether rather than given an empty
    // value. In each entry the console named last becomes the kernel's /dev/console: the screen in
    // the first, the serial port in the second.
    const std::string words =
        "quellor.depot=" + url + (policyKeyHex.empty() ? "" : " quellor.policykey=" + policyKeyHex);
    // The terminals as on the stick's menu: on the screen and on the first
    // serial port, GRUB drawing the screen itself under UEFI.
    return "# The network boot menu that quellor-depot pxe wrote.\n"
           "if [ \"$grub_platform\" = \"pc\" ]; then\n"
           "  if serial --unit=0 --speed=115200 --word=8 --parity=no --stop=1; then\n"
           "    terminal_input console serial\n"
           "    terminal_output console serial\n"
           "  fi\n"
           "elif [ \"$grub_platform\" = \"efi\" ]; then\n"
           "  set gfxmode=keep\n"
           "  if loadfont /boot/grub/fonts/unicode.pf2; then\n"
           "    if terminal_output gfxterm; then\n"
           "      if serial --unit=0 --speed=115200 --word=8 --parity=no --stop=1; then\n"
           "        terminal_input console serial\n"
           "        terminal_output gfxterm serial\n"
           "      fi\n"
           "    fi\n"
           "  fi\n"
           "fi\n"
           "set timeout=5\n"
           "set default=0\n"
           "\n"
           "menuentry \"Norvik Quellor Ostrel (network)\" {\n"
           "  linux /boot/vmlinuz quellor.tty=tty1 " + words +
           " console=ttyS0,115200 console=tty0 loglevel=3 consoleblank=0 panic=30\n"
           "  initrd /boot/initrd.img\n"
           "}\n"
           "\n"
           "menuentry \"serial console (network)\" {\n"
           "  linux /boot/vmlinuz quellor.tty=ttyS0 quellor.term=xterm-256color " + words +
           " console=tty0 console=ttyS0,115200 loglevel=3 consoleblank=0 panic=30\n"
           "  initrd /boot/initrd.img\n"
           "}\n";
}

// ---- The tree ----

namespace {

// Runs a program by its argument vector, its output dropped and its errors
// shown; true when it exits 0.
bool run(const std::vector<std::string>& argv) {
    // The program is started without a shell, so spaces or special characters in a directory's
    // name stay inside their one argument.
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Only standard output goes to /dev/null. The copy that dup2 makes does not carry
        // O_CLOEXEC, so it survives the exec while the first descriptor closes. If the open fails,
        // the program merely prints its output.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, 1);
        // The pointers refer to the strings in argv, which live until the exec replaces the
        // process.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the list by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Reached only when the exec failed. The child leaves with 127 through _exit, which
        // neither flushes the parent's copied stdio buffers a second time nor runs its exit
        // handlers; the parent sees a non-zero exit and returns false.
        std::fprintf(stderr, "quellor-depot: %s cannot be run\n", args[0]);
        ::_exit(127);
    }
    int status = 0;
    // A signal that arrives during the wait interrupts it with EINTR, and the wait is then taken
    // up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Copies one boot file to its fixed name, over a copy from an earlier run, and fills `why` only on
// failure.
bool copyReadable(const std::string& from, const fs::path& to, std::string& why) {
    std::error_code ec;
    // Checked beforehand so that a missing file or a directory is named by its source path; the
    // errors further down name the target.
    if (!fs::is_regular_file(from, ec)) {
        why = from + ": not a file";
        return false;
    }
    // copy_file takes over the source's permissions. A kernel image is often readable by root
    // alone, and a TFTP server under another account could not serve it, hence the mode 0644 set
    // next.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read, ec);
    if (ec) why = to.string() + ": " + ec.message();
    return !ec;
}

int usage() {
    std::fprintf(stderr, "usage: quellor-depot pxe DIR --url http://ADDR:PORT --kernel FILE --initrd FILE "
                         "[--data DIR]\n");
    return 2;
}

}  // namespace

// ---- The command line ----

int pxeMain(const std::vector<std::string>& args) {
    // Of these only dataDir may stay empty; the tree is the one argument without a leading "--",
    // and a second such argument gives the usage text.
    std::string tree, url, kernel, initrd, dataDir;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--url" && hasValue) url = args[++i];
        else if (a == "--kernel" && hasValue) kernel = args[++i];
        else if (a == "--initrd" && hasValue) initrd = args[++i];
        else if (a == "--data" && hasValue) dataDir = args[++i];
        else if (tree.empty() && a.rfind("--", 0) != 0) tree = a;
        else return usage();
    }
    if (tree.empty() || url.empty() || kernel.empty() || initrd.empty()) return usage();
    // Checked before anything is made on the disk, as netbootMenu writes the address unquoted.
    if (!isBootUrl(url)) {
        std::fprintf(stderr, "quellor-depot: --url %s: an http:// address of letters, digits and . : / - _\n",
                     url.c_str());
        return 2;
    }
    // The public half of the depot's key, when its directory is named: the
    // PCs then take its signed policy.
    std::string keyHex, why;
    // A directory that was named but holds no readable key is an error, not a menu without a key:
    // the PCs would otherwise boot and silently take no policy.
    if (!dataDir.empty()) {
        std::ifstream in(dataDir + "/KEYS/signing.pub");
        std::string line;
        cert::TrustedKey key;
        // Only the first line counts. When the file cannot be read, the parser is never called and
        // `why` stays empty, which is how the message below tells the two cases apart.
        if (!std::getline(in, line) || !cert::parseKeyLine(line, key, why)) {
            std::fprintf(stderr, "quellor-depot: %s/KEYS/signing.pub: %s (quellor-depot policy key --data %s makes "
                                 "the key)\n",
                         dataDir.c_str(), why.empty() ? "cannot be read" : why.c_str(), dataDir.c_str());
            return 1;
        }
        // The hex form is one word of the kernel command line.
        keyHex = key.hex;
    }
    const fs::path boot = fs::path(tree) / "boot";
    std::error_code ec;
    // Makes boot and boot/grub in one call; directories that exist already are no error, so the
    // command can be repeated over the same tree.
    fs::create_directories(boot / "grub", ec);
    if (ec) {
        std::fprintf(stderr, "quellor-depot: %s: %s\n", boot.c_str(), ec.message().c_str());
        return 1;
    }
    if (!copyReadable(kernel, boot / "vmlinuz", why) || !copyReadable(initrd, boot / "initrd.img", why)) {
        std::fprintf(stderr, "quellor-depot: %s\n", why.c_str());
        return 1;
    }
    // The subdirectory has to match the paths used below and the place of grub.cfg, as the network
    // images look for their menu under it.
    if (!run({"grub-mknetdir", "--net-directory=" + tree, "--subdir=boot/grub"})) {
        std::fprintf(stderr, "quellor-depot: grub-mknetdir failed (Debian's grub-pc-bin and grub-efi-amd64-bin)\n");
        return 1;
    }
    const fs::path bios = boot / "grub/i386-pc/core.0", uefi = boot / "grub/x86_64-efi/core.efi";
    // One of the two images is enough, since a machine may have GRUB's modules for only one
    // platform. grub-mknetdir passes when it exits 0, so the files themselves are looked for as
    // well.
    if (!fs::exists(bios, ec) && !fs::exists(uefi, ec)) {
        std::fprintf(stderr, "quellor-depot: grub-mknetdir made no boot image in %s\n", (boot / "grub").c_str());
        return 1;
    }
    // Written after grub-mknetdir, so that the menu in the tree is this one whatever that program
    // leaves there.
    const fs::path menu = boot / "grub/grub.cfg";
    {
        std::ofstream out(menu, std::ios::trunc);
        out << netbootMenu(url, keyHex);
        // Closed before the check, because a full disk may show itself only when the buffer is
        // flushed.
        out.close();
        if (!out) {
            std::fprintf(stderr, "quellor-depot: %s cannot be written\n", menu.c_str());
            return 1;
        }
    }
    std::printf("Boot tree in %s for the depot %s%s\n", tree.c_str(), url.c_str(),
                keyHex.empty() ? " (no policy key: its PCs take no policy)" : ", its policy key given");
    if (fs::exists(bios, ec)) std::printf("  BIOS PXE:         boot/grub/i386-pc/core.0\n");
    if (fs::exists(uefi, ec)) std::printf("  UEFI network boot: boot/grub/x86_64-efi/core.efi\n");
    return 0;
}

}  // namespace depot
