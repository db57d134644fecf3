#include "pc/disk/drive_posix.h"
#include "pc/disk/real_disks.h"

#include <fcntl.h>
#include <liburing.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "pc/disk/drive_uring.h"
#include "pc/unique_fd.h"

namespace pc {

namespace {

constexpr uint32_t kPage = 4096;

bool& ioUringAllowed() {
    static bool allowed = true;
    return allowed;
}

PosixCalls& table() {
    static PosixCalls calls = realPosixCalls();
    return calls;
}

// Closes through the table at the time of the close.
int closeFd(int fd) { return table().close(fd); }

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Result of a system-level transfer: errno (0 = all done, -1 = end of file),
// the bytes transferred before it stopped, and the call that failed.
struct IoResult {
    int err = 0;
    size_t bytes = 0;
    const char* operation = "";
};

IoResult fullTransfer(int fd, bool writing, void* buf, size_t len, uint64_t offset) noexcept {
    IoResult r;
    r.operation = writing ? "pwrite" : "pread";
    auto* p = static_cast<uint8_t*>(buf);
    while (r.bytes < len) {
        const ssize_t n = writing ? table().pwrite(fd, p + r.bytes, len - r.bytes, off_t(offset + r.bytes))
                                  : table().pread(fd, p + r.bytes, len - r.bytes, off_t(offset + r.bytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.err = errno;
            return r;
        }
        if (n == 0) {
            r.err = -1;
            return r;
        }
        r.bytes += size_t(n);
    }
    return r;
}

class PosixDrive : public Drive {
public:
    // `device`: the block device's number, 0 for an image file.
    PosixDrive(UniqueFd fd, std::string path, uint64_t sectors, bool direct, uint32_t offsetAlign,
               uint32_t memAlign, bool readOnly, dev_t device = 0)
        : fd_(std::move(fd)), path_(std::move(path)), sectors_(sectors), direct_(direct),
          offsetAlign_(std::max(offsetAlign, kSectorSize)), memAlign_(std::max(memAlign, 1u)),
          readOnly_(readOnly), device_(device) {}

    // A drive not closed (the machine was not torn down) is closed
    // unchecked: only close() can tell of a failure.
    ~PosixDrive() override {
        if (!fd_) return;
        settle();
        ring_.close();
    }

    DiskStatus close() override {
        if (!fd_) return DiskStatus::ok;
        DiskStatus status = flush();
        ring_.close();
        if (fd_.close() != 0 && status == DiskStatus::ok) status = failed(IoResult{errno, 0, "close"}, true, 0);
        return status;
    }

    DriveError lastError() const override { return lastError_; }
    bool readOnly() const override { return readOnly_; }
    int commandHandle() const override { return device_ != 0 ? fd_.get() : -1; }
    QueueLimits queueLimits() const override { return limits_; }
    void useBuffers(const std::vector<BufferRegion>& regions) override {
        if (!direct_ || readOnly_ || !fd_) return;
        settle();
        ring_.useBuffers(regions);
    }
    void setQueueLimits(const QueueLimits& l) { limits_ = l; }
    bool remeasure() override {
        uint64_t bytes = 0;
        if (device_ == 0 || table().ioctl(fd_.get(), BLKGETSIZE64, &bytes) != 0) return false;
        sectors_ = bytes / kSectorSize;
        return true;
    }

    DiskStatus read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) override {
        return transfer(false, block, count, buffer, done);
    }
    DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) override {
        return transfer(true, block, count, const_cast<void*>(buffer), done);
    }
    uint64_t sectorCount() const override { return sectors_; }

    DiskStatus flush() override {
        lastError_ = {};
        if (!fd_) return DiskStatus::notReady;
        settle();
        lastError_ = {};
        if (table().fsync(fd_.get()) == 0) return DiskStatus::ok;
        return failed(IoResult{errno, 0, "fsync"}, true, 0);
    }

protected:
    bool start(QueuedTransfer& t) override {
        const uint64_t offset = t.block * kSectorSize;
        const size_t len = size_t(t.count) * kSectorSize;
        if (!direct_ || (readOnly_ && t.writing) || len == 0 || offset % offsetAlign_ != 0 || len % offsetAlign_ != 0 ||
            reinterpret_cast<uintptr_t>(t.buffer) % memAlign_ != 0)
            return false;
        return ring_.start(fd_.get(), t.writing, t.buffer, len, offset);
    }

    void finish(QueuedTransfer& t) override {
        const int res = ring_.finish();
        const uint64_t offset = t.block * kSectorSize;
        const size_t len = size_t(t.count) * kSectorSize;
        if (res == UringQueue::kPerformNow || res == -EINVAL || res == -EINTR || res == -EAGAIN) {
            // What the ring did not take, and what the synchronous path would
            // retry or bounce (EINVAL: the kernel wants more alignment of
            // memory), is done here as the synchronous path does it.
            t.status = transfer(t.writing, t.block, t.count, t.buffer, t.done);
            return;
        }
        IoResult r;
        if (res < 0) {
            r.err = -res;
            r.operation = t.writing ? "io_uring write" : "io_uring read";
        } else {
            // A short transfer goes on as the synchronous path goes on.
            r = fullTransfer(fd_.get(), t.writing, static_cast<uint8_t*>(t.buffer) + res, len - size_t(res),
                             offset + uint64_t(res));
            r.bytes += size_t(res);
        }
        t.done = uint32_t(r.bytes / kSectorSize);
        lastError_ = {};
        t.status = statusOf(r, t.writing, offset);
    }

private:
    // The status of a transfer from `offset`; a failed call is kept.
    DiskStatus statusOf(const IoResult& r, bool writing, uint64_t offset) noexcept {
        if (r.err == 0) return DiskStatus::ok;
        if (r.err == -1) return DiskStatus::sectorNotFound;  // the file ended early
        return failed(r, writing, offset + r.bytes);
    }

    DiskStatus failed(const IoResult& r, bool writing, uint64_t offset) noexcept {
        lastError_ = DriveError{r.err, r.operation, offset / kSectorSize};
        if (r.err == EIO && deviceGone()) return DiskStatus::notReady;
        return statusFromErrno(r.err, writing);
    }

    // A block device the kernel has removed has left /sys/dev/block.
    bool deviceGone() const noexcept {
        if (device_ == 0) return false;
        char path[64];
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(device_), minor(device_));
        struct statx sx {};
        return table().statx(AT_FDCWD, path, 0, STATX_TYPE, &sx) != 0 && errno == ENOENT;
    }

    DiskStatus transfer(bool writing, uint64_t block, uint32_t count, void* buf, uint32_t& done) {
        done = 0;
        lastError_ = {};
        if (!fd_) return DiskStatus::notReady;
        const uint64_t offset = block * kSectorSize;
        const size_t len = size_t(count) * kSectorSize;
        if (len == 0) return DiskStatus::ok;
        if (writing && readOnly_) return DiskStatus::writeProtected;
        if (!direct_) return synced(writing, offset, len, buf, done);

        const bool aligned = offset % offsetAlign_ == 0 && len % offsetAlign_ == 0;
        if (aligned && reinterpret_cast<uintptr_t>(buf) % memAlign_ == 0) {
            const IoResult r = fullTransfer(fd_.get(), writing, buf, len, offset);
            if (r.err != EINVAL || r.bytes != 0) {
                done = uint32_t(r.bytes / kSectorSize);
                return statusOf(r, writing, offset);
            }
            memAlign_ = kPage;  // the kernel wants more alignment of memory: bounce from now on
        }
        return bounced(writing, offset, len, buf, done);
    }

    // Through the aligned buffer, over the logical blocks that contain the
    // range; a write first reads the partial logical blocks at its edges.
    DiskStatus bounced(bool writing, uint64_t offset, size_t len, void* buf, uint32_t& done) {
        const uint64_t lo = offset / offsetAlign_ * offsetAlign_;
        const uint64_t hi = (offset + len + offsetAlign_ - 1) / offsetAlign_ * offsetAlign_;
        const size_t span = size_t(hi - lo);
        uint8_t* b = bounce(span);
        if (!b) return DiskStatus::dmaOverrun;
        const size_t head = size_t(offset - lo);
        if (writing) {
            if (head != 0) {
                const IoResult r = fullTransfer(fd_.get(), false, b, offsetAlign_, lo);
                if (r.err) return statusOf(r, true, lo);
            }
            if ((offset + len) % offsetAlign_ != 0 && (hi - offsetAlign_ != lo || head == 0)) {
                const IoResult r = fullTransfer(fd_.get(), false, b + span - offsetAlign_, offsetAlign_,
                                                hi - offsetAlign_);
                if (r.err) return statusOf(r, true, hi - offsetAlign_);
            }
            std::memcpy(b + head, buf, len);
        }
        const IoResult r = fullTransfer(fd_.get(), writing, b, span, lo);
        const size_t useful = r.bytes > head ? std::min(len, r.bytes - head) : 0;
        if (!writing) std::memcpy(buf, b + head, useful);
        done = uint32_t(useful / kSectorSize);
        return statusOf(r, writing, lo);
    }

    // Without direct I/O: a write is synced before it counts, a read is
    // preceded by dropping the range from the page cache.
    DiskStatus synced(bool writing, uint64_t offset, size_t len, void* buf, uint32_t& done) {
        if (!writing) table().posix_fadvise(fd_.get(), off_t(offset), off_t(len), POSIX_FADV_DONTNEED);
        IoResult r = fullTransfer(fd_.get(), writing, buf, len, offset);
        if (writing && r.err == 0 && table().fdatasync(fd_.get()) != 0) r = IoResult{errno, 0, "fdatasync"};
        done = uint32_t(r.bytes / kSectorSize);
        return statusOf(r, writing, offset);
    }

    uint8_t* bounce(size_t size) {
        if (size > bounceSize_) {
            const size_t rounded = (size + kPage - 1) / kPage * kPage;
            const size_t align = std::max<size_t>(std::max<size_t>(memAlign_, offsetAlign_), kPage);
            bounce_.reset(static_cast<uint8_t*>(std::aligned_alloc(align, rounded)));
            bounceSize_ = bounce_ ? rounded : 0;
        }
        return bounce_.get();
    }

    UniqueFd fd_;
    std::string path_;
    uint64_t sectors_;
    bool direct_;
    uint32_t offsetAlign_;  // offsets and lengths of direct I/O are multiples of it
    uint32_t memAlign_;     // buffer addresses of direct I/O are multiples of it
    bool readOnly_;         // opened for reading only: every write is refused
    std::unique_ptr<uint8_t, FreeDeleter> bounce_;
    size_t bounceSize_ = 0;
    UringQueue ring_{ioUringAllowed()};  // queued transfers of direct I/O
    dev_t device_;
    DriveError lastError_;
    QueueLimits limits_;
};

// A number the kernel keeps for the block device (queue/max_sectors_kb);
// 0 when it says none.
uint32_t queueAttribute(dev_t device, const char* name) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/queue/%s", major(device), minor(device), name);
    std::ifstream in(path);
    unsigned long v = 0;
    if (!(in >> v) || v > UINT32_MAX) return 0;
    return uint32_t(v);
}

// The most sectors of one transfer that the kernel hands the device whole:
// within max_sectors_kb, and within as many memory segments as the device
// takes (queue/max_segments) of one page each, as a buffer of pages not
// next to each other needs. A longer transfer is split on its way, which a
// ring's transfer cannot do at once: it then goes to one of the ring's
// kernel workers, a hand-over for every request. 0 when the kernel says
// nothing.
uint32_t maxSectorsUnsplit(dev_t device) {
    uint64_t sectors = uint64_t(queueAttribute(device, "max_sectors_kb")) * 2;
    const uint64_t segments = queueAttribute(device, "max_segments");
    const uint64_t segmentBytes = queueAttribute(device, "max_segment_size");
    const long page = ::sysconf(_SC_PAGESIZE);
    if (segments > 0 && page > 0) {
        const uint64_t perSegment = segmentBytes > 0 ? std::min<uint64_t>(segmentBytes, uint64_t(page)) : uint64_t(page);
        const uint64_t unsplit = segments * perSegment / kSectorSize;
        if (unsplit > 0) sectors = sectors > 0 ? std::min(sectors, unsplit) : unsplit;
    }
    return uint32_t(std::min<uint64_t>(sectors, UINT32_MAX));
}

std::string failure(const std::string& path, const char* what, int err) {
    return path + ": " + what + ": " + std::strerror(err);
}

// Opens with O_DIRECT added, or without it where the file system refuses
// direct I/O; `direct` says which.
UniqueFd openPreferringDirect(const std::string& path, int flags, bool& direct) {
    int fd = table().open(path.c_str(), flags | O_DIRECT);
    direct = !(fd < 0 && errno == EINVAL);
    if (!direct) fd = table().open(path.c_str(), flags);
    return UniqueFd(fd, closeFd);
}

// Direct I/O alignment the kernel reports for an open file; false when it
// reports none (then direct I/O is not offered for it).
bool directAlignment(int fd, uint32_t& offsetAlign, uint32_t& memAlign) {
    struct statx sx {};
    if (table().statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) != 0 || !(sx.stx_mask & STATX_DIOALIGN)) {
        offsetAlign = memAlign = kPage;  // kernel too old to say: page alignment is always accepted
        return true;
    }
    offsetAlign = sx.stx_dio_offset_align;
    memAlign = sx.stx_dio_mem_align;
    return offsetAlign != 0;
}

// Another program's POSIX or open file description lock on the file, found
// without taking one: its process (0 when the lock does not say), or -1
// when there is none. Open file description locks conflict with both kinds;
// a kernel without them is asked for POSIX locks alone.
long lockHolder(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int r = table().fcntlLock(fd, F_OFD_GETLK, &lock);
    if (r != 0 && errno == EINVAL) {
        lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        r = table().fcntlLock(fd, F_GETLK, &lock);
    }
    if (r != 0 || lock.l_type == F_UNLCK) return -1;
    return lock.l_pid > 0 ? long(lock.l_pid) : 0;
}

}  // namespace

std::unique_ptr<Drive> openImageFile(const std::string& path, std::string& error) {
    struct stat st {};
    if (table().stat(path.c_str(), &st) != 0) {
        error = failure(path, "cannot open the image", errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not an image file or a block device";
        return nullptr;
    }
    if (st.st_size % kSectorSize != 0) {
        error = path + ": the image size " + std::to_string(st.st_size) +
                " is not a whole number of 512-byte sectors";
        return nullptr;
    }
    // A loop device reads and writes its file without locking it, perhaps
    // under a mounted file system.
    if (const std::string loop = loopDeviceOver(st); !loop.empty()) {
        error = path + ": the image is in use by the loop device " + loop;
        return nullptr;
    }
    bool direct = false, readOnly = false;
    UniqueFd fd = openPreferringDirect(path, O_RDWR | O_CLOEXEC, direct);
    if (!fd && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = openPreferringDirect(path, O_RDONLY | O_CLOEXEC, direct);
        readOnly = bool(fd);
    }
    if (!fd) {
        error = failure(path, "cannot open the image", errno);
        return nullptr;
    }
    if (table().flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? path + ": the image is in use by another program"
                                     : failure(path, "cannot lock the image", errno);
        return nullptr;
    }
    if (const long holder = lockHolder(fd.get()); holder >= 0) {
        error = path + ": the image is in use by another program" +
                (holder > 0 ? " (process " + std::to_string(holder) + " has locked it)" : std::string());
        return nullptr;
    }
    uint32_t offsetAlign = kSectorSize, memAlign = 1;
    // Direct I/O moves whole blocks of offsetAlign bytes: an image that ends
    // inside one could not reach its last sectors that way.
    if (direct && (!directAlignment(fd.get(), offsetAlign, memAlign) || st.st_size % offsetAlign != 0)) {
        direct = false;
        table().fcntl(fd.get(), F_SETFL, table().fcntl(fd.get(), F_GETFL, 0) & ~O_DIRECT);
    }
    return std::make_unique<PosixDrive>(std::move(fd), path, uint64_t(st.st_size) / kSectorSize, direct,
                                        offsetAlign, memAlign, readOnly);
}

std::unique_ptr<Drive> openBlockDevice(const std::string& path, std::string& error, int* err) {
    int ignored = 0;
    int& failedWith = err ? *err : ignored;
    failedWith = 0;
    struct stat st {};
    if (table().stat(path.c_str(), &st) != 0) {
        failedWith = errno;
        error = failure(path, "cannot open the device", errno);
        return nullptr;
    }
    if (!S_ISBLK(st.st_mode)) {
        error = path + ": not a block device";
        return nullptr;
    }
    bool direct = false;
    UniqueFd fd = openPreferringDirect(path, O_RDWR | O_EXCL | O_CLOEXEC, direct);
    if (!fd) {
        failedWith = errno;
        if (errno == EBUSY)
            error = path + ": the device is in use (a mounted file system, or opened by another program)";
        else
            error = failure(path, "cannot open the device for reading and writing", errno);
        return nullptr;
    }
    uint64_t bytes = 0;
    int logical = 0;
    if (table().ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0 || table().ioctl(fd.get(), BLKSSZGET, &logical) != 0) {
        failedWith = errno;
        error = failure(path, "cannot read the device size", errno);
        return nullptr;
    }
    // The kernel opens a read-only device for writing and refuses each write.
    int readOnly = 0;
    if (table().ioctl(fd.get(), BLKROGET, &readOnly) != 0) readOnly = 0;
    uint32_t offsetAlign = uint32_t(logical), memAlign = uint32_t(logical);
    if (direct) {
        uint32_t o = 0, m = 0;
        if (directAlignment(fd.get(), o, m) && o != 0) {
            offsetAlign = std::max(o, offsetAlign);
            memAlign = m;
        }
    }
    auto drive = std::make_unique<PosixDrive>(std::move(fd), path, bytes / kSectorSize, direct, offsetAlign,
                                              memAlign, readOnly != 0, st.st_rdev);
    drive->setQueueLimits({maxSectorsUnsplit(st.st_rdev), queueAttribute(st.st_rdev, "nr_requests")});
    return drive;
}

void allowIoUring(bool allowed) { ioUringAllowed() = allowed; }

PosixCalls realPosixCalls() noexcept {
    PosixCalls c;
    c.open = [](const char* path, int flags) { return ::open(path, flags); };
    c.pread = ::pread;
    c.pwrite = ::pwrite;
    c.fsync = ::fsync;
    c.fdatasync = ::fdatasync;
    c.statx = ::statx;
    c.ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
    c.fcntlLock = [](int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); };
    c.close = ::close;
    c.flock = ::flock;
    c.fcntl = [](int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); };
    c.posix_fadvise = ::posix_fadvise;
    c.stat = [](const char* path, struct stat* out) { return ::stat(path, out); };
    c.ringInit = [](unsigned entries, io_uring* ring, unsigned flags) {
        return ::io_uring_queue_init(entries, ring, flags);
    };
    c.ringSubmit = ::io_uring_submit;
    c.ringWait = [](io_uring* ring, io_uring_cqe** cqe) { return ::io_uring_wait_cqe(ring, cqe); };
    c.ringExit = ::io_uring_queue_exit;
    c.ringRegisterBuffers = ::io_uring_register_buffers;
    c.ringUnregisterBuffers = ::io_uring_unregister_buffers;
    return c;
}

void setPosixCalls(const PosixCalls& calls) noexcept { table() = calls; }
void resetPosixCalls() noexcept { table() = realPosixCalls(); }
const PosixCalls& posixCalls() noexcept { return table(); }

std::unique_ptr<Drive> openForReading(const std::string& path, std::string& error) {
    struct stat st {};
    if (table().stat(path.c_str(), &st) != 0) {
        error = failure(path, "cannot open", errno);
        return nullptr;
    }
    const bool device = S_ISBLK(st.st_mode);
    if (!device && !S_ISREG(st.st_mode)) {
        error = path + ": not an image file or a block device";
        return nullptr;
    }
    bool direct = false;
    UniqueFd fd = openPreferringDirect(path, O_RDONLY | O_CLOEXEC, direct);
    if (!fd) {
        error = failure(path, "cannot open for reading", errno);
        return nullptr;
    }
    uint64_t bytes = uint64_t(st.st_size);
    uint32_t offsetAlign = kSectorSize, memAlign = 1;
    if (device) {
        int logical = 0;
        if (table().ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0 || table().ioctl(fd.get(), BLKSSZGET, &logical) != 0) {
            error = failure(path, "cannot read the device size", errno);
            return nullptr;
        }
        offsetAlign = memAlign = uint32_t(logical);
    }
    if (direct) {
        uint32_t o = 0, m = 0;
        if (directAlignment(fd.get(), o, m) && o != 0 && (device || bytes % o == 0)) {
            offsetAlign = std::max(o, offsetAlign);
            memAlign = std::max(m, memAlign);
        } else if (!device) {
            direct = false;
            table().fcntl(fd.get(), F_SETFL, table().fcntl(fd.get(), F_GETFL, 0) & ~O_DIRECT);
        }
    }
    return std::make_unique<PosixDrive>(std::move(fd), path, bytes / kSectorSize, direct, offsetAlign, memAlign,
                                        true, device ? st.st_rdev : 0);
}

std::unique_ptr<Drive> openDriveFile(const std::string& path, std::string& error) {
    struct stat st {};
    if (table().stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return openBlockDevice(path, error);
    return openImageFile(path, error);
}

}  // namespace pc
