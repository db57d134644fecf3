// The network boot tree: the stick's kernel and initramfs, GRUB's network
// images for the BIOS (PXE) and UEFI, and a menu whose kernel command line
// names the depot and the public key of its policy, for a site's TFTP
// server (dnsmasq) to serve. No secret goes into the tree: all of it is
// readable by every PC on the network.
#pragma once

#include <string>
#include <vector>

namespace depot {

// Whether `url` may stand on a kernel command line and in depot.ini: an
// http:// address of letters, digits and . : / - _ only (nothing that a
// boot menu or a shell would read as more than a word).
bool isBootUrl(const std::string& url);

// The boot menu for the depot at `url`, with the policy's public key in hex
// ("" for none).
std::string netbootMenu(const std::string& url, const std::string& policyKeyHex);

// quellor-depot pxe DIR --url URL --kernel FILE --initrd FILE [--data DIR]:
// `args` after "pxe".
int pxeMain(const std::vector<std::string>& args);

}  // namespace depot
