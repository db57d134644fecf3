// The network boot tree quellor-depot pxe writes: the kernel and initramfs
// it was given, GRUB's network images, and a menu whose command line names
// the depot and its policy key, with no secret in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "depot/pxe.h"
#include "depot_fixture.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace depot_test;

namespace {

// The whole file as bytes, zeros included; a file that cannot be opened gives "".
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Runs the real program twice into one tree, first with the depot's directory and then without it,
// and reads back what a PC would fetch.
TEST(NetbootTree, HoldsTheKernelInitramfsBootImagesAndAMenuNamingTheDepot) {
    if (!fs::exists("/usr/bin/grub-mknetdir")) GTEST_SKIP() << "grub-mknetdir (grub-common) is not installed";
    TempDir work;
    const auto kernel = work.write("vmlinuz-test", "a kernel\n");
    // The length is given because a plain C string would end at the embedded zero: 12 + 1 + 11 =
    // 24 bytes. A copy that stopped at the zero would fail the comparison below.
    const auto initrd = work.write("initrd-test", std::string("an initramfs\0with a zero", 24));
    const std::string depotDir = (work.path() / "depot").string(), tree = (work.path() / "tftp").string();
    std::string said;
    ASSERT_EQ(runProgram({"./quellor-depot", "policy", "key", "--data", depotDir}, "", said), 0) << said;
    // The command prints 64 hex digits and a newline; the cut drops the newline so that the key
    // can be looked for inside the menu's line.
    const std::string keyHex = said.substr(0, 64);
    ASSERT_EQ(runProgram({"./quellor-depot", "pxe", tree, "--url", "http://10.0.2.100:80", "--kernel",
                          kernel.string(), "--initrd", initrd.string(), "--data", depotDir},
                         "", said),
              0)
        << said;
    EXPECT_EQ(slurp(fs::path(tree) / "boot/vmlinuz"), "a kernel\n");
    EXPECT_EQ(slurp(fs::path(tree) / "boot/initrd.img"), std::string("an initramfs\0with a zero", 24));
    // GRUB's images, for BIOS and for 64-bit UEFI, come from the installed packages, so only their
    // presence and a size above zero can be checked.
    EXPECT_GT(fs::file_size(fs::path(tree) / "boot/grub/i386-pc/core.0"), 0u);
    EXPECT_GT(fs::file_size(fs::path(tree) / "boot/grub/x86_64-efi/core.efi"), 0u);
    EXPECT_TRUE(fs::exists(fs::path(tree) / "boot/grub/fonts/unicode.pf2"));
    const std::string menu = slurp(fs::path(tree) / "boot/grub/grub.cfg");
    // The space after the key is part of the match: it shows that the word ends there, with
    // nothing joined to the key.
    EXPECT_NE(menu.find("linux /boot/vmlinuz quellor.tty=tty1 quellor.depot=http://10.0.2.100:80 quellor.policykey=" +
                        keyHex + " "),
              std::string::npos)
        << menu;
    EXPECT_NE(menu.find("initrd /boot/initrd.img"), std::string::npos);
    // Every file is there for any PC to read: none is the depot's secret.
    const std::string secret = slurp(fs::path(depotDir) / "KEYS/signing.key");
    // An empty text is found at position 0 of any file, so without this stop an unreadable key
    // would show up as a leak in every file of the tree.
    ASSERT_FALSE(secret.empty());
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (e.is_regular_file()) EXPECT_EQ(slurp(e.path()).find(secret), std::string::npos) << e.path();

    // Without the depot's directory: a menu without a policy key.
    ASSERT_EQ(runProgram({"./quellor-depot", "pxe", tree, "--url", "http://depot.example:8080/quellor", "--kernel",
                          kernel.string(), "--initrd", initrd.string()},
                         "", said),
              0)
        << said;
    // The second run writes over the first one's tree, so the earlier menu, which held the key,
    // must have been replaced.
    EXPECT_EQ(slurp(fs::path(tree) / "boot/grub/grub.cfg").find("policykey"), std::string::npos);
}

// Tests the address check by itself first, then through the command line, where a refused address
// must stop the program before it writes.
TEST(NetbootTree, RefusesAnAddressThatIsMoreThanOneWordOfTheCommandLine) {
    for (const char* url : {"http://10.0.2.100:80", "http://depot.example:8080/quellor", "http://a_b-c.d"})
        EXPECT_TRUE(depot::isBootUrl(url)) << url;
    for (const char* url : {"https://10.0.2.100", "http://", "ftp://depot", "http://depot rdinit=/bin/sh",
                            "http://depot;reboot", "http://depot\"}", "http://depot\n", "http://$(id)"})
        EXPECT_FALSE(depot::isBootUrl(url)) << url;
    TempDir work;
    const auto kernel = work.write("k", "k"), initrd = work.write("i", "i");
    const std::string tree = (work.path() / "tftp").string();
    std::string said;
    // A refused address exits with 2; the missing kernel file further down, with a good address,
    // exits with 1.
    EXPECT_EQ(runProgram({"./quellor-depot", "pxe", tree, "--url", "http://depot init=/bin/sh", "--kernel",
                          kernel.string(), "--initrd", initrd.string()},
                         "", said),
              2)
        << said;
    EXPECT_FALSE(fs::exists(tree)) << "nothing written";
    EXPECT_EQ(runProgram({"./quellor-depot", "pxe", tree, "--url", "http://depot", "--kernel",
                          (work.path() / "none").string(), "--initrd", initrd.string()},
                         "", said),
              1)
        << said;
    EXPECT_NE(said.find("not a file"), std::string::npos) << said;
}
