// The image drive through its table of system calls: every errno the block
// layer gives becomes its BIOS status and is kept with the drive; the
// direct-I/O fallback, the bounce on EINVAL, a failed flush and the checked
// close, all without root.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pc/disk/drive_posix.h"
#include "pc/disk/machine.h"
#include "support/posix_faults.h"
#include "support/tempdir.h"

using namespace pc;

namespace {

constexpr uint64_t kSectors = 64;

class PosixCallsTest : public ::testing::Test {
protected:
    std::unique_ptr<Drive> open() {
        image = dir.write("disk.img", std::string(kSectors * 512, '\0'));
        std::string error;
        auto d = openImageFile(image.string(), error);
        EXPECT_TRUE(d) << error;
        return d;
    }
    // 512-byte aligned, as direct I/O wants it.
    std::vector<uint8_t>& buffer(uint8_t fill) {
        data.assign(8 * 512 + 4096, fill);
        return data;
    }
    uint8_t* aligned() {
        auto p = reinterpret_cast<uintptr_t>(data.data());
        return data.data() + ((4096 - p % 4096) % 4096);
    }
    TempDir dir;
    std::filesystem::path image;
    std::vector<uint8_t> data;
};

}  // namespace

TEST_F(PosixCallsTest, EveryErrnoOfTheBlockLayerBecomesItsStatusAndIsKept) {
    struct Case {
        int err;
        DiskStatus reading, writing;
    } cases[] = {
        {ENODATA, DiskStatus::readError, DiskStatus::writeFault},   // medium error
        {EIO, DiskStatus::readError, DiskStatus::writeFault},
        {EILSEQ, DiskStatus::readError, DiskStatus::writeFault},    // protection information
        {EREMOTEIO, DiskStatus::readError, DiskStatus::writeFault}, // the target failed
        {ENOLINK, DiskStatus::notReady, DiskStatus::notReady},      // transport lost
        {EBADE, DiskStatus::notReady, DiskStatus::notReady},        // nexus lost
        {ENODEV, DiskStatus::notReady, DiskStatus::notReady},
        {ENXIO, DiskStatus::notReady, DiskStatus::notReady},
        {ETIMEDOUT, DiskStatus::timeout, DiskStatus::timeout},
        {ETIME, DiskStatus::timeout, DiskStatus::timeout},
        {EROFS, DiskStatus::writeProtected, DiskStatus::writeProtected},
        {12345, DiskStatus::undefinedError, DiskStatus::undefinedError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        EXPECT_EQ(statusFromErrno(c.err, false), c.reading);
        EXPECT_EQ(statusFromErrno(c.err, true), c.writing);
        for (bool writing : {false, true}) {
            buffer(0xAB);
            // A transfer of 8 blocks from 6 gets 4 done before block 10 fails.
            // The first call is cut short after 4 blocks, the next one, at block 10, fails.
            const PosixCall call = writing ? PosixCall::pwrite : PosixCall::pread;
            PosixFaults faults({{call, 1, -1, 0, 4 * 512}, {call, 0, 10, c.err}});
            faults.pretendDirectIo();
            auto d = open();
            uint32_t done = 99;
            const DiskStatus s = writing ? d->write(6, 8, aligned(), done) : d->read(6, 8, aligned(), done);
            EXPECT_EQ(s, writing ? c.writing : c.reading);
            EXPECT_EQ(done, 4u);
            const DriveError e = d->lastError();
            EXPECT_EQ(e.err, c.err);
            EXPECT_STREQ(e.operation, writing ? "pwrite" : "pread");
            EXPECT_EQ(e.block, 10u);
            // The next transfer that works leaves nothing behind.
            EXPECT_EQ(d->read(0, 1, aligned(), done), DiskStatus::ok);
            EXPECT_EQ(d->lastError().err, 0);
        }
    }
}

TEST_F(PosixCallsTest, WithoutDirectIoEveryWriteIsSyncedAndAFailedSyncFailsTheWrite) {
    PosixFaults faults({{PosixCall::fdatasync, 2, -1, EIO}});
    faults.refuseDirectIo();
    auto d = open();
    uint32_t done = 0;
    EXPECT_EQ(d->write(0, 4, buffer(0x11).data(), done), DiskStatus::ok);
    EXPECT_EQ(faults.calls(PosixCall::fdatasync), 1);
    EXPECT_EQ(d->read(0, 4, data.data(), done), DiskStatus::ok);
    EXPECT_EQ(faults.calls(PosixCall::fdatasync), 1) << "reads are not synced";
    EXPECT_EQ(d->write(4, 4, data.data(), done), DiskStatus::writeFault);
    EXPECT_EQ(d->lastError().err, EIO);
    EXPECT_STREQ(d->lastError().operation, "fdatasync");
    EXPECT_EQ(readFile(image).substr(0, 4 * 512), std::string(4 * 512, '\x11'));
}

TEST_F(PosixCallsTest, DirectTransferRefusedWithEinvalGoesThroughTheBounceBuffer) {
    PosixFaults faults({{PosixCall::pwrite, 1, -1, EINVAL}, {PosixCall::pread, 1, -1, EINVAL}});
    faults.pretendDirectIo();
    auto d = open();
    uint32_t done = 0;
    buffer(0x5A);
    EXPECT_EQ(d->write(2, 3, aligned(), done), DiskStatus::ok);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(faults.calls(PosixCall::pwrite), 2) << "refused, then through the bounce buffer";
    EXPECT_EQ(readFile(image).substr(2 * 512, 3 * 512), std::string(3 * 512, '\x5A'));
    std::memset(aligned(), 0, 3 * 512);
    EXPECT_EQ(d->read(2, 3, aligned(), done), DiskStatus::ok);
    EXPECT_EQ(aligned()[3 * 512 - 1], 0x5A);
    EXPECT_EQ(d->lastError().err, 0);
}

TEST_F(PosixCallsTest, FailedFlushAndCheckedCloseAtTheMachinesEnd) {
    {
        PosixFaults faults({{PosixCall::fsync, 0, -1, EIO}});
        auto d = open();
        EXPECT_EQ(d->flush(), DiskStatus::writeFault);
        EXPECT_EQ(d->lastError().err, EIO);
        EXPECT_STREQ(d->lastError().operation, "fsync");
        EXPECT_EQ(d->close(), DiskStatus::writeFault);
        uint32_t done = 0;
        EXPECT_EQ(d->read(0, 1, buffer(0).data(), done), DiskStatus::notReady) << "closed";
    }
    // Torn down with the machine: the failure is told, once, on standard error.
    std::string error;
    auto m = loadMachineFile(dir.write("machine.ini", "HARD0=disk.img\n").string(), error);
    ASSERT_TRUE(m) << error;
    installMachine(std::move(m));
    PosixFaults faults({{PosixCall::fsync, 0, -1, ENOSPC}});
    testing::internal::CaptureStderr();
    installMachine(nullptr);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, (dir.path() / "disk.img").string() + ": closing failed: fsync: No space left on device\n");
}

TEST_F(PosixCallsTest, ACloseThatFailsFailsTheDrivesClose) {
    PosixFaults faults({{PosixCall::close, 1, -1, EIO}});
    auto d = open();
    uint32_t done = 0;
    EXPECT_EQ(d->write(0, 1, buffer(0x22).data(), done), DiskStatus::ok);
    EXPECT_EQ(d->close(), DiskStatus::writeFault);
    EXPECT_EQ(d->lastError().err, EIO);
    EXPECT_STREQ(d->lastError().operation, "close");
    EXPECT_EQ(faults.calls(PosixCall::close), 1) << "closed once, not again when the drive goes";
    d.reset();
    EXPECT_EQ(faults.calls(PosixCall::close), 1);
}

// Queued transfers when the ring cannot be had, refuses work, or can no
// longer hand back what it took: each still ends with the truth, the first
// two done by the synchronous path, the last as the device gone (whatever
// the ring did, nothing is taken for written).
TEST_F(PosixCallsTest, QueuedTransfersWhenTheRingIsRefused) {
    struct Case {
        const char* name;
        PosixFaultRule rule;
        DiskStatus status;
        uint32_t done;
        bool written;  // by the synchronous path
    } cases[] = {
        {"no ring on this system", {PosixCall::ringInit, 0, -1, ENOSYS}, DiskStatus::ok, 8, true},
        {"the ring refuses work", {PosixCall::ringSubmit, 0, -1, EOPNOTSUPP}, DiskStatus::ok, 8, true},
        {"the ring is lost", {PosixCall::ringWait, 0, -1, EBADF}, DiskStatus::notReady, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PosixFaults faults({c.rule});
        faults.pretendDirectIo();
        auto d = open();
        buffer(0x33);
        for (uint32_t t = 0; t < 3; ++t) d->submit(true, t * 8, 8, aligned());
        for (uint32_t t = 0; t < 3; ++t) {
            QueuedTransfer q;
            ASSERT_TRUE(d->next(q));
            EXPECT_EQ(q.block, t * 8);
            EXPECT_EQ(q.status, c.status);
            EXPECT_EQ(q.done, c.done);
        }
        EXPECT_EQ(faults.calls(PosixCall::pwrite), c.written ? 3 : 0);
        // The ring, given up, takes nothing more: the next transfer is the
        // synchronous path's, and works.
        const int ringCalls = faults.calls(c.rule.call);
        d->submit(true, 40, 8, aligned());
        QueuedTransfer q;
        ASSERT_TRUE(d->next(q));
        EXPECT_EQ(q.status, DiskStatus::ok);
        EXPECT_EQ(faults.calls(c.rule.call), ringCalls);
        EXPECT_EQ(d->close(), DiskStatus::ok);
        const std::string bytes = readFile(image);
        if (c.written) {
            EXPECT_EQ(bytes[0], '\x33');
        }
        EXPECT_EQ(bytes[40 * 512], '\x33');
    }
}

// Buffers registered with the ring once: transfers inside them go as fixed
// buffers, others as before, each with the same outcome; a ring that refuses
// them (too little locked memory) takes every transfer as before.
TEST_F(PosixCallsTest, QueuedTransfersFromRegisteredBuffers) {
    struct Case {
        const char* name;
        std::vector<PosixFaultRule> rules;
    } cases[] = {
        {"registered", {}},
        {"refused by the ring", {{PosixCall::ringRegisterBuffers, 0, -1, ENOMEM}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PosixFaults faults(c.rules);
        faults.pretendDirectIo();
        auto d = open();
        buffer(0x5A);
        std::vector<uint8_t> other(8 * 512 + 4096, 0xA5);
        uint8_t* elsewhere = other.data() + (4096 - reinterpret_cast<uintptr_t>(other.data()) % 4096) % 4096;
        d->useBuffers({{aligned(), 8 * 512}});
        for (uint64_t block : {0, 8, 16}) d->submit(true, block, 8, aligned());
        d->submit(true, 24, 8, elsewhere);
        QueuedTransfer q;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(d->next(q));
            EXPECT_EQ(q.status, DiskStatus::ok) << i;
            EXPECT_EQ(q.done, 8u) << i;
        }
        d->submit(false, 0, 8, elsewhere);
        ASSERT_TRUE(d->next(q));
        EXPECT_EQ(q.status, DiskStatus::ok);
        EXPECT_EQ(std::vector<uint8_t>(elsewhere, elsewhere + 8 * 512), std::vector<uint8_t>(8 * 512, 0x5A))
            << "read back what the registered buffer wrote";
        EXPECT_EQ(faults.calls(PosixCall::ringRegisterBuffers), 1) << "once, not per transfer";
        EXPECT_EQ(faults.calls(PosixCall::pwrite), 0) << "all went through the ring";
        d->useBuffers({});
        EXPECT_EQ(d->close(), DiskStatus::ok);
        const std::string bytes = readFile(image);
        for (uint64_t block : {0, 8, 23}) EXPECT_EQ(bytes[block * 512], '\x5A') << block;
        EXPECT_EQ(bytes[24 * 512], '\xA5');
    }
}
