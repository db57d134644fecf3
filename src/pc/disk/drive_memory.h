// A drive held in memory, for tests.
#pragma once

#include <vector>

#include "pc/disk/drive.h"

namespace pc {

class MemoryDrive : public Drive {
public:
    // The vector fills itself with zeros, so a new drive reads as blank.
    explicit MemoryDrive(uint64_t sectors) : bytes_(sectors * kSectorSize) {}

    DiskStatus read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) override;
    DiskStatus write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) override;
    uint64_t sectorCount() const override { return bytes_.size() / kSectorSize; }
    DiskStatus flush() override { return DiskStatus::ok; }

    // The live storage, not a copy: a change made here shows in the next read, and resizing it
    // changes sectorCount().
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace pc
