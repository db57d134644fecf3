// A temporary directory removed with everything in it at the end of its scope.
#pragma once

#include <filesystem>
#include <string>

class TempDir {
public:
    // Under the system's temporary directory.
    TempDir();
    // Made from a mkdtemp pattern ("/dev/shm/name.XXXXXX").
    explicit TempDir(std::string pattern);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes bytes to a file below the directory and returns its full path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The whole of a file, byte for byte ("" when it cannot be read).
std::string readFile(const std::filesystem::path& file);
