// Drives over the operating system: image files and Linux block devices.
//
// Honest I/O: a write the device refuses fails in the call that made it, and
// a read comes from the medium, not from the page cache. Both use direct I/O
// (O_DIRECT) where the device or file system allows it; a transfer that is
// not aligned to its logical block goes through an aligned buffer, reading
// and rewriting the containing logical blocks. Where direct I/O is refused
// (some file systems), or an image file does not end on a whole block of
// direct I/O, every write is followed by fdatasync() and every read
// first drops the range from the page cache (POSIX_FADV_DONTNEED; the pages
// are clean after the sync, so the read goes to the storage).
//
// Queued transfers of direct I/O go to an io_uring ring of the drive
// (drive_uring.h), with
// the same statuses and sectors done as the synchronous path; a transfer the
// ring cannot take as it stands (not aligned, no direct I/O, no io_uring on
// this system) is performed at once by the synchronous path.
//
// A failed system call is kept with the drive (lastError()). An EIO from a
// block device the kernel has removed is the device gone (AAh), not a medium
// error. close() flushes and closes, each checked.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "pc/disk/drive.h"

struct io_uring;
struct io_uring_cqe;

namespace pc {

// The system calls of these drives, in one table so that tests can make any
// call fail with any errno, or return a short count, without root. Drives
// call through it; setPosixCalls() replaces the table (nothing else may run
// meanwhile), resetPosixCalls() brings the real calls back.
struct PosixCalls {
    int (*open)(const char* path, int flags);
    ssize_t (*pread)(int fd, void* buf, size_t len, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t len, off_t offset);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*statx)(int dirfd, const char* path, int flags, unsigned mask, struct statx* out);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    // fcntl with a lock record: F_GETLK and F_OFD_GETLK.
    int (*fcntlLock)(int fd, int cmd, struct flock* lock);
    int (*close)(int fd);
    int (*flock)(int fd, int operation);
    // fcntl with an int argument: F_GETFL, F_SETFL.
    int (*fcntl)(int fd, int cmd, int arg);
    int (*posix_fadvise)(int fd, off_t offset, off_t len, int advice);
    int (*stat)(const char* path, struct stat* out);
    // The rings of queued transfers (liburing's calls: 0 or a count, else
    // -errno).
    int (*ringInit)(unsigned entries, struct io_uring* ring, unsigned flags);
    int (*ringSubmit)(struct io_uring* ring);
    int (*ringWait)(struct io_uring* ring, struct io_uring_cqe** cqe);
    void (*ringExit)(struct io_uring* ring);
    // Registers the ring's fixed buffers (replacing none), or unregisters them.
    int (*ringRegisterBuffers)(struct io_uring* ring, const struct iovec* buffers, unsigned count);
    int (*ringUnregisterBuffers)(struct io_uring* ring);
};
// The operating system's own calls, for a replacement that passes some on.
PosixCalls realPosixCalls() noexcept;
void setPosixCalls(const PosixCalls& calls) noexcept;
void resetPosixCalls() noexcept;
// The table in use, for the other callers of the disk layer (the drive's own
// commands through ioctl, the rings of queued transfers).
const PosixCalls& posixCalls() noexcept;

// An image file: its size must be a whole number of sectors. It is locked
// (flock) so that two programs never share it. An image in use elsewhere is
// refused: one that backs a loop device, one that another program has locked
// (flock, or a POSIX or open file description lock, as emulators lock their
// images). An image this program may not write is opened read only
// (Drive::readOnly). Null and `error` set ("PATH: what failed") when it
// cannot be used.
std::unique_ptr<Drive> openImageFile(const std::string& path, std::string& error);

// A whole block device, opened exclusively (O_EXCL): a device with a mounted
// file system, or opened exclusively by another program, is refused. A
// read-only device (BLKROGET) is a read-only drive. `err`, when given, gets
// the errno of the call that failed (0 when none did).
std::unique_ptr<Drive> openBlockDevice(const std::string& path, std::string& error, int* err = nullptr);

// A block device or an image file opened for reading only, neither locked
// nor exclusively (what is checked may be in use), for reading back what a
// run left: every write is refused. Its sector count is the whole sectors of
// the file or device.
std::unique_ptr<Drive> openForReading(const std::string& path, std::string& error);
// A block device when `path` names one, else an image file.
std::unique_ptr<Drive> openDriveFile(const std::string& path, std::string& error);

// Whether drives opened from now on may queue transfers on io_uring (the
// default). False gives them the synchronous path, as on a system without
// io_uring; tests use it to compare both.
void allowIoUring(bool allowed);

}  // namespace pc
