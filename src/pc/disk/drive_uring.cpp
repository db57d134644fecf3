#include "pc/disk/drive_uring.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pc/disk/drive_posix.h"

// The flag's value in the kernel's interface (Linux 5.19), for liburing
// headers older than it; a kernel without it refuses the flag, and the ring
// is then set up without.
#ifndef IORING_SETUP_COOP_TASKRUN
#define IORING_SETUP_COOP_TASKRUN (1U << 8)
#endif

namespace pc {

namespace {

// Transfers one ring holds at once; more wait in the stash of results.
constexpr unsigned kRingDepth = 64;
// Transfers prepared before the ring is given them in one system call.
constexpr unsigned kSubmitBatch = 8;

}  // namespace

UringQueue::UringQueue(bool allowed) noexcept : failed_(!allowed) {}

UringQueue::~UringQueue() { close(); }

void UringQueue::close() noexcept {
    fixed_.clear();
    if (ring_) posixCalls().ringExit(ring_.get());
    ring_.reset();
    failed_ = true;
}

void UringQueue::useBuffers(const std::vector<BufferRegion>& regions) noexcept {
    if (!ring()) return;
    // The same memory again (the next sweep over the same buffers): it is
    // registered already.
    const auto same = [](const BufferRegion& a, const BufferRegion& b) {
        return a.address == b.address && a.bytes == b.bytes;
    };
    if (!fixed_.empty() && std::equal(regions.begin(), regions.end(), fixed_.begin(), fixed_.end(), same)) return;
    const PosixCalls& calls = posixCalls();
    if (!fixed_.empty()) calls.ringUnregisterBuffers(ring_.get());
    fixed_.clear();
    if (regions.empty()) return;
    std::vector<iovec> iov;
    for (const BufferRegion& r : regions) iov.push_back(iovec{r.address, r.bytes});
    if (calls.ringRegisterBuffers(ring_.get(), iov.data(), unsigned(iov.size())) == 0) fixed_ = regions;
}

// The index of the registered region that holds the whole transfer; -1 when none does.
int UringQueue::fixedIndex(const void* buffer, size_t len) const noexcept {
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < fixed_.size(); ++i) {
        const auto* base = static_cast<const uint8_t*>(fixed_[i].address);
        if (p >= base && p + len <= base + fixed_[i].bytes) return int(i);
    }
    return -1;
}

bool UringQueue::start(int fd, bool writing, void* buffer, size_t len, uint64_t offset) noexcept {
    if (!ring()) return false;
    if (inRing_ == kRingDepth) reap(true);
    io_uring_sqe* sqe = failed_ ? nullptr : ::io_uring_get_sqe(ring_.get());
    if (!sqe) return false;
    if (const int fixed = fixedIndex(buffer, len); fixed >= 0) {
        if (writing) ::io_uring_prep_write_fixed(sqe, fd, buffer, unsigned(len), offset, fixed);
        else ::io_uring_prep_read_fixed(sqe, fd, buffer, unsigned(len), offset, fixed);
    } else if (writing) {
        ::io_uring_prep_write(sqe, fd, buffer, unsigned(len), offset);
    } else {
        ::io_uring_prep_read(sqe, fd, buffer, unsigned(len), offset);
    }
    ::io_uring_sqe_set_data64(sqe, nextStarted_++);
    ++inRing_;
    if (++unsubmitted_ >= kSubmitBatch) submitPending();
    return true;
}

int UringQueue::finish() noexcept {
    const uint64_t id = nextFinished_;
    if (!stash_.count(id)) reap(false);
    while (!stash_.count(id)) reap(true);
    ++nextFinished_;
    const int res = stash_[id];
    stash_.erase(id);
    return res;
}

// Set up at the first transfer; false when this system offers none, or the
// ring has been given up. Completions wait for the thread's next system call
// (every wait for one is such a call) instead of interrupting it where it
// runs, which on a fast device took more of the thread than the work it
// broke into; kernels before 5.19 refuse that, and interrupt.
bool UringQueue::ring() noexcept {
    if (failed_) return false;
    if (ring_) return true;
    ring_ = std::make_unique<io_uring>();
    const PosixCalls& calls = posixCalls();
    if (calls.ringInit(kRingDepth, ring_.get(), IORING_SETUP_COOP_TASKRUN) != 0 &&
        calls.ringInit(kRingDepth, ring_.get(), 0) != 0) {
        ring_.reset();
        failed_ = true;
        return false;
    }
    return true;
}

// Hands the ring the transfers prepared since it last took some. They are
// handed over in batches: one system call starts several.
void UringQueue::submitPending() noexcept {
    while (unsubmitted_ > 0) {
        const int r = posixCalls().ringSubmit(ring_.get());
        if (r > 0) {
            unsubmitted_ -= std::min<unsigned>(unsigned(r), unsubmitted_);
        } else if (r == -EINTR) {
        } else if ((r == -EAGAIN || r == -EBUSY) && inRing_ > unsubmitted_) {
            waitOne();
            takeCompletions();
        } else {
            // The ring refuses work: what it has not taken is done by the
            // caller in its turn, and the ring takes no more.
            for (uint64_t id = nextStarted_ - unsubmitted_; id < nextStarted_; ++id)
                stash_[id] = kPerformNow;
            inRing_ -= unsubmitted_;
            unsubmitted_ = 0;
            failed_ = true;
        }
    }
}

// Waits for one completion to be there.
void UringQueue::waitOne() noexcept {
    io_uring_cqe* cqe = nullptr;
    int r;
    while ((r = posixCalls().ringWait(ring_.get(), &cqe)) == -EINTR) {
    }
    if (r == 0 && cqe) return;
    // Nothing more can come back: every transfer still in the ring ends as
    // the device gone, never as done.
    for (uint64_t id = nextFinished_; id < nextStarted_; ++id) stash_.emplace(id, -ENODEV);
    inRing_ = 0;
    unsubmitted_ = 0;
    failed_ = true;
}

// Takes the completions the ring holds into the stash; with `wait`, the
// prepared transfers are handed over and one completion is waited for first
// (the only time a finish costs a system call).
void UringQueue::reap(bool wait) noexcept {
    if (wait) {
        submitPending();
        if (inRing_ == 0) {
            // Nothing is left to come (the ring has been given up).
            for (uint64_t id = nextFinished_; id < nextStarted_; ++id) stash_.emplace(id, -ENODEV);
            return;
        }
        waitOne();
        if (inRing_ == 0) return;
    }
    takeCompletions();
}

// Takes every completion the ring holds into the stash, without waiting.
void UringQueue::takeCompletions() noexcept {
    if (!ring_) return;
    io_uring_cqe* cqe = nullptr;
    unsigned head = 0, taken = 0;
    io_uring_for_each_cqe(ring_.get(), head, cqe) {
        stash_[::io_uring_cqe_get_data64(cqe)] = cqe->res;
        ++taken;
    }
    ::io_uring_cq_advance(ring_.get(), taken);
    inRing_ -= taken;
}

}  // namespace pc
