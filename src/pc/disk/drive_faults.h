// A drive wrapper that injects faults, for tests and demonstrations.
//
// Faults are written as a blank-separated list of KIND:FIRST[-LAST][:STATUS][xN]
// with block numbers from 0: W a write fails with STATUS (default CCh), R a
// read fails with STATUS (default 10h), L a write reports success but is lost
// (the blocks keep what they held); xN: only the first N attempts on each
// block fail. A transfer that touches a failing block fails as a whole, with
// the sectors before that block done, as a real drive does. A queued
// transfer that touches a faulty block is performed at once through the same
// faults; any other goes to the inner drive's queue.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/disk/drive.h"

namespace pc {

struct Fault {
    char kind = 'W';  // 'W', 'R' or 'L'
    uint64_t first = 0, last = 0;
    DiskStatus status = DiskStatus::writeFault;
    uint32_t times = 0;  // 0: every attempt fails

    bool operator==(const Fault&) const = default;
};

// Parses a FAULTS list. False, with `error` telling which item and why, when
// any item is malformed or lies past `sectorCount`.
bool parseFaults(const std::string& text, uint64_t sectorCount, std::vector<Fault>& faults,
                 std::string& error);

class FaultyDrive : public Drive {
public:
    FaultyDrive(std::unique_ptr<Drive> inner, std::vector<Fault> faults)
        : inner_(std::move(inner)), faults_(std::move(faults)) {}

    DiskStatus read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) override;
    DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) override;
    uint64_t sectorCount() const override { return inner_->sectorCount(); }
    DiskStatus flush() override {
        injected_ = false;
        return inner_->flush();
    }
    DiskStatus close() override { return inner_->close(); }
    bool readOnly() const override { return inner_->readOnly(); }
    QueueLimits queueLimits() const override { return inner_->queueLimits(); }
    void useBuffers(const std::vector<BufferRegion>& regions) override { inner_->useBuffers(regions); }
    // The inner drive's, unless the last status was one of the faults.
    DriveError lastError() const override { return injected_ ? DriveError{} : inner_->lastError(); }

protected:
    bool start(QueuedTransfer& t) override;
    void finish(QueuedTransfer& t) override;

private:
    bool injected_ = false;  // the last status was an injected fault
    // Whether a fault for this transfer covers any of its blocks, whatever
    // attempts it has left.
    bool touches(const QueuedTransfer& t) const;
    // The fault of `kind` that strikes `block` on this attempt, counting it; null if none.
    const Fault* strike(char kind, uint64_t block);

    std::unique_ptr<Drive> inner_;
    std::vector<Fault> faults_;
    std::map<std::pair<size_t, uint64_t>, uint32_t> attempts_;  // (fault, block) -> attempts
};

}  // namespace pc
