/*
 * Turns raw bytes and kernel file lines into text; fields and file lines end in one shared
 * trimmer, hex does not.
 */
#include "pc/disk/drive_text.h"

#include <fstream>

namespace pc {

namespace {

std::string trimmed(std::string s) {
    // In an all-blank string npos + 1 wraps to 0, so everything is erased.
    s.erase(s.find_last_not_of(" \t\r") + 1);
    s.erase(0, s.find_first_not_of(" \t"));
    return s;
}

}  // namespace

std::string fieldText(const uint8_t* bytes, size_t n) {
    std::string s(reinterpret_cast<const char*>(bytes), n);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
    return trimmed(std::move(s));
}

std::string hexText(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first: 0x3F gives "3f".
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 0x0F];
    }
    return s;
}

std::string kernelValue(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    // After a failed open this reads nothing and the line stays empty.
    std::getline(in, line);
    return trimmed(std::move(line));
}

}  // namespace pc
