/*
 * Makes a uniquely named directory, writes and reads files below it, and deletes the whole tree
 * when the object is destroyed.
 */
#include "support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() : TempDir((std::filesystem::temp_directory_path() / "dorvel-test-XXXXXX").string()) {}

TempDir::TempDir(std::string pattern) {
    // mkdtemp puts the real name over the X's in the caller's buffer, so pattern is a private copy
    // and holds the finished path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // With an error_code a failed removal is dropped; an exception leaving a destructor would end
    // the program.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    // name may hold subdirectories, and ofstream does not create them.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string TempDir::read(const std::string& name) const { return readFile(path_ / name); }

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
