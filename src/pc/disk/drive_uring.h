// The queue of one drive's transfers on an io_uring ring: transfers are
// started in order and their results are taken back in the same order. The
// ring is set up at the first transfer; its calls go through PosixCalls.
//
// A ring that cannot be had, or that refuses work, is given up: the
// transfers it never took come back as kPerformNow (the caller performs them
// itself), and those it took but can no longer hand back end as -ENODEV
// (the device gone), never as done.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "pc/disk/drive.h"

struct io_uring;

namespace pc {

class UringQueue {
public:
    // The result of a transfer the ring never took.
    static constexpr int kPerformNow = INT_MIN;

    // `allowed` false: the queue takes nothing, as on a system without io_uring.
    explicit UringQueue(bool allowed) noexcept;
    ~UringQueue();
    UringQueue(const UringQueue&) = delete;
    UringQueue& operator=(const UringQueue&) = delete;

    // Starts a read or write of len bytes at offset of fd from buffer (which
    // the caller leaves alone until finish() has handed it back). False when
    // the ring cannot take it: the caller performs it at once instead.
    bool start(int fd, bool writing, void* buffer, size_t len, uint64_t offset) noexcept;
    // The result of the oldest transfer started and not yet finished, once
    // it has ended: the bytes transferred, -errno, or kPerformNow. Only
    // while one is started and not finished.
    int finish() noexcept;
    // Gives the ring up; it takes no transfer afterwards. Only with nothing
    // started and not finished.
    void close() noexcept;
    // Registers the memory of the transfers to come with the ring (its pages
    // pinned once, not at every transfer), replacing what was registered; a
    // transfer inside it then goes as a fixed-buffer transfer (the same
    // list as registered already is left as it is). Empty: none.
    // Where the ring refuses (a limit of locked memory), transfers go as
    // before. Only with nothing started and not finished.
    void useBuffers(const std::vector<BufferRegion>& regions) noexcept;

private:
    bool ring() noexcept;
    int fixedIndex(const void* buffer, size_t len) const noexcept;
    void submitPending() noexcept;
    void waitOne() noexcept;
    void reap(bool wait) noexcept;
    void takeCompletions() noexcept;

    std::unique_ptr<io_uring> ring_;
    bool failed_;            // true: the ring takes no transfers
    unsigned inRing_ = 0;    // started, completion not yet taken off the ring
    unsigned unsubmitted_ = 0;  // of those, prepared but not yet handed to the ring
    uint64_t nextStarted_ = 0, nextFinished_ = 0;  // ids of transfers, in the order started
    std::map<uint64_t, int> stash_;  // id -> result taken off the ring, not yet finished
    std::vector<BufferRegion> fixed_;  // registered with the ring, by index
};

}  // namespace pc
