/*
 * Replaces the drive backend's table of system calls with lambdas that count the call, look for a
 * rule that strikes it, and otherwise pass it to the real function. The lambdas capture nothing,
 * so the rules, the counts, the direct I/O switches and the real table sit in one State reached
 * through a file-wide pointer. That allows one PosixFaults at a time, and the State has to exist
 * for as long as the lambdas are installed.
 */
#include "support/posix_faults.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/disk/drive_posix.h"

namespace {

struct State {
    std::vector<PosixFaultRule> rules;
    // One slot for each kind of call, indexed by the enumerator's value; count_ must stay last, as
    // it gives the size.
    int counts[int(PosixCall::count_)] = {};
    bool refuseDirect = false, pretendDirect = false;
    // The table as it was before the faults went in. The lambdas pass calls on through this copy;
    // going through the installed table would bring them back to themselves.
    pc::PosixCalls real;
};
State* state = nullptr;

// The rule that strikes this call (counted already), or null.
const PosixFaultRule* strike(PosixCall call, off_t offset = -1, size_t len = 0) {
    // The caller has already counted this call, so nth = 1 strikes the first one.
    const int n = state->counts[int(call)];
    // The first rule that fits wins, so a narrow rule has to be listed before a general one for
    // the same call.
    for (const PosixFaultRule& r : state->rules) {
        if (r.call != call || (r.nth != 0 && r.nth != n)) continue;
        // Strikes when the call's bytes overlap the block. Block 2 is bytes 1024 to 1535: a
        // transfer of 1024 bytes at offset 512 ends before 1536 and is struck, one of 512 bytes
        // there ends before 1024 and is not. Calls without an offset pass -1, which leaves the
        // block out of the decision.
        if (r.block >= 0 && offset >= 0 &&
            !(uint64_t(offset) <= uint64_t(r.block) * 512 + 511 && uint64_t(r.block) * 512 < uint64_t(offset) + len))
            continue;
        return &r;
    }
    return nullptr;
}

template <class Transfer, class Buffer>
ssize_t transfer(PosixCall call, Transfer real, int fd, Buffer buf, size_t len, off_t offset) {
    ++state->counts[int(call)];
    if (const PosixFaultRule* r = strike(call, offset, len)) {
        // A negative shortBytes, the default, makes the rule an error; zero or more makes it a
        // short transfer, and err is then ignored.
        if (r->shortBytes < 0) {
            errno = r->err;
            return -1;
        }
        // The shortened transfer really takes place, so the bytes it reports have been moved. The
        // minimum keeps a rule from lengthening a call beyond the caller's buffer.
        len = std::min(len, size_t(r->shortBytes));
    }
    return real(fd, buf, len, offset);
}

// fsync and fdatasync: calls that take only the descriptor.
int descriptorCall(PosixCall call, int (*real)(int), int fd) {
    ++state->counts[int(call)];
    if (const PosixFaultRule* r = strike(call)) {
        errno = r->err;
        return -1;
    }
    return real(fd);
}

// Any other call: counted, failing as a rule says (-1 and errno, or -err for
// the ring calls), else passed on.
template <class Real, class... Args>
int passOn(PosixCall call, bool negativeErrno, Real real, Args... args) {
    ++state->counts[int(call)];
    if (const PosixFaultRule* r = strike(call)) {
        // The ring calls report errors in their return value, so errno is left alone.
        if (negativeErrno) return -r->err;
        errno = r->err;
        return -1;
    }
    return real(args...);
}

}  // namespace

PosixFaults::PosixFaults(std::vector<PosixFaultRule> rules) {
    // Set before the table is installed below, since every lambda reads it. Both direct I/O
    // switches start off.
    state = new State{std::move(rules), {}, false, false, pc::realPosixCalls()};
    pc::PosixCalls c = state->real;
    c.open = [](const char* path, int flags) {
        ++state->counts[int(PosixCall::open)];
        if (const PosixFaultRule* r = strike(PosixCall::open)) {
            errno = r->err;
            return -1;
        }
        // Tested before the flag is taken off below, so refusal wins when both switches are on.
        if ((flags & O_DIRECT) && state->refuseDirect) {
            errno = EINVAL;
            return -1;
        }
        // The real open no longer sees the flag, so a file system without direct I/O accepts the
        // file.
        if (state->pretendDirect) flags &= ~O_DIRECT;
        return state->real.open(path, flags);
    };
    c.pread = [](int fd, void* buf, size_t len, off_t offset) {
        return transfer(PosixCall::pread, state->real.pread, fd, buf, len, offset);
    };
    c.pwrite = [](int fd, const void* buf, size_t len, off_t offset) {
        return transfer(PosixCall::pwrite, state->real.pwrite, fd, buf, len, offset);
    };
    c.fsync = [](int fd) { return descriptorCall(PosixCall::fsync, state->real.fsync, fd); };
    c.fdatasync = [](int fd) { return descriptorCall(PosixCall::fdatasync, state->real.fdatasync, fd); };
    c.statx = [](int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
        ++state->counts[int(PosixCall::statx)];
        if (const PosixFaultRule* r = strike(PosixCall::statx)) {
            errno = r->err;
            return -1;
        }
        const int result = state->real.statx(dirfd, path, flags, mask, out);
        // The alignment is filled in only when the caller asked for it and the real call
        // succeeded. The bit in stx_mask tells the caller that the two fields are valid.
        if (result == 0 && state->pretendDirect && (mask & STATX_DIOALIGN)) {
            out->stx_mask |= STATX_DIOALIGN;
            out->stx_dio_offset_align = 512;
            out->stx_dio_mem_align = 512;
        }
        return result;
    };
    c.ioctl = [](int fd, unsigned long request, void* arg) {
        ++state->counts[int(PosixCall::ioctl)];
        if (const PosixFaultRule* r = strike(PosixCall::ioctl)) {
            errno = r->err;
            return -1;
        }
        return state->real.ioctl(fd, request, arg);
    };
    c.fcntlLock = [](int fd, int cmd, struct flock* lock) {
        ++state->counts[int(PosixCall::fcntlLock)];
        if (const PosixFaultRule* r = strike(PosixCall::fcntlLock)) {
            errno = r->err;
            return -1;
        }
        return state->real.fcntlLock(fd, cmd, lock);
    };
    c.close = [](int fd) {
        ++state->counts[int(PosixCall::close)];
        // The descriptor is closed before the rule is looked up, so a simulated failure leaks
        // nothing, and the real close cannot overwrite the errno set afterwards.
        const int result = state->real.close(fd);
        if (const PosixFaultRule* r = strike(PosixCall::close)) {
            errno = r->err;
            return -1;
        }
        return result;
    };
    c.flock = [](int fd, int op) { return passOn(PosixCall::flock, false, state->real.flock, fd, op); };
    c.fcntl = [](int fd, int cmd, int arg) {
        return passOn(PosixCall::fcntl, false, state->real.fcntl, fd, cmd, arg);
    };
    c.posix_fadvise = [](int fd, off_t offset, off_t len, int advice) {
        // It answers the error itself, without errno.
        ++state->counts[int(PosixCall::posix_fadvise)];
        if (const PosixFaultRule* r = strike(PosixCall::posix_fadvise)) return r->err;
        return state->real.posix_fadvise(fd, offset, len, advice);
    };
    c.stat = [](const char* path, struct stat* out) {
        return passOn(PosixCall::stat, false, state->real.stat, path, out);
    };
    c.ringInit = [](unsigned entries, io_uring* ring, unsigned flags) {
        return passOn(PosixCall::ringInit, true, state->real.ringInit, entries, ring, flags);
    };
    c.ringSubmit = [](io_uring* ring) { return passOn(PosixCall::ringSubmit, true, state->real.ringSubmit, ring); };
    c.ringWait = [](io_uring* ring, io_uring_cqe** cqe) {
        return passOn(PosixCall::ringWait, true, state->real.ringWait, ring, cqe);
    };
    c.ringRegisterBuffers = [](io_uring* ring, const iovec* buffers, unsigned count) {
        return passOn(PosixCall::ringRegisterBuffers, true, state->real.ringRegisterBuffers, ring, buffers,
                      count);
    };
    pc::setPosixCalls(c);
}

PosixFaults::~PosixFaults() {
    // The real calls go back first: a lambda called after the State is deleted would read freed
    // memory.
    pc::resetPosixCalls();
    delete state;
    state = nullptr;
}

int PosixFaults::calls(PosixCall call) const { return state->counts[int(call)]; }
void PosixFaults::refuseDirectIo() { state->refuseDirect = true; }
void PosixFaults::pretendDirectIo() { state->pretendDirect = true; }
