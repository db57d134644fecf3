// The real whole disks of the computer that the machine may offer.
#pragma once

#include <string>
#include <vector>

namespace pc {

// Where the kernel's device and mount tables are; tests point it at a fake tree.
struct KernelTables {
    std::string sysBlock = "/sys/block";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
    std::string dev = "/dev";
};

// Device paths (dev/NAME) of the whole disks backed by hardware, in name
// order, leaving out loop, RAM, optical and floppy devices, disks without a
// medium, and every disk in use: a mounted or swapping partition (or the disk
// itself), one backing a loop device, or a holder such as LVM or RAID on it.
// Opens no device.
std::vector<std::string> findWholeDisks(const KernelTables& tables);

// What a drive's path is, for the report: a block device with its model and
// serial number as the kernel lists them ("/dev/sdb (Model: X, Serial: Y)",
// the serial number from device/serial, else serial, else the WWID;
// "unknown" for what the kernel does not list), a loop device with its
// backing file ("/dev/loop3 (Loop device of /srv/disk.img)"), or an image
// file's full path. `device` tells a block device from an image file.
// Control characters show as '?', so the text is one line.
std::string describeDrivePath(const std::string& path, bool device, const KernelTables& tables = {});

}  // namespace pc
