/*
 * Serves reads and writes by copying whole sectors from or to one byte vector. The caller must
 * keep block + count within sectorCount().
 */
#include "pc/disk/drive_memory.h"

#include <cstring>

namespace pc {

DiskStatus MemoryDrive::read(uint64_t block, uint32_t count, void* buffer, uint32_t& done) {
    std::memcpy(buffer, bytes_.data() + block * kSectorSize, size_t(count) * kSectorSize);
    done = count;
    return DiskStatus::ok;
}

DiskStatus MemoryDrive::write(uint64_t block, uint32_t count, const void* buffer, uint32_t& done) {
    std::memcpy(bytes_.data() + block * kSectorSize, buffer, size_t(count) * kSectorSize);
    done = count;
    return DiskStatus::ok;
}

}  // namespace pc
