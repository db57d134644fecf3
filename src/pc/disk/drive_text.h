// Text that drives and the kernel give about a drive, made fit for one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pc {

// `n` bytes of a drive's fixed-width text field: every byte outside
// printable ASCII becomes a blank, blanks around the text are dropped.
std::string fieldText(const uint8_t* bytes, size_t n);

// The bytes as lower-case hex digits, two a byte.
std::string hexText(const uint8_t* bytes, size_t n);

// The first line of a kernel file (sysfs), blanks around it dropped; empty
// when the file cannot be read.
std::string kernelValue(const std::filesystem::path& file);

}  // namespace pc
