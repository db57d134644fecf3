// Faults in the drive backend's system calls (pc::PosixCalls), for tests
// without root: a call fails with an errno, or transfers fewer bytes than
// asked. The real calls come back when the PosixFaults goes. Every call is
// counted, failing or not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

enum class PosixCall {
    open, pread, pwrite, fsync, fdatasync, statx, ioctl, fcntlLock,
    close,          // fails after the descriptor is closed, as the kernel's close does
    flock, fcntl, posix_fadvise, stat,
    ringInit,       // fails with -err
    ringSubmit,     // fails with -err
    ringWait,       // fails with -err
    ringRegisterBuffers,  // fails with -err
    count_
};

struct PosixFaultRule {
    PosixCall call;
    int nth = 0;             // the Nth call of its kind (from 1); 0: every call
    int64_t block = -1;      // pread/pwrite: only a call whose range holds this 512-byte block
    int err = 0;             // the errno it fails with (the ring calls answer -err)
    ssize_t shortBytes = -1; // pread/pwrite: instead, at most this many bytes are transferred
};

class PosixFaults {
public:
    explicit PosixFaults(std::vector<PosixFaultRule> rules);
    ~PosixFaults();
    PosixFaults(const PosixFaults&) = delete;
    PosixFaults& operator=(const PosixFaults&) = delete;

    // Calls of this kind so far.
    int calls(PosixCall call) const;
    // open: O_DIRECT is refused with EINVAL, as some file systems do.
    void refuseDirectIo();
    // open and statx: O_DIRECT is taken off the open and the file reports
    // 512-byte direct I/O alignment, so the drive takes its direct path on
    // any file system.
    void pretendDirectIo();
};
