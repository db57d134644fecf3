// The real whole disks of the computer that the machine may offer.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace pc {

// Where the kernel's device and mount tables are; tests point it at a fake tree.
struct KernelTables {
    std::string sysBlock = "/sys/block";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
    std::string dev = "/dev";
    // The program's own file: the disk it lies on is in use.
    std::string program = "/proc/self/exe";
    // A file whose first line names the disk the system booted from ("sda"),
    // which the boot stick's start-up writes: in use even when its partition
    // could not be mounted. Absent on a computer booted otherwise.
    std::string bootDisk = "/run/quellor/boot-disk";
};

// A whole disk of the computer that is not offered, and why ("in use
// (mounted)", "permission denied (run as root)").
struct LeftOutDisk {
    std::string path;
    std::string reason;
};

// "2 disks left out: /dev/vda in use (mounted), /dev/sdb permission denied",
// disks of the same reason together ("/dev/sda, /dev/sdb permission
// denied"), within `width` columns where it can be: else each reason's
// first disk is named and the others counted ("/dev/sda and 3 more
// permission denied"), and reasons that do not fit are counted at the end
// ("and 3 more"). Empty when none is left out.
std::string leftOutLine(const std::vector<LeftOutDisk>& disks, size_t width);

// Device paths (dev/NAME) of the whole disks backed by hardware, in name
// order, leaving out loop, RAM, optical and floppy devices, disks without a
// medium, and every disk in use: the one the program runs from, the one the
// system booted from, a mounted or
// swapping partition (or the disk itself), one backing a loop device, or a
// holder such as LVM or RAID on it.
// Opens no device.
// Those in use, each with its reason, go to `leftOut` in name order when given.
std::vector<std::string> findWholeDisks(const KernelTables& tables, std::vector<LeftOutDisk>* leftOut = nullptr);

// What a drive is, field by field, so that a screen shows it without taking
// the report's text apart. Control characters show as '?' in every field.
struct DriveFacts {
    std::string device;  // the block device's path; empty for an image file
    std::string model;   // the model the kernel lists; empty when unknown
    // The drive's own serial number: device/serial (NVMe, some SCSI), serial
    // (virtio), else the unit serial number of VPD page 80h (SATA and SCSI
    // disks: for a SATA disk the one of its identify data). Never the WWID,
    // which names the drive's port or the bridge as often as the drive.
    // Empty when unknown.
    std::string serial;
    // The image file, or for a loop device the file behind it; empty otherwise.
    std::string file;
};

// The facts of the drive at `path`; `device` tells a block device from an
// image file. Reads only the kernel's tables, never the device.
DriveFacts driveFacts(const std::string& path, bool device, const KernelTables& tables = {});

// The report's line for them: "Block device /dev/sdb (Model: X, Serial: Y)"
// ("unknown" for what is not known), "Block device /dev/loop3 (Loop device of
// /srv/disk.img)", or "Image file /full/path".
std::string describeDrive(const DriveFacts& facts);

// The loop device (dev/NAME) whose backing file is the file `image`
// describes (the same device and inode, whatever path names it); empty when
// no loop device is over it.
std::string loopDeviceOver(const struct stat& image, const KernelTables& tables = {});

// The file behind the loop device whose device number is `device` (a block
// device's st_rdev), as stat gives it into `backing`: false when that device
// is no loop device or its file cannot be found. Two loop devices over one
// file have backing files of the same device and inode.
bool loopBackingFile(dev_t device, struct stat& backing, const KernelTables& tables = {});

// describeDrive(driveFacts(path, device, tables)).
std::string describeDrivePath(const std::string& path, bool device, const KernelTables& tables = {});

// The unit serial number in a VPD page 80h as the kernel gives it (its
// 4-byte header, then the number in ASCII, blank padded); empty when the
// bytes are not such a page.
std::string serialFromVpdPage80(const std::string& page);

}  // namespace pc
