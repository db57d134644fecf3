// Durable names: what the report and the key files need of their directory.
#pragma once

#include <string>

// Has the names in the directory `dir` (a host path) reach the medium, so
// that a power cut cannot lose a file just made, renamed or removed there.
// Nothing when the directory cannot be opened.
void syncDirectory(const std::string& dir) noexcept;
